/*
 * Starts a real probe program through ChildProcess and checks what the parent learns of it: how it
 * was started, how it ended and what it printed. Each test works in its own temporary directory
 * and passes the probe its instructions in PROBE_ variables set through Environment. Control then
 * goes from Start to WaitForEnd, which polls until an ending arrives, and on to the output. Two
 * tests also read while the probe runs: they wait for its first line, then create a file named go
 * to let it continue.
 */
#include "platform/ChildProcess.h"
#include "platform/FileHandle.h"
#include "platform/FileOperations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using platform::ChildProcess;

namespace {

// CHILD_PROBE_PATH must expand to a plain string literal, because QStringLiteral turns it into
// UTF-16 at compile time.
const QString kProbe = QStringLiteral(CHILD_PROBE_PATH);

// Polls until the program ends; ending is expected, only its time varies.
std::optional<ChildProcess::Ending> WaitForEnd(ChildProcess& child) {
    QElapsedTimer timer;
    timer.start();
    // The limit turns a program that hangs into an empty result, which fails the caller's
    // ASSERT_TRUE, instead of a test run that never ends.
    while (timer.elapsed() < 60000) {
        if (auto ending = child.Poll())
            return ending;
        QThread::msleep(10);
    }
    return std::nullopt;
}

QProcessEnvironment Environment(std::initializer_list<std::pair<QString, QString>> values) {
    // A default-constructed environment is empty and does not copy this process's variables, so
    // the child gets SystemRoot and the values listed by the test.
    QProcessEnvironment environment;
    // A Windows program needs SystemRoot to load its DLLs.
    environment.insert(QStringLiteral("SystemRoot"), qEnvironmentVariable("SystemRoot"));
    for (const auto& [name, value] : values)
        environment.insert(name, value);
    return environment;
}

QString Text(const QByteArray& output) {
    return QString::fromUtf8(output);
}

TEST(WindowsChildProcess, RunsInItsDirectoryWithItsArgumentsAsGivenAndOnlyItsEnvironment) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The space and the accented letter make the working directory a test of Unicode paths as
    // well.
    const QString directory = dir.filePath(QStringLiteral("game dir \u00e9"));
    ASSERT_TRUE(QDir().mkpath(directory));
    // Set in this process only, so that the probe would show it if the child inherited our
    // environment; the expected text below has it unset.
    qputenv("PROBE_OURS", "inherited");
    // Arguments the command line must carry through the C runtime's quoting rules unchanged.
    const QStringList arguments = {QStringLiteral("plain"),
                                   QStringLiteral("with space"),
                                   QString(),
                                   QStringLiteral("quote\"inside"),
                                   QStringLiteral("trailing\\"),
                                   QStringLiteral("trailing space\\"),
                                   QStringLiteral("back\\\\\"slashes"),
                                   QStringLiteral("\u00fcn\u00efc\u00f8d\u00e9")};
    QString error;
    auto child = ChildProcess::Start(kProbe, arguments, directory,
                                     Environment({{"PROBE_VALUE", "v=1 \u00e9"}}), {}, &error);
    // The child got its environment when it was created, so the variable can go now. Doing this
    // before the assertion keeps a failed start from leaving it set for later tests.
    qunsetenv("PROBE_OURS");
    ASSERT_TRUE(child) << error.toStdString();
    const auto ending = WaitForEnd(*child);
    ASSERT_TRUE(ending);
    EXPECT_FALSE(ending->failed());
    const QString output = Text(child->Output(1 << 20));
    // Built in the order the probe prints: directory, one line for each argument, then the
    // variables and input. The empty argument must still appear, as arg:[], rather than vanish
    // from the command line.
    QString expected =
        QStringLiteral("dir:%1\n").arg(QDir::toNativeSeparators(QDir(directory).absolutePath()));
    for (const QString& argument : arguments)
        expected += QStringLiteral("arg:[%1]\n").arg(argument);
    expected += QStringLiteral("probe:v=1 \u00e9\nours:<unset>\ninput:0\n");
    EXPECT_EQ(output.toStdString(), expected.toStdString());
}

TEST(WindowsChildProcess, EndingsAndStartFailures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* exit;
        int code;
        bool failed;
        const char* described;
    };
    // The last code does not fit a positive int: 0xC0000005 is held as -1073741819. Describe is
    // expected to show it in hexadecimal, but the small code 3 in decimal.
    const Case cases[] = {
        {"0", 0, false, "exit code 0"},
        {"3", 3, true, "exit code 3"},
        {"0xC0000005", static_cast<int>(0xC0000005u), true, "exit code 0xc0000005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit);
        QString error;
        auto child = ChildProcess::Start(kProbe, {}, dir.path(),
                                         Environment({{"PROBE_EXIT", c.exit}}), {}, &error);
        ASSERT_TRUE(child) << error.toStdString();
        const auto ending = WaitForEnd(*child);
        ASSERT_TRUE(ending);
        // Even 0xC0000005 arrives as an exit code here, so signalled stays false in every case.
        EXPECT_FALSE(ending->signalled);
        EXPECT_EQ(ending->code, c.code);
        EXPECT_EQ(ending->failed(), c.failed);
        EXPECT_EQ(ending->Describe().toStdString(), c.described);
        // Once ended, it stays ended.
        EXPECT_EQ(child->Poll()->code, c.code);
    }

    QString error;
    EXPECT_FALSE(ChildProcess::Start(dir.filePath("missing.exe"), {}, dir.path(), Environment({}),
                                     {}, &error));
    // The system's own words and its code: ERROR_FILE_NOT_FOUND.
    EXPECT_TRUE(error.startsWith("cannot start ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("(2)")) << error.toStdString();
    // This time the program exists and only its working directory is missing; that alone must make
    // Start fail.
    EXPECT_FALSE(ChildProcess::Start(kProbe, {}, dir.filePath("no such directory"), Environment({}),
                                     {}, &error));
}

// The program writes through its own append-only handle: reading the output in between must
// not move where its next write lands.
TEST(WindowsChildProcess, OutputReadWhileItRunsKeepsWhatComesAfter) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only the path is handed over at first; the file must not exist until the first half has been
    // read.
    const QString go = dir.filePath("go");
    QString error;
    auto child =
        ChildProcess::Start(kProbe, {}, dir.path(),
                            Environment({{"PROBE_GO", QDir::toNativeSeparators(go)}}), {}, &error);
    ASSERT_TRUE(child) << error.toStdString();
    QElapsedTimer timer;
    timer.start();
    // Each round calls Output on the running program, so the loop itself does the reading that
    // must not disturb later writes.
    while (!Text(child->Output(1 << 20)).endsWith("first half\n") && timer.elapsed() < 60000)
        QThread::msleep(10);
    // The loop also ends on timeout, so the condition is checked again before going on.
    ASSERT_TRUE(Text(child->Output(1 << 20)).endsWith("first half\n"));
    // The limit counts from the end: "first half\n" is 11 bytes, so Output(11) gives exactly that
    // line and not the start of the dir: line.
    EXPECT_EQ(Text(child->Output(11)), "first half\n");
    // The temporary QFile creates an empty file and closes it at the end of the statement; its
    // existence is the signal.
    ASSERT_TRUE(QFile(go).open(QIODevice::WriteOnly));
    ASSERT_TRUE(WaitForEnd(*child));
    // The halves must touch. Had a read moved the write position, the second half would leave a
    // gap or overwrite earlier text.
    EXPECT_TRUE(Text(child->Output(1 << 20)).endsWith("input:0\nfirst half\nsecond half\n"))
        << Text(child->Output(1 << 20)).toStdString();
}

// Released output keeps what came before; a program that talks on afterwards is not held up by
// a pipe nobody reads.
TEST(WindowsChildProcess, AProgramTalkingAfterItsOutputWasReleasedRunsToItsEnd) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString go = dir.filePath("go");
    QString error;
    auto child = ChildProcess::Start(
        kProbe, {}, dir.path(),
        Environment({{"PROBE_GO", QDir::toNativeSeparators(go)}, {"PROBE_LOUD", "1"}}), {}, &error);
    ASSERT_TRUE(child) << error.toStdString();
    QElapsedTimer timer;
    timer.start();
    while (!Text(child->Captured()).endsWith("first half\n") && timer.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_TRUE(Text(child->Captured()).endsWith("first half\n"));
    // Must come before the go file is created, so that whatever the probe prints next is written
    // after the release.
    child->ReleaseOutput();
    ASSERT_TRUE(QFile(go).open(QIODevice::WriteOnly));
    // A program stuck writing to a full pipe would never end, and this wait would come back empty
    // after 60 seconds.
    const auto ending = WaitForEnd(*child);
    ASSERT_TRUE(ending);
    EXPECT_FALSE(ending->failed());
    EXPECT_TRUE(Text(child->Captured()).endsWith("first half\n"));
}

TEST(WindowsChildProcess, OutputAppendsToANamedFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("game output.log");
    {
        // The inner block closes the file, so its text is on disk before the child starts
        // appending.
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier\n");
    }
    QString error;
    auto child = ChildProcess::Start(kProbe, {"x"}, dir.path(), Environment({}), log, &error);
    ASSERT_TRUE(child) << error.toStdString();
    ASSERT_TRUE(WaitForEnd(*child));
    // With a log file named, the output goes there and nothing is left for Output to return.
    EXPECT_TRUE(child->Output(1 << 20).isEmpty());
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = Text(file.readAll());
    // The probe's first line directly follows the old text, which shows that the file was neither
    // truncated nor overwritten.
    EXPECT_TRUE(text.startsWith("earlier\ndir:")) << text.toStdString();
    EXPECT_TRUE(text.contains("arg:[x]\n")) << text.toStdString();
}

} // namespace

namespace {

// A program an update just wrote under its name starts once the written files are settled:
// until then its handle waits, open for writing, for the phase's flush.
TEST(WindowsChildProcess, AProgramJustWrittenStartsOnceTheWrittenFilesAreSettled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The probe's own bytes serve as the update's new program, since the copy has to be one
    // Windows can run.
    QFile probe(kProbe);
    ASSERT_TRUE(probe.open(QIODevice::ReadOnly));
    const QByteArray bytes = probe.readAll();
    const QString game = dir.filePath("game.exe");
    platform::FileHandle part = platform::FileHandle::CreatePart(game + ".part", true);
    ASSERT_TRUE(part);
    ASSERT_TRUE(part.WriteAll(bytes.constData(), std::size_t(bytes.size())));
    ASSERT_TRUE(part.Close());
    ASSERT_TRUE(platform::RenameOver(game + ".part", game));
    // Must stand between the rename and Start: Windows refuses to run a program file that some
    // handle still has open for writing.
    platform::SettleWrittenFiles();
    QString error;
    auto child =
        ChildProcess::Start(game, {}, dir.path(), Environment({{"PROBE_EXIT", "0"}}), {}, &error);
    ASSERT_TRUE(child) << error.toStdString();
    const auto ending = WaitForEnd(*child);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, 0);
    EXPECT_TRUE(platform::SyncFileSystem(dir.path()));
}

} // namespace
