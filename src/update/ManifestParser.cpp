#include "update/ManifestParser.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "update/Utf8Buffers.h"

#include <QStringDecoder>

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>
#include <optional>

namespace update {

namespace {

const QString kXmlErrorCaption = QStringLiteral("Error in XML file!");

QString DecodeBody(const QByteArray& body) {
    const auto* b = reinterpret_cast<const unsigned char*>(body.constData());
    const qsizetype n = body.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return QString::fromUtf8(body.constData() + 3, n - 3);
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        return decoder.decode(QByteArrayView(body).sliced(2));
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        QStringDecoder decoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
        return decoder.decode(QByteArrayView(body).sliced(2));
    }
    return QString::fromLocal8Bit(body);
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
// UTF-16; the result is the same. (Without a mark the body is in the locale's character set,
// which Qt takes as UTF-8 on every Unix system.)
bool IsPlainUtf8(const QByteArray& body, qsizetype& skip) {
    skip = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(body.constData());
    if (body.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        skip = 3;
    else if (body.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        return false;
    return QByteArrayView(body).sliced(skip).isValidUtf8();
}

QByteArray PlainUtf8Document(const char* text, qsizetype size) {
    // Copy line by line, turning CR LF and CR into LF.
    QByteArray document(size + 1, Qt::Uninitialized);
    char* out = document.data();
    qsizetype start = 0;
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
            const std::string_view cut = toUtf8(QString::fromUtf8(text + start, length));
            std::memcpy(out, cut.data(), cut.size());
            out += cut.size();
        } else {
            std::memcpy(out, text + start, static_cast<std::size_t>(length));
            out += length;
        }
        *out++ = '\n';
        start = next;
    }
    document.truncate(out - document.constData());
    return document;
}

// Digit values by byte, -1 for anything else: hashes are random, so branches on the digit's
// kind would mispredict at every other character.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<std::int8_t>(c - 'A' + 10);
    return table;
}();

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

// The first 32 characters as hexadecimal digits; false when there are fewer or one is not.
bool DecodeHashPrefix(const char* text, Md5& hash) {
    for (int i = 0; i < 16; ++i) {
        const int hi = HexDigit(text[2 * i]);
        if (hi < 0)
            return false;
        const int lo = HexDigit(text[2 * i + 1]);
        if (lo < 0)
            return false;
        hash[i] = static_cast<std::uint8_t>(16 * hi + lo);
    }
    return true;
}

// The attributes an entry reads, found in one pass; the first of a repeated name counts.
struct EntryAttributes {
    pugi::xml_attribute path, hash, size, timestamp, once, rawsize, exec, sha256;

    pugi::xml_attribute* Slot(const char* name) {
        switch (name[0]) {
        case 'p':
            return std::strcmp(name, "path") == 0 ? &path : nullptr;
        case 'h':
            return std::strcmp(name, "hash") == 0 ? &hash : nullptr;
        case 's':
            if (std::strcmp(name, "size") == 0)
                return &size;
            return std::strcmp(name, "sha256") == 0 ? &sha256 : nullptr;
        case 'r':
            return std::strcmp(name, "rawsize") == 0 ? &rawsize : nullptr;
        case 'e':
            return std::strcmp(name, "exec") == 0 ? &exec : nullptr;
        case 't':
            return std::strcmp(name, "timestamp") == 0 ? &timestamp : nullptr;
        case 'o':
            return std::strcmp(name, "once") == 0 ? &once : nullptr;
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
    for (int i = 0; i < 32; ++i) {
        const int hi = HexDigit(value[2 * i]);
        const int lo = HexDigit(value[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        digest[i] = static_cast<unsigned char>(16 * hi + lo);
    }
    return digest;
}

QString PathOf(const pugi::xml_attribute& attribute) {
    const std::string_view value = attribute.value();
    // Short values cannot reach the conversion buffer's limit: decode them straight into
    // their own string.
    if (value.size() < kUtf16BufferSize - 1)
        return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    return fromUtf8(value).toString();
}

} // namespace

QByteArray ManifestDocumentText(const QByteArray& body) {
    qsizetype skip = 0;
    if (IsPlainUtf8(body, skip))
        return PlainUtf8Document(body.constData() + skip, body.size() - skip);
    const QString text = DecodeBody(body);
    QByteArray document;
    document.reserve(text.size() + 1);
    SplitLines(text.constData(), text.size(), [&](qsizetype start, qsizetype length) {
        document.append(toUtf8(QStringView(text).sliced(start, length)));
        document.append('\n');
    });
    return document;
}

bool ParseManifest(QIODevice& stream, FileSet& set, File& self) {
    QByteArray document = ManifestDocumentText(stream.readAll());

    // load_string with default options, without its copy of the text: the same parse, read up
    // to the first NUL as UTF-8, done in the document's own buffer (which outlives `xml`).
    pugi::xml_document xml;
    const pugi::xml_parse_result result =
        xml.load_buffer_inplace(document.data(), std::strlen(document.constData()),
                                pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
        platform::ShowMessage(QString::fromUtf8(result.description()), kXmlErrorCaption,
                              platform::MessageIcon::Error);
        return false;
    }
    if (xml.find_node([](const pugi::xml_node& node) {
            const char* name = node.name();
            return name[0] == 't' && std::strcmp(name, "timestamp") == 0;
        })) {
        platform::ShowMessage(QStringLiteral("Invalid XML (contains <timestamp />)!"),
                              kXmlErrorCaption, platform::MessageIcon::Error);
        return false;
    }

    pugi::xml_node node = xml.document_element().first_child();
    self = File();
    if (node && std::strcmp(node.name(), "self") == 0) {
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
    std::size_t count = 0;
    for (pugi::xml_node n = node; n; n = n.next_sibling())
        ++count;
    entries.reserve(count);
    for (; node; node = node.next_sibling()) {
        const EntryAttributes attributes(node);
        File& file = entries.emplace_back();
        file.critical = std::strcmp(node.name(), "critical") == 0;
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
