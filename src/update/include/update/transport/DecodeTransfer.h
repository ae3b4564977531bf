#pragma once

#include "update/sink/DecodingSink.h"
#include "update/status/RunContext.h"
#include "update/transport/TransferPhase.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

typedef void CURL;

namespace update {

// One transfer of a download phase seen from curl: the bodies of its responses go into a
// DecodingSink, and its progress and the sink's faults reach the window through the phase.
class DecodeTransfer : public DecodingSink::Events {
public:
    // The only transfer of its phase: decodes `list` (ended by a terminator, outliving this)
    // from `first`.
    DecodeTransfer(RunContext& run, const std::vector<File>& list, std::size_t first);
    // One of several transfers of `phase`, reporting in `slot`. `mayBeSelf`: whether the list's
    // first entry is the phase's first, the one place where the launcher's own file is written
    // beside itself.
    DecodeTransfer(TransferPhase& phase, std::size_t slot, const std::vector<File>& list,
                   bool mayBeSelf);
    ~DecodeTransfer() override;

    // Sets the write callback and the run's limits on `handle` for the next request, to `url`
    // (logged; the run's request address when empty).
    void Attach(CURL* handle, const QByteArray& url = QByteArray());
    // After curl_easy_perform: reads the HTTP status, ends the sink's response and logs the
    // request. Returns the sink's state.
    DecodingSink::State Finish(CURL* handle, int curlResult);

    // The HTTP status of the last response (0 before one arrived).
    long httpStatus() const { return httpStatus_; }
    // The beginning of the last error answer (HTTP status 400 or more).
    const QByteArray& errorBody() const { return errorBody_; }
    // Whether the last fault was shown in a box of its own.
    bool faultShown() const { return faultShown_; }
    // While set, a decoding fault is logged but neither shown nor claimed as the phase's
    // failure: the caller has one more way to fetch the entry.
    void SetFaultsQuiet(bool quiet) { faultsQuiet_ = quiet; }

    std::size_t Write(const char* data, std::size_t bytes);

    // Whether another transfer's failure asks this one to give up.
    bool ShouldStop() const { return phase_.ShouldStop(this); }
    TransferPhase& phase() { return phase_; }
    // The phase's slot this transfer reports in (the worker that runs it).
    void SetSlot(std::size_t slot) { slot_ = slot; }
    std::size_t slot() const { return slot_; }

private:
    RunContext& run_;
    std::unique_ptr<TransferPhase> ownPhase_;
    TransferPhase& phase_;
    std::size_t slot_;

public:
    DecodingSink sink;

private:
    void EntryStarted(const File& entry, bool first) override;
    void EntryFinished(const File& entry, bool verified) override;
    void ShowFault(const char* data, std::size_t bytes);

    CURL* handle_ = nullptr;
    QByteArray url_;
    bool responseStarted_ = false;
    long httpStatus_ = 0;
    QByteArray errorBody_;
    bool faultShown_ = false;
    bool faultsQuiet_ = false;
};

// libcurl write callback of every file transfer; `user` is the DecodeTransfer.
std::size_t DecodeWriteCallback(char* data, std::size_t size, std::size_t count, void* user);

} // namespace update
