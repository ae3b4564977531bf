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

// An unnamed file in the temporary directory: nothing is left behind, whatever happens.
int OpenPrivateOutput() {
    const QByteArray directory = QFile::encodeName(QDir::tempPath());
    int fd = ::open(directory.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // File systems without O_TMPFILE: a named file, unlinked at once.
    QByteArray name = directory + "/launcher-output-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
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
    int outputFd; // -1 when the output went to a named file
};

ChildProcess::ChildProcess(pid_t pid, std::unique_ptr<Native> native)
    : pid_(pid), native_(std::move(native)) {}

QString ChildProcess::Ending::describe() const {
    return signalled ? QStringLiteral("killed by signal %1").arg(code)
                     : QStringLiteral("exit code %1").arg(code);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const QString& program,
                                                  const QStringList& arguments,
                                                  const QString& directory,
                                                  const QProcessEnvironment& environment,
                                                  const QString& appendTo, QString* error) {
    const int outputFd = appendTo.isEmpty()
                             ? OpenPrivateOutput()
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
        *error = QStringLiteral("cannot start %1: %2").arg(program, ErrnoText(result));
        return nullptr;
    }
    // A named output file needs no copy here: the program holds its own.
    if (!appendTo.isEmpty()) {
        ::close(outputFd);
        return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::make_unique<Native>(-1)));
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::make_unique<Native>(outputFd)));
}

ChildProcess::~ChildProcess() {
    if (native_->outputFd >= 0)
        ::close(native_->outputFd);
}

std::optional<ChildProcess::Ending> ChildProcess::Poll() {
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

QByteArray ChildProcess::Output(qint64 limit) const {
    const int outputFd = native_->outputFd;
    if (outputFd < 0)
        return {};
    struct stat info {};
    if (::fstat(outputFd, &info) != 0)
        return {};
    const qint64 start = std::max<qint64>(0, info.st_size - limit);
    QByteArray text(info.st_size - start, Qt::Uninitialized);
    const ssize_t got = ::pread(outputFd, text.data(), text.size(), start);
    text.truncate(got < 0 ? 0 : got);
    return text;
}

} // namespace platform
