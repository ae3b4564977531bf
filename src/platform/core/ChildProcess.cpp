#include "platform/ChildProcess.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads `fd` to its end and drops what it reads, in a process of its own that neither the
// launcher waits for nor ends with it: a program that keeps talking then fills neither a pipe
// nor a file. Twice forked, so that it is no child of the launcher's.
void HandToDrainer(int fd) {
    const pid_t first = ::fork();
    if (first == 0) {
        // Forked from a program with threads: only async-signal-safe calls from here on.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fd > 0)
            ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
        ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
        ::fcntl(fd, F_SETFL, 0); // blocking again
        static char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(0);
        }
    }
    if (first > 0) {
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Arguments and environment as the exec family wants them; the strings outlive the call.
class CStrings {
public:
    explicit CStrings(const QStringList& items) {
        for (const QString& item : items)
            bytes_.push_back(QFile::encodeName(item));
        for (QByteArray& item : bytes_)
            pointers_.push_back(item.data());
        pointers_.push_back(nullptr);
    }
    char* const* data() { return pointers_.data(); }

private:
    std::vector<QByteArray> bytes_;
    std::vector<char*> pointers_;
};

} // namespace

struct ChildProcess::Native {
    int outputFd = -1;
};

ChildProcess::ChildProcess(pid_t pid, std::unique_ptr<Native> native)
    : pid_(pid), native_(std::move(native)) {}

QString ChildProcess::Ending::Describe() const {
    return signalled ? QStringLiteral("killed by signal %1").arg(code)
                     : QStringLiteral("exit code %1").arg(code);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const QString& program,
                                                  const QStringList& arguments,
                                                  const QString& directory,
                                                  const QProcessEnvironment& environment,
                                                  const QString& appendTo, QString* error) {
    int pipeFds[2] = {-1, -1};
    if (appendTo.isEmpty() && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        pipeFds[1] = -1;
    const int outputFd = appendTo.isEmpty()
                             ? pipeFds[1]
                             : ::open(QFile::encodeName(appendTo).constData(),
                                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (outputFd < 0) {
        *error =
            QStringLiteral("cannot open an output file for %1: %2").arg(program, ErrnoText(errno));
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const QByteArray workingDirectory = QFile::encodeName(directory);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    // Nothing else of the launcher's (its lock, its sockets) goes with the game.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());
    // A session of its own, as a detached start gives, with every signal at its default.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    CStrings argv(QStringList{program} + arguments);
    CStrings envp(environment.toStringList());
    pid_t pid = 0;
    const int result = posix_spawn(&pid, QFile::encodeName(program).constData(), &actions,
                                   &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        ::close(outputFd);
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        *error = QStringLiteral("cannot start %1: %2").arg(program, ErrnoText(result));
        return nullptr;
    }
    // The program holds its own end of the output.
    ::close(outputFd);
    if (!appendTo.isEmpty())
        return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::make_unique<Native>()));
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(pid, std::make_unique<Native>(Native{pipeFds[0]})));
}

ChildProcess::~ChildProcess() {
    ReleaseOutput();
}

void ChildProcess::Collect() {
    if (native_->outputFd < 0)
        return;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(native_->outputFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nothing more now (EAGAIN), or its end
        const qint64 room = kCapturedBytes - captured_.size();
        if (room > 0)
            captured_.append(buffer, static_cast<qsizetype>(std::min<qint64>(room, n)));
    }
}

void ChildProcess::ReleaseOutput() {
    if (native_->outputFd < 0)
        return;
    Collect();
    HandToDrainer(native_->outputFd);
    ::close(native_->outputFd);
    native_->outputFd = -1;
}

const QByteArray& ChildProcess::Captured() {
    Collect();
    return captured_;
}

std::optional<ChildProcess::Ending> ChildProcess::Poll() {
    // Read while it runs: a full pipe would stop the program.
    Collect();
    if (ending_)
        return ending_;
    int status = 0;
    pid_t done;
    do
        done = ::waitpid(pid_, &status, WNOHANG);
    while (done < 0 && errno == EINTR);
    // ECHILD: something else reaped it (SIGCHLD ignored); how it ended cannot be known.
    if (done != pid_)
        return std::nullopt;
    ending_ =
        WIFSIGNALED(status) ? Ending{true, WTERMSIG(status)} : Ending{false, WEXITSTATUS(status)};
    return ending_;
}

QByteArray ChildProcess::Output(qint64 limit) {
    Collect();
    return captured_.right(static_cast<qsizetype>(std::max<qint64>(0, limit)));
}

} // namespace platform
