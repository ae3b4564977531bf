// What the publisher asks of the system: a lock that keeps a second publisher out, hard links,
// links to folders switched in place, and trees removed without following a link. Checked the
// same way on Linux and (under Wine) on Windows.
#include "platform/ExclusiveLock.h"

#include "FileBytes.h"
#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/FolderLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

using platform::ExclusiveLock;

namespace {

using testing_support::Contents;
using testing_support::Put;

std::string LastErrorText() {
    return platform::FileErrorText(platform::LastFileError()).toStdString();
}

class LinkAndLock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    QString At(const QString& name) const { return temp.filePath(name); }
    // A folder `name` holding the file "marker" with `marker` in it.
    QString Release(const QString& name, const QByteArray& marker) {
        const QString folder = At(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        Put(folder + QStringLiteral("/marker"), marker);
        return folder;
    }
    QTemporaryDir temp;
};

// Folder links need a file system that keeps them; Wine 8 makes no junction (it answers "not
// supported", ERROR_NOT_SUPPORTED), where these tests can only be skipped.
#ifdef _WIN32
#define SKIP_WITHOUT_FOLDER_LINKS(made)                                                            \
    if (!(made) && platform::LastFileError() == 50)                                                \
    GTEST_SKIP() << "this file system keeps no junctions"
#else
#define SKIP_WITHOUT_FOLDER_LINKS(made)
#endif

} // namespace

TEST_F(LinkAndLock, ALockIsHeldByOneHolderAtATimeAndFreedWithIt) {
    const QString path = At(QStringLiteral(".lock"));
    Put(path, "kept"); // a lock file that is there already is used, not emptied

    ExclusiveLock::Outcome outcome = ExclusiveLock::Outcome::Failed;
    ExclusiveLock first = ExclusiveLock::TryHold(path, &outcome);
    ASSERT_EQ(outcome, ExclusiveLock::Outcome::Held) << LastErrorText();
    EXPECT_TRUE(first.isHeld());
    EXPECT_EQ(Contents(path), "kept");

    // A second holder, even in the same process, is refused at once.
    ExclusiveLock second = ExclusiveLock::TryHold(path, &outcome);
    EXPECT_EQ(outcome, ExclusiveLock::Outcome::Busy);
    EXPECT_FALSE(second.isHeld());

    // Moving the lock moves the holding; the one moved from holds nothing.
    ExclusiveLock moved = std::move(first);
    EXPECT_FALSE(first.isHeld());
    EXPECT_TRUE(moved.isHeld());
    ExclusiveLock::TryHold(path, &outcome);
    EXPECT_EQ(outcome, ExclusiveLock::Outcome::Busy);

    moved.Release();
    EXPECT_FALSE(moved.isHeld());
    second = ExclusiveLock::TryHold(path, &outcome);
    EXPECT_EQ(outcome, ExclusiveLock::Outcome::Held) << LastErrorText();
    {
        // Going out of scope frees it too.
        const ExclusiveLock scoped = std::move(second);
    }
    const ExclusiveLock again = ExclusiveLock::TryHold(path, &outcome);
    EXPECT_EQ(outcome, ExclusiveLock::Outcome::Held) << LastErrorText();
}

TEST_F(LinkAndLock, ALockInAMissingFolderFailsWithTheSystemsCode) {
    ExclusiveLock::Outcome outcome = ExclusiveLock::Outcome::Held;
    const ExclusiveLock lock =
        ExclusiveLock::TryHold(At(QStringLiteral("missing/.lock")), &outcome);
    EXPECT_EQ(outcome, ExclusiveLock::Outcome::Failed);
    EXPECT_FALSE(lock.isHeld());
    EXPECT_NE(platform::LastFileError(), 0);
    EXPECT_FALSE(QFileInfo::exists(At(QStringLiteral("missing"))));
}

TEST_F(LinkAndLock, AHardLinkIsTheSameFileUnderASecondName) {
    const QString file = At(QStringLiteral("a.bz2"));
    const QString link = At(QStringLiteral("b.bz2"));
    Put(file, "compressed");
    ASSERT_TRUE(platform::MakeHardLink(file, link)) << LastErrorText();
    EXPECT_EQ(Contents(link), "compressed");
    // Not a copy: a change through one name is seen through the other.
    {
        QFile through(link);
        ASSERT_TRUE(through.open(QIODevice::Append));
        ASSERT_EQ(through.write("+"), 1);
    }
    EXPECT_EQ(Contents(file), "compressed+");
    // Removing one name leaves the file under the other.
    ASSERT_TRUE(platform::RemoveFile(file));
    EXPECT_EQ(Contents(link), "compressed+");

    // Refusals: a name already taken (kept as it was), a file that is not there.
    const QString taken = At(QStringLiteral("taken"));
    Put(taken, "mine");
    EXPECT_FALSE(platform::MakeHardLink(link, taken));
    EXPECT_NE(platform::LastFileError(), 0);
    EXPECT_EQ(Contents(taken), "mine");
    EXPECT_FALSE(platform::MakeHardLink(file, At(QStringLiteral("c.bz2"))));
    EXPECT_FALSE(QFileInfo::exists(At(QStringLiteral("c.bz2"))));
}

// The publisher's switch: a link made beside the web root with a relative target, then put in
// the web root's place; the release it led to before stays whole.
TEST_F(LinkAndLock, AFolderLinkIsSwitchedToAnotherFolderInPlace) {
    const QString one = Release(QStringLiteral("web.releases/one"), "1");
    const QString two = Release(QStringLiteral("web.releases/two"), "2");
    const QString web = At(QStringLiteral("web"));
    const QString next = At(QStringLiteral("web.switch-1"));

    // Into an empty place first, as the first publish does.
    const bool made = platform::MakeFolderLink(next, QStringLiteral("web.releases/one"));
    SKIP_WITHOUT_FOLDER_LINKS(made);
    ASSERT_TRUE(made) << LastErrorText();
    ASSERT_TRUE(platform::SwitchFolderLink(next, web)) << LastErrorText();
    EXPECT_FALSE(QFileInfo::exists(next));
    EXPECT_TRUE(platform::IsFolderLink(web));
    EXPECT_TRUE(QFileInfo(platform::FolderLinkTarget(web)) == QFileInfo(one))
        << platform::FolderLinkTarget(web).toStdString();
    EXPECT_EQ(Contents(web + QStringLiteral("/marker")), "1");

    // Then over the link that is there.
    ASSERT_TRUE(platform::MakeFolderLink(next, QStringLiteral("web.releases/two")))
        << LastErrorText();
    EXPECT_EQ(Contents(web + QStringLiteral("/marker")), "1"); // nothing changed yet
    ASSERT_TRUE(platform::SwitchFolderLink(next, web)) << LastErrorText();
    EXPECT_EQ(Contents(web + QStringLiteral("/marker")), "2");
    EXPECT_TRUE(QFileInfo(platform::FolderLinkTarget(web)) == QFileInfo(two));
    EXPECT_EQ(Contents(one + QStringLiteral("/marker")), "1");
    // Nothing is left beside the web root: not the new link's name, not the old link.
    EXPECT_EQ(QDir(temp.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("web"), QStringLiteral("web.releases")}));

    // A link made from another folder with a relative target leads where that target says.
    const QString chunks = Release(QStringLiteral("web.releases/chunks"), "store");
    ASSERT_TRUE(
        platform::MakeFolderLink(two + QStringLiteral("/chunks"), QStringLiteral("../chunks")))
        << LastErrorText();
    EXPECT_EQ(Contents(web + QStringLiteral("/chunks/marker")), "store");
    EXPECT_TRUE(QFileInfo(platform::FolderLinkTarget(two + QStringLiteral("/chunks"))) ==
                QFileInfo(chunks));
}

TEST_F(LinkAndLock, RealFoldersAreNeverTakenForLinksNorReplacedOrRemovedAsOne) {
    const QString folder = Release(QStringLiteral("web"), "served");
    const QString target = Release(QStringLiteral("release"), "new");
    EXPECT_FALSE(platform::IsFolderLink(folder));
    EXPECT_FALSE(platform::IsFolderLink(At(QStringLiteral("missing"))));

    EXPECT_FALSE(platform::RemoveFolderLink(folder));
    EXPECT_NE(platform::LastFileError(), 0);
    EXPECT_EQ(Contents(folder + QStringLiteral("/marker")), "served");

    const QString next = At(QStringLiteral("web.switch-1"));
    const bool made = platform::MakeFolderLink(next, QStringLiteral("release"));
    SKIP_WITHOUT_FOLDER_LINKS(made);
    ASSERT_TRUE(made) << LastErrorText();
    // A link is made only where nothing is.
    EXPECT_FALSE(platform::MakeFolderLink(next, QStringLiteral("web")));
    EXPECT_FALSE(platform::MakeFolderLink(folder, QStringLiteral("release")));
    EXPECT_EQ(Contents(next + QStringLiteral("/marker")), "new");

    EXPECT_FALSE(platform::SwitchFolderLink(next, folder));
    EXPECT_NE(platform::LastFileError(), 0);
    EXPECT_FALSE(platform::IsFolderLink(folder));
    EXPECT_EQ(Contents(folder + QStringLiteral("/marker")), "served");
    EXPECT_TRUE(platform::IsFolderLink(next));
}

TEST_F(LinkAndLock, ALinkWhoseFolderIsGoneLeadsNowhereAndIsRemovedAlone) {
    const QString release = Release(QStringLiteral("release"), "x");
    const QString link = At(QStringLiteral("web"));
    const bool made = platform::MakeFolderLink(link, release); // an absolute target
    SKIP_WITHOUT_FOLDER_LINKS(made);
    ASSERT_TRUE(made) << LastErrorText();
    ASSERT_FALSE(platform::FolderLinkTarget(link).isEmpty());

    // Removing the link leaves the folder and what is inside.
    ASSERT_TRUE(platform::RemoveFolderLink(link)) << LastErrorText();
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_FALSE(platform::IsFolderLink(link));
    EXPECT_EQ(Contents(release + QStringLiteral("/marker")), "x");
    EXPECT_FALSE(platform::RemoveFolderLink(link));

    ASSERT_TRUE(platform::MakeFolderLink(link, release)) << LastErrorText();
    ASSERT_TRUE(QDir(release).removeRecursively());
    EXPECT_TRUE(platform::IsFolderLink(link));              // still a link,
    EXPECT_EQ(platform::FolderLinkTarget(link), QString()); // to nothing
    EXPECT_TRUE(platform::RemoveFolderLink(link)) << LastErrorText();
}

TEST_F(LinkAndLock, ATreeIsRemovedWhole) {
    const QString tree = At(QStringLiteral("release"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/data/deeper/still")));
    Put(tree + QStringLiteral("/files.xml"), "x");
    Put(tree + QStringLiteral("/.hidden"), "x");
    Put(tree + QStringLiteral("/data/deeper/still/a.bz2"), "x");
    const QString readOnly = tree + QStringLiteral("/data/locked.bz2");
    Put(readOnly, "x");
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
    ASSERT_TRUE(platform::RemoveTree(tree)) << LastErrorText();
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(platform::RemoveTree(tree)); // none left is what was asked
}

// A release holds a link to the chunk store shared by all releases: removing an old release
// must not empty the store (Qt's own removal walks into a Windows junction).
TEST_F(LinkAndLock, RemovingATreeLeavesWhatALinkInsideLeadsTo) {
    const QString store = Release(QStringLiteral("chunks"), "chunk");
    const QString release = Release(QStringLiteral("old"), "old");
    const bool made = platform::MakeFolderLink(release + QStringLiteral("/chunks"), store);
    SKIP_WITHOUT_FOLDER_LINKS(made);
    ASSERT_TRUE(made) << LastErrorText();
    ASSERT_TRUE(platform::RemoveTree(release)) << LastErrorText();
    EXPECT_FALSE(QFileInfo::exists(release));
    EXPECT_EQ(Contents(store + QStringLiteral("/marker")), "chunk");

    // A link given in the tree's place is removed itself.
    const QString link = At(QStringLiteral("web"));
    ASSERT_TRUE(platform::MakeFolderLink(link, store)) << LastErrorText();
    ASSERT_TRUE(platform::RemoveTree(link)) << LastErrorText();
    EXPECT_FALSE(platform::IsFolderLink(link));
    EXPECT_EQ(Contents(store + QStringLiteral("/marker")), "chunk");
}
