// The tools' writes failing for real: a full disk (a small tmpfs in a mount namespace of the
// run's own), a read-only file system, a name the system will not replace, and the file-size
// limit. Each failure is named by the system's own text, and the file it was to replace stays
// whole with nothing left beside it.
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::ReadAll;
using testing_support::RunTool;
using testing_support::WriteAll;

namespace {

// Mounts a tmpfs of SIZE on DIR, copies SEED into it, turns the place into what MODE says,
// runs the tool, then prints what the directory holds and whether the seed's copy is unchanged.
constexpr const char* kInNamespace = R"sh(
dir=$1 size=$2 mode=$3 seed=$4
shift 4
mount -t tmpfs -o "size=$size" tmpfs "$dir" || exit 90
copy=$dir/$(basename "$seed")
cp "$seed" "$copy" || exit 91
case $mode in
    full) ;;
    readonly) mount -o remount,ro "$dir" || exit 92 ;;
    busy) mount --bind "$copy" "$copy" || exit 92 ;;
esac
"$@"
code=$?
ls -A "$dir"
if cmp -s "$seed" "$copy"; then echo "(unchanged)"; fi
exit $code
)sh";

// Runs `tool` with the file-size limit below any file the tools write; the signal that limit
// raises is ignored, so the write fails with EFBIG instead of killing the tool.
constexpr const char* kUnderSizeLimit = R"sh(trap '' XFSZ; ulimit -f 64; exec "$@")sh";

bool MountNamespacesWork() {
    return RunTool("unshare", {"-rm", "sh", "-c", "mount -t tmpfs tmpfs /mnt"}).code == 0;
}

class WriteFailureTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // A game of one file that bzip2 cannot shrink, so that its stream fills any small disk.
    QString makeGame() const {
        QDir(path("game")).mkpath("data");
        WriteAll(path("game/data/noise.bin"), testing_support::Noise(600 * 1024, 7));
        return path("game");
    }
    // A picture of the window's size whose PNG is larger than any limit below.
    QString makePng() const {
        const QByteArray pixels = testing_support::Noise(800 * 600 * 4, 3);
        const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), 800, 600,
                           QImage::Format_ARGB32);
        WriteAll(path("bg.png"), testing_support::PngBytes(image));
        return path("bg.png");
    }
};

TEST_F(WriteFailureTest, AFullReadOnlyOrBusyPlaceIsNamedAndTheLauncherStaysWhole) {
    if (!MountNamespacesWork())
        GTEST_SKIP() << "no mount namespaces here (unshare -rm)";
    ASSERT_TRUE(QDir().mkpath(path("place")));
    const qint64 launcherSize = QFileInfo(LAUNCHER_PATH).size();
    // Room for the launcher and half another copy: too little for an atomic rewrite.
    const QString roomForOneAndAHalf = QString::number(launcherSize * 3 / 2);
    struct Case {
        const char* name;
        const char* mode;
        QString size;
        QString seed;
        QStringList tool;
        const char* reason;
        // What the place holds afterwards besides the seed's copy: no temporary file, no
        // half-written one (a publish keeps its unfinished release aside, never served).
        QStringList alsoLeft;
    };
    const QString inPlace = path("place/launcher");
    const QStringList settings = {"--address", "http://127.0.0.1/", "--game", "game"};
    const QString game = makeGame();
    const QString png = makePng();
    WriteAll(path("notes.txt"), "served before\n");
    const Case cases[] = {
        {"setforge, full disk",
         "full",
         roomForOneAndAHalf,
         LAUNCHER_PATH,
         QStringList{SETFORGE_PATH} + settings + QStringList{inPlace},
         "No space left on device",
         {}},
        {"setforge, read-only file system",
         "readonly",
         roomForOneAndAHalf,
         LAUNCHER_PATH,
         QStringList{SETFORGE_PATH} + settings + QStringList{inPlace},
         // Qt checks before it writes, in words of its own.
         "is not writable",
         {}},
        {"setforge, a name that cannot be replaced",
         "busy",
         QString::number(launcherSize * 3),
         LAUNCHER_PATH,
         QStringList{SETFORGE_PATH} + settings + QStringList{inPlace},
         "Device or resource busy",
         {}},
        {"packtool, full disk",
         "full",
         roomForOneAndAHalf,
         LAUNCHER_PATH,
         {PACKTOOL_PATH, "pack", "--into", inPlace, "--replace", "-1=" + png},
         "No space left on device",
         {}},
        {"publish, full disk",
         "full",
         "256k",
         path("notes.txt"),
         {PUBLISH_PATH, game, path("place/web")},
         "No space left on device",
         {"web.releases"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = {"-rm",         "sh",   "-c",   kInNamespace, "sh",
                            path("place"), c.size, c.mode, c.seed};
        args += c.tool;
        const auto run = RunTool("unshare", args);
        ASSERT_LT(run.code, 90) << "the place was not set up: " << run.err.toStdString();
        EXPECT_EQ(run.code, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("%1\n").arg(c.reason)))
            << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("Unknown error")) << run.err.toStdString();
        QStringList left = QStringList({QFileInfo(c.seed).fileName()}) + c.alsoLeft;
        left.sort();
        EXPECT_EQ(run.out.split('\n', Qt::SkipEmptyParts), left + QStringList({"(unchanged)"}))
            << run.out.toStdString();
    }
}

TEST_F(WriteFailureTest, TheFileSizeLimitIsNamedAndNothingIsLeftBehind) {
    const QString game = makeGame();
    const QString png = makePng();
    ASSERT_TRUE(QFile::copy(LAUNCHER_PATH, path("launcher")));
    const QByteArray launcherBefore = ReadAll(path("launcher"));
    struct Case {
        const char* name;
        QStringList tool;
    };
    const QStringList settings = {"--address", "http://127.0.0.1/", "--game", "game"};
    const Case cases[] = {
        {"setforge to a copy",
         QStringList{SETFORGE_PATH} + settings +
             QStringList{"--output", path("out/configured"), path("launcher")}},
        {"setforge in place",
         QStringList{SETFORGE_PATH} + settings + QStringList{path("launcher")}},
        {"packtool into the launcher",
         {PACKTOOL_PATH, "pack", "--into", path("launcher"), "--replace", "-1=" + png}},
        {"packtool to a pack", {PACKTOOL_PATH, "pack", path("out/skin.pack"), "-1=" + png}},
        {"publish", {PUBLISH_PATH, game, path("web")}},
    };
    ASSERT_TRUE(QDir().mkpath(path("out")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = RunTool("sh", QStringList({"-c", kUnderSizeLimit, "sh"}) + c.tool);
        EXPECT_EQ(run.code, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("cannot write ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(": File too large\n")) << run.err.toStdString();
        // Nothing new under a final name or beside it, the launcher as it was, nothing served.
        EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"bg.png", "launcher"}));
        EXPECT_EQ(ReadAll(path("launcher")), launcherBefore);
        EXPECT_FALSE(QFileInfo::exists(path("web")));
    }
}

} // namespace
