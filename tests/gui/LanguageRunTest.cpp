// The language buttons stay live during an update: clicking them while thousands of small
// files arrive must neither race the run (it reads its own texts) nor end it.
#include "LauncherFixture.h"
#include "PhpServer.h"
#include "update/codec/CompressBz2.h"

#include "update/run/DownloadOutdated.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>

using namespace shell;

namespace {

class LanguageRunTest : public LauncherFixture {};

TEST_F(LanguageRunTest, SwitchingLanguagesDuringADownloadKeepsTheRunWhole) {
    QTemporaryDir web;
    QByteArray xml = "<files>\n";
    constexpr int kFiles = 3000;
    QDir(web.path()).mkpath("maps");
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray content = "tile " + QByteArray::number(i * 7919);
        const QByteArray stream = update::CompressBz2(content, 9, 0, 0);
        testing_support::WriteAll(web.filePath(QStringLiteral("maps/t%1.dat.bz2").arg(i)), stream);
        xml += "<normal path=\"maps\\t" + QByteArray::number(i) + ".dat\" hash=\"" +
               QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() + "\" size=\"" +
               QByteArray::number(stream.size()) + "\" timestamp=\"41D8A3C2B0000000\"/>\n";
    }
    testing_support::WriteAll(web.filePath("files.xml"), xml + "</files>\n");
    ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
    testing_support::PhpServer server(web.path());
    ASSERT_TRUE(server.started());
    Configure("", "game", "0", server.address());
    const QString saved = QDir::currentPath();
    QDir::setCurrent(dir.path());
    CreateMainForms();
    TMainForm& fg = *MainFormFG;

    // Click back and forth as fast as the event loop turns, until the run has ended.
    QElapsedTimer timer;
    timer.start();
    int clicks = 0;
    while (!fg.StartBtn->Enabled() && timer.elapsed() < 120000) {
        if (clicks++ % 2 == 0)
            fg.secondlangBtnClick();
        else
            fg.engBtnClick();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_TRUE(fg.StartBtn->Enabled());
    EXPECT_GT(clicks, 10);
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
    EXPECT_EQ(Tag(fg.lblStatus), 6);
    // The line is in the language shown now, whichever was clicked last.
    EXPECT_EQ(fg.lblStatus->text(), fg.texts.at(6));
    for (int i = 0; i < kFiles; i += 97)
        EXPECT_EQ(testing_support::ReadAll(dir.filePath(QStringLiteral("maps/t%1.dat").arg(i))),
                  "tile " + QByteArray::number(i * 7919));
    QDir::setCurrent(saved);
}

} // namespace
