// Appends resources to a program: resappend FILE (TYPE KEY PATH)...
// TYPE is raw, string or picture; a KEY of digits is an integer id, anything else a name.
#include "platform/ResourceArchiveWriter.h"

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
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || (args.size() - 1) % 3 != 0)
        return Fail(QStringLiteral("usage: resappend FILE (raw|string|picture KEY PATH)..."));
    const QString target = args.first();
    platform::ResourceArchiveWriter writer;
    QString error;
    if (!writer.loadExisting(target, &error))
        return Fail(error);
    for (qsizetype i = 1; i < args.size(); i += 3) {
        const auto type = ParseType(args[i]);
        if (!type)
            return Fail(QStringLiteral("unknown resource type: %1").arg(args[i]));
        QFile file(args[i + 2]);
        if (!file.open(QIODevice::ReadOnly))
            return Fail(QStringLiteral("cannot read %1: %2").arg(args[i + 2], file.errorString()));
        writer.set(*type, ParseKey(args[i + 1]), file.readAll());
    }
    if (!writer.writeTo(target, target, &error))
        return Fail(error);
    return 0;
}
