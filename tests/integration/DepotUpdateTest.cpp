// Updates from a depot through the real publisher and a real nginx static host: only the chunks
// the player lacks are fetched, each is checked against its name, a cut run is picked up where
// it stopped, and the .bz2 route stays for launchers that know no depot and chunks a server
// lacks.
#include "Publisher.h"
#include "SpawnedProcess.h"
#include "TestNginx.h"
#include "UpdateRunFixture.h"
#include "platform/RunLog.h"
#include "update/codec/FastCdc.h"
#include "update/codec/ZstdChunk.h"
#include "update/codec/ZstdPatch.h"
#include "update/core/LauncherStateNames.h"
#include "update/manifest/ChunkList.h"
#include "update/manifest/ChunkPatchList.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"
#include "update/run/DepotFetch.h"
#include "update/run/DownloadOutdated.h"
#include "update/transport/ChunkStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <thread>

#include <sys/resource.h>

using testing_support::ReadAll;
using testing_support::TestNginx;
using testing_support::WriteAll;

namespace {

// A chunk the host sent (files.xml's patches are zstd frames too, elsewhere).
const QRegularExpression kChunkAnswer(QStringLiteral(R"(/chunks/\S+\.zst 200)"));
const QRegularExpression kChunkRequest(QStringLiteral(R"(/chunks/\S+\.zst )"));

// Text that compresses as game data does, different for each seed.
QByteArray Text(int lines, int seed) {
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "entity " + QByteArray::number(i * 31 + seed) + " model crate_" +
                QByteArray::number((i + seed) % 17) + ".mdl health " +
                QByteArray::number((i * 7 + seed) % 100) + "\n";
    return text;
}

std::set<update::Sha256> ChunksOf(const QByteArray& content) {
    const update::FastCdc chunker(update::kDepotChunkSizes);
    std::set<update::Sha256> chunks;
    qsizetype at = 0;
    for (const std::uint32_t n : chunker.Cut(content)) {
        const QByteArray d =
            QCryptographicHash::hash(content.mid(at, n), QCryptographicHash::Sha256);
        update::Sha256 digest;
        std::copy(d.begin(), d.end(), digest.begin());
        chunks.insert(digest);
        at += n;
    }
    return chunks;
}

// How many chunks of `now` are in none of `had`.
int NewChunks(const QByteArray& now, const std::vector<QByteArray>& had) {
    std::set<update::Sha256> known;
    for (const QByteArray& content : had)
        known.merge(ChunksOf(content));
    int count = 0;
    for (const update::Sha256& chunk : ChunksOf(now))
        count += known.count(chunk) ? 0 : 1;
    return count;
}

class DepotUpdateTest : public testing_support::UpdateRunFixture {
protected:
    QTemporaryDir source, work, state;
    std::unique_ptr<TestNginx> nginx;
    bool depot = true;

    QString ServerAddress() const override {
        return QStringLiteral("http://127.0.0.1:%1/").arg(nginx->port(0));
    }

    void SetUp() override {
        UpdateRunFixture::SetUp();
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
        platform::InstallRunLog(false);
        QDir(source.path()).mkpath("maps");
        QDir(source.path()).mkpath("sounds");
        WriteAll(source.filePath("maps/big.map"), Text(60000, 1)); // 2.3 MB, about 70 chunks
        WriteAll(source.filePath("sounds/theme.ogg"), testing_support::SeededBytes(400 * 1024, 2));
        WriteAll(source.filePath("readme.txt"), "hello");
        WriteAll(source.filePath("empty.cfg"), "");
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

    void Publish(bool bz2 = true) {
        publish::Options options;
        options.gameDir = source.path();
        options.webRoot = web.path();
        options.depot = true;
        options.bz2 = bz2;
        options.zstdLevel = 3;
        QString error;
        ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
    }

    std::unique_ptr<update::TDownloaderThread> Update() {
        update::DownloadSettings settings = Settings();
        settings.staticHost = true;
        settings.depot = depot;
        return RunWith(settings);
    }

    // Requests logged so far whose line holds `what`, once nginx has logged `atLeast` of them.
    template <typename What> int Logged(const What& what, int atLeast = 0) const {
        nginx->WaitForCount(what, atLeast);
        return nginx->Count(what);
    }
    QString RunLog() const { return QString::fromUtf8(ReadAll(platform::RunLogPath())); }
    QString Store() const { return web.path() + ".releases/chunks/"; }
    QString StoredChunk(const update::Sha256& digest) const {
        return Store() + update::ChunkPath(digest).mid(QStringLiteral("chunks/").size());
    }
    // The chunks the kept folder holds.
    int KeptChunks() const { return int(update::ChunkStore::KeptDigests().size()); }

    // The files of one chunk a cut run already wrote: their chunk went straight into the file,
    // not to the kept folder.
    int WrittenSmallFiles() const {
        return QFile::exists(Local("readme.txt")) && ReadAll(Local("readme.txt")) == "hello";
    }

    void ExpectUpdated() {
        EXPECT_EQ(view.tag, 6) << RunLog().toStdString();
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
        ExpectSameFilesAs(source.path());
    }
};

TEST_F(DepotUpdateTest, FetchesOnlyTheChunksThePlayerLacks) {
    Publish();
    const QByteArray big = ReadAll(source.filePath("maps/big.map"));
    const QByteArray theme = ReadAll(source.filePath("sounds/theme.ogg"));

    // A fresh install: every chunk once, no .bz2 at all, and the index beside data.dat.
    Update();
    ExpectUpdated();
    const int fresh = NewChunks(big, {}) + NewChunks(theme, {big}) + 1; // + readme.txt
    EXPECT_EQ(Logged(kChunkAnswer, fresh), fresh);
    EXPECT_EQ(nginx->Count(".bz2"), 0);
    EXPECT_TRUE(QFile::exists(game.filePath(update::kChunkIndexFileName)));
    EXPECT_FALSE(QDir(game.filePath(update::kKeptDirectory)).exists());

    struct Step {
        const char* name;
        std::function<void()> change;
        std::function<int()> expectedChunks;
    };
    QByteArray edited = big;
    QByteArray inserted;
    const Step steps[] = {
        {"a few scattered bytes changed",
         [&] {
             for (const qsizetype at :
                  {edited.size() / 20, edited.size() / 2, edited.size() - 5000})
                 edited[at] = '#';
             WriteAll(source.filePath("maps/big.map"), edited);
         },
         [&] {
             return NewChunks(edited, {big, theme});
         }},
        {"64 KiB inserted in the middle",
         [&] {
             inserted = QByteArray(edited).insert(edited.size() / 3,
                                                  testing_support::SeededBytes(65536, 3));
             WriteAll(source.filePath("maps/big.map"), inserted);
         },
         [&] {
             return NewChunks(inserted, {edited, theme});
         }},
        {"a file moved to another folder and another copied",
         [&] {
             QDir(source.path()).mkpath("music");
             ASSERT_TRUE(QFile::rename(source.filePath("sounds/theme.ogg"),
                                       source.filePath("music/theme.ogg")));
             ASSERT_TRUE(QFile::copy(source.filePath("maps/big.map"),
                                     source.filePath("maps/big-copy.map")));
         },
         [] { return 0; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        Publish();
        const int before = nginx->Count(kChunkAnswer);
        const int expected = step.expectedChunks();
        Update();
        ExpectUpdated();
        EXPECT_EQ(Logged(kChunkAnswer, before + expected) - before, expected);
        EXPECT_EQ(nginx->Count(".bz2"), 0);
    }
}

TEST_F(DepotUpdateTest, ChunksShareOneHttp2ConnectionPerWorker) {
    Publish();
    const testing_support::TestCa ca = testing_support::MakeTestCa(work.path());
    ASSERT_TRUE(ca.error.isEmpty()) << ca.error.toStdString();
    qputenv("SSL_CERT_FILE", ca.caFile.toLocal8Bit());
    QTemporaryDir tlsWork;
    TestNginx tls(
        tlsWork.path(),
        QStringLiteral(" server {\n  listen 127.0.0.1:%PORT0% ssl http2;\n"
                       "  ssl_certificate %1;\n  ssl_certificate_key %2;\n  root %3;\n }\n")
            .arg(ca.certFile, ca.keyFile, web.path()),
        1);
    ASSERT_TRUE(tls.started()) << tls.errors().toStdString();
    update::DownloadSettings settings = Settings();
    settings.serverAddress = QStringLiteral("https://127.0.0.1:%1/").arg(tls.port(0));
    settings.staticHost = true;
    transfer.decoders = 2;
    settings.transfer.decoders = 2;
    RunWith(settings);
    qunsetenv("SSL_CERT_FILE");
    ExpectUpdated();
    const QByteArray big = ReadAll(source.filePath("maps/big.map"));
    const int chunks =
        NewChunks(big, {}) + NewChunks(ReadAll(source.filePath("sounds/theme.ogg")), {big}) + 1;
    ASSERT_TRUE(tls.WaitForCount(".zst 200 HTTP/2.0", chunks));
    EXPECT_EQ(tls.Count(".zst 200 HTTP/2.0"), chunks);
    EXPECT_EQ(tls.Count(kChunkRequest), chunks);
    // The lists come first on a connection of their own, then each worker its chunks on one.
    EXPECT_LE(tls.Connections(kChunkRequest), 2);
}

TEST_F(DepotUpdateTest, ALauncherWithoutDepotsAndADepotOnlyReleaseEachTakeTheirRoute) {
    Publish();
    depot = false; // a launcher from before depots, on the same web root
    Update();
    ExpectUpdated();
    EXPECT_EQ(nginx->Count("/chunks/"), 0);
    EXPECT_EQ(Logged(".bz2 200", 4), 4); // the empty file has a stream of its own too
    EXPECT_FALSE(QFile::exists(game.filePath(update::kChunkIndexFileName)));

    // Without .bz2 files, a launcher that knows depots still updates.
    WriteAll(source.filePath("readme.txt"), "hello again");
    Publish(false);
    depot = true;
    const int bz2 = nginx->Count(".bz2");
    Update();
    ExpectUpdated();
    EXPECT_EQ(nginx->Count(".bz2"), bz2);
    EXPECT_EQ(Logged("GET /chunks/", 1), 1);
}

TEST_F(DepotUpdateTest, ChunksThatAreNotWhatTheirNameSaysFailTheRunNamingThem) {
    Publish();
    const QByteArray big = ReadAll(source.filePath("maps/big.map"));
    const std::vector<std::uint32_t> cuts = update::FastCdc(update::kDepotChunkSizes).Cut(big);
    ASSERT_GT(cuts.size(), 3u);
    const auto digestOf = [](const QByteArray& bytes) {
        const QByteArray d = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        update::Sha256 digest;
        std::copy(d.begin(), d.end(), digest.begin());
        return digest;
    };
    // The third chunk of big.map answers with the bytes of the second: a cache's mix-up.
    const update::Sha256 second = digestOf(big.mid(cuts[0], cuts[1]));
    const update::Sha256 third = digestOf(big.mid(cuts[0] + cuts[1], cuts[2]));
    const QString tampered = StoredChunk(third);
    const QByteArray good = ReadAll(tampered);
    QFile::remove(tampered);
    WriteAll(tampered, ReadAll(StoredChunk(second)));

    Update();
    EXPECT_EQ(view.tag, 3);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].caption, "Unable to download...");
    EXPECT_TRUE(sink.messages()[0].text.contains(update::ChunkPath(third)))
        << sink.messages()[0].text.toStdString();
    EXPECT_TRUE(sink.messages()[0].text.contains("does not hold the bytes its name says"));
    EXPECT_TRUE(RunLog().contains(update::ChunkPath(third))) << RunLog().toStdString();
    // Asked for twice, then given up; big.map never appeared under its name.
    EXPECT_EQ(Logged(update::ChunkPath(third) + " 200", 2), 2);
    EXPECT_FALSE(QFile::exists(Local("maps\\big.map")));
    ExpectNoPartFiles();
    EXPECT_DOUBLE_EQ(lastTimestamp, 0.0);

    // The chunks that arrived are kept: once the server is mended, only the rest is fetched.
    QStringList keptNames; // as the server names them
    for (const update::Sha256& digest : update::ChunkStore::KeptDigests())
        keptNames << update::DigestHex(digest) + ".zst";
    const int kept = int(keptNames.size()) + WrittenSmallFiles();
    EXPECT_GT(kept, 0);
    QFile::remove(tampered);
    WriteAll(tampered, good);
    sink.clear();
    // Answers the failed run dropped in flight may reach the log late: the second run is told
    // by the chunks it names, each a chunk the first did not keep.
    const int before = int(nginx->requests().size());
    Update();
    ExpectUpdated();
    const int all =
        NewChunks(big, {}) + NewChunks(ReadAll(source.filePath("sounds/theme.ogg")), {big}) + 1;
    const auto fetchedNames = [&] {
        QSet<QString> names;
        for (const QString& line : nginx->requests().mid(before))
            if (line.contains(kChunkAnswer))
                names.insert(line.section(' ', 1, 1).section('/', -1));
        return names;
    };
    nginx->WaitUntil([&] { return fetchedNames().size() >= all - kept; });
    const QSet<QString> fetched = fetchedNames();
    EXPECT_EQ(fetched.size(), all - kept);
    for (const QString& name : keptNames)
        EXPECT_FALSE(fetched.contains(name)) << name.toStdString() << " was kept, yet fetched";
}

// A run killed while it fetches loses at most the chunks in flight: every file is old or new,
// and the next run asks only for what the killed one did not keep (plus a frame the kill cut).
TEST_F(DepotUpdateTest, AKilledRunLosesOnlyTheChunksInFlight) {
    Publish();
    const QByteArray oldBig = Text(60000, 7);
    QDir(game.path()).mkpath("maps");
    WriteAll(Local("maps\\big.map"), oldBig); // an older install of the big file
    // Answers slow enough that the fetch lasts seconds.
    QTemporaryDir slowWork;
    TestNginx slow(slowWork.path(),
                   QStringLiteral(" server {\n  listen 127.0.0.1:%PORT0%;\n  root %1;\n"
                                  "  limit_rate 16k;\n }\n")
                       .arg(web.path()),
                   1);
    ASSERT_TRUE(slow.started()) << slow.errors().toStdString();
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(slow.port(0));
    {
        testing_support::SpawnedProcess child(UPDATE_CHILD, {address, game.path()});
        ASSERT_TRUE(child.started()) << child.error().toStdString();
        QElapsedTimer waited;
        waited.start();
        while (KeptChunks() < 8 && child.Running() && waited.elapsed() < 60000)
            QThread::msleep(20);
        ASSERT_TRUE(child.Running()) << "the run ended before it could be killed";
        child.Signal(SIGKILL);
        child.WaitForFinished(10000);
    }
    const QByteArray big = ReadAll(source.filePath("maps/big.map"));
    const QByteArray now = ReadAll(Local("maps\\big.map"));
    EXPECT_TRUE(now == oldBig || now == big);
    const int kept = KeptChunks() + WrittenSmallFiles();
    const int all = NewChunks(big, {oldBig}) +
                    NewChunks(ReadAll(source.filePath("sounds/theme.ogg")), {big, oldBig}) + 1;
    ASSERT_LT(kept, all);

    const int before = Logged(kChunkAnswer);
    Update();
    ExpectUpdated();
    // Each of the killed run's workers (one per core, at most kMaxFetchWorkers) may have had one
    // frame cut by the kill, fetched again.
    const int workers = int(
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, update::kMaxFetchWorkers));
    const int fetched = Logged(kChunkAnswer, before + all - kept) - before;
    EXPECT_GE(fetched, all - kept);
    EXPECT_LE(fetched, all - kept + workers);
}

TEST_F(DepotUpdateTest, AnAlteredChunkListIsRefusedBeforeAnyChunkIsFetched) {
    Publish();
    QDirIterator lists(Store(), {"*.list"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(lists.hasNext());
    const QString list = lists.next();
    QByteArray bytes = ReadAll(list);
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 1); // one length changed
    QFile::remove(list);
    WriteAll(list, bytes);

    Update();
    EXPECT_EQ(view.tag, 3);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_TRUE(sink.messages()[0].text.contains("chunk list"))
        << sink.messages()[0].text.toStdString();
    const QString listPath = "/" + QDir(web.path() + ".releases").relativeFilePath(list);
    EXPECT_EQ(Logged(listPath + " 200", 2), 2) << nginx->requests().join('\n').toStdString();
    EXPECT_EQ(nginx->Count(kChunkRequest), 0);
    EXPECT_FALSE(QFile::exists(Local("maps\\big.map")));
}

TEST_F(DepotUpdateTest, AChunkTheServerLacksBringsTheFileAsBz2WhereThereIsOne) {
    Publish();
    const QByteArray theme = ReadAll(source.filePath("sounds/theme.ogg"));
    const std::vector<std::uint32_t> cuts = update::FastCdc(update::kDepotChunkSizes).Cut(theme);
    const QByteArray d = QCryptographicHash::hash(theme.left(cuts[0]), QCryptographicHash::Sha256);
    update::Sha256 first;
    std::copy(d.begin(), d.end(), first.begin());
    ASSERT_TRUE(QFile::remove(StoredChunk(first)));

    Update();
    ExpectUpdated();
    EXPECT_EQ(Logged(update::ChunkPath(first) + " 404", 1), 1);
    EXPECT_EQ(Logged("GET /sounds/theme.ogg.bz2 200", 1), 1);
    EXPECT_EQ(nginx->Count(".bz2"), 1); // nothing else took that route

    // Without the .bz2 files there is nothing to fall back on: the run fails, nothing replaced.
    WriteAll(source.filePath("sounds/theme.ogg"), testing_support::SeededBytes(300 * 1024, 9));
    Publish(false);
    const QByteArray changed = ReadAll(source.filePath("sounds/theme.ogg"));
    const std::vector<std::uint32_t> newCuts =
        update::FastCdc(update::kDepotChunkSizes).Cut(changed);
    const QByteArray nd =
        QCryptographicHash::hash(changed.left(newCuts[0]), QCryptographicHash::Sha256);
    update::Sha256 newFirst;
    std::copy(nd.begin(), nd.end(), newFirst.begin());
    ASSERT_TRUE(QFile::remove(StoredChunk(newFirst)));
    Update();
    EXPECT_EQ(view.tag, 3);
    EXPECT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(ReadAll(Local("sounds\\theme.ogg")), theme);
    ExpectNoPartFiles();
}

// A file of one chunk changed a little comes as a patch from the chunk the player has; a patch
// that is missing or wrong, or a player whose copy is not the one it starts from, costs the
// chunk itself, never the update.
TEST_F(DepotUpdateTest, ASmallFileChangedALittleComesAsAPatchFromThePlayersCopy) {
    const QByteArray base = Text(100, 4); // below the smallest chunk: one chunk
    QByteArray units = base;
    WriteAll(source.filePath("units.cfg"), units);
    Publish();
    Update();
    ExpectUpdated();
    const QRegularExpression patchAnswer(QStringLiteral(R"(/chunks/\S+\.from-\S+\.zst 200)"));

    const struct {
        const char* name;
        std::function<void(const QString& patch)> spoil; // after the publish
        int patchAnswers; // a patch that rebuilds other bytes is asked for twice
        int chunkAnswers;
    } cases[] = {
        {"the player's copy is the earlier release's", [](const QString&) {}, 1, 0},
        {"the patch is missing", [](const QString& patch) { QFile::remove(patch); }, 0, 1},
        {"the patch rebuilds other bytes",
         [](const QString& patch) { WriteAll(patch, update::MakeZstdPatch("a", "b", 3)); }, 2, 1},
        {"the player changed the copy",
         [this](const QString&) {
             QByteArray own = ReadAll(Local("units.cfg"));
             own.append("# the player's own line\n");
             WriteAll(Local("units.cfg"), own);
         },
         0, 1},
    };
    int edition = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const update::Sha256 earlier = *ChunksOf(units).begin();
        units = QByteArray(base).replace(QByteArray("entity ") + QByteArray::number(31 * 10 + 4),
                                         "entity edition" + QByteArray::number(++edition));
        WriteAll(source.filePath("units.cfg"), units);
        Publish();
        const update::Sha256 now = *ChunksOf(units).begin();
        const QString patch = web.filePath(update::ChunkPatchPath(now, earlier));
        ASSERT_TRUE(QFile::exists(patch));
        c.spoil(patch);
        const int patches = nginx->Count(patchAnswer);
        const int chunks = nginx->Count(update::ChunkPath(now) + " 200");
        sink.clear();
        Update();
        ExpectUpdated();
        EXPECT_EQ(Logged(patchAnswer, patches + c.patchAnswers) - patches, c.patchAnswers);
        EXPECT_EQ(Logged(update::ChunkPath(now) + " 200", chunks + c.chunkAnswers) - chunks,
                  c.chunkAnswers);
        EXPECT_EQ(nginx->Count(".bz2"), 0);
    }
}

// A large file changed in places: its new chunks come as patches from the earlier chunks around
// them, which the player has; a patch list the server spoiled costs the chunks themselves, never
// the update.
TEST_F(DepotUpdateTest, ALargeFileChangedInPlacesComesAsPatchesFromTheChunksAroundIt) {
    Publish();
    Update();
    ExpectUpdated();
    const QRegularExpression patchAnswer(QStringLiteral(R"(/chunks/\S+\.from-\S+\.zst 200)"));
    const auto patchListOfBigMap = [&]() -> std::optional<update::Sha256> {
        const auto depot = update::ReadDepotRelease(ReadAll(web.filePath("files.xml")), nullptr);
        for (const auto& entry : depot->entries)
            if (entry.path == "maps\\big.map")
                return entry.patchList;
        return std::nullopt;
    };

    const struct {
        const char* name;
        bool spoilList;
    } cases[] = {{"patches as published", false}, {"a patch list the server spoiled", true}};
    QByteArray big = ReadAll(source.filePath("maps/big.map"));
    int edition = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = big;
        // Three spans of lines rewritten, the file's length unchanged.
        ++edition;
        for (const qsizetype at : {big.size() / 5, big.size() / 2, big.size() * 4 / 5}) {
            const QByteArray lines = Text(60, 100 * edition + int(at % 97));
            big.replace(at, lines.size(), lines);
        }
        WriteAll(source.filePath("maps/big.map"), big);
        Publish();
        const auto listName = patchListOfBigMap();
        ASSERT_TRUE(listName);
        const QString listPath = web.filePath(update::ChunkPatchListPath(*listName));
        const auto patches = update::ReadNamedChunkPatchList(ReadAll(listPath), *listName,
                                                             update::kDepotChunkSizes.maximum);
        ASSERT_TRUE(patches);
        const int expected = NewChunks(big, {before, ReadAll(source.filePath("sounds/theme.ogg"))});
        ASSERT_GT(expected, 0);
        // Every new chunk lies among chunks the player has: each is offered as a patch.
        EXPECT_EQ(int(patches->size()), expected);
        if (c.spoilList) {
            QFile::remove(listPath);
            WriteAll(listPath, update::FormatChunkPatchList({}));
        }
        const int patchesBefore = nginx->Count(patchAnswer);
        const int chunksBefore = nginx->Count(kChunkAnswer);
        sink.clear();
        Update();
        ExpectUpdated();
        // Each new chunk fetched once, as a patch or whole.
        EXPECT_EQ(Logged(kChunkAnswer, chunksBefore + expected) - chunksBefore, expected);
        EXPECT_EQ(nginx->Count(patchAnswer) - patchesBefore, c.spoilList ? 0 : expected);
        EXPECT_EQ(RunLog().contains("is not the patch list the update list names"), c.spoilList);
        EXPECT_EQ(nginx->Count(".bz2"), 0);
    }
}

TEST_F(DepotUpdateTest, AFileThatCannotBeWrittenFailsWithTheSystemsReason) {
    Publish();
    // A disk that fills while big.map is written: writes past 1 MiB are refused.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Update();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(view.tag, 3);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_TRUE(sink.messages()[0].text.startsWith("maps\\big.map\n"))
        << sink.messages()[0].text.toStdString();
    EXPECT_TRUE(sink.messages()[0].text.contains("File too large"))
        << sink.messages()[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(Local("maps\\big.map")));
    ExpectNoPartFiles();

    sink.clear();
    Update();
    ExpectUpdated();
}

} // namespace
