// One zstd frame per chunk: what goes in comes out, incompressible bytes cost almost nothing
// extra, and a frame that is not exactly the chunk named is refused.
#include "update/codec/ZstdChunk.h"
#include "CoreTestFiles.h"

#include <gtest/gtest.h>

#include <random>

using update::CompressChunk;
using update::DecompressChunk;

namespace {

// Gives compressible text of exactly the size asked for. The two numbers in a line repeat after 97
// and 13 lines, so whole lines come back only after 97 * 13 = 1261; the last line is cut wherever
// the size falls.
QByteArray Text(qsizetype size) {
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += "map tile " + QByteArray::number(i % 97) + " texture stone_" +
                QByteArray::number(i % 13) + ".png\n";
    return text.left(size);
}

TEST(ZstdChunk, RoundTripsAtTheLevelsOperatorsPick) {
    struct Case {
        const char* name;
        QByteArray raw;
        int level;
    };
    // The rows go from zstd's level 1 to its highest, 22, and from a single byte to 200000; the
    // random row covers input that cannot shrink.
    const Case cases[] = {
        {"one byte", "x", 19},
        {"text, fastest", Text(65536), 1},
        {"text, default", Text(65536), update::kDefaultChunkLevel},
        {"text, ultra", Text(200000), 22},
        {"random", testing_support::SeededBytes(65536, 1), update::kDefaultChunkLevel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray frame = CompressChunk(c.raw, c.level);
        ASSERT_FALSE(frame.isEmpty());
        QByteArray back;
        // The caller has to name the raw size when it decompresses, so the size must be kept apart
        // from the frame.
        ASSERT_TRUE(DecompressChunk(frame, std::size_t(c.raw.size()), &back));
        EXPECT_EQ(back, c.raw);
    }
}

TEST(ZstdChunk, CompressibleShrinksAndIncompressibleIsStoredAlmostAsItIs) {
    const QByteArray text = Text(65536);
    // For 65536 bytes the bound is 6553, which the frame must stay below.
    EXPECT_LT(CompressChunk(text, update::kDefaultChunkLevel).size(), text.size() / 10);
    // A zstd block holds at most 128 KiB, so these 256 KiB need at least two, and each raw block
    // adds a header of 3 bytes. The 32 bytes allowed below leave room for those and the frame
    // header.
    const QByteArray random = testing_support::SeededBytes(256 * 1024, 2);
    const QByteArray frame = CompressChunk(random, update::kDefaultChunkLevel);
    EXPECT_GE(frame.size(), random.size());
    EXPECT_LE(frame.size(), random.size() + 32); // frame header and raw block headers
}

TEST(ZstdChunk, AFrameThatIsNotExactlyTheChunkIsRefused) {
    const QByteArray raw = Text(10000);
    const QByteArray frame = CompressChunk(raw, 3);
    // Writing through the index detaches this copy, so the frame used by the other rows stays
    // intact.
    QByteArray damagedMagic = frame;
    damagedMagic[0] = char(damagedMagic[0] ^ 0x55);
    struct Case {
        const char* name;
        QByteArray frame;
        std::size_t expectedSize;
    };
    // Each row is wrong in one way only. The first is a whole frame of 10000 bytes asked for as
    // 9999; in the third both frames are valid on their own, but a chunk must be a single one.
    const Case cases[] = {
        {"another size", frame, 9999},          {"trailing bytes", frame + "x", 10000},
        {"two frames", frame + frame, 10000},   {"truncated", frame.chopped(3), 10000},
        {"damaged magic", damagedMagic, 10000}, {"empty", {}, 10000},
        {"the raw bytes", raw, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray out;
        EXPECT_FALSE(DecompressChunk(c.frame, c.expectedSize, &out));
    }
}

} // namespace
