#include "update/manifest/ManifestParser.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "update/core/HexDigest.h"
#include "update/manifest/ManifestDelta.h"
#include "update/manifest/Utf8Buffers.h"

#include <QStringDecoder>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace update {

namespace {

const QString kXmlErrorCaption = QStringLiteral("Error in XML file!");

enum class Bom { None, Utf8, Utf16LE, Utf16BE };

// The byte-order mark at the start of a body and its length.
Bom DetectBom(const QByteArray& body, qsizetype& length) {
    const auto* b = reinterpret_cast<const unsigned char*>(body.constData());
    const qsizetype n = body.size();
    length = 3;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return Bom::Utf8;
    length = 2;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return Bom::Utf16LE;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return Bom::Utf16BE;
    length = 0;
    return Bom::None;
}

// Windows-1252, what publishers on the original platform wrote: Latin-1 except 0x80-0x9F.
// The five bytes the code page leaves undefined keep their Latin-1 value.
QString FromWindows1252(QByteArrayView bytes) {
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b));
    }
    return text;
}

QString DecodeBody(const QByteArray& body) {
    qsizetype skip = 0;
    switch (DetectBom(body, skip)) {
    case Bom::Utf8:
        return QString::fromUtf8(body.constData() + skip, body.size() - skip);
    case Bom::Utf16LE: {
        QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        return decoder.decode(QByteArrayView(body).sliced(skip));
    }
    case Bom::Utf16BE: {
        QStringDecoder decoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
        return decoder.decode(QByteArrayView(body).sliced(skip));
    }
    case Bom::None:
        break;
    }
    // Valid UTF-8 never gets here (IsPlainUtf8 takes it).
    return FromWindows1252(body);
}

// Lines end at CR, LF or CR LF; a final line break does not start another line.
template <typename Emit> void SplitLines(const QChar* text, qsizetype size, Emit emit) {
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            emit(start, i - start);
            i += (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < size)
        emit(start, size - start);
}

// Valid UTF-8 decodes and re-encodes to itself, so such a body skips the round trip through
// UTF-16; the result is the same. Without a mark, a body that is not valid UTF-8 is read as
// Windows-1252.
bool IsPlainUtf8(const QByteArray& body, qsizetype& skip) {
    const Bom bom = DetectBom(body, skip);
    if (bom == Bom::Utf16LE || bom == Bom::Utf16BE)
        return false;
    return QByteArrayView(body).sliced(skip).isValidUtf8();
}

// Turns a valid UTF-8 body into its document text in its own buffer, line by line, turning
// CR LF and CR into LF: no line grows, so the text never overtakes the bytes still to read.
void PlainUtf8DocumentInPlace(QByteArray& body, qsizetype skip) {
    // A last line without a break gets one; appending it first makes room for it.
    if (body.size() > skip && body.back() != '\n' && body.back() != '\r')
        body.append('\n');
    char* text = body.data();
    const qsizetype size = body.size();
    qsizetype out = 0;
    qsizetype start = skip;
    while (start < size) {
        const auto* lf = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        qsizetype end = lf ? lf - text : size;
        qsizetype next = lf ? end + 1 : size;
        if (const void* cr = std::memchr(text + start, '\r', end - start)) {
            end = static_cast<const char*>(cr) - text;
            next = (end + 1 < size && text[end + 1] == '\n') ? end + 2 : end + 1;
        }
        const qsizetype length = end - start;
        if (length >= static_cast<qsizetype>(kUtf8BufferSize) - 1) {
            const std::string_view cut = ToUtf8Buffer(QString::fromUtf8(text + start, length));
            std::memcpy(text + out, cut.data(), cut.size());
            out += static_cast<qsizetype>(cut.size());
        } else {
            if (out != start)
                std::memmove(text + out, text + start, static_cast<std::size_t>(length));
            out += length;
        }
        text[out++] = '\n';
        start = next;
    }
    body.truncate(out);
}

// Replaces the body by the document text, in place when it is plain UTF-8.
void MakeDocumentText(QByteArray& body) {
    qsizetype skip = 0;
    if (IsPlainUtf8(body, skip)) {
        PlainUtf8DocumentInPlace(body, skip);
        return;
    }
    const QString text = DecodeBody(body);
    QByteArray document;
    document.reserve(text.size() + 1);
    SplitLines(text.constData(), text.size(), [&](qsizetype start, qsizetype length) {
        document.append(ToUtf8Buffer(QStringView(text).sliced(start, length)));
        document.append('\n');
    });
    body = std::move(document);
}

// pugixml's default options read CR LF and a lone CR as LF wherever a line break means
// something (text and attribute values; elsewhere all three are white space), so a plain
// UTF-8 body whose lines all stay below the conversion limit parses as its document text
// does: then it is parsed as it is, from past its mark, with no copying. `lines` counts its
// line feeds.
bool ParsesAsItIs(QByteArray& body, qsizetype& skip, std::size_t& lines) {
    if (!IsPlainUtf8(body, skip))
        return false;
    const char* text = body.constData();
    const qsizetype size = body.size();
    constexpr auto limit = static_cast<qsizetype>(kUtf8BufferSize) - 1;
    lines = 0;
    for (qsizetype start = skip; start < size;) {
        const auto* lf = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        const qsizetype end = lf ? lf - text : size;
        if (end - start >= limit)
            return false; // maybe too long once split at CR as well: the full conversion decides
        ++lines;
        start = end + 1;
    }
    // The document text ends with a line break; one after the root element changes nothing,
    // but an unfinished document is reported as the text would be.
    if (size > skip && body.back() != '\n' && body.back() != '\r')
        body.append('\n');
    return true;
}

int HexDigit(char c) {
    return kHexDigits[static_cast<unsigned char>(c)];
}

double ParseTimestamp(const char* value) {
    const std::size_t length = std::strlen(value);
    std::uint64_t bits = 0;
    bool valid = length >= 1 && length <= 16;
    for (std::size_t i = 0; valid && i < length; ++i) {
        const int digit = HexDigit(value[i]);
        valid = digit >= 0;
        bits = (bits << 4) | static_cast<std::uint64_t>(digit & 0xF);
    }
    if (!valid)
        throw platform::Exception(
            QStringLiteral("'0x%1' is not a valid integer value").arg(QString::fromUtf8(value)));
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// The first 32 characters as hexadecimal digits; false when there are fewer or one is not
// (the text ends with a NUL, which is no digit).
bool DecodeHashPrefix(const char* text, Md5& hash) {
    return ParseHexDigest([text](std::size_t i) { return static_cast<unsigned char>(text[i]); },
                          hash);
}

// Names are short: compared inline rather than through strcmp.
bool IsNamed(const char* name, const char* expected) {
    for (; *expected; ++name, ++expected)
        if (*name != *expected)
            return false;
    return *name == '\0';
}

// The attributes an entry reads, found in one pass; the first of a repeated name counts.
struct EntryAttributes {
    pugi::xml_attribute path, hash, size, timestamp, once, rawsize, exec, sha256;

    pugi::xml_attribute* Slot(const char* name) {
        switch (name[0]) {
        case 'p':
            return IsNamed(name, "path") ? &path : nullptr;
        case 'h':
            return IsNamed(name, "hash") ? &hash : nullptr;
        case 's':
            if (IsNamed(name, "size"))
                return &size;
            return IsNamed(name, "sha256") ? &sha256 : nullptr;
        case 'r':
            return IsNamed(name, "rawsize") ? &rawsize : nullptr;
        case 'e':
            return IsNamed(name, "exec") ? &exec : nullptr;
        case 't':
            return IsNamed(name, "timestamp") ? &timestamp : nullptr;
        case 'o':
            return IsNamed(name, "once") ? &once : nullptr;
        default:
            return nullptr;
        }
    }

    explicit EntryAttributes(const pugi::xml_node& node) {
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            pugi::xml_attribute* slot = Slot(a.name());
            if (slot && !*slot)
                *slot = a;
        }
    }
};

// A decimal byte count; -1 for anything else, as if the attribute were absent (it is advisory:
// without it the launcher falls back on its free-space margin).
std::int64_t ParseRawSize(const pugi::xml_attribute& attribute) {
    const char* value = attribute.value();
    if (!*value)
        return -1;
    std::int64_t result = 0;
    for (const char* c = value; *c; ++c) {
        if (*c < '0' || *c > '9' || result > (INT64_MAX - 9) / 10)
            return -1;
        result = result * 10 + (*c - '0');
    }
    return result;
}

// Exactly 64 hexadecimal digits; nothing otherwise.
std::optional<Sha256> ParseSha256(const pugi::xml_attribute& attribute) {
    const char* value = attribute.value();
    if (std::strlen(value) != 64)
        return std::nullopt;
    Sha256 digest;
    if (!ParseHexDigest([value](std::size_t i) { return static_cast<unsigned char>(value[i]); },
                        digest))
        return std::nullopt;
    return digest;
}

QString PathOf(const pugi::xml_attribute& attribute) {
    const std::string_view value = attribute.value();
    // Short values cannot reach the conversion buffer's limit: decode them straight into
    // their own string.
    if (value.size() < kUtf16BufferSize - 1)
        return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    return FromUtf8Buffer(value).toString();
}

} // namespace

QByteArray ManifestDocumentText(const QByteArray& body) {
    QByteArray document = body;
    MakeDocumentText(document);
    return document;
}

bool ParseManifest(QIODevice& stream, FileSet& set, File& self) {
    return ParseManifest(stream, set, self, nullptr);
}

bool ParseManifest(QIODevice& stream, FileSet& set, File& self, ManifestRelease* release) {
    // One copy of the body, parsed in place: as it is when that parses the same, or after it
    // has become the document text.
    QByteArray document = stream.readAll();
    qsizetype start = 0;
    std::size_t lines = 0;
    if (!ParsesAsItIs(document, start, lines)) {
        MakeDocumentText(document);
        start = 0;
        lines = static_cast<std::size_t>(document.count('\n'));
    }
    char* text = document.data() + start;
    // Read up to the first NUL, as load_string does.
    const std::size_t length = std::strlen(text);
    // Only an element can be named "timestamp", and its tag is in the text as it stands.
    const bool mayHaveTimestamp =
        std::string_view(text, length).find("<timestamp") != std::string_view::npos;

    // load_string with default options, without its copy of the text: the same parse, read
    // as UTF-8, done in the document's own buffer (which outlives `xml`).
    pugi::xml_document xml;
    const pugi::xml_parse_result result =
        xml.load_buffer_inplace(text, length, pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
        platform::ShowMessage(QString::fromUtf8(result.description()), kXmlErrorCaption,
                              platform::MessageIcon::Error);
        return false;
    }
    if (mayHaveTimestamp && xml.find_node([](const pugi::xml_node& node) {
            return IsNamed(node.name(), "timestamp");
        })) {
        platform::ShowMessage(QStringLiteral("Invalid XML (contains <timestamp />)!"),
                              kXmlErrorCaption, platform::MessageIcon::Error);
        return false;
    }

    const pugi::xml_node root = xml.document_element();
    if (release) {
        auto value = [&root](const char* name) {
            const pugi::xml_attribute attribute = root.attribute(name);
            return attribute ? attribute.value() : nullptr;
        };
        *release = ReadManifestRelease(value("release"), value("released"), value("expires"));
        release->offersDeltas = qstrcmp(value("deltas"), kManifestDeltaFormat) == 0;
    }
    pugi::xml_node node = root.first_child();
    self = File();
    if (node && IsNamed(node.name(), "self")) {
        self.path = PathOf(node.attribute("path"));
        ParseHash(self, QString::fromUtf8(node.attribute("hash").value()));
        self.size = node.attribute("size").as_llong(-1);
        self.rawSize = ParseRawSize(node.attribute("rawsize"));
        self.executable = static_cast<bool>(node.attribute("exec"));
        self.sha256 = ParseSha256(node.attribute("sha256"));
        node = node.next_sibling();
    }

    set.clear();
    std::vector<File> entries;
    // One entry a line is how publishers write; an entry takes more than 40 bytes.
    entries.reserve(std::min(lines, length / 40 + 1));
    for (; node; node = node.next_sibling()) {
        const EntryAttributes attributes(node);
        File& file = entries.emplace_back();
        file.critical = IsNamed(node.name(), "critical");
        file.once = static_cast<bool>(attributes.once);
        file.path = PathOf(attributes.path);
        file.size = attributes.size.as_llong(0);
        file.rawSize = ParseRawSize(attributes.rawsize);
        file.executable = static_cast<bool>(attributes.exec);
        file.sha256 = ParseSha256(attributes.sha256);
        if (attributes.timestamp)
            file.timestamp = ParseTimestamp(attributes.timestamp.value());
        if (!DecodeHashPrefix(attributes.hash.value(), file.hash))
            throw platform::Exception(QStringLiteral("Invalid hash: ") +
                                      QString::fromUtf8(attributes.hash.value()));
    }
    // Sorted once, keeping the first of equal paths; the publisher's order needs one pass.
    set.assign(std::move(entries));
    return true;
}

} // namespace update
