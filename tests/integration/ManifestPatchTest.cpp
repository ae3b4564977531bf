// files.xml as a patch from the one the launcher kept, through the real publisher and nginx: a
// launcher that has updated once fetches only what changed in the list, and anything that goes
// wrong with a patch costs the whole list, never the update.
#include "Publisher.h"
#include "TestNginx.h"
#include "UpdateRunFixture.h"
#include "platform/RunLog.h"
#include "update/codec/ZstdPatch.h"
#include "update/core/LauncherStateNames.h"
#include "update/manifest/ManifestDelta.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using testing_support::ReadAll;
using testing_support::TestNginx;
using testing_support::WriteAll;

namespace {

class ManifestPatchTest : public testing_support::UpdateRunFixture {
protected:
    QTemporaryDir source, work, state;
    std::unique_ptr<TestNginx> nginx;

    QString ServerAddress() const override {
        return QStringLiteral("http://127.0.0.1:%1/").arg(nginx->port(0));
    }

    void SetUp() override {
        UpdateRunFixture::SetUp();
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
        platform::InstallRunLog(false);
        QDir(source.path()).mkpath("maps");
        // The game program in a folder of its own, as most games have it: the launcher's state
        // goes beside it, a folder that a fresh install does not have yet.
        QDir(source.path()).mkpath("system");
        WriteAll(source.filePath("system/game"), "#!/bin/sh\n");
        // Enough entries that the whole list dwarfs a patch for one of them.
        for (int i = 0; i < 300; ++i)
            WriteAll(source.filePath(QStringLiteral("maps/%1.map").arg(i)),
                     "map " + QByteArray::number(i));
        nginx = std::make_unique<TestNginx>(
            work.path(),
            QStringLiteral(" server {\n  listen 127.0.0.1:%PORT0%;\n  root %1;\n }\n")
                .arg(web.path()),
            1);
        ASSERT_TRUE(nginx->started()) << nginx->errors().toStdString();
    }
    void TearDown() override {
        nginx.reset();
        QDir(web.path() + ".releases").removeRecursively();
        UpdateRunFixture::TearDown();
        qunsetenv("XDG_STATE_HOME");
    }

    void Publish() {
        publish::Options options;
        options.gameDir = source.path();
        options.webRoot = web.path();
        QString error;
        ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
    }
    // One run; `changed`: files were to fetch ("complete"), else none ("up to date").
    void Update(bool changed = true) {
        update::DownloadSettings settings = Settings();
        settings.staticHost = true;
        settings.gameExecutable = "system\\game";
        RunWith(settings);
        EXPECT_EQ(view.tag, changed ? 6 : 7) << RunLog().toStdString();
        EXPECT_TRUE(sink.messages().empty());
        ExpectSameFilesAs(source.path());
    }
    QString RunLog() const { return QString::fromUtf8(ReadAll(platform::RunLogPath())); }
    QString Kept() const {
        return game.filePath(QStringLiteral("system/") + update::kKeptManifestName);
    }
    QByteArray Served() const { return ReadAll(web.filePath("files.xml")); }
    // The requests for the whole list and for patches since `from`, once nginx logged `atLeast`.
    std::pair<int, int> ListRequests(int from, int atLeast) const {
        nginx->WaitUntil([&] { return nginx->requests().size() - from >= atLeast; });
        int whole = 0, patches = 0;
        for (const QString& line : nginx->requests().mid(from)) {
            whole += line.contains(QStringLiteral("/files.xml ")) ? 1 : 0;
            patches += line.contains(QStringLiteral("/files.xml.from/")) ? 1 : 0;
        }
        return {whole, patches};
    }
};

TEST_F(ManifestPatchTest, AnUpdatedLauncherFetchesTheListAsAPatchFromTheOneItKept) {
    Publish();
    Update();
    EXPECT_EQ(ListRequests(0, 1), std::make_pair(1, 0));
    EXPECT_EQ(ReadAll(Kept()), Served());

    // One file changed and one added: the list comes as a patch, the files as always.
    WriteAll(source.filePath("maps/7.map"), "map 7, second edition");
    WriteAll(source.filePath("maps/new.map"), "a new map");
    const QByteArray before = Served();
    Publish();
    const QString patchPath = web.filePath(update::ManifestDeltaPath(before));
    ASSERT_TRUE(QFile::exists(patchPath));
    EXPECT_LT(QFileInfo(patchPath).size() * 10, Served().size());
    int from = int(nginx->requests().size());
    Update();
    EXPECT_EQ(ListRequests(from, 3), std::make_pair(0, 1));
    EXPECT_EQ(ReadAll(Kept()), Served());
    EXPECT_TRUE(RunLog().contains("files.xml rebuilt from the kept one")) << RunLog().toStdString();

    // Nothing changed since: the patch from the served list to itself, a few bytes.
    from = int(nginx->requests().size());
    Update(false);
    EXPECT_EQ(ListRequests(from, 1), std::make_pair(0, 1));
    EXPECT_LT(QFileInfo(web.filePath(update::ManifestDeltaPath(Served()))).size(), 100);
}

TEST_F(ManifestPatchTest, APatchThatIsMissingOrWrongCostsTheWholeListNotTheUpdate) {
    Publish();
    Update();
    const struct {
        const char* name;
        std::function<void(const QString& patch)> spoil;
    } cases[] = {
        {"no patch from the kept list", [](const QString& patch) { QFile::remove(patch); }},
        {"a patch that is no zstd frame",
         [](const QString& patch) { WriteAll(patch, "<html>gateway error</html>"); }},
        {"a patch made from another list",
         [&](const QString& patch) {
             WriteAll(patch, update::MakeZstdPatch(Served(), Served(), 3));
         }},
        {"a kept list damaged on the player's disk",
         [&](const QString&) {
             QByteArray kept = ReadAll(Kept());
             kept[kept.size() / 2] = '#';
             WriteAll(Kept(), kept);
         }},
    };
    int edition = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(source.filePath("maps/7.map"), "edition " + QByteArray::number(++edition));
        const QByteArray before = Served();
        Publish();
        c.spoil(web.filePath(update::ManifestDeltaPath(before)));
        const int from = int(nginx->requests().size());
        sink.clear();
        Update();
        EXPECT_EQ(ListRequests(from, 2).first, 1);
        EXPECT_EQ(ReadAll(Kept()), Served());
    }

    // A web root that stops offering patches: the kept list goes, the update does not.
    QByteArray plain = Served();
    plain.replace(" deltas=\"zstd\"", "");
    WriteAll(source.filePath("maps/7.map"), "edition " + QByteArray::number(edition));
    WriteAll(web.filePath("files.xml"), plain);
    QDir(web.filePath("files.xml.from")).removeRecursively();
    Update(false);
    EXPECT_FALSE(QFile::exists(Kept()));
}

TEST_F(ManifestPatchTest, ThePublisherKeepsTheRecentListsAndPatchesFromEachOfThem) {
    std::vector<QByteArray> published;
    for (int i = 0; i < 11; ++i) {
        WriteAll(source.filePath("maps/7.map"), "edition " + QByteArray::number(i));
        Publish();
        published.push_back(Served());
    }
    const QByteArray served = published.back();
    // From itself and from the eight lists before it; none from older ones.
    const QStringList patches =
        QDir(web.filePath("files.xml.from")).entryList({"*.zst"}, QDir::Files);
    EXPECT_EQ(patches.size(), 9);
    for (std::size_t i = 0; i < published.size(); ++i) {
        SCOPED_TRACE(i);
        const QString path = web.filePath(update::ManifestDeltaPath(published[i]));
        const bool offered = i + 9 >= published.size();
        ASSERT_EQ(QFile::exists(path), offered);
        if (offered) {
            EXPECT_EQ(update::ApplyZstdPatch(published[i], ReadAll(path), served.size()), served);
        }
    }
    EXPECT_EQ(QDir(web.path() + ".releases/manifests").entryList(QDir::Files).size(), 8);
}

} // namespace
