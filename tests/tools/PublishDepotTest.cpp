// The publisher's depot as operators run it: every file rebuilds from the store as the
// launcher will rebuild it, a new publish compresses only new chunks, prune keeps what the
// kept releases need, and the signature covers the chunk lists.
#include "MinisignTool.h"
#include "PublishSupport.h"
#include "TestFiles.h"

#include "signing/PublicKey.h"
#include "signing/Signature.h"
#include "signing/Verify.h"
#include "update/codec/ZstdChunk.h"
#include "update/codec/ZstdPatch.h"
#include "update/manifest/ChunkList.h"
#include "update/manifest/ChunkPatchList.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"
#include "update/manifest/EmbeddedSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include <sys/stat.h>

using testing_support::ReadAll;
using testing_support::RunPublish;
using testing_support::ServedReleaseProblem;
using testing_support::WriteAll;

namespace {

QByteArray Text(int lines) {
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "entity " + QByteArray::number(i) + " model crate_" + QByteArray::number(i % 17) +
                ".mdl health " + QByteArray::number(i * 7 % 100) + "\n";
    return text;
}

// What a store file looked like: a file rewritten gets another inode or modification time.
struct Stamp {
    ino_t inode;
    std::int64_t modified;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::map<QString, Stamp> StoreFiles(const QString& store) {
    std::map<QString, Stamp> files;
    QDirIterator it(store, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        files[QDir(store).relativeFilePath(path)] = {
            st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return files;
}

class PublishDepotTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& relative) const { return dir.filePath(relative); }
    QString store() const { return path("web.releases/chunks"); }

    void makeGame() {
        QDir(path("game")).mkpath("maps");
        QDir(path("game")).mkpath("sounds");
        WriteAll(path("game/empty.cfg"), "");
        WriteAll(path("game/readme.txt"), "hello");
        WriteAll(path("game/maps/level1.map"), Text(40000)); // compressible, many chunks
        WriteAll(path("game/sounds/theme.ogg"),
                 testing_support::SeededBytes(900 * 1024, 1)); // incompressible
        WriteAll(path("game/sounds/copy.ogg"),
                 testing_support::SeededBytes(900 * 1024, 1)); // the same chunks
    }

    testing_support::PublishRun publish(const QStringList& extra) {
        return RunPublish(dir.path(), QStringList{"game", "web"} + extra);
    }

    // Rebuilds every file of the served release from its depot as a launcher would: the list
    // checked against the name files.xml gives, each chunk against its own name. Returns what
    // is wrong, empty when every file comes back as the game directory holds it.
    QString depotProblem(const QString& release) {
        QString error;
        const auto depot = update::ReadDepotRelease(ReadAll(release + "/files.xml"), &error);
        if (!depot)
            return "no depot: " + error;
        for (const update::DepotEntry& entry : depot->entries) {
            std::vector<update::ChunkRef> chunks;
            if (entry.chunkList) {
                const auto list = update::ReadNamedChunkList(
                    ReadAll(release + "/" + update::ChunkListPath(*entry.chunkList)),
                    *entry.chunkList, entry.rawSize, depot->sizes.maximum);
                if (!list)
                    return entry.path + ": bad list";
                chunks = *list;
            } else if (entry.rawSize > 0) {
                chunks = {{entry.sha256, std::uint32_t(entry.rawSize)}};
            }
            QByteArray content;
            for (const update::ChunkRef& chunk : chunks) {
                QByteArray raw;
                if (!update::DecompressChunk(
                        ReadAll(release + "/" + update::ChunkPath(chunk.digest)), chunk.length,
                        &raw))
                    return entry.path + ": a chunk does not decode";
                if (QCryptographicHash::hash(raw, QCryptographicHash::Sha256) !=
                    QByteArray(reinterpret_cast<const char*>(chunk.digest.data()), 32))
                    return entry.path + ": a chunk is not what its name says";
                content += raw;
            }
            const QString relative = QString(entry.path).replace('\\', '/');
            if (content != ReadAll(path("game/" + relative)))
                return entry.path + ": rebuilt content differs";
        }
        return {};
    }

    // Checks every patch list the release names as a launcher would use it: the list under its
    // name, each patch there, rebuilding its chunk from its reference's chunks where the store
    // still has them. Returns what is wrong and counts the patches.
    QString patchProblem(const QString& release, int* count) {
        *count = 0;
        const auto depot = update::ReadDepotRelease(ReadAll(release + "/files.xml"), nullptr);
        if (!depot)
            return "no depot";
        const auto storedChunk = [&](const update::ChunkRef& chunk) {
            QByteArray raw;
            update::DecompressChunk(ReadAll(release + "/" + update::ChunkPath(chunk.digest)),
                                    chunk.length, &raw);
            return raw;
        };
        for (const update::DepotEntry& entry : depot->entries) {
            if (!entry.patchList)
                continue;
            const auto patches = update::ReadNamedChunkPatchList(
                ReadAll(release + "/" + update::ChunkPatchListPath(*entry.patchList)),
                *entry.patchList, depot->sizes.maximum);
            if (!patches)
                return entry.path + ": bad patch list";
            for (const update::ChunkPatch& patch : *patches) {
                const QString framePath =
                    release + "/" +
                    update::ChunkPatchPath(patch.chunk, update::PatchReferenceKey(patch.reference));
                if (!QFileInfo::exists(framePath))
                    return entry.path + ": a patch is missing";
                ++*count;
                // A reference only the players who have it need: the store may have pruned it.
                QByteArray reference;
                bool stored = true;
                for (const update::ChunkRef& chunk : patch.reference)
                    if (QFileInfo::exists(release + "/" + update::ChunkPath(chunk.digest)))
                        reference += storedChunk(chunk);
                    else
                        stored = false;
                if (!stored)
                    continue;
                const QByteArray frame = ReadAll(framePath);
                const auto rebuilt = update::ApplyZstdPatch(reference, frame, 1 << 20);
                if (!rebuilt ||
                    QCryptographicHash::hash(*rebuilt, QCryptographicHash::Sha256) !=
                        QByteArray(reinterpret_cast<const char*>(patch.chunk.data()), 32))
                    return entry.path + ": a patch does not rebuild its chunk";
            }
        }
        return {};
    }
};

TEST_F(PublishDepotTest, EveryFileRebuildsFromTheDepotBesideOrWithoutTheBz2Files) {
    makeGame();
    struct Case {
        const char* name;
        QStringList args;
        bool bz2;
    };
    const Case cases[] = {
        {"beside the .bz2 files", {"--depot"}, true},
        {"depot only, fastest level", {"--depot-only", "--zstd-level", "1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = publish(c.args);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(depotProblem(path("web")), "");
        EXPECT_EQ(QFileInfo::exists(path("web/maps/level1.map.bz2")), c.bz2);
        if (c.bz2) {
            EXPECT_EQ(ServedReleaseProblem(path("web")), ""); // older launchers keep working
        }
        const QString xml = QString::fromUtf8(ReadAll(path("web/files.xml")));
        EXPECT_TRUE(xml.contains(R"(depot="fastcdc 8192 32768 131072")"));
        // One-chunk and empty files need no list; the two copies share theirs.
        const auto depot = update::ReadDepotRelease(ReadAll(path("web/files.xml")), nullptr);
        ASSERT_TRUE(depot);
        std::map<QString, std::optional<update::Sha256>> lists;
        for (const auto& entry : depot->entries)
            lists[entry.path] = entry.chunkList;
        EXPECT_FALSE(lists["empty.cfg"]);
        EXPECT_FALSE(lists["readme.txt"]);
        EXPECT_TRUE(lists["maps\\level1.map"]);
        EXPECT_TRUE(lists["sounds\\theme.ogg"]);
        EXPECT_EQ(lists["sounds\\theme.ogg"], lists["sounds\\copy.ogg"]);
    }
    // Incompressible chunks are stored at about their own size; text shrinks.
    qint64 stored = 0;
    for (const auto& [name, stamp] : StoreFiles(store()))
        stored += QFileInfo(store() + "/" + name).size();
    EXPECT_LT(stored, 900 * 1024 + Text(40000).size() / 5);
}

TEST_F(PublishDepotTest, ARepublishCompressesOnlyTheNewChunks) {
    makeGame();
    ASSERT_EQ(publish({"--depot"}).code, 0);
    const auto before = StoreFiles(store());
    const QString firstRelease = QFileInfo(path("web")).canonicalFilePath();

    // An insertion in the middle of a large file and a file moved to another folder.
    QByteArray map = ReadAll(path("game/maps/level1.map"));
    map.insert(map.size() / 2, "entity inserted model barrel.mdl health 5\n");
    WriteAll(path("game/maps/level1.map"), map);
    ASSERT_TRUE(QFile::rename(path("game/sounds/theme.ogg"), path("game/maps/theme.ogg")));
    const auto run = publish({"--depot"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(depotProblem(path("web")), "");

    const auto after = StoreFiles(store());
    std::set<QString> added;
    for (const auto& [name, stamp] : after) {
        const auto old = before.find(name);
        if (old == before.end())
            added.insert(name);
        else
            EXPECT_EQ(old->second, stamp) << name.toStdString() << " was written again";
    }
    for (const auto& [name, stamp] : before)
        EXPECT_TRUE(after.count(name)) << name.toStdString() << " left the store";
    // The chunk holding the insertion (at most the cut after it too), the map's new list, and
    // for each new chunk at most a patch from the chunks around it, named in one patch list;
    // the moved file adds nothing.
    int chunks = 0;
    int lists = 0;
    int patches = 0;
    int patchLists = 0;
    for (const QString& name : added)
        (name.contains(".from-")     ? patches
         : name.endsWith(".zst")     ? chunks
         : name.endsWith(".patches") ? patchLists
                                     : lists) += 1;
    EXPECT_GE(chunks, 1);
    EXPECT_LE(chunks, 2);
    EXPECT_EQ(lists, 1);
    EXPECT_LE(patches, chunks);
    EXPECT_EQ(patchLists, patches > 0 ? 1 : 0);
    int named = 0;
    EXPECT_EQ(patchProblem(path("web"), &named), "");
    EXPECT_EQ(named, patches);
    EXPECT_TRUE(run.err.contains(QString("%1 new").arg(chunks))) << run.err.toStdString();
    EXPECT_NE(QFileInfo(path("web")).canonicalFilePath(), firstRelease);
}

TEST_F(PublishDepotTest, PruneRemovesOnlyWhatNoKeptReleaseNames) {
    makeGame();
    ASSERT_EQ(publish({"--depot"}).code, 0);
    auto mapList = [&] {
        const auto depot = update::ReadDepotRelease(ReadAll(path("web/files.xml")), nullptr);
        for (const auto& entry : depot->entries)
            if (entry.path == "maps\\level1.map")
                return store() + "/" + update::ChunkListPath(*entry.chunkList).section('/', 1);
        return QString();
    };
    const QString firstMapList = mapList();
    ASSERT_TRUE(QFileInfo::exists(firstMapList));
    WriteAll(path("game/maps/level1.map"), Text(41000)); // a longer file: its last chunks
    ASSERT_EQ(publish({"--depot"}).code, 0);
    const QString second = QFileInfo(path("web")).canonicalFilePath();
    WriteAll(path("game/readme.txt"), "hello again");
    ASSERT_EQ(publish({"--depot"}).code, 0); // the first release is removed here
    const auto beforePrune = StoreFiles(store());
    QDir(store()).mkpath("ab");
    WriteAll(store() + "/ab/left-by-a-killed-publish.tmp", "x");

    const auto run = RunPublish(dir.path(), {"web", "--prune"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // Both kept releases still rebuild whole: the served one and the one it replaced.
    EXPECT_EQ(depotProblem(path("web")), "");
    WriteAll(path("game/readme.txt"), "hello"); // the second release's content
    WriteAll(path("game/maps/level1.map"), Text(41000));
    EXPECT_EQ(depotProblem(second), "");
    // The longer map's new chunks came as patches in the second release, which is kept.
    int patches = 0;
    EXPECT_EQ(patchProblem(second, &patches), "");
    EXPECT_GT(patches, 0);
    // What only the first release named is gone: its map's list and last chunk.
    const auto afterPrune = StoreFiles(store());
    int removed = 0;
    for (const auto& [name, stamp] : beforePrune)
        removed += afterPrune.count(name) ? 0 : 1;
    EXPECT_GE(removed, 2);
    EXPECT_FALSE(QFileInfo::exists(firstMapList));
    EXPECT_FALSE(QFileInfo::exists(store() + "/ab/left-by-a-killed-publish.tmp"));
    // Pruning again finds nothing to remove.
    ASSERT_EQ(RunPublish(dir.path(), {"web", "--prune"}).code, 0);
    EXPECT_EQ(StoreFiles(store()), afterPrune);

    // A kept release whose list is missing: what it needs cannot be known, nothing goes.
    const auto depot = update::ReadDepotRelease(ReadAll(path("web/files.xml")), nullptr);
    ASSERT_TRUE(depot);
    QString listPath;
    for (const auto& entry : depot->entries)
        if (entry.chunkList)
            listPath = path("web/" + update::ChunkListPath(*entry.chunkList));
    ASSERT_TRUE(QFile::remove(listPath));
    QDir(store()).mkpath("cd");
    WriteAll(store() + "/cd/stray.tmp", "x");
    const auto refused = RunPublish(dir.path(), {"web", "--prune"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("missing; nothing was pruned")) << refused.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(store() + "/cd/stray.tmp"));
}

TEST_F(PublishDepotTest, AFileOfOneChunkThatChangedALittleGetsAPatchFromItsEarlierChunk) {
    makeGame();
    const QByteArray units = Text(100); // below the smallest chunk: one chunk
    WriteAll(path("game/units.cfg"), units);
    WriteAll(path("game/noise.bin"), testing_support::SeededBytes(6000, 3));
    ASSERT_EQ(publish({"--depot"}).code, 0);
    const auto entryOf = [&](const QString& file) {
        const auto depot = update::ReadDepotRelease(ReadAll(path("web/files.xml")), nullptr);
        for (const auto& entry : depot->entries)
            if (entry.path == file)
                return entry;
        ADD_FAILURE() << file.toStdString() << " is not in the depot";
        return update::DepotEntry();
    };
    const update::DepotEntry first = entryOf("units.cfg");
    EXPECT_FALSE(first.patchFrom); // nothing to start from

    QByteArray edited = units;
    edited.replace("entity 50 ", "entity 5O ");
    WriteAll(path("game/units.cfg"), edited);
    // All new bytes: a patch would be no smaller than the chunk.
    WriteAll(path("game/noise.bin"), testing_support::SeededBytes(6000, 4));
    const auto run = publish({"--depot"});
    ASSERT_EQ(run.code, 0);
    EXPECT_TRUE(run.err.contains(", 1 patches")) << run.err.toStdString();
    const update::DepotEntry second = entryOf("units.cfg");
    ASSERT_EQ(second.patchFrom, first.sha256);
    const QString patchPath = path("web/" + update::ChunkPatchPath(second.sha256, first.sha256));
    const QByteArray patch = ReadAll(patchPath);
    EXPECT_EQ(update::ApplyZstdPatch(units, patch, edited.size()), edited);
    EXPECT_LE(patch.size() * 2, QFileInfo(path("web/" + update::ChunkPath(second.sha256))).size());
    EXPECT_FALSE(entryOf("noise.bin").patchFrom);
    EXPECT_FALSE(entryOf("readme.txt").patchFrom); // unchanged

    // Unchanged in a third release: no patch named there, but the release it replaced still
    // names it, so prune keeps it; a patch no kept release names goes.
    ASSERT_EQ(publish({"--depot"}).code, 0);
    EXPECT_FALSE(entryOf("units.cfg").patchFrom);
    const QString stray =
        path("web/" + update::ChunkPatchPath(second.sha256, entryOf("noise.bin").sha256));
    WriteAll(stray, patch);
    const auto pruned = RunPublish(dir.path(), {"web", "--prune"});
    ASSERT_EQ(pruned.code, 0) << pruned.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(patchPath));
    EXPECT_FALSE(QFileInfo::exists(stray));
}

TEST_F(PublishDepotTest, TheSignatureCoversTheChunkLists) {
    makeGame();
    const auto keys = testing_support::MakeMinisignKeys(path("keys"));
    const auto run = publish({"--depot", "--sign", keys.secretKey});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QByteArray body = ReadAll(path("web/files.xml"));
    const auto embedded = update::FindEmbeddedSignature(body);
    ASSERT_TRUE(embedded);
    const auto key = signing::ParsePublicKey(ReadAll(keys.publicKey));
    const auto signature = signing::ParseSignature(embedded->text);
    const QByteArray signedPart = body.first(embedded->signedLength);
    EXPECT_TRUE(signing::VerifySignature(key, signature, signedPart).valid());

    const auto depot = update::ReadDepotRelease(body, nullptr);
    ASSERT_TRUE(depot);
    const update::DepotEntry* map = nullptr;
    const update::DepotEntry* sound = nullptr;
    for (const auto& entry : depot->entries) {
        if (entry.path == "maps\\level1.map")
            map = &entry;
        if (entry.path == "sounds\\theme.ogg")
            sound = &entry;
    }
    ASSERT_TRUE(map && sound);
    // Pointing the entry at another list breaks the signature...
    QByteArray altered = signedPart;
    altered.replace(update::DigestHex(*map->chunkList).toLatin1(),
                    update::DigestHex(*sound->chunkList).toLatin1());
    ASSERT_NE(altered, signedPart);
    EXPECT_FALSE(signing::VerifySignature(key, signature, altered).valid());
    // ...and a list altered in the store, or another file's list under its name, is refused.
    const QByteArray list = ReadAll(path("web/" + update::ChunkListPath(*map->chunkList)));
    ASSERT_TRUE(
        update::ReadNamedChunkList(list, *map->chunkList, map->rawSize, depot->sizes.maximum));
    QByteArray flipped = list;
    flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 1);
    EXPECT_FALSE(
        update::ReadNamedChunkList(flipped, *map->chunkList, map->rawSize, depot->sizes.maximum));
    const QByteArray other = ReadAll(path("web/" + update::ChunkListPath(*sound->chunkList)));
    EXPECT_FALSE(
        update::ReadNamedChunkList(other, *map->chunkList, sound->rawSize, depot->sizes.maximum));
}

TEST_F(PublishDepotTest, DepotOptionsAndAGameFolderNamedChunksAreRefusedBeforeAnythingIsServed) {
    makeGame();
    struct Case {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{"game", "web", "--depot", "--zstd-level", "0"}, "from 1 to 22"},
        {{"game", "web", "--depot", "--zstd-level", "23"}, "from 1 to 22"},
        {{"game", "web", "--zstd-level", "5"}, "needs --depot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto run = RunPublish(dir.path(), c.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("web")));
    }
    // The depot's own folder below the web root cannot be a game folder too.
    QDir(path("game")).mkpath("chunks");
    WriteAll(path("game/chunks/a.dat"), "x");
    const auto clash = RunPublish(dir.path(), {"game", "web", "--depot"});
    EXPECT_EQ(clash.code, 1);
    EXPECT_TRUE(clash.err.contains("chunks/a.dat: a depot keeps its chunks in chunks/"))
        << clash.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("web")));
    EXPECT_EQ(RunPublish(dir.path(), {"game", "web"}).code, 0); // without a depot it is a folder
}

} // namespace
