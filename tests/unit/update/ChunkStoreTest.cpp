// The depot's kept chunks: what threads keep comes back whole, after a restart too, and a
// record a kill cut loses only itself; a large file's writer gets its stored chunks in its
// order, and waits for those still being fetched.
#include "update/transport/ChunkStore.h"
#include "update/codec/ZstdChunk.h"
#include "update/core/LauncherStateNames.h"
#include "update/manifest/DepotLayout.h"
#include "update/transport/ChunkArrivals.h"
#include "update/transport/ChunkPrefetch.h"

#include "CoreTestFiles.h"
#include "InGameDirectory.h"
#include "NamedDigest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using update::ChunkRef;
using update::Sha256;

namespace {

// A chunk of seeded bytes and its ref.
std::pair<ChunkRef, QByteArray> SeededChunk(int i) {
    const QByteArray raw = testing_support::SeededBytes(1000 + 37 * i, i);
    const QByteArray d = QCryptographicHash::hash(raw, QCryptographicHash::Sha256);
    ChunkRef chunk;
    std::copy(d.begin(), d.end(), chunk.digest.begin());
    chunk.length = std::uint32_t(raw.size());
    return {chunk, raw};
}

using ChunkStoreTest = InGameDirectory;

TEST_F(ChunkStoreTest, KeepsFramesUnderTheirNamesAndRemovesOnlyItsOwn) {
    {
        update::ChunkStore store;
        ASSERT_TRUE(store.usable());
        QString error;
        ASSERT_TRUE(store.Keep(NamedDigest(1), "frame one", &error)) << error.toStdString();
        ASSERT_TRUE(store.Keep(NamedDigest(2), "frame two", &error));
        EXPECT_TRUE(store.Has(NamedDigest(1)));
        EXPECT_FALSE(store.Has(NamedDigest(3)));
        EXPECT_EQ(store.Read(NamedDigest(2)), QByteArray("frame two"));
        EXPECT_FALSE(store.Read(NamedDigest(3)));
    }
    // What else lies in the kept folder is not the store's: a cut download's bytes, a player's
    // file.
    const QString kept = QString(update::kKeptDirectory) + "/";
    testing_support::WriteAll(kept + "0123456789abcdef0123456789abcdef01234567.bz2", "kept");
    testing_support::WriteAll(kept + "notes.txt", "mine");
    {
        update::ChunkStore store; // a later run finds what the first kept
        EXPECT_TRUE(store.Has(NamedDigest(1)));
        store.DropExcept({NamedDigest(2)});
        EXPECT_FALSE(store.Has(NamedDigest(1)));
        EXPECT_TRUE(store.Has(NamedDigest(2)));
        store.DropExcept({});
        EXPECT_FALSE(store.Has(NamedDigest(2)));
    }
    EXPECT_TRUE(QFile::exists(kept + "0123456789abcdef0123456789abcdef01234567.bz2"));
    EXPECT_TRUE(QFile::exists(kept + "notes.txt"));
}

// Frames kept by several threads at once come back whole, after a restart too; a record cut by
// a kill loses only itself; chunks a run of an earlier version kept one file each are still
// read, and removed with the rest.
TEST_F(ChunkStoreTest, WhatThreadsKeepSurvivesARestartAndACutRecordLosesOnlyItself) {
    const QString kept = QString(update::kKeptDirectory) + "/";
    std::vector<std::pair<ChunkRef, QByteArray>> chunks;
    for (int i = 0; i < 400; ++i)
        chunks.push_back(SeededChunk(i));
    {
        update::ChunkStore store;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                QString error;
                for (std::size_t i = t; i < chunks.size(); i += 4)
                    EXPECT_TRUE(store.Keep(chunks[i].first.digest, chunks[i].second, &error))
                        << error.toStdString();
            });
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& [chunk, frame] : chunks)
            EXPECT_EQ(store.Read(chunk.digest), frame);
    }
    // An earlier version's chunk, and a pack whose last record a kill cut.
    const auto [loose, looseFrame] = SeededChunk(1000);
    testing_support::WriteAll(kept + update::DigestHex(loose.digest) + ".zst", looseFrame);
    const QStringList packs = QDir(kept).entryList({"chunks-*.pack"}, QDir::Files);
    ASSERT_FALSE(packs.isEmpty());
    EXPECT_LE(packs.size(), 4);
    QFile cut(kept + packs[0]);
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    ASSERT_TRUE(cut.resize(cut.size() - 5));
    cut.close();
    {
        update::ChunkStore store;
        int gone = 0;
        for (const auto& [chunk, frame] : chunks) {
            const std::optional<QByteArray> read = store.Read(chunk.digest);
            EXPECT_EQ(read.has_value(), store.Has(chunk.digest));
            if (read)
                EXPECT_EQ(*read, frame);
            else
                ++gone;
        }
        EXPECT_EQ(gone, 1); // the cut one
        EXPECT_EQ(store.Read(loose.digest), looseFrame);
        EXPECT_EQ(store.Digests().size(), chunks.size());
        EXPECT_EQ(update::ChunkStore::KeptDigests().size(), chunks.size());
        // Kept again, it lands in a new pack: the cut one is only read.
        QString error;
        const auto& [again, againFrame] = chunks.front();
        ASSERT_TRUE(store.Keep(again.digest, againFrame, &error));
        store.DropExcept({loose.digest, chunks[1].first.digest});
        EXPECT_EQ(store.Digests().size(), 2u);
        EXPECT_EQ(store.Read(chunks[1].first.digest), chunks[1].second);
        store.DropExcept({});
        EXPECT_TRUE(store.Digests().empty());
    }
    EXPECT_FALSE(QDir(kept).exists()); // nothing left in it: removed
}

// Every cut run leaves the pack it kept its chunks in; a later run still finds names for its own.
TEST_F(ChunkStoreTest, RunsAfterManyCutOnesStillKeepTheirChunks) {
#ifdef _WIN32
    // No Windows call of its own; under Wine its 45,000 opens take 40 s.
    GTEST_SKIP() << "run on Linux";
#endif
    std::vector<std::pair<ChunkRef, QByteArray>> chunks;
    for (int run = 0; run < 300; ++run) {
        chunks.push_back(SeededChunk(run));
        update::ChunkStore store;
        QString error;
        ASSERT_TRUE(store.Keep(chunks.back().first.digest, chunks.back().second, &error))
            << run << ": " << error.toStdString();
    }
    update::ChunkStore store;
    for (const auto& [chunk, frame] : chunks)
        EXPECT_EQ(store.Read(chunk.digest), frame);
}

// A file under a pack's name that is not one (a player's, a damaged disk's) gives no chunks and
// is never written into.
TEST_F(ChunkStoreTest, AFileUnderAPacksNameThatIsNotOneGivesNothingAndIsLeftAsItIs) {
    const QString kept = QString(update::kKeptDirectory) + "/";
    QDir().mkpath(kept);
    testing_support::WriteAll(kept + "chunks-0.pack", QByteArray(300, 'x'));
    update::ChunkStore store;
    EXPECT_TRUE(store.Digests().empty());
    QString error;
    const auto [chunk, frame] = SeededChunk(1);
    ASSERT_TRUE(store.Keep(chunk.digest, frame, &error));
    EXPECT_EQ(store.Read(chunk.digest), frame);
    EXPECT_EQ(testing_support::ReadAll(kept + "chunks-0.pack"), QByteArray(300, 'x'));
}

// Windows has its own test of reparse points (FolderHandle).
#ifndef _WIN32
TEST_F(ChunkStoreTest, AFolderThatIsALinkIsNotUsed) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), update::kKeptDirectory));
    update::ChunkStore store;
    EXPECT_FALSE(store.usable());
    QString error;
    EXPECT_FALSE(store.Keep(NamedDigest(1), "frame", &error));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}
#endif

using ChunkPrefetchTest = InGameDirectory;

// A large file's stored chunks come to its writer in its order; a chunk the store lacks or holds
// wrong is left to the writer, and the rest still come.
TEST_F(ChunkPrefetchTest, StoredChunksComeInTheFilesOrderAndTheRestIsLeftToTheWriter) {
    update::ChunkStore store;
    ASSERT_TRUE(store.usable());
    std::vector<ChunkRef> chunks;
    std::vector<QByteArray> raws;
    QString error;
    for (int i = 0; i < 150; ++i) {
        const auto [chunk, raw] = SeededChunk(i);
        chunks.push_back(chunk);
        raws.push_back(raw);
        QByteArray frame = update::CompressChunk(raw, 1);
        if (i == 20)
            frame = update::CompressChunk(raws[19], 1); // another chunk's bytes
        if (i == 30)
            frame.chop(3); // cut by a kill
        if (i != 10) {
            ASSERT_TRUE(store.Keep(chunk.digest, frame, &error)) << error.toStdString();
        }
    }
    {
        update::ChunkPrefetch ahead(store, chunks, 3);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            if (i == 70) { // the writer asks for another chunk (an installed file changed): none
                EXPECT_FALSE(ahead.Take(chunks[90]));
            }
            const std::optional<QByteArray> bytes = ahead.Take(chunks[i]);
            if (i == 10 || i == 20 || i == 30)
                EXPECT_FALSE(bytes);
            else
                EXPECT_EQ(bytes, raws[i]);
        }
        EXPECT_FALSE(ahead.Take(chunks[0])); // past the end
    }
    // A writer that gives up half way ends the prefetch with it.
    update::ChunkPrefetch ahead(store, chunks, 3);
    EXPECT_EQ(ahead.Take(chunks[0]), raws[0]);
}

// While the chunks are being fetched, the writer gets each once it is in the store; one the
// server lacks, or one the fetch ended without, is left to it; one stored before (a cut run's)
// comes at once.
TEST_F(ChunkPrefetchTest, ChunksStillComingAreWaitedForAndWhatDoesNotComeIsLeftToTheWriter) {
    update::ChunkStore store;
    ASSERT_TRUE(store.usable());
    std::vector<ChunkRef> chunks;
    std::vector<QByteArray> raws;
    for (int i = 0; i < 120; ++i) {
        const auto [chunk, raw] = SeededChunk(i);
        chunks.push_back(chunk);
        raws.push_back(raw);
    }
    QString error;
    for (std::size_t i = 0; i < 20; ++i)
        ASSERT_TRUE(store.Keep(chunks[i].digest, update::CompressChunk(raws[i], 1), &error));
    const std::vector<ChunkRef> coming(chunks.begin() + 20, chunks.end());
    update::ChunkArrivals arrivals(coming);
    update::ChunkPrefetch ahead(store, chunks, 3, &arrivals);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(ahead.Take(chunks[i]), raws[i]) << i;

    // The fetch: in the file's order, chunk 50 answered 404, nothing after 99.
    std::thread fetch([&] {
        for (std::size_t i = 20; i < 100; ++i) {
            if (i != 50) {
                EXPECT_TRUE(
                    store.Keep(chunks[i].digest, update::CompressChunk(raws[i], 1), &error));
            }
            arrivals.Settled(chunks[i].digest);
            if (i % 10 == 0)
                std::this_thread::yield();
        }
        arrivals.Close();
    });
    for (std::size_t i = 20; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        const std::optional<QByteArray> bytes = ahead.Take(chunks[i]);
        if (i == 50 || i >= 100)
            EXPECT_FALSE(bytes);
        else
            EXPECT_EQ(bytes, raws[i]);
    }
    fetch.join();

    // A writer that gives up while its chunks are still coming is not held up by them.
    const auto [late, lateRaw] = SeededChunk(500);
    update::ChunkArrivals never(std::vector<ChunkRef>{late});
    { update::ChunkPrefetch waiting(store, {late}, 2, &never); }
}

} // namespace
