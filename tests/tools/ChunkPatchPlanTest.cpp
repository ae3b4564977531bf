// Which earlier chunks a new chunk of a changed file is patched from: the ones that lay where it
// lies, found again behind an insertion or a removal before it.
#include "ChunkPatchPlan.h"

#include <gtest/gtest.h>

using update::ChunkRef;

namespace {

// Chunks named by a letter, 100 bytes each unless told.
ChunkRef C(char name, std::uint32_t length = 100) {
    ChunkRef chunk;
    chunk.digest.fill(0);
    chunk.digest[0] = static_cast<unsigned char>(name);
    chunk.length = length;
    return chunk;
}

std::vector<ChunkRef> Chunks(const std::string& names) {
    std::vector<ChunkRef> chunks;
    for (const char name : names)
        chunks.push_back(C(name));
    return chunks;
}

// The plan written as the reference's names for each new chunk, "-" for one not patched.
std::vector<std::string> Plan(const std::vector<ChunkRef>& earlier,
                              const std::vector<ChunkRef>& now) {
    std::vector<std::string> out;
    for (const auto& reference : publish::PlanChunkPatches(earlier, now)) {
        std::string names;
        for (const ChunkRef& chunk : reference.value_or(std::vector<ChunkRef>{}))
            names += static_cast<char>(chunk.digest[0]);
        out.push_back(reference ? names : "-");
    }
    return out;
}

TEST(ChunkPatchPlan, NewChunksArePatchedFromTheEarlierChunksThatLayWhereTheyLie) {
    const struct {
        const char* name;
        std::vector<ChunkRef> earlier, now;
        std::vector<std::string> plan;
    } cases[] = {
        {"one chunk replaced in the middle",
         Chunks("abcdef"),
         Chunks("abXdef"),
         {"-", "-", "bcd", "-", "-", "-"}},
        {"the first chunk replaced", Chunks("abcd"), Chunks("Xbcd"), {"ab", "-", "-", "-"}},
        {"the last chunk replaced", Chunks("abcd"), Chunks("abcX"), {"-", "-", "-", "cd"}},
        // Two new chunks where two lay: each from the one it replaced and that one's neighbours.
        {"a run replaced",
         Chunks("abcdefg"),
         Chunks("abXYefg"),
         {"-", "-", "bcd", "cde", "-", "-", "-"}},
        // After three chunks inserted before it, a changed chunk still finds its earlier self.
        {"an insertion before a change",
         Chunks("abcdefg"),
         Chunks("abPQRcdXfg"),
         {"-", "-", "bcd", "cde", "def", "-", "-", "def", "-", "-"}},
        // Removed chunks shift the rest back.
        {"a removal before a change", Chunks("abcdefg"), Chunks("aeXg"), {"-", "-", "efg", "-"}},
        {"a file grown past its end", Chunks("ab"), Chunks("abXY"), {"-", "-", "ab", "ab"}},
        {"nothing new", Chunks("abc"), Chunks("abc"), {"-", "-", "-"}},
        {"no earlier release", {}, Chunks("ab"), {"-", "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Plan(c.earlier, c.now), c.plan);
    }
}

TEST(ChunkPatchPlan, PositionsCountBytesNotChunks) {
    // One long earlier chunk where three short new ones lie: all three from it.
    const std::vector<ChunkRef> earlier = {C('a'), C('L', 300), C('z')};
    const std::vector<ChunkRef> now = {C('a'), C('X'), C('Y'), C('Z'), C('z')};
    EXPECT_EQ(Plan(earlier, now), (std::vector<std::string>{"-", "aLz", "aLz", "aLz", "-"}));
}

} // namespace
