#pragma once

#include "update/core/LauncherStateNames.h"

#include "update/core/File.h"

#include "platform/FileHandle.h"
#include "platform/FolderHandle.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace update {

// What a single GET of a large entry kept of an answer that did not arrive whole: the
// compressed bytes received so far and the validator (strong ETag or Last-Modified) of the
// answer they came from, so that a request can continue it with Range and If-Range. The bytes
// belong to the entry's path, MD5 and size; kept bytes of anything else are not used. They never
// outgrow the stream size the update list gives. The folder is reached without following a
// link and only when this user owns it; nothing in it but the names it gives is ever removed.
class KeptDownload {
public:
    explicit KeptDownload(const File& entry);
    ~KeptDownload();
    KeptDownload(const KeptDownload&) = delete;
    KeptDownload& operator=(const KeptDownload&) = delete;

    // Bytes kept for this entry that a request can continue from (0: none).
    std::uint64_t size() const { return size_; }
    // The If-Range value of the kept bytes.
    const QByteArray& validator() const { return validator_; }
    // Whether the answer being received is kept.
    bool keeping() const { return file_.isOpen(); }

    // Starts keeping an answer that begins at the file's first byte, with its validator;
    // whatever was kept before goes. False (nothing kept) without a usable validator.
    bool Begin(const QByteArray& validator);
    // Continues keeping after the kept bytes (a 206 answer).
    bool Continue();
    // Adds received bytes; on a failed write nothing more is kept (the download goes on).
    void Append(const char* data, std::size_t size);
    // Hands the kept bytes to `feed` in order, a chunk at a time; stops when it returns false.
    bool Replay(const std::function<bool(const char*, std::size_t)>& feed) const;
    // Removes the kept bytes (the file is complete, or they cannot be used).
    void Discard();

private:
    void Close();

    QByteArray bytesName_; // in the kept folder
    QByteArray metaName_;
    platform::FolderHandle folder_; // the kept folder, once opened
    QByteArray identity_;           // path, MD5 and size of the entry
    std::uint64_t sizeLimit_;       // the entry's stream size
    QByteArray validator_;
    std::uint64_t size_ = 0;
    platform::FileHandle file_; // the kept bytes, while an answer is kept
};

// The If-Range validator of an answer: a strong ETag, else Last-Modified; empty when it has
// neither (a weak ETag cannot continue a byte range).
QByteArray RangeValidator(const QByteArray& etag, const QByteArray& lastModified);

// Whether `validator` may go back to the server in an If-Range header: short printable ASCII.
bool UsableValidator(const QByteArray& validator);

// Removes the kept bytes of every file that is not one of `list`'s entries (a file now current
// or no longer in the manifest).
void DropKeptExcept(const std::vector<File>& list);

} // namespace update
