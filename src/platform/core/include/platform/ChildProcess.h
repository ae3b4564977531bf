#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace platform {

// A program started without a shell, in a session of its own, with no input and its output
// (standard output and error together) going to a file, or to a pipe of which the launcher
// keeps the first bytes while it watches. Unlike a detached start, the launcher can see when
// and how it ends while the launcher runs; it outlives the launcher.
class ChildProcess {
public:
    // How the program ended.
    struct Ending {
        bool signalled = false; // killed by a signal; `code` is the signal's number
        int code = 0;
        bool failed() const { return signalled || code != 0; }
        QString Describe() const;
    };

    // Starts `program` (a full path) with `arguments` in `directory` and exactly `environment`.
    // The output goes to the end of `appendTo`, or, when that is empty, to a pipe: the first
    // kCapturedBytes of it are kept (Output) until ReleaseOutput, and everything after that is
    // read and dropped by a small process of its own, so a program that keeps talking after
    // the launcher has ended fills neither memory nor a disk. Nothing (with `error`) when the
    // program cannot be started.
    static std::unique_ptr<ChildProcess> Start(const QString& program, const QStringList& arguments,
                                               const QString& directory,
                                               const QProcessEnvironment& environment,
                                               const QString& appendTo, QString* error);

    static constexpr qint64 kCapturedBytes = 64 * 1024;

    // Leaves the program running (its output released, see ReleaseOutput).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // How the program ended, once it has; nothing while it runs. Never waits.
    std::optional<Ending> Poll();
    // The last `limit` bytes of the output kept so far (empty when it went to a named file).
    QByteArray Output(qint64 limit);
    // The output kept so far: its first kCapturedBytes.
    const QByteArray& Captured();
    // Stops keeping the output. On Linux what is still to come is read and dropped by a process
    // of its own until the program (and whatever it started) closes it, since a write into a
    // closed pipe would end it; on Windows such a write only fails, and the pipe is closed.
    void ReleaseOutput();

private:
    // The system's side: the process and the pipe's reading end (none once released or with a
    // named file).
    struct Native;
    ChildProcess(pid_t pid, std::unique_ptr<Native> native);
    // Takes what the pipe holds now, without waiting.
    void Collect();

    pid_t pid_;
    std::unique_ptr<Native> native_;
    QByteArray captured_;
    std::optional<Ending> ending_;
};

} // namespace platform
