#include "shell/game/WindowsGameStart.h"

#include "platform/RunLog.h"
#include "shell/game/RunnerSetting.h"
#include "shell/game/StartLog.h"
#include "shell/game/WinePrefix.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace shell {

namespace {
constexpr int kPollMs = 50;
// The end of a failed runner's output that goes to the run log.
constexpr qint64 kOutputLimit = 16 * 1024;
} // namespace

WindowsGameStart::WindowsGameStart(QString runnerPath, QString game, QString directory,
                                   QObject* parent)
    : QObject(parent), runnerPath_(std::move(runnerPath)), game_(std::move(game)),
      directory_(std::move(directory)), prefix_(WinePrefixFor(directory_)) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &WindowsGameStart::Tick);
}

void WindowsGameStart::Begin() {
    qCInfo(lcStart).noquote() << "Windows program" << game_ << "starts through" << runnerPath_
                              << "with WINEPREFIX=" + prefix_;
    if (!QDir().mkpath(QFileInfo(prefix_).path()))
        qCWarning(lcStart).noquote() << "cannot create" << QFileInfo(prefix_).path();
    // Only Wine's own prefix is prepared here; other runners make theirs as they start.
    if (IsWineRunner(runnerPath_) && !IsPrefixPrepared(prefix_))
        Prepare();
    else
        StartGame();
}

std::unique_ptr<platform::ChildProcess> WindowsGameStart::Run(const QStringList& arguments) {
    // With --verbose, what the runner and the game say goes to the run log as it comes.
    if (platform::RunLogVerbose()) {
        outputPath_ = platform::RunLogPath();
        QDir().mkpath(QFileInfo(outputPath_).path());
    }
    QString error;
    auto child = platform::ChildProcess::Start(runnerPath_, arguments, directory_,
                                               RunnerEnvironment(prefix_), outputPath_, &error);
    if (!child)
        qCWarning(lcStart).noquote() << error;
    return child;
}

QString WindowsGameStart::RunnerOutputPath() {
    return QFileInfo(platform::RunLogPath()).path() + QStringLiteral("/runner-output.log");
}

void WindowsGameStart::LogOutput(const char* what,
                                 const platform::ChildProcess::Ending& ending) const {
    if (!outputPath_.isEmpty()) {
        qCWarning(lcStart).noquote()
            << what << "ended with" << ending.Describe() << "(its output is above)";
        return;
    }
    // Its first output whole in a file of its own; the end of it in the log.
    const QByteArray captured = child_->Captured();
    QString kept;
    QSaveFile file(RunnerOutputPath());
    if (!captured.isEmpty() && QDir().mkpath(QFileInfo(file.fileName()).path()) &&
        file.open(QIODevice::WriteOnly) && file.write(captured) == captured.size() && file.commit())
        kept = QStringLiteral(" (its first %1 bytes are in %2)")
                   .arg(captured.size())
                   .arg(file.fileName());
    const QString output = QString::fromLocal8Bit(child_->Output(kOutputLimit)).trimmed();
    qCWarning(lcStart).noquote() << what << "ended with"
                                 << ending.Describe() + kept + "; its output:"
                                 << (output.isEmpty() ? QStringLiteral("(none)")
                                                      : QLatin1Char('\n') + output);
}

void WindowsGameStart::Prepare() {
    qCInfo(lcStart).noquote() << "creating the Wine prefix" << prefix_;
    child_ = Run({QStringLiteral("wineboot"), QStringLiteral("--init")});
    if (!child_) {
        StartGame();
        return;
    }
    phase_ = Phase::Preparing;
    since_.start();
    poll_.start();
    Q_EMIT preparingPrefix();
}

void WindowsGameStart::PrepareEnded(const platform::ChildProcess::Ending& ending) {
    if (ending.failed())
        // The game's own start may still work (Wine finishes a prefix itself); its failure
        // would then be logged as well.
        LogOutput("creating the Wine prefix", ending);
    else
        qCInfo(lcStart).noquote() << "the Wine prefix is ready after" << since_.elapsed() << "ms";
    StartGame();
}

void WindowsGameStart::StartGame() {
    child_ = Run({game_});
    phase_ = Phase::Watching;
    Q_EMIT gameStarted();
    if (!child_) {
        WatchEnded(std::nullopt);
        return;
    }
    since_.start();
    poll_.start();
}

void WindowsGameStart::WatchEnded(const std::optional<platform::ChildProcess::Ending>& ending) {
    poll_.stop();
    if (ending && ending->failed())
        LogOutput("the runner", *ending);
    else if (ending)
        qCInfo(lcStart) << "the game ended at once, with exit code 0";
    // From now on the game's output goes nowhere: it may talk for hours after the launcher ends.
    if (child_)
        child_->ReleaseOutput();
    phase_ = Phase::Done;
    Q_EMIT finished();
}

void WindowsGameStart::Tick() {
    const auto ending = child_->Poll();
    if (phase_ == Phase::Preparing) {
        if (ending) {
            poll_.stop();
            PrepareEnded(*ending);
        }
        return;
    }
    if (phase_ == Phase::Watching && (ending || since_.elapsed() >= kWatchMs))
        WatchEnded(ending);
}

} // namespace shell
