// The file layer's promises, checked the same way on Linux and (under Wine) on Windows.
#include "platform/FileError.h"

#include "FileBytes.h"
#include "platform/FileHandle.h"
#include "platform/FileOperations.h"
#include "platform/FolderHandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

using platform::FileHandle;
using platform::FolderHandle;

namespace {

// Both systems number "no such file" 2 (ENOENT, ERROR_FILE_NOT_FOUND).
constexpr int kNoSuchFile = 2;

using testing_support::Contents;
using testing_support::Put;

// A symbolic link at `link` to `target`; false where the system (or the user's rights) refuses.
bool MakeLink(const QString& target, const QString& link, bool folder) {
    // The overloads that take an error code do not throw, so a refused link becomes a false return
    // and the caller can skip its test instead of failing.
    std::error_code error;
    if (folder)
        std::filesystem::create_directory_symlink(target.toStdWString(), link.toStdWString(),
                                                  error);
    else
        std::filesystem::create_symlink(target.toStdWString(), link.toStdWString(), error);
    return !error;
}

class FileLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    QString At(const QString& name) const { return temp.filePath(name); }
    QTemporaryDir temp;
};

} // namespace

// The way a verified file takes its name: a part file written whole, then put over the target.
TEST_F(FileLayer, APartFileIsWrittenWholeAndReplacesItsTarget) {
    const QString target = At(QStringLiteral("game.dat"));
    const QString part = target + QStringLiteral(".part");
    Put(target, "old content");
    // Longer than a short write would cover: if the leftover were not cleared, old bytes would
    // remain behind the new ones.
    Put(part, "leftover of a killed run that is longer than the new content");

    FileHandle file = FileHandle::CreatePart(part, false);
    ASSERT_TRUE(file) << platform::FileErrorText(platform::LastFileError()).toStdString();
    const QByteArray content(300000, 'x'); // more than one write of some systems' pipes
    // Starts at zero, so the count checked below can only come from WriteAll.
    std::size_t stored = 0;
    ASSERT_TRUE(file.WriteAll(content.constData(), std::size_t(content.size()), &stored));
    EXPECT_EQ(stored, std::size_t(content.size()));
    EXPECT_EQ(file.Size(), content.size());
    // An empty optional means the free space could not be found out, which is not the same as a
    // full disk with 0 bytes.
    const std::optional<std::int64_t> free = file.FreeSpace();
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    // Close has a result of its own that must be checked before the rename, since a system may
    // report a failed write only at this point.
    ASSERT_TRUE(file.Close());
    EXPECT_FALSE(file.isOpen());

    EXPECT_EQ(Contents(target), "old content"); // nothing partial under the final name
    // A read-only target is replaced all the same (Windows refuses until its mark goes).
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner));
    ASSERT_TRUE(platform::RenameOver(part, target))
        << platform::FileErrorText(platform::LastFileError()).toStdString();
    EXPECT_EQ(Contents(target), content);
    EXPECT_FALSE(QFile::exists(part));

    const std::optional<platform::FileFacts> facts = platform::LookUpFile(target);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->regular);
    EXPECT_EQ(facts->size, content.size());
    // The cast comes first so that the product is computed in 64 bits: 1500000000 s times
    // 1000000000 is 1.5e18, within the limit of about 9.2e18.
    EXPECT_GT(facts->modified, std::int64_t(1500000000) * 1000000000); // after 2017, in ns
}

// A part file closed before the phase's sync may be renamed, read, removed, and its name taken
// again at once, as on Linux (Windows holds it open until the sync flushes it); the sync then
// vouches for what was kept.
TEST_F(FileLayer, ClosedPartsAreUsableAtOnceAndTheSyncVouchesForThem) {
    // The chain stops at the first failure, so nothing is written to a file that did not open. The
    // handle is also gone when the lambda returns, before the caller renames or removes the part.
    const auto write = [](const QString& part, const QByteArray& bytes) {
        FileHandle file = FileHandle::CreatePart(part, false);
        return file && file.WriteAll(bytes.constData(), std::size_t(bytes.size())) && file.Close();
    };
    const QString kept = At(QStringLiteral("kept.dat"));
    ASSERT_TRUE(write(kept + ".part", "kept"));
    ASSERT_TRUE(platform::RenameOver(kept + ".part", kept));
    EXPECT_EQ(Contents(kept), "kept");

    // Removed by the platform's call, and by Qt's (a damaged part file goes that way).
    const QString damaged = At(QStringLiteral("damaged.dat.part"));
    // The second round finds the "good" part of the first still under the name, so creating a part
    // over a finished one is covered as well.
    for (const bool byQt : {false, true}) {
        SCOPED_TRACE(byQt);
        ASSERT_TRUE(write(damaged, "bad"));
        ASSERT_TRUE(byQt ? QFile::remove(damaged) : platform::RemoveFile(damaged));
        if (!byQt) {
            EXPECT_FALSE(platform::LookUpFile(damaged));
        }
        // Taking the name again right after the removal is the point here: a system that still
        // held the removed file open could refuse it.
        ASSERT_TRUE(write(damaged, "good"))
            << platform::FileErrorText(platform::LastFileError()).toStdString();
        EXPECT_EQ(Contents(damaged), "good");
    }
    // By now one part has been renamed and others removed and written again; the sync must succeed
    // despite the names that have changed or gone.
    EXPECT_TRUE(platform::SyncFileSystem(temp.path()));
    EXPECT_TRUE(platform::RemoveFile(kept));
    EXPECT_FALSE(platform::LookUpFile(kept));
}

TEST_F(FileLayer, FailedCallsCarryTheSystemsCode) {
    const QString missing = At(QStringLiteral("missing"));
    // Lambdas without captures turn into plain function pointers, which lets calls of different
    // shapes share one table. Those that need a single path ignore the second.
    const struct {
        const char* call;
        bool (*attempt)(const QString&, const QString&);
    } cases[] = {
        {"RenameOver", [](const QString& path,
                          const QString& other) { return platform::RenameOver(path, other); }},
        {"RemoveFile",
         [](const QString& path, const QString&) { return platform::RemoveFile(path); }},
        {"OpenForReading",
         [](const QString& path, const QString&) {
             // The handle is a temporary that is destroyed before the error code is read, so its
             // destruction must leave that code as it was.
             return FileHandle::OpenForReading(path).isOpen();
         }},
        {"LookUpFile", [](const QString& path,
                          const QString&) { return platform::LookUpFile(path).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_FALSE(c.attempt(missing, At(QStringLiteral("other"))));
        // Read straight after the attempt, before another file call can replace it.
        const int code = platform::LastFileError();
        EXPECT_EQ(code, kNoSuchFile);
        EXPECT_FALSE(platform::FileErrorText(code).isEmpty());
    }
    // A rename whose source is missing must not create its target.
    EXPECT_FALSE(QFile::exists(At(QStringLiteral("other"))));
}

TEST_F(FileLayer, APartFileIsNeverWrittenThroughALinkPlantedAtItsName) {
    const QString victim = At(QStringLiteral("victim.txt"));
    const QString part = At(QStringLiteral("file.part"));
    Put(victim, "not yours");
    if (!MakeLink(victim, part, false))
        GTEST_SKIP() << "this system refuses symbolic links here";

    // The name is already taken by a link to the victim. CreatePart must put a new regular file in
    // the link's place; following the link would empty or overwrite the victim.
    FileHandle file = FileHandle::CreatePart(part, false);
    ASSERT_TRUE(file) << platform::FileErrorText(platform::LastFileError()).toStdString();
    ASSERT_TRUE(file.WriteAll("new", 3));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Contents(victim), "not yours");
    EXPECT_EQ(Contents(part), "new");
    EXPECT_FALSE(QFileInfo(part).isSymLink());
}

// A game's tree may be deeper than Windows' MAX_PATH (260): every call takes such paths.
TEST_F(FileLayer, PathsLongerThanMaxPathWork) {
    QString folder = temp.path();
    // Each level adds 26 characters, or 27 from depth 10 on. From a temporary path of 20
    // characters, ten levels give 280, the next 307 and the twelfth 334, where the loop ends. Each
    // folder is made before the next is named below it.
    for (int depth = 0; folder.size() < 320; ++depth) {
        folder += QStringLiteral("/folder-with-a-long-name-%1").arg(depth);
        ASSERT_TRUE(platform::MakeFolder(folder))
            << platform::FileErrorText(platform::LastFileError()).toStdString();
    }
    const QString target = folder + QStringLiteral("/data.pak");
    FileHandle file = FileHandle::CreatePart(target + QStringLiteral(".part"), false);
    ASSERT_TRUE(file) << platform::FileErrorText(platform::LastFileError()).toStdString();
    ASSERT_TRUE(file.WriteAll("deep", 4));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(platform::RenameOver(target + QStringLiteral(".part"), target));
    const std::optional<platform::FileFacts> facts = platform::LookUpFile(target);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size, 4);
    FileHandle read = FileHandle::OpenForReading(target);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read.IsRegular());
    // Zeroed and larger than the content, so the four bytes read are followed by a zero and can be
    // compared as a C string.
    char bytes[8] = {};
    EXPECT_EQ(read.Read(bytes, sizeof bytes), 4);
    EXPECT_EQ(QByteArray(bytes), "deep");
    // Closed before the removal, because Windows may refuse to remove a file that is still open.
    read.Close();
    EXPECT_TRUE(platform::RemoveFile(target));
    EXPECT_FALSE(platform::LookUpFile(target));
}

// Relative paths are the engine's way (it works inside the game directory).
TEST_F(FileLayer, RelativePathsAreBelowTheCurrentFolder) {
    // The current folder belongs to the whole process. From the change until it is restored,
    // results are only collected in variables: a failing ASSERT would leave the function early and
    // strand later tests in a deleted folder.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(temp.path()));
    const bool made = platform::MakeFolder(QStringLiteral("sub"));
    // The detour through ".." must lead to the same file that the rename below names directly.
    FileHandle file = FileHandle::CreatePart(QStringLiteral("sub/../sub/a.part"), false);
    const bool written = file && file.WriteAll("a", 1) && file.Close();
    const bool replaced =
        platform::RenameOver(QStringLiteral("sub/a.part"), QStringLiteral("sub/a"));
    QDir::setCurrent(before);
    EXPECT_TRUE(made);
    EXPECT_TRUE(written);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(Contents(At(QStringLiteral("sub/a"))), "a");
}

TEST_F(FileLayer, AFolderIsOpenedOnlyWhenItIsARealOne) {
    using Outcome = FolderHandle::Outcome;
    // Starts with a value that is wrong for the first call, so Missing can only come from Open
    // itself.
    Outcome outcome = Outcome::Opened;
    // The second argument says whether a missing folder may be created. With false it is reported
    // as Missing, and the later call with true makes it.
    EXPECT_FALSE(FolderHandle::Open(At(QStringLiteral("kept")), false, &outcome));
    EXPECT_EQ(outcome, Outcome::Missing);

    Put(At(QStringLiteral("file")), "x");
    // Permission to create does not extend to replacing a file that already has the name.
    EXPECT_FALSE(FolderHandle::Open(At(QStringLiteral("file")), true, &outcome));
    EXPECT_EQ(outcome, Outcome::NotAFolder);

    EXPECT_TRUE(FolderHandle::Open(At(QStringLiteral("kept")), true, &outcome));
    EXPECT_EQ(outcome, Outcome::Opened);
    EXPECT_TRUE(FolderHandle::Open(At(QStringLiteral("kept")), true, &outcome)); // again
    EXPECT_EQ(outcome, Outcome::Opened);

    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("elsewhere")));
    if (!MakeLink(At(QStringLiteral("elsewhere")), At(QStringLiteral("linked")), true))
        GTEST_SKIP() << "this system refuses symbolic links here";
    // The link leads to a real folder and is still refused: what counts is the entry itself, not
    // its target.
    EXPECT_FALSE(FolderHandle::Open(At(QStringLiteral("linked")), true, &outcome));
    EXPECT_EQ(outcome, Outcome::NotAFolder);
}

TEST_F(FileLayer, FilesInsideAFolderAreReachedByNameAndNeverThroughALink) {
    FolderHandle::Outcome outcome;
    FolderHandle folder = FolderHandle::Open(At(QStringLiteral("kept")), true, &outcome);
    ASSERT_TRUE(folder);

    FileHandle written = folder.OpenForWriting("bytes");
    ASSERT_TRUE(written);
    ASSERT_TRUE(written.WriteAll("abcdef", 6));
    ASSERT_TRUE(written.Close());
    // Emptied when opened for writing again.
    FileHandle again = folder.OpenForWriting("bytes");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again.WriteAll("abc", 3));
    ASSERT_TRUE(again.Close());
    // The first content had six bytes; a size of 3 shows that reopening for writing dropped all of
    // them.
    EXPECT_EQ(folder.RegularFileSize("bytes"), 3);

    // Appending after a cut: the cut's end is where the next bytes go.
    FileHandle appended = folder.OpenForAppending("bytes");
    ASSERT_TRUE(appended);
    // "abc" is cut to "ab" and "XY" follows, giving the four bytes "abXY". Writing on from the old
    // end at 3 would leave a gap after the cut.
    ASSERT_TRUE(appended.Truncate(2));
    ASSERT_TRUE(appended.WriteAll("XY", 2));
    ASSERT_TRUE(appended.Close());
    FileHandle read = folder.OpenForReading("bytes");
    ASSERT_TRUE(read);
    char bytes[16] = {};
    EXPECT_EQ(read.Read(bytes, sizeof bytes), 4);
    // Zero marks the end of the file, not a failure.
    EXPECT_EQ(read.Read(bytes + 4, sizeof bytes - 4), 0);
    EXPECT_EQ(QByteArray(bytes), "abXY");
    read.Close();

    // Unlike OpenForWriting, appending does not create a missing file.
    EXPECT_FALSE(folder.OpenForAppending("absent"));
    EXPECT_EQ(platform::LastFileError(), kNoSuchFile);
    EXPECT_FALSE(folder.RegularFileSize("absent"));
    ASSERT_TRUE(QDir(At(QStringLiteral("kept"))).mkdir(QStringLiteral("sub")));
    // A folder has no size here, so an empty result means "not a regular file" as well as
    // "absent", and 0 is left for files that are really empty.
    EXPECT_FALSE(folder.RegularFileSize("sub"));

    std::vector<QByteArray> names = folder.Names();
    // Systems list a folder in no fixed order, so the names are sorted before the comparison.
    // Subfolders are listed, but "." and ".." are not.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QByteArray>{"bytes", "sub"}));

    EXPECT_TRUE(folder.Remove("bytes"));
    // Removing a name that is already gone is reported as a failure, not passed over.
    EXPECT_FALSE(folder.Remove("bytes"));
    EXPECT_FALSE(folder.RegularFileSize("bytes"));

    const QString victim = At(QStringLiteral("victim"));
    Put(victim, "not yours");
    if (!MakeLink(victim, At(QStringLiteral("kept/link")), false))
        GTEST_SKIP() << "this system refuses symbolic links here";
    EXPECT_FALSE(folder.RegularFileSize("link"));
    EXPECT_FALSE(folder.OpenForReading("link"));
    // The most harmful case to get wrong: opening for writing empties the file, so following the
    // link would destroy the victim's content at once.
    EXPECT_FALSE(folder.OpenForWriting("link"));
    EXPECT_FALSE(folder.OpenForAppending("link"));
    EXPECT_EQ(Contents(victim), "not yours");
    EXPECT_TRUE(folder.Remove("link")); // the link goes, not what it points to
    EXPECT_EQ(Contents(victim), "not yours");
}

TEST_F(FileLayer, OnlyAnEmptyFolderIsRemoved) {
    const QString folder = At(QStringLiteral("kept"));
    ASSERT_TRUE(platform::MakeFolder(folder));
    // A folder that already exists makes the call return false, so true means that this call
    // created it.
    EXPECT_FALSE(platform::MakeFolder(folder));
    Put(folder + QStringLiteral("/inside"), "x");
    // The refusal must come before anything is deleted: the file inside is still whole afterwards.
    EXPECT_FALSE(platform::RemoveEmptyFolder(folder));
    EXPECT_EQ(Contents(folder + QStringLiteral("/inside")), "x");
    ASSERT_TRUE(platform::RemoveFile(folder + QStringLiteral("/inside")));
    EXPECT_TRUE(platform::RemoveEmptyFolder(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(platform::SyncFileSystem(temp.path()));
}
