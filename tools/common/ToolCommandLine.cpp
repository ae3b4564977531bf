/*
 * Wraps Qt's command-line parser so that tools answer help, version and wrong use alike. The
 * constructor registers the shared options; a tool adds its own, calls Parse, and only then can
 * ask which options are set, as RefuseTogether does. Methods that may end the run hand back an
 * exit code for the caller to return; none of them ends the process itself.
 */
#include "ToolCommandLine.h"

#include "LauncherVersion.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace tools {

ToolCommandLine::ToolCommandLine(const QString& name, const QString& description)
    : name_(name),
      help_({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")),
      version_(QStringLiteral("version"), QStringLiteral("Show the version.")),
      verbose_({QStringLiteral("v"), QStringLiteral("verbose")},
               QStringLiteral("Say what is done, not only what went wrong.")) {
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(QStringLiteral(LAUNCHER_VERSION));
    parser_.setApplicationDescription(description);
    // Our own --help: QCommandLineParser's adds --help-all, which lists Qt's internal options.
    parser_.addOption(help_);
    parser_.addOption(version_);
    parser_.addOption(verbose_);
}

std::optional<int> ToolCommandLine::Parse(const QStringList& arguments) {
    // Unlike process(), parse() neither prints nor exits, which leaves the wording and the exit
    // code to this class. It runs before help is looked at, so --help next to an unknown option is
    // still a usage error.
    if (!parser_.parse(arguments))
        return UsageError(parser_.errorText());
    // Help is tested before version, so it wins when both are given.
    if (parser_.isSet(help_)) {
        // The usage line names the tool, not the path it was started from.
        QString text = parser_.helpText();
        // "Usage: /opt/bin/tool [options]" becomes "Usage: NAME [options]": what stands between
        // the prefix and the next space is replaced. A text that starts differently is printed as
        // it is.
        const QString usage = QStringLiteral("Usage: ");
        if (text.startsWith(usage)) {
            const auto end = text.indexOf(QLatin1Char(' '), usage.size());
            text.replace(usage.size(), end - usage.size(), name_);
        }
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser_.isSet(version_)) {
        std::printf("%s %s\n", qPrintable(name_), LAUNCHER_VERSION);
        return 0;
    }
    return std::nullopt;
}

std::optional<int>
ToolCommandLine::RefuseTogether(std::initializer_list<const QCommandLineOption*> options) {
    QStringList given;
    // The last name of an option is its long one when names are listed short first, as "v",
    // "verbose" are here. Two set options read "--a and --b cannot be given together".
    for (const QCommandLineOption* option : options)
        if (parser_.isSet(*option))
            given << QStringLiteral("--") + option->names().constLast();
    if (given.size() > 1)
        return UsageError(QStringLiteral("%1 cannot be given together").arg(given.join(" and ")));
    return std::nullopt;
}

// Handing back the code lets a caller report and leave in one statement, as Parse does.
int ToolCommandLine::UsageError(const QString& message) const {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(name_), qPrintable(message),
                 qPrintable(name_));
    return 2;
}

int ToolCommandLine::Fail(const QString& message) const {
    std::fprintf(stderr, "%s: %s\n", qPrintable(name_), qPrintable(message));
    return 1;
}

void ToolCommandLine::Note(const QString& message) const {
    std::fprintf(stderr, "%s: %s\n", qPrintable(name_), qPrintable(message));
}

// A directory exists too, so it is ruled out before the file is opened, to get a message of its
// own. The file is really opened because only that gives the system's reason; it closes again on
// return.
std::optional<int> ToolCommandLine::RequireReadableFile(const QString& path) const {
    const QFileInfo info(path);
    if (!info.exists())
        return Fail(QStringLiteral("%1: no such file").arg(path));
    if (info.isDir())
        return Fail(QStringLiteral("%1 is a directory, not a file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return std::nullopt;
}

} // namespace tools
