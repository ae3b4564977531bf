#pragma once

#include "update/core/LauncherStateNames.h"

#include "update/codec/Bzip2Decoder.h"
#include "update/core/CreatedDirectories.h"
#include "update/core/File.h"
#include "update/core/RunOrder.h"
#include "update/sink/ContentSha256.h"

#include "platform/FileHandle.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace update {

// What one bzip2 decompression step means to the sink; the library's codes are mapped here and
// nowhere else.
enum class DecodeStep { Ok, StreamEnd, NotBzip2, Damaged };
DecodeStep MapBzResult(int bzResult);

// A stream this long (compressed) holds at least two blocks at any level, so its blocks can be
// decoded side by side, in a batch as well as on its own.
inline constexpr std::int64_t kBlockDecodingFrom = std::int64_t(2) << 20;

// Turns the body of one or more responses (bzip2 streams laid end to end, one per entry of a
// download list, in list order) into files: stream -> part file -> MD5 -> rename -> next entry.
// Knows nothing of curl or threads; several sinks may run at once, one per transfer.
class DecodingSink {
public:
    enum class State {
        Decoding,   // inside the list: more streams are expected
        EndOfList,  // every entry's stream arrived (mismatched ones included, see hashMismatch)
        TextAnswer, // the body was text where a stream had to start; see textAnswer()
        Failed,     // see fault()
    };
    enum class Fault {
        None,
        Open,          // the part file could not be created (errorNumber)
        Write,         // a write failed or stored less (errorNumber, stored/produced)
        Rename,        // the verified file could not take its name (errorNumber)
        Damaged,       // the decoder refused the data (bzResult)
        TooLarge,      // the output passed the entry's decoded size
        DiskMargin,    // writing on would leave less than the free-space margin
        TrailingBytes, // bytes after the last stream
        Cut,           // the response ended inside a stream
    };

    // Told about each entry as the sink reaches it; default no-ops.
    class Events {
    public:
        virtual ~Events() = default;
        // The sink moved to `entry` (its stream is next); `first` when the phase's first bytes
        // arrived.
        virtual void EntryStarted(const File& entry, bool first) {
            (void)entry;
            (void)first;
        }
        // A stream ended; `verified` false when its MD5 differed (the file was discarded).
        virtual void EntryFinished(const File& entry, bool verified) {
            (void)entry;
            (void)verified;
        }
    };

    struct Options {
        // An entry whose path is exactly this name, first in the phase, is written as name.new
        // (the running launcher cannot be overwritten in place).
        QString selfName;
        // Without a decoded size, decoding stops before free space falls under this.
        std::int64_t freeSpaceMargin = std::int64_t(512) << 20;
        // Streams larger than this (compressed) are decoded block by block on every core;
        // negative: never.
        std::int64_t blockDecodingFrom = kBlockDecodingFrom;
        // Directories made for this phase: a file in one replaces nothing (its mode is not
        // looked up). Outlives the sink when set.
        const CreatedDirectories* createdDirectories = nullptr;
    };

    // `list` ends with a terminator; decoding starts at `first`. The list must outlive the sink.
    DecodingSink(const std::vector<File>& list, std::size_t first, Events* events, Options options);
    ~DecodingSink();
    DecodingSink(const DecodingSink&) = delete;
    DecodingSink& operator=(const DecodingSink&) = delete;

    // Takes the next bytes of a response body. Returns the state after them; once it is not
    // Decoding, further bytes are refused (TrailingBytes after EndOfList).
    State Feed(const char* data, std::size_t size);
    // The response ended: ending inside a stream fails with Cut (the unfinished file goes).
    State EndOfResponse();
    // Drops the current entry's unfinished file and decoder so that another response can
    // deliver the entry from its first byte (a retry never continues a half-decoded stream).
    void Restart();
    // Closes and deletes an unfinished file.
    void Abandon();
    // Fails the current entry with `fault` for what the caller saw outside the decoder (an
    // answer longer than the update list gives the entry's stream).
    State Refuse(Fault fault) { return Fail(fault); }

    State state() const { return state_; }
    Fault fault() const { return fault_; }
    int errorNumber() const { return errorNumber_; }
    int bzResult() const { return bzResult_; }
    std::size_t storedBytes() const { return stored_; }
    std::size_t producedBytes() const { return produced_; }
    // The entry being decoded (the terminator's index at the end of the list).
    std::size_t currentEntry() const { return current_; }
    const File& entry() const { return list_[current_]; }
    // Whether the entry's stream has begun (some of its bytes were consumed).
    bool insideStream() const { return decoding_ && streamIn_ > 0; }
    // Compressed bytes of the current entry consumed so far.
    std::uint64_t entryConsumed() const { return streamIn_; }
    // Whether a completed file of this sink failed its MD5.
    bool hashMismatch() const { return hashMismatch_; }
    // The beginning of the text answer (at most 4 KiB).
    const QByteArray& textAnswer() const { return textAnswer_; }
    // Where the current entry is written, and its part file.
    QString targetPath() const;

private:
    bool OpenCurrent();
    bool StartDecoder();
    void EndDecoder();
    bool WriteOut(const char* data, std::size_t size);
    void FinishEntry();
    void Advance();
    State Fail(Fault fault, int error = 0);

    const std::vector<File>& list_;
    const std::size_t first_;
    Events* events_;
    Options options_;
    std::size_t current_;
    State state_ = State::Decoding;
    Fault fault_ = Fault::None;
    int errorNumber_ = 0;
    int bzResult_ = 0; // BZ_OK
    std::size_t stored_ = 0;
    std::size_t produced_ = 0;
    platform::FileHandle file_; // the current entry's part file
    QString partPath_;
    bool decoding_ = false;
    std::unique_ptr<Bzip2Decoder> sequential_; // recycled across the streams of this sink
    std::unique_ptr<Bzip2Decoder> blocks_;     // made for the first large stream
    Bzip2Decoder* decoder_ = nullptr;          // the current stream's
    EVP_MD_CTX* md5_ = nullptr;
    ContentSha256 sha256_; // beside the MD5 when the entry gives a SHA-256
    std::uint64_t streamIn_ = 0;
    std::int64_t written_ = 0;
    std::int64_t nextSpaceCheck_ = 0;
    std::int64_t writtenBack_ = 0; // handed to the disk so far
    bool hashMismatch_ = false;
    bool announced_ = false;
    QByteArray textAnswer_;
};

} // namespace update
