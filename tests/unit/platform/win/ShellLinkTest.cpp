#include "platform/ShellLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

ShellLink LauncherLink(const QTemporaryDir& dir) {
    const QString self = QCoreApplication::applicationFilePath();
    return {self, dir.path(), QStringLiteral("Starts the game — and keeps it current"), self, 0};
}

void ExpectSays(const QString& path, const ShellLink& expected) {
    ShellLink read;
    ASSERT_TRUE(ReadShellLink(path, &read)) << path.toStdString();
    EXPECT_EQ(read.target.compare(expected.target, Qt::CaseInsensitive), 0)
        << read.target.toStdString();
    EXPECT_EQ(read.workingDirectory.compare(expected.workingDirectory, Qt::CaseInsensitive), 0)
        << read.workingDirectory.toStdString();
    EXPECT_EQ(read.description, expected.description);
    EXPECT_EQ(read.iconPath.compare(expected.iconPath, Qt::CaseInsensitive), 0)
        << read.iconPath.toStdString();
    EXPECT_EQ(read.iconIndex, expected.iconIndex);
}

} // namespace

// A shortcut is written once, through the shell, into a folder made for it, and read back as
// written; the same shortcut again leaves the file alone; a changed one is written over it.
TEST(ShellLinkTest, WrittenOnceReadBackAndRewrittenOnlyWhenItChanges) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Desktop/My Game ä.lnk"));
    ShellLink link = LauncherLink(dir);
    QString error;
    EXPECT_EQ(WriteShellLink(path, link, &error), ShellLinkUpdate::Written) << error.toStdString();
    ExpectSays(path, link);

    EXPECT_EQ(WriteShellLink(path, link, &error), ShellLinkUpdate::Unchanged)
        << error.toStdString();

    link.description = QStringLiteral("Another description");
    link.iconIndex = 1;
    EXPECT_EQ(WriteShellLink(path, link, &error), ShellLinkUpdate::Written) << error.toStdString();
    ExpectSays(path, link);
}

// Where no shortcut can be written, the caller learns why; nothing is left behind.
TEST(ShellLinkTest, AShortcutThatCannotBeWrittenSaysWhy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(QStringLiteral("file/inside/My Game.lnk"));
    QString error;
    EXPECT_EQ(WriteShellLink(path, LauncherLink(dir), &error), ShellLinkUpdate::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    ShellLink read;
    EXPECT_FALSE(ReadShellLink(path, &read));
    EXPECT_FALSE(ReadShellLink(dir.filePath(QStringLiteral("missing.lnk")), &read));
}
