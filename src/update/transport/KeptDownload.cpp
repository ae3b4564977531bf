/*
 * Keeps the received bytes of one compressed file on disk, so that a cut download can go on in a
 * later run. Beside the bytes lies a small meta file naming the entry and the server's validator.
 * The constructor accepts earlier bytes only if that meta file matches; Replay then feeds them to
 * the caller and Continue reopens them for appending, while Begin drops them and starts anew.
 * Append adds what arrives, and whenever the bytes can no longer be relied on, Discard removes
 * both files and resets the state. DropKeptExcept clears out what the update list no longer names.
 */
#include "update/transport/KeptDownload.h"

#include "update/core/UpdateLog.h"
#include "update/transport/KeptFolder.h"

#include <QCryptographicHash>
#include <QSet>

#include "platform/FileError.h"

#include <algorithm>

namespace update {

namespace {

// A validator is sent back in a request header: anything longer than this, or not printable
// ASCII, is no strong ETag or HTTP date a server sends for a file.
constexpr qsizetype kValidatorLimit = 200;
// The file names kept bytes take: 40 hexadecimal digits, then one of these.
constexpr qsizetype kKeptNameDigits = 40;

// A SHA-1 in hexadecimal gives 40 lowercase digits for any path, so separators and long paths
// never reach the file name.
QByteArray KeptName(const QString& path) {
    return QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex();
}

// Whether `name` is one the launcher gives kept bytes: nothing else in the folder is touched.
bool IsKeptName(const QByteArray& name) {
    if (name.size() <= kKeptNameDigits)
        return false;
    for (qsizetype i = 0; i < kKeptNameDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    const QByteArray suffix = name.mid(kKeptNameDigits);
    return suffix == ".bz2" || suffix == ".meta";
}

// The hash and size are part of it, so when the list gives a new version of the same path, the old
// bytes no longer match.
QByteArray Identity(const File& entry) {
    return "path " + entry.path.toUtf8() + "\nmd5 " + HashToHex(entry.hash).toLatin1() + "\nsize " +
           QByteArray::number(static_cast<qint64>(entry.size)) + '\n';
}

} // namespace

bool UsableValidator(const QByteArray& validator) {
    if (validator.isEmpty() || validator.size() > kValidatorLimit)
        return false;
    // The range leaves out line breaks, which would end the request header early or split the meta
    // file's single validator line. Bytes above 0x7e fail whether char is signed or not.
    return std::all_of(validator.begin(), validator.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Bytes are taken up only if every check passes; otherwise both files go and the object is left as
// if nothing had been kept.
KeptDownload::KeptDownload(const File& entry)
    : identity_(Identity(entry)),
      sizeLimit_(static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.size))) {
    const QByteArray base = KeptName(entry.path);
    bytesName_ = base + ".bz2";
    metaName_ = base + ".meta";
    folder_ = OpenKeptFolder(false);
    if (!folder_)
        return;
    platform::FileHandle meta = folder_.OpenForReading(metaName_);
    if (!meta)
        return;
    // The identity, then one validator line that ends the file (a write cut short has no end).
    QByteArray text(4096, Qt::Uninitialized);
    const std::int64_t got = meta.Read(text.data(), static_cast<std::size_t>(text.size()));
    meta.Close();
    // A failed read becomes an empty text, which then fails the identity check.
    text.truncate(got < 0 ? 0 : static_cast<qsizetype>(got));
    const QByteArray line = text.mid(identity_.size());
    const bool ours = text.startsWith(identity_) && line.startsWith("validator ");
    if (!ours || !line.endsWith('\n') || line.count('\n') != 1) {
        qCInfo(lcUpdate).noquote() << "kept bytes of" << entry.path
                                   << (ours ? "have no whole validator" : "belong to another file");
        Discard();
        return;
    }
    // "validator " has 10 characters, and the last one cut off is the line's newline.
    validator_ = line.mid(10).chopped(1);
    if (!UsableValidator(validator_)) {
        qCWarning(lcUpdate).noquote()
            << "kept bytes of" << entry.path << "have a validator no server sends: discarded";
        Discard();
        return;
    }
    if (const std::optional<std::int64_t> kept = folder_.RegularFileSize(bytesName_))
        size_ = static_cast<std::uint64_t>(*kept);
    // Exactly the limit is allowed: that is a stream received whole.
    if (size_ > sizeLimit_) {
        qCWarning(lcUpdate).noquote() << "more bytes kept of" << entry.path << "(" << size_
                                      << ") than the update list gives its stream: discarded";
        Discard();
    }
}

KeptDownload::~KeptDownload() {
    Close();
}

void KeptDownload::Close() {
    file_.Close();
}

bool KeptDownload::Begin(const QByteArray& validator) {
    // Comes before the validator is looked at, so the earlier bytes are gone even when Begin then
    // returns false.
    Discard();
    if (!UsableValidator(validator))
        return false;
    // Twice: another transfer may have removed the emptied folder between its opening and the
    // first file made in it.
    for (int attempt = 0; !file_ && attempt < 2; ++attempt) {
        if (!folder_ && !(folder_ = OpenKeptFolder(true)))
            return false;
        // The validator is on disk before the first byte: kept bytes never lack one.
        const QByteArray meta = identity_ + "validator " + validator + '\n';
        platform::FileHandle metaFile = folder_.OpenForWriting(metaName_);
        const bool written =
            metaFile && metaFile.WriteAll(meta.constData(), static_cast<std::size_t>(meta.size()));
        // Fetched before Close, which could replace it with an error of its own.
        const int error = platform::LastFileError();
        if (metaFile && !metaFile.Close())
            continue;
        if (written)
            file_ = folder_.OpenForWriting(bytesName_);
        if (!file_) {
            qCWarning(lcUpdate).noquote()
                << "cannot keep received bytes in" << kKeptDirectory << "errno"
                << (written ? platform::LastFileError() : error);
            // A meta file without bytes is of no use, and closing the folder makes the second
            // attempt open or create it again.
            folder_.Remove(metaName_);
            folder_.Close();
        }
    }
    if (!file_)
        return false;
    validator_ = validator;
    return true;
}

// Meant for after Replay: new bytes are appended right behind the size_ bytes already fed. If this
// fails, no file is open and Append does nothing.
bool KeptDownload::Continue() {
    Close();
    if (!folder_)
        return false;
    file_ = folder_.OpenForAppending(bytesName_);
    if (!file_)
        return false;
    // Only what was replayed counts: bytes of a write cut short are dropped.
    if (!file_.Truncate(static_cast<std::int64_t>(size_))) {
        Close();
        return false;
    }
    return true;
}

void KeptDownload::Append(const char* data, std::size_t size) {
    if (!file_)
        return;
    // Never more than the update list gives the entry's stream, whatever the decoder takes.
    if (size_ + size > sizeLimit_) {
        qCWarning(lcUpdate).noquote() << "the answer passes the stream size the update list "
                                         "gives; its bytes are no longer kept";
        Discard();
        return;
    }
    if (!file_.WriteAll(data, size)) {
        qCWarning(lcUpdate).noquote()
            << "cannot keep received bytes in" << kKeptDirectory << "errno"
            << platform::LastFileError() << "; a cut download of this file will start over";
        Discard();
        return;
    }
    // Counts only whole writes, so size_ matches what the file holds.
    size_ += size;
}

// Feeds exactly size_ bytes in pieces of at most 1 MiB: 2.5 MiB arrive as 1, 1 and 0.5. It returns
// false if the file ends early, a read fails or `feed` refuses a piece; by then, earlier pieces
// have already been fed.
bool KeptDownload::Replay(const std::function<bool(const char*, std::size_t)>& feed) const {
    if (!folder_)
        return false;
    platform::FileHandle file = folder_.OpenForReading(bytesName_);
    if (!file)
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    std::uint64_t left = size_;
    bool ok = true;
    while (ok && left > 0) {
        const std::int64_t n = file.Read(
            chunk.data(), std::min<std::uint64_t>(static_cast<std::uint64_t>(chunk.size()), left));
        ok = n > 0 && feed(chunk.constData(), static_cast<std::size_t>(n));
        if (ok)
            left -= static_cast<std::uint64_t>(n);
    }
    return ok;
}

// The names and the identity stay, so Begin can still be called afterwards; Continue and Replay
// return false until it has opened the folder again.
void KeptDownload::Discard() {
    Close();
    if (folder_) {
        folder_.Remove(bytesName_);
        folder_.Remove(metaName_);
        folder_.Close();
        RemoveKeptFolderIfEmpty();
    }
    size_ = 0;
    validator_.clear();
}

QByteArray RangeValidator(const QByteArray& etag, const QByteArray& lastModified) {
    const QByteArray tag = etag.trimmed();
    // A weak tag such as W/"abc" does not start with a quote, so the date is used instead: a range
    // needs a strong validator. The size test refuses a lone quote, which both starts and ends
    // with itself. With neither header the result is empty, and UsableValidator rejects that.
    if (tag.startsWith('"') && tag.endsWith('"') && tag.size() >= 2)
        return tag;
    return lastModified.trimmed();
}

void DropKeptExcept(const std::vector<File>& list) {
    platform::FolderHandle folder = OpenKeptFolder(false);
    if (!folder)
        return;
    // Holds only the 40 digits, so one entry covers both the .bz2 and the .meta file. A path still
    // listed with a new hash is kept here too; the constructor's identity check discards its bytes
    // later.
    QSet<QByteArray> wanted;
    for (const File& entry : list)
        if (!entry.path.isEmpty())
            wanted.insert(KeptName(entry.path));
    for (const QByteArray& name : folder.Names()) {
        if (IsStoredChunkName(name) || IsChunkPackName(name))
            continue; // the depot's, kept by ChunkStore
        if (!IsKeptName(name)) {
            qCInfo(lcUpdate).noquote() << "left alone in" << kKeptDirectory << ":"
                                       << QString::fromLocal8Bit(name).left(200);
            continue;
        }
        if (wanted.contains(name.left(kKeptNameDigits)))
            continue;
        qCInfo(lcUpdate).noquote() << "kept bytes" << name << "no longer needed: removed";
        folder.Remove(name);
    }
    // Closed before the folder itself may be removed.
    folder.Close();
    RemoveKeptFolderIfEmpty();
}

} // namespace update
