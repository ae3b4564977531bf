/*
 * Converts id-to-text tables between source text, a packed byte form and a map, and serves single
 * strings from the module's table resource. Each packed entry is an 8-byte header, the id and then
 * the text's length, followed by the text. LoadString decodes that form once and keeps the map in
 * gTable, under gTableMutex, until ModuleResourcesGeneration changes.
 */
#include "platform/StringTable.h"

#include "ByteOrder.h"
#include "platform/ModuleResources.h"
#include "platform/ThreadSync.h"

#include <QStringList>

#include <mutex>

namespace platform {

using detail::ReadLe;
using detail::WriteLe;

// The length counts UTF-8 bytes, not characters: id 5 with "é" takes 8 + 2 = 10 bytes.
QByteArray EncodeStringTable(const StringMap& strings) {
    QByteArray out;
    for (const auto& [id, text] : strings) {
        const QByteArray utf8 = text.toUtf8();
        char header[8];
        WriteLe<std::uint32_t>(header, static_cast<std::uint32_t>(id));
        WriteLe<std::uint32_t>(header + 4, static_cast<std::uint32_t>(utf8.size()));
        out.append(header, sizeof header);
        out.append(utf8);
    }
    return out;
}

std::optional<StringMap> DecodeStringTable(const QByteArray& data) {
    StringMap strings;
    qsizetype pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 8)
            return std::nullopt;
        const auto id = static_cast<int>(ReadLe<std::uint32_t>(data.constData() + pos));
        const auto length = ReadLe<std::uint32_t>(data.constData() + pos + 4);
        pos += 8;
        // Compared with the bytes left rather than added to pos, so a huge length cannot overflow;
        // with 10 bytes left, 11 is refused.
        if (length > static_cast<std::uint64_t>(data.size() - pos))
            return std::nullopt;
        strings[id] = QString::fromUtf8(data.constData() + pos, static_cast<qsizetype>(length));
        pos += static_cast<qsizetype>(length);
    }
    return strings;
}

std::optional<StringMap> ParseStringTableSource(const QString& source, QString* error) {
    StringMap strings;
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto tab = line.indexOf(QLatin1Char('\t'));
        bool ok = false;
        // A missing or leading tab leaves ok false, as an id that is not a number does, so all
        // three are refused with a line number counted from 1.
        const int id = tab > 0 ? line.left(tab).toInt(&ok) : 0;
        if (!ok) {
            *error = QStringLiteral("line %1: expected id<TAB>text").arg(n + 1);
            return std::nullopt;
        }
        QString text;
        const QString raw = line.mid(tab + 1);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A backslash at the very end has nothing to escape and is kept as it is.
            if (raw[i] != QLatin1Char('\\') || i + 1 == raw.size()) {
                text += raw[i];
                continue;
            }
            // Other escaped characters stand for themselves, so a doubled backslash yields one.
            const QChar next = raw[++i];
            text += next == QLatin1Char('n')   ? QChar(u'\n')
                    : next == QLatin1Char('t') ? QChar(u'\t')
                                               : next;
        }
        strings[id] = text;
    }
    return strings;
}

namespace {
platform::Mutex gTableMutex;
std::optional<StringMap> gTable; // decoded once: a language reads dozens of strings in a row
std::uint64_t gTableGeneration = 0;
} // namespace

QString LoadString(int id) {
    std::lock_guard lock(gTableMutex);
    const std::uint64_t generation = ModuleResourcesGeneration();
    if (!gTable || gTableGeneration != generation) {
        // Dropped first, so that a failed load or decode leaves no outdated table behind and the
        // next call tries again.
        gTable.reset();
        const auto data = LoadModuleResource(ResourceType::StringTable, kStringTableResourceId);
        if (!data)
            return {};
        gTable = DecodeStringTable(*data);
        gTableGeneration = generation;
        if (!gTable)
            return {};
    }
    const auto it = gTable->find(id);
    return it == gTable->end() ? QString() : it->second;
}

} // namespace platform
