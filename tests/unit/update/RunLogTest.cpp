#include "update/RunLog.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace update;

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

} // namespace
