// The launcher's record of which chunks installed files hold: what it says survives a restart, a
// damaged record is dropped whole, and a file changed since it was recorded is no source.
#include "update/local/ChunkIndex.h"
#include "update/core/LauncherStateNames.h"

#include "InGameDirectory.h"
#include "NamedDigest.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using update::ChunkIndex;
using update::ChunkRef;
using update::Sha256;

namespace {

using ChunkIndexTest = InGameDirectory;

TEST_F(ChunkIndexTest, WhatItRecordsSurvivesARestartWhileTheFilesStayAsTheyWere) {
    QDir().mkpath("maps");
    testing_support::WriteAll("maps/a.map", QByteArray(300, 'a'));
    testing_support::WriteAll("b.ogg", QByteArray(50, 'b'));
    ChunkIndex index;
    // The lengths add up to the file's 300 bytes, as a real chunk list's would.
    index.Record("maps/a.map", {{NamedDigest(1), 100}, {NamedDigest(2), 200}});
    index.Record("b.ogg", {{NamedDigest(3), 50}});
    index.Record("gone.txt", {{NamedDigest(4), 10}}); // not there: not recorded
    QString error;
    ASSERT_TRUE(index.Save("data.chunks", &error)) << error.toStdString();

    const ChunkIndex loaded = ChunkIndex::Load("data.chunks");
    EXPECT_EQ(loaded.size(), 2u);
    ASSERT_TRUE(loaded.Current("maps/a.map"));
    EXPECT_EQ(loaded.Current("maps/a.map")->chunks,
              (std::vector<ChunkRef>{{NamedDigest(1), 100}, {NamedDigest(2), 200}}));
    update::ChunkSources sources;
    loaded.AddSources(&sources);
    // Sources are counted by chunk, not by file: two from maps/a.map and one from b.ogg.
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources.at(NamedDigest(2)).path, "maps/a.map");
    EXPECT_EQ(sources.at(NamedDigest(2)).offset, 100); // after the first chunk
    EXPECT_EQ(sources.at(NamedDigest(3)).path, "b.ogg");

    // A file rewritten (another size, or the same size at another time) is no longer known.
    testing_support::WriteAll("b.ogg", QByteArray(51, 'b'));
    struct stat info {};
    ASSERT_EQ(::stat("maps/a.map", &info), 0);
    // The size stays 300 and only the modification time moves back by 100 seconds, so the time
    // alone has to give the change away.
    const utimbuf earlier{info.st_atime, info.st_mtime - 100};
    ASSERT_EQ(::utime("maps/a.map", &earlier), 0);
    EXPECT_FALSE(loaded.Current("b.ogg"));
    EXPECT_FALSE(loaded.Current("maps/a.map"));
    update::ChunkSources none;
    // Both records are still in the index, but AddSources passes over files that are no longer as
    // recorded.
    loaded.AddSources(&none);
    EXPECT_TRUE(none.empty());

    // DropMissing goes by whether the file exists. The record of b.ogg goes with its file, while
    // that of maps/a.map stays although Current refuses it, which leaves one.
    ChunkIndex pruned = loaded;
    QFile::remove("b.ogg");
    pruned.DropMissing();
    EXPECT_EQ(pruned.size(), 1u);
}

TEST_F(ChunkIndexTest, ADamagedIndexIsDroppedWhole) {
    testing_support::WriteAll("a.map", QByteArray(300, 'a'));
    ChunkIndex index;
    index.Record("a.map", {{NamedDigest(1), 300}});
    QString error;
    ASSERT_TRUE(index.Save("data.chunks", &error));
    const QByteArray good = testing_support::ReadAll("data.chunks");
    // Each case spoils a good index in one way. The format case swaps just the first eight bytes
    // and keeps the rest as saved.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"one byte changed", QByteArray(good).replace(20, 1, "x")},
        {"cut short by a kill", good.left(good.size() - 7)},
        {"something after its end", good + "tail"},
        {"another file's format", "MVCHUNK1" + good.mid(8)},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file the previous one left.
        QFile::remove("data.chunks");
        testing_support::WriteAll("data.chunks", c.bytes);
        // No part of a damaged index is used, not even when the damage comes after the complete
        // record, as with the added tail.
        EXPECT_EQ(ChunkIndex::Load("data.chunks").size(), 0u);
    }
    // A missing index gives the same empty result as a damaged one, so a first run needs no
    // special handling.
    EXPECT_EQ(ChunkIndex::Load("missing.chunks").size(), 0u);
}

} // namespace
