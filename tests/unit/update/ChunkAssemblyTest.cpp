// Building a file from its chunk list: chunks the player has are copied, only the others are
// fetched, and bytes that are not what their name says are refused.
#include "update/sink/ChunkAssembly.h"
#include "update/codec/ZstdChunk.h"
#include "update/manifest/DepotLayout.h"

#include "TestFiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <random>

using update::ChunkRef;
using update::Sha256;

namespace {

Sha256 Digest(const QByteArray& bytes) {
    const QByteArray d = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    Sha256 digest;
    std::copy(d.begin(), d.end(), digest.begin());
    return digest;
}

// A published file: its chunk list and the store's frames.
struct Published {
    std::vector<ChunkRef> chunks;
    std::map<Sha256, QByteArray> frames;
    Sha256 digest;
};

Published Publish(const QByteArray& content) {
    const update::FastCdc chunker(update::kDepotChunkSizes);
    Published p;
    qsizetype at = 0;
    for (const std::uint32_t n : chunker.Cut(content)) {
        const QByteArray raw = content.mid(at, n);
        at += n;
        p.chunks.push_back({Digest(raw), n});
        p.frames[Digest(raw)] = update::CompressChunk(raw, 3);
    }
    p.digest = Digest(content);
    return p;
}

class ChunkAssemblyTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QByteArray oldContent = testing_support::SeededBytes(3 * 1024 * 1024, 1);
    std::vector<Sha256> asked;

    update::FetchChunk From(const std::map<Sha256, QByteArray>& frames) {
        return [this, &frames](const Sha256& digest) -> std::optional<QByteArray> {
            asked.push_back(digest);
            const auto found = frames.find(digest);
            if (found == frames.end())
                return std::nullopt;
            return found->second;
        };
    }
};

TEST_F(ChunkAssemblyTest, OnlyTheChunksThePlayerLacksAreFetched) {
    // The installed file, and a copy of another one elsewhere (a move): both are sources.
    testing_support::WriteAll(dir.filePath("old.pak"), oldContent);
    const QByteArray other = testing_support::SeededBytes(500 * 1024, 2);
    QDir(dir.path()).mkpath("moved");
    testing_support::WriteAll(dir.filePath("moved/other.pak"), other);
    const update::FastCdc chunker(update::kDepotChunkSizes);
    update::ChunkSources sources;
    ASSERT_TRUE(update::AddLocalChunks(dir.filePath("old.pak"), chunker, &sources));
    ASSERT_TRUE(update::AddLocalChunks(dir.filePath("moved/other.pak"), chunker, &sources));

    struct Case {
        const char* name;
        QByteArray content;
        int atMostFetched;
    };
    const Case cases[] = {
        {"unchanged", oldContent, 0},
        {"an insertion",
         QByteArray(oldContent).insert(1500000, testing_support::SeededBytes(3000, 3)), 2},
        // Neither the old file's end nor the other's start was a content cut: up to three
        // chunks around the join are new, then the other file's cuts come back.
        {"another file's content appended", oldContent + other, 3},
        {"new content", testing_support::SeededBytes(300 * 1024, 4), 300 * 1024 / 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Published published = Publish(c.content);
        QByteArray written;
        QBuffer out(&written);
        out.open(QIODevice::WriteOnly);
        update::AssemblyStats stats;
        QString failure;
        asked.clear();
        ASSERT_TRUE(update::AssembleFile(published.chunks, published.digest, sources,
                                         From(published.frames), out, &stats, &failure))
            << failure.toStdString();
        EXPECT_EQ(written, c.content);
        EXPECT_LE(stats.fetched, c.atMostFetched);
        EXPECT_EQ(stats.fetched, int(asked.size()));
        EXPECT_EQ(stats.local + stats.fetched, int(published.chunks.size()));
    }
}

TEST_F(ChunkAssemblyTest, BytesThatAreNotWhatTheirNameSaysAreRefused) {
    const Published published = Publish(oldContent);
    const Sha256& first = published.chunks.front().digest;
    const Sha256& second = published.chunks[1].digest;
    update::ChunkSources none;

    struct Case {
        const char* name;
        std::map<Sha256, QByteArray> frames; // what the server answers
        bool ok;
        int fetches; // of the first chunk
        const char* says;
    };
    auto swapped = published.frames;
    swapped[first] = published.frames.at(second); // another chunk under its name
    auto missing = published.frames;
    missing.erase(first);
    const Case cases[] = {
        {"a chunk under another's name", swapped, false, 2, "does not hold the bytes"},
        {"a chunk the server lacks", missing, false, 1, "could not be fetched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray written;
        QBuffer out(&written);
        out.open(QIODevice::WriteOnly);
        update::AssemblyStats stats;
        QString failure;
        asked.clear();
        EXPECT_EQ(update::AssembleFile(published.chunks, published.digest, none, From(c.frames),
                                       out, &stats, &failure),
                  c.ok);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), first), c.fetches);
        EXPECT_TRUE(failure.contains(c.says)) << failure.toStdString();
        EXPECT_TRUE(failure.contains(update::DigestHex(first).left(16))) << failure.toStdString();
    }

    // Bad bytes once (a cache's fault), good bytes the second time: the file is built.
    int calls = 0;
    const update::FetchChunk flaky = [&](const Sha256& digest) -> std::optional<QByteArray> {
        if (digest == first && calls++ == 0)
            return published.frames.at(second);
        return published.frames.at(digest);
    };
    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    update::AssemblyStats stats;
    QString failure;
    EXPECT_TRUE(update::AssembleFile(published.chunks, published.digest, none, flaky, out, &stats,
                                     &failure))
        << failure.toStdString();
    EXPECT_EQ(written, oldContent);
}

TEST_F(ChunkAssemblyTest, AnInstalledFileChangedSinceItWasCutIsNotTrusted) {
    testing_support::WriteAll(dir.filePath("old.pak"), oldContent);
    update::ChunkSources sources;
    ASSERT_TRUE(update::AddLocalChunks(dir.filePath("old.pak"),
                                       update::FastCdc(update::kDepotChunkSizes), &sources));
    QByteArray changed = oldContent;
    changed[100] = char(changed[100] ^ 1); // the player's file changed after it was indexed
    testing_support::WriteAll(dir.filePath("old.pak"), changed);

    const Published published = Publish(oldContent);
    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    update::AssemblyStats stats;
    QString failure;
    asked.clear();
    ASSERT_TRUE(update::AssembleFile(published.chunks, published.digest, sources,
                                     From(published.frames), out, &stats, &failure))
        << failure.toStdString();
    EXPECT_EQ(written, oldContent);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), published.chunks.front().digest);
}

} // namespace
