// The launcher answers --help and --version on a machine without any display: no window, no
// Qt platform plugin, no lock in its directory.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs a copy in an empty directory, so that anything the launcher leaves beside itself shows up
// at the end.
TEST(LauncherCommandLineTest, HelpAndVersionNeedNoDisplay) {
    QTemporaryDir dir;
    const QString launcher = dir.filePath("launcher");
    ASSERT_TRUE(QFile::copy(LAUNCHER_PATH, launcher));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these variables the launcher inherits neither a display nor a choice of platform
    // plugin from the machine running the test.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    struct Case {
        QStringList args;
        const char* out; // the start of standard output
    };
    // The last case also checks that --verbose adds nothing before the version line.
    const Case cases[] = {
        {{"--help"}, "Usage: launcher [options]\n"},
        {{"-h"}, "Usage: launcher [options]\n"},
        {{"--verbose", "--version"}, "launcher " PROJECT_VERSION "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(launcher, c.args);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
        // A complaint from Qt about a missing display would appear here even if the exit code were
        // 0.
        EXPECT_EQ(process.readAllStandardError(), "");
    }
    // Hidden entries are listed too, so a dot file would also be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"launcher"});
}

} // namespace
