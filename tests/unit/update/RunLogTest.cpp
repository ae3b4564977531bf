#include "platform/RunLog.h"
#include "platform/LogText.h"
#include "update/core/UpdateLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(RunLog, AppendsUnderTheStateDirectoryAndRotatesKeepingOneOldFile) {
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    const QString path = state.path() + "/moravel-launcher/run.log";
    ASSERT_EQ(RunLogPath(), path);
    InstallRunLog(false);

    qCInfo(lcUpdate) << "request files.xml HTTP" << 404;
    const QByteArray first = Read(path);
    EXPECT_TRUE(first.contains("launcher.update info: request files.xml HTTP 404\n"))
        << first.data();

    // The rules Qt reads from QT_LOGGING_RULES silence a category in the file too.
    QLoggingCategory::setFilterRules("launcher.update.info=false");
    qCInfo(lcUpdate) << "silenced";
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(Read(path).contains("silenced"));

    // Past the limit the log starts afresh; the previous one is kept as run.log.1, once.
    const QString line(1000, 'x');
    for (int i = 0; i < 2 * kRunLogLimit / 1000 + 10; ++i)
        qCInfo(lcUpdate).noquote() << line;
    qCInfo(lcUpdate) << "last";
    EXPECT_LE(QFileInfo(path).size(), kRunLogLimit);
    EXPECT_LE(QFileInfo(path + ".1").size(), kRunLogLimit);
    EXPECT_GT(QFileInfo(path + ".1").size(), kRunLogLimit / 2);
    EXPECT_FALSE(QFile::exists(path + ".2"));
    EXPECT_TRUE(Read(path).contains("last"));
    EXPECT_FALSE(Read(path).contains("request files.xml")); // rotated away twice

    qunsetenv("XDG_STATE_HOME");
    EXPECT_TRUE(RunLogPath().endsWith("/.local/state/moravel-launcher/run.log"));
}

// The log stays open between lines: what another launcher (the one a self-update started)
// adds meanwhile is kept and this one's lines come after it; a log removed from under it is
// made again.
TEST(RunLog, LinesOfAnotherProcessAreKeptAndARemovedLogIsMadeAgain) {
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    const QString path = state.path() + "/moravel-launcher/run.log";
    InstallRunLog(false);
    qCInfo(lcUpdate) << "mine before";
    {
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::Append));
        other.write("the other launcher's line\n");
    }
    qCInfo(lcUpdate) << "mine after";
    const QByteArray log = Read(path);
    const qsizetype before = log.indexOf("mine before"), other = log.indexOf("other launcher"),
                    after = log.indexOf("mine after");
    EXPECT_TRUE(before >= 0 && other > before && after > other) << log.data();

    ASSERT_TRUE(QFile::remove(path) || !QFile::exists(path));
    ASSERT_TRUE(QDir(state.path()).removeRecursively());
    qCInfo(lcUpdate) << "after removal";
    EXPECT_TRUE(Read(path).contains("after removal"));
    qunsetenv("XDG_STATE_HOME");
}

TEST(RunLog, ServerTextStaysOnItsLineAndAddressesLoseTheirCredentials) {
    const struct {
        const char* message;
        const char* logged;
    } cases[] = {
        {"Missing a.bz2\n2026-01-01T00:00:00 launcher.update info: run ended",
         "Missing a.bz2\\n2026-01-01T00:00:00 launcher.update info: run ended"},
        {"cr\rlf\r\ntab\tbell\x07"
         "esc\x1b[31m",
         "cr\\rlf\\r\\ntab\\tbell\\u0007esc\\u001b[31m"},
        {"C1 \xc2\x85 and LS \xe2\x80\xa8 end", "C1 \\u0085 and LS \\u2028 end"},
        {"request https://player:s3cret@updates.example.org/files.xml HTTP 200",
         "request https://***@updates.example.org/files.xml HTTP 200"},
        {"http://user:p@ss@host:8080/a@b?x=y@z", "http://***@host:8080/a@b?x=y@z"},
        {"http://updates.example.org/files.xml", "http://updates.example.org/files.xml"},
        {"mail@example.org data\\a.txt \xc3\xa4", "mail@example.org data\\a.txt \xc3\xa4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogText(QString::fromUtf8(c.message)).toUtf8(), QByteArray(c.logged))
            << c.message;

    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    InstallRunLog(false);
    qCWarning(lcUpdate).noquote() << "server says:"
                                  << "a\nforged line";
    const QByteArray log = Read(state.path() + "/moravel-launcher/run.log");
    EXPECT_EQ(log.count('\n'), 1) << log.data();
    EXPECT_TRUE(log.contains("server says: a\\nforged line\n")) << log.data();
}

} // namespace
