#include "TestFiles.h"
#include "platform/MessageBox.h"
#include "update/CheckerThread.h"
#include "update/DataFile.h"
#include "update/FileMD5.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace update;

namespace {

class LocalCheckTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString savedCwd = QDir::currentPath();
    void SetUp() override { QDir::setCurrent(dir.path()); }
    void TearDown() override { QDir::setCurrent(savedCwd); }

    static QString Md5Hex(const QByteArray& data) {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }
};

TEST_F(LocalCheckTest, FileMD5StreamsRegularFilesOnly) {
    const QByteArray big(200'000, 'q'); // several 64 KiB blocks
    QDir().mkpath("sub");
    testing_support::WriteAll("sub/big.bin", big);
    testing_support::WriteAll("empty", "");
    Md5 digest;
    ASSERT_TRUE(FileMD5("sub/big.bin", digest));
    EXPECT_EQ(HashToHex(digest), Md5Hex(big));
    ASSERT_TRUE(FileMD5("empty", digest));
    EXPECT_EQ(HashToHex(digest), "d41d8cd98f00b204e9800998ecf8427e");

    platform::RecordingMessageSink sink;
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    EXPECT_FALSE(FileMD5("fifo", digest)); // returns at once instead of waiting for a writer
    EXPECT_FALSE(FileMD5("sub", digest));
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_FALSE(FileMD5("missing", digest));
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "missing");
    EXPECT_EQ(sink.messages()[0].caption, QString::number(ENOENT));
}

TEST_F(LocalCheckTest, DecisionTable) {
    const QByteArray content = "game data";
    QDir().mkpath("data");
    testing_support::WriteAll("data/file.pak", content);
    const QString good = Md5Hex(content);
    const QString bad = QString(32, 'f');
    const double nan = std::nan("");
    struct Case {
        const char* name;
        QString path, hash;
        bool once, critical, quick;
        double timestamp, last;
        bool current;
    };
    const Case cases[] = {
        {"missing", "data\\none.pak", good, false, false, false, 0, 0, false},
        {"missing once", "data\\none.pak", good, true, false, false, 0, 0, false},
        {"present once, other content", "data\\file.pak", bad, true, false, false, 0, 0, true},
        {"full check, same content", "data\\file.pak", good, false, false, false, 9, 1, true},
        {"full check, other content", "data\\file.pak", bad, false, false, false, 0, 9, false},
        {"quick, critical, other content", "data\\file.pak", bad, false, true, true, 0, 9, false},
        {"quick, critical, same content", "data\\file.pak", good, false, true, true, 9, 0, true},
        {"quick, timestamp equal", "data\\file.pak", bad, false, false, true, 5, 5, true},
        {"quick, timestamp newer, file identical", "data\\file.pak", good, false, false, true, 6, 5,
         false},
        {"quick, NaN timestamp", "data\\file.pak", good, false, false, true, nan, 5, false},
    };
    for (const auto& c : cases) {
        const File entry(c.critical, c.once, c.path, c.hash, 10, c.timestamp);
        EXPECT_EQ(TCheckerThread::IsCurrent(entry, c.quick, c.last), c.current) << c.name;
    }
}

TEST_F(LocalCheckTest, DataFileRoundTripAndNonFiniteValues) {
    WriteDataFile("data.dat", 1234.5);
    EXPECT_EQ(testing_support::ReadAll("data.dat").size(), 8);
    EXPECT_EQ(ReadDataFile("data.dat"), 1234.5);
    for (double odd : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        WriteDataFile("data.dat", odd);
        EXPECT_EQ(ReadDataFile("data.dat"), 0.0);
    }
}

} // namespace
