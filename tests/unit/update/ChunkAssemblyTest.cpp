// Building a file from its chunk list: chunks the player has are copied, only the others are
// fetched, and bytes that are not what their name says are refused.
#include "update/sink/ChunkAssembly.h"
#include "update/codec/ZstdChunk.h"
#include "update/manifest/DepotLayout.h"

#include "CoreTestFiles.h"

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

    // Chunks the player lacks, from the published frames as the depot run has them.
    update::MissingChunk From(const std::map<Sha256, QByteArray>& frames) {
        return
            [this, &frames](const ChunkRef& chunk, QString* failure) -> std::optional<QByteArray> {
                asked.push_back(chunk.digest);
                const auto found = frames.find(chunk.digest);
                if (found != frames.end())
                    if (auto raw = update::DecodeNamedChunk(found->second, chunk))
                        return raw;
                *failure = "no " + update::ChunkPath(chunk.digest);
                return std::nullopt;
            };
    }

    struct Outcome {
        bool ok;
        QByteArray written;
        update::Md5 md5{};
        update::AssemblyStats stats;
        QString failure;
    };
    Outcome Assemble(const Published& published, const update::ChunkSources& sources,
                     const update::MissingChunk& missing, std::stop_token stop = {}) {
        Outcome o;
        QBuffer out(&o.written);
        out.open(QIODevice::WriteOnly);
        asked.clear();
        o.ok = update::AssembleFile(published.chunks, published.digest, sources, missing, out,
                                    &o.md5, &o.stats, &o.failure, stop);
        return o;
    }
};

TEST_F(ChunkAssemblyTest, OnlyTheChunksThePlayerLacksAreAskedFor) {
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
        int atMostAsked;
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
        const Outcome o = Assemble(published, sources, From(published.frames));
        ASSERT_TRUE(o.ok) << o.failure.toStdString();
        EXPECT_EQ(o.written, c.content);
        const QByteArray md5 = QCryptographicHash::hash(c.content, QCryptographicHash::Md5);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(o.md5.data()), 16), md5);
        EXPECT_LE(o.stats.missing, c.atMostAsked);
        EXPECT_EQ(o.stats.missing, int(asked.size()));
        EXPECT_EQ(o.stats.local + o.stats.missing, int(published.chunks.size()));
    }
}

TEST_F(ChunkAssemblyTest, BytesThatAreNotWhatTheirNameSaysAreRefused) {
    const Published published = Publish(oldContent);
    const ChunkRef& first = published.chunks.front();
    const ChunkRef& second = published.chunks[1];
    // A frame is taken only when it decodes to exactly the bytes its name says.
    const QByteArray firstFrame = published.frames.at(first.digest);
    const struct {
        const char* name;
        QByteArray frame;
        bool taken;
    } frames[] = {
        {"its own frame", firstFrame, true},
        {"another chunk's frame", published.frames.at(second.digest), false},
        {"its frame cut short", firstFrame.left(firstFrame.size() - 1), false},
        {"its frame with a byte after it", firstFrame + 'x', false},
        {"its frame twice", firstFrame + firstFrame, false},
        {"its bytes not compressed", oldContent.left(first.length), false},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(update::DecodeNamedChunk(f.frame, first).has_value(), f.taken);
    }

    // A chunk that cannot be had ends the file, the failure naming it.
    auto missing = published.frames;
    missing.erase(first.digest);
    const Outcome o = Assemble(published, {}, From(missing));
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.failure.contains(update::DigestHex(first.digest))) << o.failure.toStdString();
    EXPECT_EQ(asked.size(), 1u);

    // Chunks that are each right but are not the file's content: its SHA-256 refuses them.
    Published wrong = published;
    wrong.digest[0] ^= 1;
    const Outcome w = Assemble(wrong, {}, From(published.frames));
    EXPECT_FALSE(w.ok);
    EXPECT_TRUE(w.failure.contains("SHA-256")) << w.failure.toStdString();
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
    const Outcome o = Assemble(published, sources, From(published.frames));
    ASSERT_TRUE(o.ok) << o.failure.toStdString();
    EXPECT_EQ(o.written, oldContent);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), published.chunks.front().digest);

    // A stop asked for ends the file before its next chunk.
    std::stop_source stop;
    stop.request_stop();
    const Outcome s = Assemble(published, sources, From(published.frames), stop.get_token());
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.written.isEmpty());
}

} // namespace
