// Windows refuses to rename or delete a file another process holds open without sharing it; a
// virus scanner does that for a moment to every new file.
#include "ShareRetry.h"

#include "FileBytes.h"
#include "platform/FileError.h"
#include "platform/FileHandle.h"
#include "platform/FileOperations.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using testing_support::Contents;
using testing_support::Put;

} // namespace

TEST(FileSharing, OnlyARefusalByAHolderIsRetriedAndItsCodeStands) {
    const struct {
        DWORD error;
        int failures; // before the call goes through; -1: never
        int calls;
        bool done;
    } cases[] = {
        {ERROR_SHARING_VIOLATION, 3, 4, true}, // the scanner let go
        {ERROR_LOCK_VIOLATION, 1, 2, true},
        {ERROR_ACCESS_DENIED, 2, 3, true},        // a file being deleted by another process
        {ERROR_SHARING_VIOLATION, -1, 41, false}, // held on: about two seconds, then the error
        {ERROR_FILE_NOT_FOUND, -1, 1, false},     // nothing to wait for
        {ERROR_DISK_FULL, -1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        int calls = 0;
        const bool done = platform::RetriedWhileShared([&] {
            ++calls;
            if (c.failures >= 0 && calls > c.failures)
                return true;
            ::SetLastError(c.error);
            return false;
        });
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(calls, c.calls);
        if (!done) {
            EXPECT_EQ(platform::LastFileError(), int(c.error));
        }
    }
}

TEST(FileSharing, AReplaceRefusedByAHolderFailsWithTheSystemsCodeAndChangesNothing) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString part = temp.filePath(QStringLiteral("game.exe.part"));
    const QString target = temp.filePath(QStringLiteral("game.exe"));
    Put(part, "new");
    Put(target, "old");

    // Held without sharing anything for the whole call, as a slow scanner would.
    const HANDLE held =
        ::CreateFileW(QString(target).replace(u'/', u'\\').toStdWString().c_str(), GENERIC_READ, 0,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Windows says "access denied" to a rename over a file held without FILE_SHARE_DELETE and
    // "sharing violation" to a delete; either way the call fails with what the system said.
    const auto heldCode = [] {
        const int code = platform::LastFileError();
        return code == int(ERROR_ACCESS_DENIED) || code == int(ERROR_SHARING_VIOLATION);
    };
    EXPECT_FALSE(platform::RenameOver(part, target));
    EXPECT_TRUE(heldCode()) << platform::LastFileError();
    EXPECT_FALSE(platform::FileErrorText(platform::LastFileError()).isEmpty());
    EXPECT_FALSE(platform::RemoveFile(target));
    EXPECT_TRUE(heldCode()) << platform::LastFileError();
    ::CloseHandle(held);
    EXPECT_EQ(Contents(target), "old");
    EXPECT_EQ(Contents(part), "new");

    ASSERT_TRUE(platform::RenameOver(part, target));
    EXPECT_EQ(Contents(target), "new");
    EXPECT_FALSE(QFile::exists(part));
}

// A part file being written may be read (by a scanner) and goes on being written meanwhile.
TEST(FileSharing, APartFileBeingWrittenCanBeReadByOthers) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString part = temp.filePath(QStringLiteral("data.part"));
    platform::FileHandle file = platform::FileHandle::CreatePart(part, false);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file.WriteAll("abc", 3));
    EXPECT_EQ(Contents(part), "abc");
    ASSERT_TRUE(file.WriteAll("def", 3));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Contents(part), "abcdef");
}
