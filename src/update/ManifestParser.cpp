#include "update/ManifestParser.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "update/Utf8Buffers.h"

#include <QStringDecoder>

#include <pugixml.hpp>

#include <cstring>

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
template <typename Char, typename Emit> void SplitLines(const Char* text, qsizetype size, Emit emit) {
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const Char c = text[i];
        if (c == '\r' || c == '\n') {
            emit(start, i - start);
            i += (c == '\r' && i + 1 < size && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < size)
        emit(start, size - start);
}

// Valid UTF-8 decodes and re-encodes to itself, so such a body skips the round trip through
// UTF-16; the result is the same.
bool IsPlainUtf8(const QByteArray& body, qsizetype& skip) {
    skip = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(body.constData());
    if (body.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        skip = 3;
    else if (body.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        return false;
    return QByteArrayView(body).sliced(skip).isValidUtf8();
}

double ParseTimestamp(const pugi::xml_attribute& attribute) {
    const char* value = attribute.value();
    const std::size_t length = std::strlen(value);
    std::uint64_t bits = 0;
    bool valid = length >= 1 && length <= 16;
    for (std::size_t i = 0; valid && i < length; ++i) {
        const char c = value[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            valid = false, digit = 0;
        bits = (bits << 4) | static_cast<std::uint64_t>(digit);
    }
    if (!valid)
        throw platform::Exception(QStringLiteral("'0x%1' is not a valid integer value")
                                      .arg(QString::fromUtf8(value)));
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

QString PathOf(const pugi::xml_node& node) {
    return fromUtf8(node.attribute("path").value()).toString();
}

bool HasValidHash(const QString& text) {
    if (text.size() < 32)
        return false;
    for (int i = 0; i < 32; ++i) {
        const char16_t c = text[i].unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

QByteArray ManifestDocumentText(const QByteArray& body) {
    QByteArray document;
    qsizetype skip = 0;
    if (IsPlainUtf8(body, skip)) {
        const char* text = body.constData() + skip;
        document.reserve(body.size() - skip + 1);
        SplitLines(text, body.size() - skip, [&](qsizetype start, qsizetype length) {
            if (length >= static_cast<qsizetype>(kUtf8BufferSize) - 1)
                document.append(toUtf8(QString::fromUtf8(text + start, length)));
            else
                document.append(text + start, length);
            document.append('\n');
        });
        return document;
    }
    const QString text = DecodeBody(body);
    document.reserve(text.size() + 1);
    SplitLines(text.constData(), text.size(), [&](qsizetype start, qsizetype length) {
        document.append(toUtf8(QStringView(text).sliced(start, length)));
        document.append('\n');
    });
    return document;
}

bool ParseManifest(QIODevice& stream, FileSet& set, File& self) {
    const QByteArray document = ManifestDocumentText(stream.readAll());

    pugi::xml_document xml;
    const pugi::xml_parse_result result = xml.load_string(document.constData());
    if (!result) {
        platform::ShowMessage(QString::fromUtf8(result.description()), kXmlErrorCaption,
                              platform::MessageIcon::Error);
        return false;
    }
    if (xml.find_node([](const pugi::xml_node& node) {
            return std::strcmp(node.name(), "timestamp") == 0;
        })) {
        platform::ShowMessage(QStringLiteral("Invalid XML (contains <timestamp />)!"),
                              kXmlErrorCaption, platform::MessageIcon::Error);
        return false;
    }

    pugi::xml_node node = xml.document_element().first_child();
    self = File();
    if (node && std::strcmp(node.name(), "self") == 0) {
        self.path = PathOf(node);
        ParseHash(self, QString::fromUtf8(node.attribute("hash").value()));
        self.size = node.attribute("size").as_llong(-1);
        node = node.next_sibling();
    }

    set.clear();
    for (; node; node = node.next_sibling()) {
        const bool critical = std::strcmp(node.name(), "critical") == 0;
        const bool once = static_cast<bool>(node.attribute("once"));
        QString path = PathOf(node);
        const QString hash = QString::fromUtf8(node.attribute("hash").value());
        const std::int64_t size = node.attribute("size").as_llong(0);
        double timestamp = 0.0;
        if (const pugi::xml_attribute attribute = node.attribute("timestamp"))
            timestamp = ParseTimestamp(attribute);
        if (!HasValidHash(hash))
            throw platform::Exception(QStringLiteral("Invalid hash: ") + hash);
        set.emplace(critical, once, std::move(path), hash, size, timestamp);
    }
    return true;
}

} // namespace update
