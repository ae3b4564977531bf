/*
 * Turns the bytes curl delivers into finished files. The response is a chain of bzip2 streams, one
 * per downloaded entry; DecodeWriteCallback unpacks them through a fixed buffer, hashes the
 * output, writes it to a temporary file and, at a stream's end, renames that over the target and
 * moves on to the next entry. DecodeState carries the open file, decoder and digest from one
 * callback to the next, since curl may split the data anywhere. Returning 0 for a block makes curl
 * stop the transfer.
 */
#include "update/DecodeTransfer.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/DownloaderThread.h"
#include "update/ManifestTransfer.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace update {

namespace {

constexpr std::size_t kBufferSize = 65536;

// Creates (truncating) the temporary file for `target`; false with errno set on failure.
bool OpenTarget(DecodeState& d, const QString& target) {
    d.targetPath = target;
    d.tempPath = target + QLatin1String(kPartSuffix);
    d.fd = ::open(QFile::encodeName(d.tempPath).constData(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return d.fd >= 0;
}

// A new decoder and digest for the next stream; the input not yet consumed stays.
void StartStream(DecodeState& d) {
    if (d.decoding)
        BZ2_bzDecompressEnd(&d.strm);
    // One block can hold the end of one stream and the start of the next: with 16,000 bytes
    // delivered and a stream ending after 10,000, the 6,000 left must reach the new decoder.
    // Zeroing the rest also restarts total_in, from which the file's progress is read.
    char* nextIn = d.strm.next_in;
    const unsigned availIn = d.strm.avail_in;
    d.strm = bz_stream{};
    d.strm.next_in = nextIn;
    d.strm.avail_in = availIn;
    if (BZ2_bzDecompressInit(&d.strm, 0, 0) != BZ_OK)
        throw platform::Exception(QStringLiteral("BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK"));
    d.decoding = true;
    if (EVP_DigestInit_ex(d.md5, EVP_md5(), nullptr) != 1)
        throw platform::Exception(QStringLiteral("MD5_Init(&c) == 1"));
}

bool WriteAll(int fd, const char* data, std::size_t size, std::size_t* written) {
    *written = 0;
    // write may take only part of the data or be interrupted by a signal, so it is repeated for
    // the rest. On failure *written holds what was stored, for the error box.
    while (*written < size) {
        const ssize_t n = ::write(fd, data + *written, size - *written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        *written += static_cast<std::size_t>(n);
    }
    return true;
}

void ShowWriteError(std::size_t stored, std::size_t produced, int error) {
    platform::ShowMessage(
        QStringLiteral("n = %1, sizeof(buffer) - strm.avail_out = %2").arg(stored).arg(produced),
        QString::number(error), platform::MessageIcon::Error);
}

} // namespace

DecodeState::DecodeState() : md5(EVP_MD_CTX_new()) {}

DecodeState::~DecodeState() {
    Abandon();
    EVP_MD_CTX_free(md5);
}

// Can be called again without effect, because the descriptor and the flag are reset as each thing
// is released. A file already renamed is out of its reach, since fd is -1 by then.
void DecodeState::Abandon() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
        QFile::remove(tempPath);
    }
    if (decoding) {
        BZ2_bzDecompressEnd(&strm);
        decoding = false;
    }
}

QString SizeText(std::uint64_t received, std::uint64_t total) {
    auto amount = [](std::uint64_t v, bool of) {
        if (v <= 1'000'000'000)
            return QString::asprintf(of ? "%.0lf MB of " : "%.0lf MB", v * 0.000001);
        return QString::asprintf(of ? "%.1lf GB of " : "%.1lf GB", v * 0.000000001);
    };
    // Integer division rounds down: 50,000,000 of 2,000,000,000 bytes gives "50 MB of 2.0 GB
    // (2%)". A total of 0 counts as 100% and avoids a division by zero.
    const std::uint64_t percent = total == 0 ? 100 : 100 * received / total;
    return amount(received, true) + amount(total, false) +
           QString::asprintf(" (%u%%)", static_cast<unsigned>(percent));
}

std::size_t DecodeWriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<TDownloaderThread*>(user);
    DecodeState& d = t.decode;
    const std::size_t bytes = size * count;

    // The first target is opened here; later ones are opened where the stream before them ends. An
    // earlier try that got text before a single byte was counted leaves its file open, hence the
    // close below.
    if (t.receivedBytes == 0) {
        const File& entry = t.downloadList[d.currentEntry];
        QString target = platform::ToPosixPath(entry.path);
        // The launcher cannot overwrite itself while it runs: its new copy goes beside it.
        if (entry.path == QFileInfo(platform::ExecutablePath()).fileName())
            target += QStringLiteral(".new");
        if (d.fd >= 0) {
            ::close(d.fd);
            d.fd = -1;
        }
        if (!OpenTarget(d, target)) {
            platform::ShowMessage(t.StatusText(12), QString::number(errno),
                                  platform::MessageIcon::Error);
            return 0;
        }
        StartStream(d);
        t.pending.SetStatusId(-4)
            .SetLabelsVisible(true)
            .SetStatusText(t.StatusText(4) + entry.path)
            .SetFilePosition(0)
            .SetFileMax(entry.size)
            .SetSpeedText(QString())
            .Publish();
        d.sampleBytes = 0;
    }

    // Static, so the 64 KiB stay off the thread's stack; thread_local, so transfers on different
    // threads do not share it.
    static thread_local char buffer[kBufferSize];
    d.strm.next_in = data;
    d.strm.avail_in = static_cast<unsigned>(bytes);
    for (;;) {
        if (d.strm.avail_in == 0)
            break;
        const unsigned availBefore = d.strm.avail_in;
        d.strm.next_out = buffer;
        d.strm.avail_out = kBufferSize;
        d.decodeResult = BZ2_bzDecompress(&d.strm);
        const std::size_t produced = kBufferSize - d.strm.avail_out;

        if (d.decodeResult == BZ_OK || d.decodeResult == BZ_STREAM_END) {
            std::size_t stored = 0;
            // The entry's hash is compared with the unpacked bytes, so the digest takes the
            // output, not the compressed input.
            EVP_DigestUpdate(d.md5, buffer, produced);
            if (!WriteAll(d.fd, buffer, produced, &stored)) {
                const int error = errno;
                ShowWriteError(stored, produced, error);
                d.Abandon();
                return 0;
            }
        }
        if (d.decodeResult == BZ_OK)
            continue;

        if (d.decodeResult == BZ_STREAM_END) {
            const File& entry = t.downloadList[d.currentEntry];
            Md5 md{};
            unsigned length = 0;
            EVP_DigestFinal_ex(d.md5, md.data(), &length);
            // close can report a write error that write itself did not, so its result counts
            // before the file may replace the target.
            const bool closed = ::close(d.fd) == 0;
            d.fd = -1;
            BZ2_bzDecompressEnd(&d.strm);
            d.decoding = false;
            if (!closed) {
                ShowWriteError(0, produced, errno);
                QFile::remove(d.tempPath);
                return 0;
            }
            if (md != entry.hash) {
                // The damaged content never takes the file's place; the phase fails.
                platform::ShowMessage(QStringLiteral("Hashes mismatch!"), entry.path,
                                      platform::MessageIcon::Error);
                QFile::remove(d.tempPath);
                // Only noted here: decoding goes on with the entries behind this one.
                d.failed = true;
            } else if (::rename(QFile::encodeName(d.tempPath).constData(),
                                QFile::encodeName(d.targetPath).constData()) != 0) {
                platform::ShowMessage(d.targetPath, QString::number(errno),
                                      platform::MessageIcon::None);
                QFile::remove(d.tempPath);
                return 0;
            }
            ++d.currentEntry;
            // Entries of size 0 are passed over. With sizes 5, 0, 0, 7 the index goes from 0 to 3;
            // the terminator has an empty path, which stops the search at the end of the list.
            while (t.downloadList[d.currentEntry].size == 0 &&
                   !t.downloadList[d.currentEntry].path.isEmpty())
                ++d.currentEntry;
            const File& next = t.downloadList[d.currentEntry];
            // With no decoder open, the next BZ2_bzDecompress call returns BZ_PARAM_ERROR and ends
            // in the last error branch.
            if (next.size == 0)
                continue; // the terminator: any further byte is an error
            if (!OpenTarget(d, platform::ToPosixPath(next.path))) {
                platform::ShowMessage(next.path, QString::number(errno),
                                      platform::MessageIcon::None);
                return 0;
            }
            StartStream(d);
            t.pending.SetStatusText(t.StatusText(4) + next.path)
                .SetFilePosition(0)
                .SetFileMax(next.size);
            continue;
        }

        if (d.decodeResult == BZ_DATA_ERROR_MAGIC) {
            // Text where a stream was expected ("Missing ..." or an error page): keep it for
            // the caller, keep the file, and be ready for the same entry again.
            BZ2_bzDecompressEnd(&d.strm);
            d.decoding = false;
            d.serverMessage = QString::fromLocal8Bit(data, static_cast<qsizetype>(bytes));
            d.strm = bz_stream{};
            if (BZ2_bzDecompressInit(&d.strm, 0, 0) != BZ_OK)
                throw platform::Exception(QStringLiteral("309"));
            d.decoding = true;
            // Counts only what came before the text: with 1,000 bytes in the block and 200 left
            // when the decoder met it, 800 are added.
            t.receivedBytes += bytes - availBefore;
            return 0;
        }

        const int result = d.decodeResult;
        d.Abandon();
        platform::ShowMessage(QString::fromLocal8Bit(data, static_cast<qsizetype>(bytes)),
                              QStringLiteral("BZ_Error: %1").arg(result),
                              platform::MessageIcon::None);
        return 0;
    }

    t.receivedBytes += bytes;
    // total_in covers the compressed bytes of the current stream alone, in two 32-bit halves: high
    // 1 and low 5 make 4,294,967,301.
    const std::uint64_t consumed =
        (static_cast<std::uint64_t>(d.strm.total_in_hi32) << 32) | d.strm.total_in_lo32;
    t.pending.SetTotalPosition(static_cast<std::int64_t>(t.receivedBytes))
        .SetFilePosition(static_cast<std::int64_t>(consumed))
        .SetDownloadText(SizeText(t.receivedBytes, t.totalBytes));
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> elapsed = now - t.sampleTime;
    // The speed is an average over more than a second, which keeps the text steady: 3,000,000
    // bytes in 1.5 s give 2,000,000 a second.
    if (elapsed.count() > 1.0) {
        t.pending.SetSpeedText(SpeedText((t.receivedBytes - d.sampleBytes) / elapsed.count()));
        t.sampleTime = now;
        d.sampleBytes = t.receivedBytes;
    }
    t.pending.Publish();
    return bytes;
}

} // namespace update
