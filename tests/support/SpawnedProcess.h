#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace testing_support {

// A program a test starts and ends: a server, a run in a process of its own. Started with
// posix_spawn, not QProcess: QProcess starts children with vfork semantics, and the child's
// steps through ThreadSanitizer's hooks, taken in our address space, change the sanitizer's
// record of the thread that started it; every later lock of that thread is then lost to it and
// shows as a race. Its standard input is a pipe that stays open until CloseInput().
class SpawnedProcess {
public:
    // `program` is looked up on PATH when it holds no slash. Standard output and error go to
    // the end of `outputFile`, or nowhere when it is empty.
    SpawnedProcess(const QString& program, const QStringList& arguments,
                   const QString& outputFile = QString(), const QString& directory = QString());
    // Kills the program if it still runs, and waits for it.
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Why it did not start.
    const QString& error() const { return error_; }
    pid_t pid() const { return pid_; }

    bool Running();
    // Waits at most `milliseconds` for the end; true when it has ended.
    bool WaitForFinished(int milliseconds);
    void Signal(int signal);
    void CloseInput();
    // The exit code once ended normally; -1 otherwise.
    int exitCode() const { return exitCode_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ended_ = false;
    int exitCode_ = -1;
    QString error_;
};

} // namespace testing_support
