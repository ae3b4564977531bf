#include "update/sink/DepotFileWriter.h"

#include "update/core/LauncherStateNames.h"
#include "update/sink/PartFile.h"

#include "platform/FileError.h"
#include "platform/FileHandle.h"
#include "platform/FileOperations.h"
#include "platform/Paths.h"

#include <QFile>

namespace update {

namespace {

QString SystemText(int error) {
    return platform::FileErrorText(error);
}

// How much of a large file is written before the disk is asked to start on it.
constexpr std::int64_t kWritebackInterval = std::int64_t(8) << 20;

// The part file as a device: every write goes straight to the file, so a refused one reports
// the system's own reason ("No space left on device", "File too large").
class PartDevice : public QIODevice {
public:
    explicit PartDevice(platform::FileHandle& file) : file_(file) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    // Starts writing the rest of a large file to the disk; a small one is left to the kernel.
    void FinishWriteback() {
        if (writtenBack_ > 0)
            file_.StartWriteback(writtenBack_, written_);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (!file_.WriteAll(data, static_cast<std::size_t>(size))) {
            setErrorString(SystemText(platform::LastFileError()));
            return -1;
        }
        written_ += size;
        // The run's closing sync then finds little left to write instead of every large file.
        if (written_ - writtenBack_ >= kWritebackInterval) {
            file_.StartWriteback(writtenBack_, written_);
            writtenBack_ = written_;
        }
        return size;
    }

private:
    platform::FileHandle& file_;
    std::int64_t written_ = 0;
    std::int64_t writtenBack_ = 0;
};

} // namespace

DepotFileResult WriteDepotFile(const File& entry, const std::vector<ChunkRef>& chunks,
                               const ChunkSources& sources, const MissingChunk& missing,
                               std::stop_token stop) {
    DepotFileResult result;
    const QString target = platform::ToPosixPath(entry.path);
    const QString partPath = target + QLatin1String(kPartSuffix);
    platform::FileHandle file = platform::FileHandle::CreatePart(partPath, entry.executable);
    if (!file) {
        result.fault = DepotFileFault::Open;
        result.reason = SystemText(platform::LastFileError());
        return result;
    }
    PartDevice out(file);
    Md5 md5{};
    QString failure;
    const bool assembled = AssembleFile(chunks, entry.sha256.value_or(Sha256{}), sources, missing,
                                        out, &md5, &result.stats, &failure, stop);
    if (assembled)
        out.FinishWriteback();
    out.close();
    if (const int mode = ReplacedFileMode(target); assembled && mode >= 0)
        file.SetMode(mode);
    const bool closed = file.Close();
    const int closeError = platform::LastFileError();
    if (!assembled || !closed || md5 != entry.hash) {
        platform::RemoveFile(partPath);
        if (!assembled) {
            result.fault =
                stop.stop_requested() ? DepotFileFault::Stopped : DepotFileFault::Assembly;
            result.reason = failure;
        } else if (!closed) {
            result.fault = DepotFileFault::Assembly;
            result.reason = QStringLiteral("cannot write: %1").arg(SystemText(closeError));
        } else {
            result.fault = DepotFileFault::Hash;
            result.reason = QStringLiteral("the content's MD5 is not the one files.xml gives");
        }
        return result;
    }
    if (!platform::RenameOver(partPath, target)) {
        result.fault = DepotFileFault::Rename;
        result.reason = SystemText(platform::LastFileError());
        platform::RemoveFile(partPath);
    }
    return result;
}

} // namespace update
