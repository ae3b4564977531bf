// The chunker's cut points: fixed by the bytes alone, bounded by the sizes, and moved by an
// edit only near it.
#include "update/codec/FastCdc.h"
#include "CoreTestFiles.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

using update::ChunkSizes;
using update::FastCdc;

namespace {

constexpr ChunkSizes kSmall{64, 256, 1024};

std::vector<std::uint64_t> Offsets(const std::vector<std::uint32_t>& lengths) {
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = 0;
    for (auto n : lengths)
        offsets.push_back(at += n);
    return offsets;
}

TEST(FastCdc, CutsAreFixedByTheBytes) {
    struct Case {
        const char* name;
        ChunkSizes sizes;
        QByteArray content;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"empty", kSmall, {}, {}},
        {"one byte", kSmall, "x", {1}},
        {"below the minimum", kSmall, QByteArray(63, 'a'), {63}},
        {"exactly the minimum", kSmall, QByteArray(64, 'a'), {64}},
        // Zeros never meet the mask: cut at the maximum, then the rest.
        {"exactly the maximum of zeros", kSmall, QByteArray(1024, '\0'), {1024}},
        {"long run of zeros", kSmall, QByteArray(3 * 1024 + 5, '\0'), {1024, 1024, 1024, 5}},
        {"long run of zeros, depot sizes",
         update::kDepotChunkSizes,
         QByteArray(600 * 1024, '\0'),
         {131072, 131072, 131072, 131072, 90112}},
        // Random data from a fixed seed: cut points computed once and pinned.
        {"random",
         kSmall,
         testing_support::SeededBytes(4096, 1),
         {332, 315, 308, 261, 65, 263, 196, 222, 269, 335, 388, 482, 392, 268}},
        {"random, exactly the maximum",
         kSmall,
         testing_support::SeededBytes(1024, 2),
         {264, 170, 335, 255}},
        {"random, depot sizes",
         update::kDepotChunkSizes,
         testing_support::SeededBytes(512 * 1024, 3),
         {34554, 39488, 11406, 39511, 33857, 35406, 21631, 33898, 38656, 39922, 20977, 37002, 34473,
          34250, 41132, 28125}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FastCdc chunker(c.sizes);
        EXPECT_EQ(chunker.Cut(c.content), c.expected);
        // The streaming form, which refills its buffer, cuts the same way.
        QByteArray copy = c.content;
        QBuffer stream(&copy);
        stream.open(QIODevice::ReadOnly);
        std::vector<std::uint32_t> streamed;
        ASSERT_TRUE(chunker.CutStream(stream, [&](const unsigned char*, std::size_t n) {
            streamed.push_back(static_cast<std::uint32_t>(n));
            return true;
        }));
        EXPECT_EQ(streamed, c.expected);
    }
}

TEST(FastCdc, ChunksStayWithinTheSizesAndGatherAroundTheAverage) {
    const FastCdc chunker(update::kDepotChunkSizes);
    const QByteArray content = testing_support::SeededBytes(16 * 1024 * 1024, 4);
    const auto lengths = chunker.Cut(content);
    ASSERT_GT(lengths.size(), 1u);
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
        EXPECT_GE(lengths[i], update::kDepotChunkSizes.minimum);
        EXPECT_LE(lengths[i], update::kDepotChunkSizes.maximum);
    }
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::uint64_t(0)),
              std::uint64_t(content.size()));
    // Normalized chunking: the mean lands near the average (plain CDC would give min + avg).
    const double mean = double(content.size()) / double(lengths.size());
    EXPECT_GT(mean, 0.8 * update::kDepotChunkSizes.average);
    EXPECT_LT(mean, 1.3 * update::kDepotChunkSizes.average);
}

TEST(FastCdc, AnEditMovesOnlyTheCutsNearIt) {
    const FastCdc chunker(update::kDepotChunkSizes);
    const QByteArray original = testing_support::SeededBytes(4 * 1024 * 1024, 5);
    const qsizetype at = 2 * 1024 * 1024 + 12345;
    struct Case {
        const char* name;
        QByteArray edited;
        qsizetype shift; // how far the bytes after the edit moved
    };
    const Case cases[] = {
        {"insertion", QByteArray(original).insert(at, testing_support::SeededBytes(1000, 6)), 1000},
        {"deletion", QByteArray(original).remove(at, 777), -777},
        {"overwrite", QByteArray(original).replace(at, 50, testing_support::SeededBytes(50, 7)), 0},
    };
    const auto before = Offsets(chunker.Cut(original));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto after = Offsets(chunker.Cut(c.edited));
        std::size_t same = 0;
        std::size_t moved = 0;
        for (const auto cut : before) {
            const bool beforeEdit = cut <= std::uint64_t(at);
            const std::uint64_t expected = beforeEdit ? cut : cut + c.shift;
            const bool found = std::binary_search(after.begin(), after.end(), expected);
            if (beforeEdit) {
                EXPECT_TRUE(found) << "a cut before the edit moved: " << cut;
            }
            (found ? same : moved) += 1;
        }
        // Only the chunk holding the edit and at most one or two after it change.
        EXPECT_LE(moved, 3u);
        EXPECT_GE(same, before.size() - 3);
    }
}

} // namespace
