/*
 * Runs the launcher swap on small text files in a temporary folder, where the content (old, new,
 * older) tells which launcher ended up under which name. SwapLauncher clears the aside, moves the
 * running launcher there and lets the download take the target's name; when a step fails, the
 * running launcher must still lie under its own name and the path concerned is reported.
 * RemoveReplacedLauncher is the later half, deleting the aside that a swap left.
 */
#include "update/run/LauncherSwap.h"

#include "CoreTestFiles.h"
#include "update/core/LauncherStateNames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::ReadAll;
using testing_support::WriteAll;

namespace {

class LauncherSwapTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths in a
    // folder that was not created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const char* name) const { return dir_.path() + QLatin1Char('/') + name; }
    QString Aside() const { return Path(update::kReplacedLauncherName); }

    QTemporaryDir dir_;
};

TEST_F(LauncherSwapTest, TheNewLauncherTakesTheRunningOnesNameAndTheOldOneWaitsAside) {
    struct Case {
        const char* what;
        const char* incoming; // the verified download
        const char* target;   // the self entry's name
        bool earlierAside;    // an aside left by an earlier swap
    };
    const Case cases[] = {
        {"the same name, written as .new", "launcher.exe.new", "launcher.exe", false},
        {"an aside of an earlier swap is replaced", "launcher.exe.new", "launcher.exe", true},
        {"another name, written in place", "launcher2.exe", "launcher2.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder; otherwise the aside from the first case would
        // still lie there in the third, which is to start without one.
        QDir(dir_.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir_.path()));
        WriteAll(Path("launcher.exe"), "old");
        WriteAll(Path(c.incoming), "new");
        if (c.earlierAside)
            WriteAll(Aside(), "older");
        QString failed;
        ASSERT_TRUE(update::SwapLauncher(Path("launcher.exe"), Path(c.incoming), Path(c.target),
                                         Aside(), &failed));
        EXPECT_EQ(ReadAll(Path(c.target)), "new");
        EXPECT_EQ(ReadAll(Aside()), "old");
        EXPECT_FALSE(QFile::exists(Path("launcher.exe.new")));
        // When download and target are both launcher2.exe, the new file already has its name; the
        // old name is just vacated, as its file now lies aside.
        if (QLatin1String(c.target) != QLatin1String("launcher.exe")) {
            EXPECT_FALSE(QFile::exists(Path("launcher.exe")));
        }
    }
}

TEST_F(LauncherSwapTest, AFailedSwapLeavesTheRunningLauncherUnderItsName) {
    WriteAll(Path("launcher.exe"), "old");
    // The download is gone (removed by a virus scanner, say): the second rename fails.
    QString failed;
    EXPECT_FALSE(update::SwapLauncher(Path("launcher.exe"), Path("launcher.exe.new"),
                                      Path("launcher.exe"), Aside(), &failed));
    EXPECT_EQ(failed, Path("launcher.exe"));
    // The old launcher had already gone aside when the second rename failed, so it has to be moved
    // back: its name holds "old" again and no aside remains.
    EXPECT_EQ(ReadAll(Path("launcher.exe")), "old");
    EXPECT_FALSE(QFile::exists(Aside()));
}

TEST_F(LauncherSwapTest, AnAsideThatCannotBeRemovedStopsTheSwapBeforeAnythingMoves) {
    WriteAll(Path("launcher.exe"), "old");
    WriteAll(Path("launcher.exe.new"), "new");
    // A folder in the aside's place cannot be removed as a file.
    ASSERT_TRUE(QDir().mkpath(Aside()));
    WriteAll(Aside() + QStringLiteral("/inside"), "x");
    QString failed;
    EXPECT_FALSE(update::SwapLauncher(Path("launcher.exe"), Path("launcher.exe.new"),
                                      Path("launcher.exe"), Aside(), &failed));
    EXPECT_EQ(failed, Aside());
    EXPECT_EQ(ReadAll(Path("launcher.exe")), "old");
    EXPECT_EQ(ReadAll(Path("launcher.exe.new")), "new");
}

TEST_F(LauncherSwapTest, TheNextRunRemovesTheReplacedLauncherAndOnlyThat) {
    WriteAll(Aside(), "old");
    WriteAll(Path("launcher.exe"), "new");
    update::RemoveReplacedLauncher(dir_.path() + QLatin1Char('/'));
    EXPECT_FALSE(QFile::exists(Aside()));
    EXPECT_EQ(ReadAll(Path("launcher.exe")), "new");
    // Nothing aside: nothing happens.
    update::RemoveReplacedLauncher(dir_.path() + QLatin1Char('/'));
    // Hidden files are listed too, so a leftover under a hidden name would also fail the
    // comparison.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"launcher.exe"});
}

} // namespace
