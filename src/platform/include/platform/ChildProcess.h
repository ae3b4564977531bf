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
// (standard output and error together) going to a file. Unlike a detached start, the launcher
// can see when and how it ends while the launcher runs; it outlives the launcher.
class ChildProcess {
public:
    // How the program ended.
    struct Ending {
        bool signalled = false; // killed by a signal; `code` is the signal's number
        int code = 0;
        bool failed() const { return signalled || code != 0; }
        QString describe() const;
    };

    // Starts `program` (a full path) with `arguments` in `directory` and exactly `environment`.
    // The output goes to the end of `appendTo`, or, when that is empty, to a private unnamed
    // file that Output() reads. Nothing (with `error`) when the program cannot be started.
    static std::unique_ptr<ChildProcess> Start(const QString& program, const QStringList& arguments,
                                               const QString& directory,
                                               const QProcessEnvironment& environment,
                                               const QString& appendTo, QString* error);

    // Leaves the program running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // How the program ended, once it has; nothing while it runs. Never waits.
    std::optional<Ending> Poll();
    // The last `limit` bytes the program wrote to its private output file (empty when its
    // output went to a named file).
    QByteArray Output(qint64 limit) const;

private:
    // The system's handles on the program and its private output; each platform defines its own.
    struct Native;
    ChildProcess(pid_t pid, std::unique_ptr<Native> native);

    pid_t pid_;
    std::unique_ptr<Native> native_;
    std::optional<Ending> ending_;
};

} // namespace platform
