// Setforge: writes the operator's settings into a built launcher, or shows them.
#include "SetforgeOptions.h"

#include "platform/ResourceArchive.h"
#include "platform/ResourceArchiveWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

int Fail(const QString& message) {
    std::fprintf(stderr, "setforge: %s\n", qPrintable(message));
    return 1;
}

int Show(const QString& launcher) {
    const auto archive = platform::ResourceArchive::open(launcher);
    const auto* entry =
        archive ? archive->find(platform::ResourceType::RawData, platform::kSettingsResourceId)
                : nullptr;
    const auto bytes = entry ? archive->load(*entry) : std::nullopt;
    const auto tokens = bytes ? shell::DecodeSettingsRecord(*bytes) : std::nullopt;
    if (!tokens)
        return Fail(QStringLiteral("%1 holds no settings.").arg(launcher));
    std::fputs(qPrintable(setforge::Describe(*tokens)), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("setforge"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the update server, game executable and desktop shortcut settings "
                       "into a built launcher."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("launcher"),
                                 QStringLiteral("The launcher executable."));
    const QCommandLineOption show(QStringLiteral("show"),
                                  QStringLiteral("Print the stored settings."));
    const QCommandLineOption address(
        QStringLiteral("address"),
        QStringLiteral("Base address of the update server, ending with \"/\"."),
        QStringLiteral("url"));
    const QCommandLineOption game(
        QStringLiteral("game"),
        QStringLiteral("Game executable relative to the launcher (system/game)."),
        QStringLiteral("path"));
    const QCommandLineOption shortcut(QStringLiteral("shortcut"),
                                      QStringLiteral("Name of the desktop shortcut (empty: none)."),
                                      QStringLiteral("name"));
    const QCommandLineOption noShortcut(QStringLiteral("no-shortcut"),
                                        QStringLiteral("Never write the desktop shortcut."));
    const QCommandLineOption reservedText(QStringLiteral("reserved-text"),
                                          QStringLiteral("Reserved text field."),
                                          QStringLiteral("text"));
    const QCommandLineOption reservedFlag(QStringLiteral("reserved-flag"),
                                          QStringLiteral("Set the reserved flag."));
    const QCommandLineOption output(
        QStringLiteral("output"),
        QStringLiteral("Write a configured copy here instead of changing the launcher."),
        QStringLiteral("file"));
    parser.addOptions(
        {show, address, game, shortcut, noShortcut, reservedText, reservedFlag, output});
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return Fail(QStringLiteral("name exactly one launcher executable (see --help)."));
    const QString launcher = positional.first();
    if (!setforge::IsLauncher(launcher))
        return Fail(QStringLiteral("%1 is not a launcher executable.").arg(launcher));
    if (parser.isSet(show))
        return Show(launcher);

    setforge::Request request;
    request.serverAddress = parser.value(address);
    request.gameExecutable = parser.value(game);
    request.shortcutName = parser.value(shortcut);
    request.noShortcut = parser.isSet(noShortcut);
    request.reservedText = parser.value(reservedText);
    request.reservedFlag = parser.isSet(reservedFlag);
    QString error;
    const auto tokens = setforge::MakeTokens(request, &error);
    if (!tokens)
        return Fail(error);
    const auto record = shell::EncodeSettingsRecord(*tokens);
    if (!record)
        return Fail(QStringLiteral("the settings are too long to store."));

    platform::ResourceArchiveWriter writer;
    if (!writer.loadExisting(launcher, &error))
        return Fail(error);
    writer.set(platform::ResourceType::RawData, platform::kSettingsResourceId, *record);
    const QString target = parser.isSet(output) ? parser.value(output) : launcher;
    if (!writer.writeTo(launcher, target, &error))
        return Fail(error);
    std::fputs(qPrintable(setforge::Describe(*tokens)), stdout);
    return 0;
}
