#pragma once

#include "update/DecodingSink.h"
#include "update/RunContext.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

typedef void CURL;

namespace update {

// One download phase seen from curl: the bodies of its responses go into a DecodingSink, and
// the phase's progress and the sink's faults reach the window.
class DecodeTransfer : public DecodingSink::Events {
public:
    // Decodes `list` (ended by a terminator, outliving this) from `first`.
    DecodeTransfer(RunContext& run, const std::vector<File>& list, std::size_t first);

    // Sets the write callback and the run's limits on `handle` for the next request.
    void Attach(CURL* handle);
    // After curl_easy_perform: reads the HTTP status, ends the sink's response and logs the
    // request. Returns the sink's state.
    DecodingSink::State Finish(CURL* handle, int curlResult);

    // The HTTP status of the last response (0 before one arrived).
    long httpStatus() const { return httpStatus_; }
    // The beginning of the last error answer (HTTP status 400 or more).
    const QByteArray& errorBody() const { return errorBody_; }
    // Whether the last fault was shown in a box of its own.
    bool faultShown() const { return faultShown_; }

    std::size_t Write(const char* data, std::size_t bytes);

private:
    RunContext& run_;

public:
    DecodingSink sink;

private:
    void EntryStarted(const File& entry, bool first) override;
    void EntryFinished(const File& entry, bool verified) override;
    void ShowFault(const char* data, std::size_t bytes);

    CURL* handle_ = nullptr;
    bool responseStarted_ = false;
    long httpStatus_ = 0;
    QByteArray errorBody_;
    bool faultShown_ = false;
};

// libcurl write callback of every file transfer; `user` is the DecodeTransfer.
std::size_t DecodeWriteCallback(char* data, std::size_t size, std::size_t count, void* user);

// The size line: "12 MB of 340 MB (3%)".
QString SizeText(std::uint64_t received, std::uint64_t total);

} // namespace update
