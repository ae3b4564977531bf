/*
 * Starts a program with posix_spawnp and follows it by polling waitpid without blocking. Running()
 * is the centre: it is the one place that collects the child's status, and waiting, signalling and
 * the destructor all go through it. Once it has seen the end it sets `ended_`, and the process id
 * is not used again.
 */
#include "SpawnedProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

SpawnedProcess::SpawnedProcess(const QString& program, const QStringList& arguments,
                               const QString& outputFile, const QString& directory) {
    int pipeFds[2];
    // Close-on-exec keeps the child from inheriting the write end; if it held a copy, closing ours
    // would not give it end of file. The dup2 below clears the flag on the child's standard input.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    const QByteArray output =
        outputFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(outputFile);
    // File actions run in the order added: standard error copies an output that is already open,
    // and a relative `outputFile` is resolved before the change of directory.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const QByteArray dir = QFile::encodeName(directory);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());

    std::vector<QByteArray> args{QFile::encodeName(program)};
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    // These pointers lead into the buffers of `args`, so `args` must be complete first and outlive
    // the spawn.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const int result = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    // posix_spawnp returns the error number itself. Resetting `pid_` makes started() false.
    if (result != 0) {
        pid_ = -1;
        ::close(pipeFds[1]);
        error_ = program + ": " + QString::fromLocal8Bit(std::strerror(result));
        return;
    }
    input_ = pipeFds[1];
}

SpawnedProcess::~SpawnedProcess() {
    CloseInput();
    if (started() && Running()) {
        Signal(SIGKILL);
        WaitForFinished(10000);
    }
}

bool SpawnedProcess::Running() {
    if (!started() || ended_)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0)
        return true;
    // An error from waitpid also counts as ended, with the exit code left at -1, as it is for a
    // program ended by a signal.
    ended_ = true;
    if (done == pid_ && WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
    return false;
}

bool SpawnedProcess::WaitForFinished(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (Running()) {
        if (timer.elapsed() >= milliseconds)
            return false;
        QThread::msleep(5);
    }
    // False for a program that did not start, although the loop ends at once for it too.
    return started();
}

void SpawnedProcess::Signal(int signal) {
    // Running() first, since a collected process id may already belong to another process.
    if (Running())
        ::kill(pid_, signal);
}

void SpawnedProcess::CloseInput() {
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

} // namespace testing_support
