#include "update/sink/DepotFileWriter.h"

#include "update/core/LauncherStateNames.h"
#include "update/sink/PartFile.h"

#include "platform/Paths.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

namespace {

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The part file as a device: every write goes straight to the descriptor, so a refused one
// reports the system's own reason ("No space left on device", "File too large").
class PartDevice : public QIODevice {
public:
    explicit PartDevice(int fd) : fd_(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        qint64 done = 0;
        while (done < size) {
            const ssize_t w = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                setErrorString(SystemText(w < 0 ? errno : ENOSPC));
                return -1;
            }
            done += w;
        }
        return done;
    }

private:
    int fd_;
};

} // namespace

DepotFileResult WriteDepotFile(const File& entry, const std::vector<ChunkRef>& chunks,
                               const ChunkSources& sources, const MissingChunk& missing,
                               std::stop_token stop) {
    DepotFileResult result;
    const QString target = platform::ToPosixPath(entry.path);
    const QString partPath = target + QLatin1String(kPartSuffix);
    const QByteArray part = QFile::encodeName(partPath);
    const int fd = OpenPartFile(part, entry.executable);
    if (fd < 0) {
        result.fault = DepotFileFault::Open;
        result.reason = SystemText(errno);
        return result;
    }
    PartDevice out(fd);
    Md5 md5{};
    QString failure;
    const bool assembled = AssembleFile(chunks, entry.sha256.value_or(Sha256{}), sources, missing,
                                        out, &md5, &result.stats, &failure, stop);
    out.close();
    if (const int mode = ReplacedFileMode(target); assembled && mode >= 0)
        ::fchmod(fd, static_cast<mode_t>(mode));
    const int closed = ::close(fd);
    const int closeError = errno;
    if (!assembled || closed != 0 || md5 != entry.hash) {
        ::unlink(part.constData());
        if (!assembled) {
            result.fault =
                stop.stop_requested() ? DepotFileFault::Stopped : DepotFileFault::Assembly;
            result.reason = failure;
        } else if (closed != 0) {
            result.fault = DepotFileFault::Assembly;
            result.reason = QStringLiteral("cannot write: %1").arg(SystemText(closeError));
        } else {
            result.fault = DepotFileFault::Hash;
            result.reason = QStringLiteral("the content's MD5 is not the one files.xml gives");
        }
        return result;
    }
    if (::rename(part.constData(), QFile::encodeName(target).constData()) != 0) {
        result.fault = DepotFileFault::Rename;
        result.reason = SystemText(errno);
        ::unlink(part.constData());
    }
    return result;
}

} // namespace update
