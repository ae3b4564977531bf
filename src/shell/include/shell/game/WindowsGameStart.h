#pragma once

#include "platform/ChildProcess.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace shell {

// Starts a Windows game program through its runner: prepares the game's Wine prefix on the
// first start, starts the runner with the game's full path in the game directory, and
// watches it for a moment, so that a runner that fails at once leaves its output in the run
// log and in a file of its own beside it (RunnerOutputPath). Otherwise the output is dropped:
// it reaches the run log only with --verbose.
class WindowsGameStart : public QObject {
    Q_OBJECT
public:
    // How long a runner is watched after its start; one that ends sooner with an error has its
    // output logged.
    static constexpr int kWatchMs = 3000;

    // Where the first output of a runner that failed at once is kept:
    // $XDG_STATE_HOME/moravel-launcher/runner-output.log, beside the run log.
    static QString RunnerOutputPath();

    // `runnerPath`: the runner found (FindRunner); `game`: the game program's full path;
    // `directory`: the game directory, the game's working directory and the prefix's owner.
    WindowsGameStart(QString runnerPath, QString game, QString directory,
                     QObject* parent = nullptr);

    // Starts the work; the signals follow from the event loop (or at once, for the start).
    void Begin();
    bool preparing() const { return phase_ == Phase::Preparing; }
    QString prefix() const { return prefix_; }

Q_SIGNALS:
    // The prefix is being created (tens of seconds).
    void preparingPrefix();
    // The runner has been started, or could not be (the run log says why).
    void gameStarted();
    // The watch is over: the launcher may end.
    void finished();

private:
    enum class Phase { Idle, Preparing, Watching, Done };

    void Prepare();
    void PrepareEnded(const platform::ChildProcess::Ending& ending);
    void StartGame();
    void WatchEnded(const std::optional<platform::ChildProcess::Ending>& ending);
    void Tick();
    std::unique_ptr<platform::ChildProcess> Run(const QStringList& arguments);
    void LogOutput(const char* what, const platform::ChildProcess::Ending& ending) const;

    QString runnerPath_;
    QString game_;
    QString directory_;
    QString prefix_;
    QString outputPath_;
    Phase phase_ = Phase::Idle;
    std::unique_ptr<platform::ChildProcess> child_;
    QTimer poll_;
    QElapsedTimer since_;
};

} // namespace shell
