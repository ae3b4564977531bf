/*
 * Runs small shell scripts through ChildProcess and checks what a started program sees, how its
 * ending is reported and where its output goes. Script writes an executable file, Start launches
 * it with an explicit directory and environment, and WaitForEnd polls until it is over. Output is
 * read only after that, when the text is complete. With an empty log path the output is kept for
 * Output to return; a named file receives it instead.
 */
#include "platform/ChildProcess.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using platform::ChildProcess;

namespace {

// Polls until the program ends (it is expected to end quickly).
std::optional<ChildProcess::Ending> WaitForEnd(ChildProcess& child) {
    // The limit of 20 seconds turns a hung program into an empty result, which the callers assert
    // on, so the test fails instead of blocking the run.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (auto ending = child.Poll())
            return ending;
        QThread::msleep(10);
    }
    return std::nullopt;
}

// The interpreter line is added here, so a body holds only commands and their newlines. A name
// used twice overwrites the earlier script.
QString Script(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    testing_support::WriteAll(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Starts from an empty environment and not from the system's, so the program can see only the
// values listed.
QProcessEnvironment Environment(std::initializer_list<std::pair<QString, QString>> values) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : values)
        environment.insert(name, value);
    return environment;
}

TEST(ChildProcess, RunsInItsDirectoryWithExactlyItsEnvironmentAndNothingElseOfOurs) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("game dir");
    // ${HOME-unset} prints "unset" only for a variable that is absent, not for an empty one. Field
    // 6 of /proc/PID/stat is the session id; cutting at spaces works because the script's name,
    // which comes before it, has none.
    const QString script = Script(dir, "report",
                                  "printf 'args:%s|%s\\n' \"$1\" \"$2\"\n"
                                  "echo \"cwd:$(pwd)\"\n"
                                  "echo \"env:${FOO-unset}:${HOME-unset}\"\n"
                                  "[ -e /proc/$$/fd/57 ] && echo 'leaked fd'\n"
                                  "echo \"session:$(cut -d' ' -f6 /proc/$$/stat) pid:$$\"\n"
                                  "read line && echo \"stdin:$line\"\n"
                                  "echo to-stderr >&2\n");
    // A descriptor the launcher holds without close-on-exec (a lock, a socket) stays ours.
    const int opened = ::open("/dev/null", O_RDONLY);
    // dup2 clears close-on-exec on the new descriptor, so 57 would reach the program if Start did
    // nothing about it. The number is fixed because the script looks for exactly that one.
    const int held = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(held, 57);
    QString error;
    // The second argument has to arrive whole as $2, without being split at its space. PATH is
    // passed so that the script finds cut; HOME is left out on purpose.
    auto child = ChildProcess::Start(
        script, {"Z:\\game.exe", "two words"}, dir.filePath("game dir"),
        Environment({{"FOO", "bar"}, {"PATH", "/usr/bin:/bin"}}), QString(), &error);
    ::close(held);
    ASSERT_TRUE(child) << error.toStdString();
    const auto ending = WaitForEnd(*child);
    ASSERT_TRUE(ending);
    EXPECT_FALSE(ending->failed()) << ending->Describe().toStdString();
    const QString output = QString::fromUtf8(child->Output(1 << 20));
    EXPECT_TRUE(output.contains("args:Z:\\game.exe|two words\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("cwd:" + dir.filePath("game dir") + "\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("env:bar:unset\n")) << output.toStdString();
    EXPECT_FALSE(output.contains("leaked fd"));
    // The session id equals the pid only when the program leads a session of its own.
    EXPECT_TRUE(output.contains(QString("session:%1 pid:%1").arg(child->pid())))
        << output.toStdString();
    // read has to meet the end of input at once; a line here would mean that the program was given
    // our standard input.
    EXPECT_FALSE(output.contains("stdin:"));
    EXPECT_TRUE(output.endsWith("to-stderr\n"));
    // Only the end is kept when asked for less.
    EXPECT_EQ(child->Output(10), "to-stderr\n");
}

TEST(ChildProcess, EndingsAndStartFailures) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray body;
        bool signalled;
        int code;
    };
    // For a signal, code is the signal's own number, 9, and not the 137 a shell would report.
    const Case cases[] = {
        {"success", "exit 0\n", false, 0},
        {"error code", "echo 'wine: Bad EXE format' >&2\nexit 3\n", false, 3},
        {"killed", "kill -9 $$\n", true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        auto child = ChildProcess::Start(Script(dir, "s", c.body), {}, dir.path(),
                                         QProcessEnvironment(), QString(), &error);
        ASSERT_TRUE(child) << error.toStdString();
        const auto ending = WaitForEnd(*child);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->signalled, c.signalled);
        EXPECT_EQ(ending->code, c.code);
        EXPECT_EQ(ending->failed(), c.signalled || c.code != 0);
        // Asking again gives the same answer (the program is reaped once).
        EXPECT_EQ(child->Poll()->code, c.code);
    }

    // A script that would run, so in the last row only the directory can be at fault.
    const QString fine = Script(dir, "fine", "exit 0\n");
    const QString notExecutable = dir.filePath("plain");
    testing_support::WriteAll(notExecutable, "#!/bin/sh\n");
    struct Failure {
        const char* name;
        QString program;
        QString directory;
    };
    const Failure failures[] = {
        {"missing program", dir.filePath("missing"), dir.path()},
        {"not executable", notExecutable, dir.path()},
        {"missing directory", fine, dir.filePath("gone")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        QString error;
        // Start itself has to report these; they must not turn up later as the ending of a program
        // that never ran.
        EXPECT_FALSE(ChildProcess::Start(f.program, {}, f.directory, QProcessEnvironment(),
                                         QString(), &error));
        // The message names the program even where the directory is what is missing.
        EXPECT_TRUE(error.contains(f.program)) << error.toStdString();
    }
}

TEST(ChildProcess, OutputAppendsToANamedFile) {
    QTemporaryDir dir;
    const QString log = dir.filePath("run.log");
    testing_support::WriteAll(log, "earlier line\n");
    QString error;
    auto child = ChildProcess::Start(Script(dir, "s", "echo out\necho err >&2\n"), {}, dir.path(),
                                     QProcessEnvironment(), log, &error);
    ASSERT_TRUE(child) << error.toStdString();
    ASSERT_TRUE(WaitForEnd(*child));
    // Both streams go to the one file in the order they were written, after the line it already
    // held.
    EXPECT_EQ(testing_support::ReadAll(log), "earlier line\nout\nerr\n");
    EXPECT_EQ(child->Output(1024), "");
}

} // namespace
