// publish: turns a game directory into the web root the launcher updates from.
#include "Publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("publish"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes files.xml and one .bz2 per file of GAME_DIR into WEB_ROOT."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("game-dir"), QStringLiteral("The game directory."));
    parser.addPositionalArgument(QStringLiteral("web-root"),
                                 QStringLiteral("The web root to write."));
    const QCommandLineOption critical(
        QStringLiteral("critical"),
        QStringLiteral("Files always hashed by the launcher (glob, repeatable)."),
        QStringLiteral("glob"));
    const QCommandLineOption once(
        QStringLiteral("once"),
        QStringLiteral("Files never replaced once present (glob, repeatable)."),
        QStringLiteral("glob"));
    const QCommandLineOption launcher(
        QStringLiteral("launcher"),
        QStringLiteral("List this launcher executable as the self entry."), QStringLiteral("file"));
    parser.addOptions({critical, once, launcher});
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 2) {
        std::fputs("publish: give GAME_DIR and WEB_ROOT (see --help)\n", stderr);
        return 2;
    }
    publish::Options options;
    options.gameDir = args[0];
    options.webRoot = args[1];
    options.critical = parser.values(critical);
    options.once = parser.values(once);
    options.launcher = parser.value(launcher);
    if (isatty(STDERR_FILENO))
        options.progress = [](int done, int total) {
            std::fprintf(stderr, "\r%d of %d files", done, total);
            if (done == total)
                std::fputc('\n', stderr);
        };
    QString error;
    if (!publish::Publish(options, &error)) {
        std::fprintf(stderr, "publish: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
