/*
 * Compares what the Windows path and module queries report with Qt and with the process
 * environment, so the tests need a session in which LOCALAPPDATA and SystemRoot are set.
 */
#include "platform/Paths.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

TEST(WindowsPaths, StateDirectoryIsTheLocalApplicationData) {
    const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    // An unset variable stops the test here, since an empty expectation would say nothing about
    // the directory.
    ASSERT_FALSE(local.isEmpty());
    EXPECT_EQ(StateDirectory().compare(local, Qt::CaseInsensitive), 0)
        << StateDirectory().toStdString() << " vs " << local.toStdString();
}

TEST(WindowsPaths, ExecutablePathIsThisProgramWithForwardSlashes) {
    const QString path = ExecutablePath();
    EXPECT_FALSE(path.contains(u'\\'));
    EXPECT_EQ(path.compare(QCoreApplication::applicationFilePath(), Qt::CaseInsensitive), 0);
    EXPECT_TRUE(QFile::exists(path));
}

TEST(WindowsLoadedModules, TheExecutableAndMappedLibrariesButNotOtherFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString self = ExecutablePath();
    const QString copy = dir.filePath("copy.exe");
    // A byte-for-byte copy of the running program that this test does not start: only its path
    // tells it from the mapped original, so a match by content would fail here.
    ASSERT_TRUE(QFile::copy(self, copy));
    const QString kernel32 =
        QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot")) + "/system32/kernel32.dll";
    const std::pair<QString, bool> cases[] = {
        {self, true},       {self.toUpper(), true}, // names on Windows match without regard to case
        {kernel32, true},   {copy, false},          {dir.filePath("missing.dll"), false},
        {QString(), false},
    };
    for (const auto& [path, loaded] : cases)
        EXPECT_EQ(IsLoadedModule(path), loaded) << path.toStdString();
}
