/*
 * Makes patches that turn a reference into a target and applies them again. The first test
 * compares the rebuilt bytes and bounds the patch size; the second changes the reference, the
 * patch or the size limit and expects no result. Both work on generated lists in which the seed
 * alters the hashes and leaves the paths alone.
 */
#include "update/codec/ZstdPatch.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// The product is unsigned and wraps, so large counts are well defined. For i = 0 the hash is the
// seed itself: seed 1 writes hash="1", seed 9 writes hash="9".
QByteArray Lines(int count, int seed) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "<file path=\"maps\\" + QByteArray::number(i) + ".dat\" hash=\"" +
                QByteArray::number((i * 2654435761u + seed) % 1000003u, 16) + "\"/>\r\n";
    return text;
}

TEST(ZstdPatchTest, RebuildsTheTargetFromItsReferenceInLittleMoreThanTheChange) {
    const QByteArray before = Lines(20000, 1);
    QByteArray after = before;
    // The new line is 40 bytes long like the piece it replaces, so the text behind it keeps its
    // offset. The place is a third of the way in, wherever that falls within a line.
    after.replace(before.size() / 3, 40, "<file path=\"moved\\new.dat\" hash=\"ab\"/>\r\n");
    after.append(Lines(5, 9));
    struct Case {
        const char* name;
        QByteArray reference, target;
    } const cases[] = {
        {"a few lines changed", before, after},
        {"nothing changed", before, before},
        {"from nothing", QByteArray(), after},
        {"to nothing", before, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray patch = update::MakeZstdPatch(c.reference, c.target, 19);
        // This holds for the empty target as well: its patch still has bytes.
        ASSERT_FALSE(patch.isEmpty());
        // The limit is exactly the target's size, 0 for the empty target, so a limit that is just
        // reached must be accepted.
        const auto rebuilt = update::ApplyZstdPatch(c.reference, patch, c.target.size());
        ASSERT_TRUE(rebuilt.has_value());
        EXPECT_EQ(*rebuilt, c.target);
    }
    // The change costs the patch, not the whole list.
    EXPECT_LT(update::MakeZstdPatch(before, after, 19).size(), 400);
    EXPECT_LT(update::MakeZstdPatch(before, before, 19).size(), 200);
}

TEST(ZstdPatchTest, RefusesWhatDoesNotRebuildTheTargetItRecords) {
    const QByteArray before = Lines(5000, 1);
    const QByteArray after = Lines(5000, 2);
    const QByteArray patch = update::MakeZstdPatch(before, after, 3);
    // Proves that the patch works with its own reference, so a refusal below comes from what the
    // row changed.
    ASSERT_TRUE(update::ApplyZstdPatch(before, patch, after.size()).has_value());
    // The same paths with other hashes: a reference similar enough that a rebuild from it could
    // look plausible.
    const QByteArray otherReference = Lines(5000, 3);
    QByteArray flipped = patch;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x40);
    // The limit is the target's full size except in one row, where it is one byte short and must
    // be enough to refuse an intact patch.
    struct Case {
        const char* name;
        QByteArray reference, patch;
        qint64 limit;
    } const cases[] = {
        {"another reference", otherReference, patch, after.size()},
        {"no reference", QByteArray(), patch, after.size()},
        {"a damaged patch", before, flipped, after.size()},
        {"a cut patch", before, patch.left(patch.size() - 3), after.size()},
        {"trailing bytes", before, patch + "x", after.size()},
        {"two frames", before, patch + patch, after.size()},
        {"larger than the limit", before, patch, after.size() - 1},
        {"not a frame at all", before, QByteArray("<files/>"), after.size()},
        {"nothing", before, QByteArray(), after.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(update::ApplyZstdPatch(c.reference, c.patch, c.limit).has_value());
    }
}

} // namespace
