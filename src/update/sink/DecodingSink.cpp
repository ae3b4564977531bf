#include "update/sink/DecodingSink.h"
#include "update/sink/PartFile.h"

#include "update/codec/ParallelBzip2Decoder.h"
#include "update/codec/SequentialBzip2Decoder.h"

#include "platform/Exception.h"
#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/Paths.h"

#include <QFile>

#include <bzlib.h>

#include <openssl/evp.h>

#include <algorithm>

namespace update {

namespace {

// How much output may pass between two looks at the free space.
constexpr std::int64_t kSpaceCheckInterval = std::int64_t(4) << 20;
// How much of a file is written before its pages are handed to the disk.
constexpr std::int64_t kWritebackInterval = std::int64_t(8) << 20;

constexpr qsizetype kTextAnswerLimit = 4096;

} // namespace

DecodeStep MapBzResult(int bzResult) {
    switch (bzResult) {
    case BZ_OK:
        return DecodeStep::Ok;
    case BZ_STREAM_END:
        return DecodeStep::StreamEnd;
    case BZ_DATA_ERROR_MAGIC:
        return DecodeStep::NotBzip2;
    default:
        return DecodeStep::Damaged;
    }
}

DecodingSink::DecodingSink(const std::vector<File>& list, std::size_t first, Events* events,
                           Options options)
    : list_(list), first_(first), events_(events), options_(std::move(options)), current_(first),
      md5_(EVP_MD_CTX_new()) {
    if (!md5_)
        throw platform::Exception(QStringLiteral("MD5_Init(&c) == 1"));
    // Entries without a stream are passed over, as between streams.
    while (current_ < list_.size() && list_[current_].size == 0 && !list_[current_].path.isEmpty())
        ++current_;
    if (current_ >= list_.size() || list_[current_].size == 0) {
        current_ = list_.empty() ? 0 : std::min(current_, list_.size() - 1);
        state_ = State::EndOfList;
    }
}

DecodingSink::~DecodingSink() {
    Abandon();
    EVP_MD_CTX_free(md5_);
}

QString DecodingSink::targetPath() const {
    const File& e = list_[current_];
    QString target = platform::ToPosixPath(e.path);
    if (current_ == first_ && !options_.selfName.isEmpty() && e.path == options_.selfName)
        target += QStringLiteral(".new");
    return target;
}

bool DecodingSink::OpenCurrent() {
    partPath_ = targetPath() + QLatin1String(kPartSuffix);
    file_ = platform::FileHandle::CreatePart(partPath_, list_[current_].executable);
    written_ = 0;
    writtenBack_ = 0;
    nextSpaceCheck_ = 0;
    return file_.isOpen();
}

bool DecodingSink::StartDecoder() {
    // Each decoder is made for the first stream that needs it and serves the rest.
    auto& decoder =
        options_.blockDecodingFrom >= 0 && list_[current_].size > options_.blockDecodingFrom
            ? blocks_
            : sequential_;
    if (!decoder) {
        if (&decoder == &blocks_)
            decoder = std::make_unique<ParallelBzip2Decoder>();
        else
            decoder = std::make_unique<SequentialBzip2Decoder>();
    }
    decoder_ = decoder.get();
    decoder_->Start(); // a failure may have stopped it inside its last stream
    decoding_ = true;
    streamIn_ = 0;
    if (EVP_DigestInit_ex(md5_, EVP_md5(), nullptr) != 1)
        throw platform::Exception(QStringLiteral("MD5_Init(&c) == 1"));
    sha256_.Start(list_[current_]);
    return true;
}

void DecodingSink::EndDecoder() {
    if (decoding_) {
        decoder_->End();
        decoding_ = false;
    }
}

void DecodingSink::Abandon() {
    if (file_) {
        file_.Close();
        QFile::remove(partPath_);
    }
    EndDecoder();
    streamIn_ = 0;
}

void DecodingSink::Restart() {
    Abandon();
    if (state_ != State::EndOfList) {
        state_ = State::Decoding;
        fault_ = Fault::None;
    }
}

DecodingSink::State DecodingSink::Fail(Fault fault, int error) {
    fault_ = fault;
    errorNumber_ = error;
    state_ = State::Failed;
    Abandon();
    return state_;
}

bool DecodingSink::WriteOut(const char* data, std::size_t size) {
    produced_ = size;
    stored_ = 0;
    const File& e = list_[current_];
    const auto n = static_cast<std::int64_t>(size);
    if (e.rawSize >= 0 && written_ + n > e.rawSize) {
        Fail(Fault::TooLarge);
        return false;
    }
    if (e.rawSize < 0 && written_ + n > nextSpaceCheck_) {
        if (const std::optional<std::int64_t> available = file_.FreeSpace()) {
            if (*available - n < options_.freeSpaceMargin) {
                Fail(Fault::DiskMargin);
                return false;
            }
        }
        nextSpaceCheck_ = written_ + n + kSpaceCheckInterval;
    }
    if (EVP_DigestUpdate(md5_, data, size) != 1)
        throw platform::Exception(
            QStringLiteral("MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1"));
    sha256_.Update(data, size);
    if (!file_.WriteAll(data, size, &stored_)) {
        Fail(Fault::Write, platform::LastFileError());
        return false;
    }
    written_ += n;
    // Starts writing the file to the disk without waiting for it: the phase's closing sync then
    // finds little left to write instead of the whole phase's data.
    if (written_ - writtenBack_ >= kWritebackInterval) {
        file_.StartWriteback(writtenBack_, written_);
        writtenBack_ = written_;
    }
    return true;
}

void DecodingSink::FinishEntry() {
    const File& e = list_[current_];
    Md5 md{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(md5_, md.data(), &length) != 1)
        throw platform::Exception(QStringLiteral("MD5_Final(md, &c) == 1"));
    EndDecoder();
    // A replaced file keeps its permissions; a new one has the mode it was created with.
    const bool replaces =
        !options_.createdDirectories || !options_.createdDirectories->HoldsFileOf(e.path);
    if (const int mode = replaces ? ReplacedFileMode(platform::ToPosixPath(e.path)) : -1; mode >= 0)
        file_.SetMode(mode);
    // Small files are left to the kernel: a call each would cost more than it saves.
    if (writtenBack_ > 0)
        file_.StartWriteback(writtenBack_, written_);
    if (!file_.Close()) {
        const int error = platform::LastFileError();
        QFile::remove(partPath_);
        stored_ = 0;
        Fail(Fault::Write, error);
        return;
    }
    if (md != e.hash || !sha256_.Matches(e)) {
        // The damaged content never takes the file's place; the phase fails at its end.
        QFile::remove(partPath_);
        hashMismatch_ = true;
        if (events_)
            events_->EntryFinished(e, false);
    } else if (!platform::RenameOver(partPath_, targetPath())) {
        const int error = platform::LastFileError();
        QFile::remove(partPath_);
        Fail(Fault::Rename, error);
        return;
    } else if (events_) {
        events_->EntryFinished(e, true);
    }
    Advance();
}

void DecodingSink::Advance() {
    ++current_;
    while (current_ < list_.size() && list_[current_].size == 0 && !list_[current_].path.isEmpty())
        ++current_;
    streamIn_ = 0;
    if (current_ >= list_.size() || list_[current_].size == 0) {
        current_ = std::min(current_, list_.size() - 1);
        state_ = State::EndOfList;
        // A finished sink lives on until the phase ends: it keeps no decoder memory meanwhile.
        if (sequential_)
            sequential_->ReleaseSpare();
        return;
    }
    if (events_)
        events_->EntryStarted(list_[current_], false);
}

DecodingSink::State DecodingSink::Feed(const char* data, std::size_t size) {
    if (size == 0)
        return state_;
    if (state_ == State::EndOfList) {
        bzResult_ = BZ_PARAM_ERROR; // what the decoder says to input after its end
        return Fail(Fault::TrailingBytes);
    }
    if (state_ != State::Decoding)
        return state_;
    if (!announced_) {
        announced_ = true;
        if (events_)
            events_->EntryStarted(list_[current_], true);
    }

    std::size_t offset = 0;
    while (offset < size) {
        if (!decoding_)
            StartDecoder();
        if (!file_ && !OpenCurrent())
            return Fail(Fault::Open, platform::LastFileError());
        // Output is written, counted and hashed in stream order as it comes.
        const std::size_t consumed =
            decoder_->Feed(data + offset, size - offset,
                           [this](const char* out, std::size_t n) { return WriteOut(out, n); });
        if (state_ != State::Decoding)
            return state_; // a write refused the output
        bzResult_ = decoder_->bzResult();
        offset += consumed;
        streamIn_ += consumed;

        switch (MapBzResult(bzResult_)) {
        case DecodeStep::NotBzip2:
            textAnswer_ = QByteArray(
                data, static_cast<qsizetype>(std::min<std::size_t>(size, kTextAnswerLimit)));
            Abandon();
            state_ = State::TextAnswer;
            return state_;
        case DecodeStep::Damaged:
            return Fail(Fault::Damaged);
        case DecodeStep::Ok:
            if (consumed == 0 && offset < size)
                return Fail(Fault::Damaged); // no progress: never spin
            break;
        case DecodeStep::StreamEnd:
            FinishEntry();
            if (state_ == State::EndOfList && offset < size) {
                bzResult_ = BZ_PARAM_ERROR;
                return Fail(Fault::TrailingBytes);
            }
            if (state_ != State::Decoding)
                return state_;
            break;
        }
    }
    return state_;
}

DecodingSink::State DecodingSink::EndOfResponse() {
    if (state_ == State::Decoding && insideStream())
        return Fail(Fault::Cut);
    return state_;
}

} // namespace update
