// Which chunk sizes and zstd level a depot should use: for each candidate, the store that an
// old tree makes and what a player updating to a new tree would fetch.
// Usage: chunk_size_bench OLD_DIR NEW_DIR [LEVEL...]
//   For averages of 16, 32, 64 and 128 KiB (minimum a quarter, maximum four times the
//   average) at the first level: chunk count, store size, and the chunks and bytes that the
//   new tree adds. Then, at 64 KiB, the store size at every level given.
#include "update/codec/FastCdc.h"
#include "update/codec/ZstdChunk.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

struct Store {
    std::map<QByteArray, QByteArray> chunks; // SHA-256 -> raw bytes
    std::int64_t count = 0;
};

Store Cut(const QString& dir, const update::FastCdc& chunker) {
    Store store;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        chunker.CutStream(file, [&](const unsigned char* data, std::size_t n) {
            const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(n));
            store.chunks.emplace(QCryptographicHash::hash(raw, QCryptographicHash::Sha256), raw);
            ++store.count;
            return true;
        });
    }
    return store;
}

// The compressed size of `chunks`, on every core.
std::int64_t Compressed(const std::vector<const QByteArray*>& chunks, int level) {
    std::atomic<std::size_t> next = 0;
    std::atomic<std::int64_t> total = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < chunks.size(); i = next++)
                total += update::CompressChunk(*chunks[i], level).size();
        });
    for (auto& t : pool)
        t.join();
    return total;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: chunk_size_bench OLD_DIR NEW_DIR [LEVEL...]\n");
        return 2;
    }
    std::vector<int> levels;
    for (int i = 3; i < argc; ++i)
        levels.push_back(std::atoi(argv[i]));
    if (levels.empty())
        levels.push_back(update::kDefaultChunkLevel);
    std::printf("%8s %9s %9s %12s %9s %12s %12s\n", "average", "chunks", "distinct", "store", "new",
                "new raw", "new stored");
    for (const std::uint32_t average : {16u << 10, 32u << 10, 64u << 10, 128u << 10}) {
        const update::FastCdc chunker({average / 4, average, average * 4});
        const Store old = Cut(argv[1], chunker);
        const Store fresh = Cut(argv[2], chunker);
        std::vector<const QByteArray*> all;
        std::vector<const QByteArray*> added;
        std::int64_t addedRaw = 0;
        for (const auto& [name, raw] : old.chunks)
            all.push_back(&raw);
        for (const auto& [name, raw] : fresh.chunks)
            if (!old.chunks.count(name)) {
                added.push_back(&raw);
                addedRaw += raw.size();
            }
        std::printf("%7uK %9lld %9zu %12lld %9zu %12lld %12lld\n", average >> 10,
                    static_cast<long long>(old.count), old.chunks.size(),
                    static_cast<long long>(Compressed(all, levels[0])), added.size(),
                    static_cast<long long>(addedRaw),
                    static_cast<long long>(Compressed(added, levels[0])));
        std::fflush(stdout);
        if (average == update::kDepotChunkSizes.average)
            for (std::size_t i = 1; i < levels.size(); ++i) {
                QElapsedTimer timer;
                timer.start();
                const std::int64_t size = Compressed(all, levels[i]);
                std::printf("   64K at level %d: store %lld bytes, %lld ms\n", levels[i],
                            static_cast<long long>(size), static_cast<long long>(timer.elapsed()));
            }
    }
    return 0;
}
