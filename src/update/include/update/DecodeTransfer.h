#pragma once

#include <QString>

#include <bzlib.h>

#include <cstddef>
#include <cstdint>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace update {

// The state of a download phase's decoding, carried from one response to the next.
struct DecodeState {
    DecodeState();
    ~DecodeState();
    DecodeState(const DecodeState&) = delete;
    DecodeState& operator=(const DecodeState&) = delete;

    int fd = -1;      // the temporary file being written
    QString tempPath; // ... renamed over targetPath once its MD5 matched
    QString targetPath;
    std::size_t currentEntry = 0;
    int decodeResult = BZ_OK;
    QString serverMessage; // the last answer that was text instead of bzip2 data
    bz_stream strm{};
    bool decoding = false; // strm is initialised
    EVP_MD_CTX* md5 = nullptr;
    std::uint64_t sampleBytes = 0;
    bool failed = false; // a file of the phase did not match its hash

    // Closes and deletes an unfinished file and ends the decoder.
    void Abandon();
};

// The suffix of a file being downloaded, beside its target.
inline constexpr const char* kPartSuffix = ".moravel-part";

// libcurl write callback of every file transfer: decodes bzip2 streams laid end to end into
// the download list's files. `user` is the TDownloaderThread.
std::size_t DecodeWriteCallback(char* data, std::size_t size, std::size_t count, void* user);

// The size line: "12 MB of 340 MB (3%)".
QString SizeText(std::uint64_t received, std::uint64_t total);

} // namespace update
