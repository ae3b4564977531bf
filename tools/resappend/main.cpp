// Appends resources to a program: resappend FILE (TYPE KEY PATH)...
// TYPE is raw, string or picture; a KEY of digits is an integer id, anything else a name.
// A string table is given in its text form (see platform/StringTable.h).
#include "platform/ResourceArchiveWriter.h"
#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

std::optional<platform::ResourceType> ParseType(const QString& text) {
    if (text == QLatin1String("raw"))
        return platform::ResourceType::RawData;
    if (text == QLatin1String("string"))
        return platform::ResourceType::StringTable;
    if (text == QLatin1String("picture"))
        return platform::ResourceType::Picture;
    return std::nullopt;
}

platform::ResourceKey ParseKey(const QString& text) {
    bool isNumber = false;
    const int id = text.toInt(&isNumber);
    if (isNumber)
        return platform::ResourceKey(id);
    return platform::ResourceKey(text);
}

int Fail(const QString& message) {
    std::fprintf(stderr, "resappend: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    // "--list FILE" reads the triples from FILE, one "TYPE KEY PATH" line each.
    if (args.size() == 3 && args[1] == QLatin1String("--list")) {
        QFile list(args[2]);
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
            return Fail(QStringLiteral("cannot read %1").arg(args[2]));
        const QString target = args[0];
        args = {target};
        for (const QByteArray& line : list.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.isEmpty())
                continue;
            const QStringList parts = text.split(QLatin1Char(' '));
            if (parts.size() < 3)
                return Fail(QStringLiteral("bad line in %1: %2").arg(args[0], text));
            args << parts[0] << parts[1] << parts.mid(2).join(QLatin1Char(' '));
        }
    }
    if (args.isEmpty() || (args.size() - 1) % 3 != 0)
        return Fail(QStringLiteral("usage: resappend FILE (raw|string|picture KEY PATH)... | "
                                   "resappend FILE --list LISTFILE"));
    const QString target = args.first();
    platform::ResourceArchiveWriter writer;
    QString error;
    if (!writer.LoadExisting(target, &error))
        return Fail(error);
    for (qsizetype i = 1; i < args.size(); i += 3) {
        const auto type = ParseType(args[i]);
        if (!type)
            return Fail(QStringLiteral("unknown resource type: %1").arg(args[i]));
        QFile file(args[i + 2]);
        if (!file.open(QIODevice::ReadOnly))
            return Fail(QStringLiteral("cannot read %1: %2").arg(args[i + 2], file.errorString()));
        QByteArray data = file.readAll();
        if (*type == platform::ResourceType::StringTable) {
            // String tables are written as text and stored encoded.
            const auto strings = platform::ParseStringTableSource(QString::fromUtf8(data), &error);
            if (!strings)
                return Fail(QStringLiteral("%1: %2").arg(args[i + 2], error));
            data = platform::EncodeStringTable(*strings);
        }
        writer.Set(*type, ParseKey(args[i + 1]), data);
    }
    if (!writer.WriteTo(target, target, &error))
        return Fail(error);
    return 0;
}
