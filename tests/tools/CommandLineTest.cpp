// The conventions the tools share, checked on each of them as a shell user meets them.
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::RunTool;

namespace {

// The name a tool must print for itself, beside the path of the binary to run; the checks below
// compare output with the name.
struct Tool {
    const char* name;
    const char* path;
};
const Tool kTools[] = {
    {"setforge", SETFORGE_PATH},
    {"packtool", PACKTOOL_PATH},
    {"publish", PUBLISH_PATH},
};

// Help and version are answers the user asked for, so they exit with 0 and leave standard error
// empty.
TEST(CommandLineTest, HelpAndVersionGoToStandardOutput) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const auto help = RunTool(tool.path, {"--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: %1 ").arg(tool.name)))
            << help.out.toStdString();
        // Qt's command-line parser can list options of Qt itself, such as qmljsdebugger, and offer
        // --help-all for them; the tools' help must show neither.
        EXPECT_FALSE(help.out.contains("qmljsdebugger")) << help.out.toStdString();
        EXPECT_FALSE(help.out.contains("help-all"));
        EXPECT_FALSE(help.out.contains(tool.path)) << "the usage line names the tool, not its path";
        EXPECT_TRUE(help.out.contains("--version"));
        EXPECT_TRUE(help.out.contains("--verbose"));

        const auto version = RunTool(tool.path, {"--version"});
        EXPECT_EQ(version.code, 0);
        // The whole output is compared, so an extra line would fail.
        EXPECT_EQ(version.out, QStringLiteral("%1 %2\n").arg(tool.name, PROJECT_VERSION));
        EXPECT_EQ(version.err, "");
    }
}

TEST(CommandLineTest, UsageErrorsGoToStandardErrorWithExitTwo) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        // An unknown option and no arguments at all: both must count as wrong usage.
        for (const QStringList& args : {QStringList{"--no-such-option"}, QStringList{}}) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const auto run = RunTool(tool.path, args);
            EXPECT_EQ(run.code, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.err.startsWith(QStringLiteral("%1: ").arg(tool.name)))
                << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QStringLiteral("Try '%1 --help'").arg(tool.name)));
        }
    }
}

// Problems with files exit with 1, unlike the 2 for wrong usage, and the message must contain the
// full path. The cases differ in where the missing path stands: input, target of --into, directory
// or --launcher value.
TEST(CommandLineTest, AMissingOrUnreadableFileIsNamedAsSuch) {
    QTemporaryDir dir;
    const QString none = dir.filePath("none");
    const QString locked = dir.filePath("locked");
    testing_support::WriteAll(locked, "x");
    // No permission bits at all, so an ordinary user cannot open the file although it exists.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // Tried out by opening the file, which tests the very ability that matters here.
    const bool root = QFile(locked).open(QIODevice::ReadOnly); // root reads it anyway
    struct Case {
        const char* path;
        QStringList args;
        QString message;
    };
    // Most messages are fixed by the path `none`, which is never created; the last one depends on
    // who runs the test and is empty for root.
    const Case cases[] = {
        {SETFORGE_PATH, {"--show", none}, none + ": no such file"},
        {PACKTOOL_PATH, {"list", none}, none + ": no such file"},
        {PACKTOOL_PATH, {"extract", none, dir.filePath("out")}, none + ": no such file"},
        {PACKTOOL_PATH, {"pack", "--into", none, "1=" + none}, none + ": no such file"},
        {PUBLISH_PATH, {none, dir.filePath("web")}, none + ": no such directory"},
        {PUBLISH_PATH,
         {dir.path(), dir.filePath("web"), "--launcher", none},
         none + ": no such file"},
        {SETFORGE_PATH, {"--show", locked}, root ? "" : "cannot read " + locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        if (c.message.isEmpty())
            continue; // running as root: permissions do not stop reading
        const auto run = RunTool(c.path, c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
