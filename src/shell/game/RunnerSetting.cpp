/*
 * Reads, checks and locates the runner, a program name or absolute path kept as UTF-8 in the
 * module's resources. LauncherRunner() gets the text, and FindRunner() turns such a text into the
 * path of an executable. Decoding applies the encoder's own rules, so a stored value is held to
 * the same limits as a new one.
 */
#include "shell/game/RunnerSetting.h"

#include "platform/ModuleResources.h"
#include "shell/game/StartLog.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

namespace shell {

namespace {
constexpr qsizetype kMaxRunnerLength = 4096;
} // namespace

// On refusal the reason goes to *error, which must not be null; on success it is left alone. An
// empty runner is accepted.
std::optional<QByteArray> EncodeRunner(const QString& runner, QString* error) {
    if (runner.size() > kMaxRunnerLength || runner.contains(QChar(0)) ||
        runner.contains(QLatin1Char('\n'))) {
        *error = QStringLiteral("The runner must be one program name or path: %1").arg(runner);
        return std::nullopt;
    }
    // "wine" and "/opt/wine/bin/wine" pass; "bin/wine" does not, as its meaning would change with
    // the working directory.
    if (runner.contains(QLatin1Char('/')) && !runner.startsWith(QLatin1Char('/'))) {
        *error = QStringLiteral("The runner must be a program name found on PATH or an absolute "
                                "path: %1")
                     .arg(runner);
        return std::nullopt;
    }
    return runner.toUtf8();
}

std::optional<QString> DecodeRunner(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString runner = decoder.decode(bytes);
    QString error;
    if (decoder.hasError() || !EncodeRunner(runner, &error))
        return std::nullopt;
    return runner;
}

QString LauncherRunner() {
#ifdef Q_OS_WIN
    // Windows starts Windows programs itself: a runner set for Linux players is not used.
    return {};
#else
    platform::ResourceFailure failure = platform::ResourceFailure::NotFound;
    const auto bytes = platform::LoadModuleResource(platform::ResourceType::RawData,
                                                    platform::kRunnerResourceId, &failure);
    // No entry at all is normal and gives the default quietly; an unreadable or invalid one gives
    // it with a warning.
    if (!bytes && failure == platform::ResourceFailure::NotFound)
        return kDefaultRunner;
    const auto runner = bytes ? DecodeRunner(*bytes) : std::nullopt;
    if (!runner) {
        qCWarning(lcStart) << "the launcher's runner entry is damaged; using" << kDefaultRunner;
        return kDefaultRunner;
    }
    return *runner;
#endif
}

// An empty result means there is nothing to run: no runner was given, or no executable file was
// found.
QString FindRunner(const QString& runner) {
    if (runner.isEmpty())
        return QString();
    if (!runner.startsWith(QLatin1Char('/')))
        return QStandardPaths::findExecutable(runner);
    const QFileInfo info(runner);
    return info.isFile() && info.isExecutable() ? runner : QString();
}

// Judges by the file name alone: "/usr/bin/wine64" counts, "/opt/wine/run" does not.
bool IsWineRunner(const QString& runnerPath) {
    return QFileInfo(runnerPath).fileName().startsWith(QLatin1String("wine"));
}

} // namespace shell
