/*
 * Remembers which chunks each local file consists of, so that their bytes can be found on disk
 * again by digest. Load turns the index file into records, Record and DropMissing change them,
 * AddSources turns the ones still current into places to read chunks from, and Save writes them
 * back. A record counts only while its file has the size and modification time it had when
 * recorded. An index file that is missing, unreadable or damaged gives an empty index, and changes
 * reach the disk only through Save.
 */
#include "update/local/ChunkIndex.h"

#include "update/core/LauncherStateNames.h"
#include "update/core/UpdateLog.h"
#include "update/local/DataFile.h"

#include "platform/FileOperations.h"
#include "platform/SaveFile.h"

#include <QCryptographicHash>
#include <QFile>

namespace update {

namespace {

// "MVCINDX1", the number of files, then per file: its path's length and UTF-8 bytes, its size,
// its modification time, its number of chunks and per chunk its digest and length; all numbers
// little-endian. A SHA-256 of everything before it ends the file, so a damaged index is known.
constexpr QByteArrayView kMagic = "MVCINDX1";
constexpr qsizetype kDigestSize = 32;
// Limits that no real record reaches: past them the file is damaged, not big.
constexpr std::uint32_t kPathLimit = 4096;
constexpr std::uint32_t kChunkLimit = 1u << 24;

// A missing path and one that is no regular file, such as a folder, both give none, so the callers
// treat them alike.
std::optional<std::pair<std::int64_t, std::int64_t>> SizeAndTime(const QString& posixPath) {
    const std::optional<platform::FileFacts> facts = platform::LookUpFile(posixPath);
    if (!facts || !facts->regular)
        return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{facts->size, facts->modified};
}

// Writes sizeof(T) bytes, lowest first, whatever the machine's own byte order: the 32-bit value
// 0x0102 becomes 02 01 00 00. A negative number goes out as its two's complement bits, which
// Reader::Get casts back.
template <typename T> void Put(QByteArray& out, T value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i, bits >>= 8)
        out.append(static_cast<char>(bits & 0xff));
}

// Walks over bytes it does not own, so they must outlive it and the views Take hands out. A read
// that would pass the end returns false and moves nothing.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}
    template <typename T> bool Get(T* value) {
        if (at_ + qsizetype(sizeof(T)) > bytes_.size())
            return false;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= std::uint64_t(static_cast<unsigned char>(bytes_[at_ + qsizetype(i)]))
                    << (8 * i);
        at_ += qsizetype(sizeof(T));
        *value = static_cast<T>(bits);
        return true;
    }
    bool Take(qsizetype n, QByteArrayView* out) {
        if (n < 0 || at_ + n > bytes_.size())
            return false;
        *out = bytes_.sliced(at_, n);
        at_ += n;
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    QByteArrayView bytes_;
    qsizetype at_ = 0;
};

} // namespace

// DataFilePath ends in "data.dat"; chopping those eight characters leaves the folder with its
// separator, so the index lies beside that file.
QString ChunkIndexPath(const QString& gameExecutable) {
    QString path = DataFilePath(gameExecutable);
    path.chop(QStringLiteral("data.dat").size());
    return path + QLatin1String(kChunkIndexFileName);
}

ChunkIndex ChunkIndex::Load(const QString& path) {
    ChunkIndex index;
    QFile file(path);
    if (!file.exists())
        return index;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUpdate).noquote() << "chunk index unreadable:" << file.errorString();
        return index;
    }
    const QByteArray bytes = file.readAll();
    const auto damaged = [&] {
        qCWarning(lcUpdate).noquote() << "chunk index" << path << "is damaged; it starts over";
        return ChunkIndex();
    };
    if (bytes.size() < kMagic.size() + kDigestSize || !bytes.startsWith(kMagic))
        return damaged();
    // The digest covers the magic too, as Save computes it. It is checked before any count is
    // read, so a truncated or altered file is turned away before it is parsed.
    const QByteArrayView body = QByteArrayView(bytes).chopped(kDigestSize);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != bytes.right(kDigestSize))
        return damaged();
    Reader in(body.sliced(kMagic.size()));
    std::uint32_t files = 0;
    if (!in.Get(&files))
        return damaged();
    for (std::uint32_t f = 0; f < files; ++f) {
        std::uint32_t pathSize = 0, count = 0;
        QByteArrayView pathBytes;
        IndexedFile record;
        // The order matters: each length or count is checked against its limit before bytes are
        // taken or `chunks` is sized by it.
        if (!in.Get(&pathSize) || pathSize == 0 || pathSize > kPathLimit ||
            !in.Take(pathSize, &pathBytes) || !in.Get(&record.size) || !in.Get(&record.modified) ||
            !in.Get(&count) || count > kChunkLimit)
            return damaged();
        record.chunks.resize(count);
        for (ChunkRef& chunk : record.chunks) {
            QByteArrayView digest;
            if (!in.Take(kDigestSize, &digest) || !in.Get(&chunk.length))
                return damaged();
            std::copy(digest.begin(), digest.end(), chunk.digest.begin());
        }
        // `pathBytes` only points into `bytes`; fromUtf8 makes the copy that outlives this call.
        // If a path came twice, its last record would stand.
        index.records_[QString::fromUtf8(pathBytes)] = std::move(record);
    }
    // Bytes left over mean the counts do not describe the contents, so nothing read so far is
    // kept.
    if (!in.AtEnd())
        return damaged();
    return index;
}

// Fields go out in the order and widths Load reads them; a change here needs the same change
// there. The digest is taken last, over everything already in `out`.
bool ChunkIndex::Save(const QString& path, QString* error) const {
    QByteArray out(kMagic.data(), kMagic.size());
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(records_.size()));
    for (const auto& [file, record] : records_) {
        const QByteArray name = file.toUtf8();
        Put<std::uint32_t>(out, static_cast<std::uint32_t>(name.size()));
        out += name;
        Put<std::int64_t>(out, record.size);
        Put<std::int64_t>(out, record.modified);
        Put<std::uint32_t>(out, static_cast<std::uint32_t>(record.chunks.size()));
        for (const ChunkRef& chunk : record.chunks) {
            out.append(reinterpret_cast<const char*>(chunk.digest.data()), kDigestSize);
            Put<std::uint32_t>(out, chunk.length);
        }
    }
    const QByteArray digest = QCryptographicHash::hash(out, QCryptographicHash::Sha256);
    return platform::SaveFile(path, {out, digest}, error);
}

// Call it once the file has its final contents: the size and time looked up now vouch for `chunks`
// from then on. When the file is gone or a limit is passed, an older record is erased too, since
// one record over a limit would make Load reject the whole index.
void ChunkIndex::Record(const QString& posixPath, std::vector<ChunkRef> chunks) {
    const auto now = SizeAndTime(posixPath);
    if (!now || QFile::encodeName(posixPath).size() > qsizetype(kPathLimit) ||
        chunks.size() > kChunkLimit) {
        records_.erase(posixPath);
        return;
    }
    records_[posixPath] = {now->first, now->second, std::move(chunks)};
}

// Null when the path was never recorded, or its file is gone or changed since. The contents are
// not hashed again. The pointer leads into `records_`, so use it before that record is replaced or
// erased.
const ChunkIndex::IndexedFile* ChunkIndex::Current(const QString& posixPath) const {
    const auto found = records_.find(posixPath);
    if (found == records_.end())
        return nullptr;
    const auto now = SizeAndTime(posixPath);
    if (!now || now->first != found->second.size || now->second != found->second.modified)
        return nullptr;
    return &found->second;
}

void ChunkIndex::AddSources(ChunkSources* sources) const {
    for (const auto& [path, record] : records_) {
        if (!Current(path))
            continue;
        // Chunks lie in the file end to end in recorded order, so each offset is the sum of the
        // lengths before it: lengths 100, 50 and 70 give offsets 0, 100 and 150.
        std::int64_t offset = 0;
        for (const ChunkRef& chunk : record.chunks) {
            sources->emplace(chunk.digest, ChunkSource{path, offset});
            offset += chunk.length;
        }
    }
}

// A changed file keeps its record here; Current is what refuses it until Record replaces it.
void ChunkIndex::DropMissing() {
    std::erase_if(records_, [](const auto& item) { return !SizeAndTime(item.first); });
}

} // namespace update
