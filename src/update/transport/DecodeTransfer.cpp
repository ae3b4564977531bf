/*
 * Feeds the body of an HTTP answer from curl into a DecodingSink and reports what goes wrong.
 * Attach binds a handle before the transfer, Write then receives each block, and Finish ends the
 * answer, logs it and rethrows what a callback threw. The TransferPhase can be shared by several
 * transfers: it counts received bytes, settles whose failure is shown and holds the lock for
 * message boxes. The sink is given this object, whose EntryStarted and EntryFinished pass an
 * entry's progress on to the phase.
 */
#include "update/transport/DecodeTransfer.h"

#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/core/UpdateLog.h"
#include "update/transport/CurlCallback.h"
#include "update/transport/TransportOptions.h"

#include <QFileInfo>

#include <curl/curl.h>

namespace update {

namespace {

constexpr qsizetype kErrorBodyLimit = 4096;

// `phase`: the sink writes a download phase's files (made ready by PrepareDownloads).
DecodingSink::Options SinkOptions(const RunContext& run, bool mayBeSelf, bool phase) {
    DecodingSink::Options options;
    if (mayBeSelf)
        options.selfName = QFileInfo(platform::ExecutablePath()).fileName();
    options.freeSpaceMargin = run.settings.transfer.freeSpaceMargin;
    if (phase)
        options.createdDirectories = &run.createdDirectories;
    return options;
}

// curl's progress callback: ends a transfer that another one's failure or the run's stop asks
// to give up, even while no data arrives.
int StopWhenAsked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<DecodeTransfer*>(user);
    // Returning 1 makes curl abort the transfer. An exception has the same effect and is stored in
    // the phase until Finish rethrows it.
    return CurlGuarded(
        1, [&] { return transfer->ShouldStop() ? 1 : 0; },
        [&](std::exception_ptr e) { transfer->phase().KeepException(std::move(e)); });
}

} // namespace

// Runs alone in a phase of its own with a single slot. phase_ refers to what ownPhase_ points to,
// so ownPhase_ has to be initialised first.
DecodeTransfer::DecodeTransfer(RunContext& run, const std::vector<File>& list, std::size_t first)
    : run_(run), ownPhase_(std::make_unique<TransferPhase>(run, 1)), phase_(*ownPhase_), slot_(0),
      sink(list, first, this, SinkOptions(run, true, false)) {}

// Joins a phase owned elsewhere, which must outlive this transfer; the slot tells the phase which
// transfer is reporting.
DecodeTransfer::DecodeTransfer(TransferPhase& phase, std::size_t slot,
                               const std::vector<File>& list, bool mayBeSelf)
    : run_(phase.run()), phase_(phase), slot_(slot),
      sink(list, 0, this, SinkOptions(phase.run(), mayBeSelf, true)) {}

DecodeTransfer::~DecodeTransfer() = default;

void DecodeTransfer::Attach(CURL* handle, const QByteArray& url) {
    // The state of one answer is cleared here, because the same transfer can serve several
    // requests in turn. The sink is not touched, so a half-decoded entry can go on with the next
    // answer.
    handle_ = handle;
    url_ = url;
    responseStarted_ = false;
    httpStatus_ = 0;
    errorBody_.clear();
    faultShown_ = false;
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DecodeWriteCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &StopWhenAsked);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    // curl does not call the progress callback unless NOPROGRESS is 0, so StopWhenAsked depends on
    // this line.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    // An empty url leaves the URL already set on the handle in force; Finish then logs the run's
    // request URL instead.
    if (!url.isEmpty())
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    ApplyTransferLimits(handle, run_);
}

void DecodeTransfer::EntryStarted(const File& entry, bool) {
    phase_.EntryStarted(slot_, entry);
}

void DecodeTransfer::EntryFinished(const File& entry, bool verified) {
    // Verified files are counted, not named: a line each would cost every small file a write
    // to the run log (and push the log's earlier runs out).
    if (verified) {
        phase_.CountVerified();
        return;
    }
    qCWarning(lcUpdate).noquote() << "MD5 mismatch, discarded" << entry.path;
    // A stopping transfer still logs the mismatch but opens no box. The lock keeps boxes of
    // parallel transfers from appearing at once.
    if (!ShouldStop()) {
        std::lock_guard box(phase_.boxes());
        platform::ShowMessage(QStringLiteral("Hashes mismatch!"), entry.path,
                              platform::MessageIcon::Error);
    }
}

void DecodeTransfer::ShowFault(const char* data, std::size_t bytes) {
    using Fault = DecodingSink::Fault;
    faultShown_ = false;
    // Quiet faults return before ClaimFailure, so a fault the caller means to retry does not claim
    // the phase's failure.
    if (sink.fault() == Fault::Cut || sink.fault() == Fault::None || faultsQuiet_)
        return;
    // A fault that follows another transfer's failure is not shown: the phase shows its first.
    if (!phase_.ClaimFailure(this))
        return;
    std::lock_guard box(phase_.boxes());
    const File& entry = sink.entry();
    const QString error = QString::number(sink.errorNumber());
    faultShown_ = true;
    switch (sink.fault()) {
    case Fault::Open:
        // The failing block is not counted yet, since Write calls Received only after the sink
        // accepted a block. Zero therefore means that nothing in the phase was accepted before
        // this fault.
        if (phase_.received() == 0)
            platform::ShowMessage(run_.StatusText(Message::CaseSensitive), error,
                                  platform::MessageIcon::Error);
        else
            platform::ShowMessage(entry.path, error, platform::MessageIcon::None);
        break;
    case Fault::Write:
        platform::ShowMessage(QStringLiteral("n = %1, sizeof(buffer) - strm.avail_out = %2")
                                  .arg(sink.storedBytes())
                                  .arg(sink.producedBytes()),
                              error, platform::MessageIcon::Error);
        break;
    case Fault::Rename:
        platform::ShowMessage(sink.targetPath(), error, platform::MessageIcon::None);
        break;
    case Fault::Damaged:
    case Fault::TrailingBytes:
        // Only printable text is shown: a binary answer leaves the box's text empty.
        platform::ShowMessage(PrintableAnswer(QByteArray(data, static_cast<qsizetype>(bytes))),
                              QStringLiteral("BZ_Error: %1").arg(sink.bzResult()),
                              platform::MessageIcon::None);
        break;
    case Fault::TooLarge:
        platform::ShowMessage(entry.path + QStringLiteral("\nThe file is larger than the update "
                                                          "list says; it was not saved."),
                              QStringLiteral("Unable to download..."),
                              platform::MessageIcon::Error);
        break;
    case Fault::DiskMargin:
        platform::ShowMessage(entry.path + QStringLiteral("\nNot enough free disk space: %1 MB "
                                                          "must stay free.")
                                               .arg(run_.settings.transfer.freeSpaceMargin >> 20),
                              QStringLiteral("Unable to download..."),
                              platform::MessageIcon::Error);
        break;
    case Fault::Cut:
    case Fault::None:
        faultShown_ = false;
        break;
    }
}

std::size_t DecodeTransfer::Write(const char* data, std::size_t bytes) {
    // Returning fewer bytes than were given makes curl end the transfer with a write error; each
    // refusal below relies on that.
    if (ShouldStop())
        return 0;
    if (!responseStarted_) {
        responseStarted_ = true;
        // The status is known once body bytes arrive, so it is fetched with the first block and
        // reused for the later ones.
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &httpStatus_);
    }
    if (httpStatus_ >= 400) {
        // An error page is never decoded: keep its beginning for the log and end the transfer.
        errorBody_.append(data,
                          static_cast<qsizetype>(std::min<std::size_t>(bytes, kErrorBodyLimit)));
        // A first block of 16384 bytes leaves 4096 in errorBody_, and no second block follows
        // because the transfer ends here.
        return 0;
    }
    using State = DecodingSink::State;
    const State state = sink.Feed(data, bytes);
    if (state == State::Failed) {
        qCWarning(lcUpdate) << "decoding failed: fault" << static_cast<int>(sink.fault()) << "errno"
                            << sink.errorNumber() << "bzip2" << sink.bzResult();
        ShowFault(data, bytes);
        return 0;
    }
    if (state == State::TextAnswer)
        return 0;

    phase_.Received(slot_, bytes, sink.entryConsumed());
    return bytes;
}

DecodingSink::State DecodeTransfer::Finish(CURL* handle, int curlResult) {
    // An answer without a body never reaches Write. Its status is fetched here, or a 404 with no
    // body would be logged as 0.
    if (!responseStarted_)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &httpStatus_);
    // The sink is told of the end before the exception is rethrown below, so it gets to finish
    // even when a callback threw.
    const DecodingSink::State state = sink.EndOfResponse();
    qCInfo(lcUpdate).noquote() << "request" << (url_.isEmpty() ? run_.requestUrl : url_) << "HTTP"
                               << httpStatus_ << "curl" << curlResult
                               << TransferError(handle, curlResult) << "entry"
                               << sink.currentEntry() << "state" << static_cast<int>(state);
    if (httpStatus_ >= 400 && !errorBody_.isEmpty())
        qCWarning(lcUpdate).noquote() << "error answer:" << PrintableAnswer(errorBody_, 200);
    if (sink.state() == DecodingSink::State::TextAnswer)
        qCWarning(lcUpdate).noquote() << "text answer:" << PrintableAnswer(sink.textAnswer(), 200);
    // What a callback threw surfaces here, on the thread that runs the transfer.
    phase_.RethrowException();
    return state;
}

std::size_t DecodeWriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<DecodeTransfer*>(user);
    return CurlGuarded<std::size_t>(
        0, [&] { return transfer->Write(data, size * count); },
        [&](std::exception_ptr e) { transfer->phase().KeepException(std::move(e)); });
}

} // namespace update
