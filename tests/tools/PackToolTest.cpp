/*
 * Runs the real packtool binary on small generated pictures and checks the results with the
 * launcher's own readers, TPngPack and TImgBtn, rather than only with the tool itself. The fixture
 * gives each test a fresh directory, and png() writes an image there and returns its path for use
 * as an argument. Tests that pack into a launcher work on a copy of it. Refused input is checked
 * by exit code, message and the absence of output files.
 */
#include "TestFiles.h"
#include "platform/Paths.h"
#include "skin/ImgBtn.h"
#include "skin/PngPack.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using testing_support::PngBytes;
using testing_support::ReadAll;
using testing_support::Solid;
using testing_support::WriteAll;

namespace {

testing_support::ToolRun PackTool(const QStringList& args) {
    return testing_support::RunTool(PACKTOOL_PATH, args);
}

class PackToolTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Writing the same name again replaces the earlier picture, which the size test relies on when
    // it reuses p.png.
    QString png(const QString& name, const QImage& image) const {
        WriteAll(path(name), PngBytes(image));
        return path(name);
    }
};

TEST_F(PackToolTest, PackIsReadByThePackReaderAndListed) {
    // Half-transparent, so the pixel check below also shows that alpha survives packing.
    const QString bg = png("bg.png", Solid(800, 600, qRgba(10, 20, 30, 128)));
    const QString btn = png("btn.png", Solid(63, 74, qRgb(200, 100, 0)));
    ASSERT_EQ(PackTool({"pack", path("skin.pack"), "-1=" + bg, "151=" + btn}).code, 0);

    skin::TPngPack pack;
    pack.LoadFromBytes(ReadAll(path("skin.pack")));
    QImage image;
    pack.GetImage(-1, image);
    EXPECT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(image.pixel(0, 0), qRgba(10, 20, 30, 128));
    pack.GetImage(151, image);
    EXPECT_EQ(image.size(), QSize(63, 74));

    const testing_support::ToolRun list = PackTool({"list", path("skin.pack")});
    ASSERT_EQ(list.code, 0);
    // Each line holds the id, the byte size of the PNG and its dimensions, separated by tabs.
    // Comparing with the size of the source file shows that the pack holds as many bytes as were
    // given.
    EXPECT_EQ(list.out, QStringLiteral("-1\t%1\t800x600\n151\t%2\t63x74\n")
                            .arg(QFile(bg).size())
                            .arg(QFile(btn).size()));
}

TEST_F(PackToolTest, PackGoesIntoALauncherAndLoadsFromItsResource) {
    ASSERT_TRUE(QFile::copy(LAUNCHER_PATH, path("launcher")));
    const QString bg = png("bg.png", Solid(800, 600, qRgb(1, 2, 3)));
    // --replace drops the pictures already in the launcher, so the background is the only one
    // left.
    ASSERT_EQ(PackTool({"pack", "--into", path("launcher"), "--replace", "-1=" + bg}).code, 0);
    // The file is rewritten with the pack inside, and must still be executable by its owner
    // afterwards.
    EXPECT_TRUE(QFile::permissions(path("launcher")) & QFile::ExeOwner);
    EXPECT_EQ(PackTool({"list", path("launcher")}).out.section('\t', 0, 0), "-1");

    // The pack is loaded from the resources of the current executable, so that path is pointed at
    // the copy. It is process-wide and must be reset before the next test.
    platform::SetExecutablePathForTesting(path("launcher"));
    skin::TPngPack pack(platform::ResourceKey(1));
    QImage image;
    pack.GetImage(-1, image);
    EXPECT_EQ(image.pixel(0, 0), qRgb(1, 2, 3));
    platform::SetExecutablePathForTesting(QString());
}

// Joins twelve frames into a strip, has the button decode it, then splits it again; both ways must
// give back the original pixels.
TEST_F(PackToolTest, StripRoundTripsThroughTheButton) {
    // A fixed seed keeps the pictures the same from run to run.
    std::mt19937 rng(3);
    QStringList framePaths;
    std::vector<QImage> frames;
    QImage alpha = Solid(21, 9, 0);
    for (int i = 0; i < 12; ++i) {
        QImage frame(21, 9, QImage::Format_ARGB32);
        // Colours are random, but alpha depends only on the column, from 0 at x = 0 to 240 at x =
        // 20. All frames therefore share one transparency, which the strip command requires.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x)
                frame.setPixel(x, y, qRgba(rng() % 256, rng() % 256, rng() % 256, (x * 12) % 256));
        frames.push_back(frame);
        framePaths << png(QStringLiteral("f%1.png").arg(i), frame);
    }
    ASSERT_EQ(PackTool(QStringList{"strip", path("strip.png")} + framePaths).code, 0);

    skin::TImgBtn button;
    button.resize(21, 9);
    button.SetFramesCount(12);
    QImage strip(path("strip.png"));
    // Frames are stacked downwards: 12 × 9 = 108 rows.
    ASSERT_EQ(strip.size(), QSize(21, 108));
    button.SetUpPict(strip);
    const auto& decoded = button.frames(skin::TImgBtn::Normal);
    ASSERT_EQ(decoded.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(decoded[i], frames[i]) << "frame " << i;

    // "out" is a prefix here, and the frame number is padded to three digits: out000.png to
    // out011.png.
    ASSERT_EQ(PackTool({"split", path("strip.png"), "12", path("out")}).code, 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(QImage(path(QStringLiteral("out%1.png").arg(i, 3, 10, QLatin1Char('0')))),
                  frames[i]);
}

// Every case names its output "out" or gives no output at all, so one pair of checks can show that
// nothing was written.
TEST_F(PackToolTest, BadInputIsRefusedAndNothingIsWritten) {
    const QString a = png("a.png", Solid(4, 4, qRgb(1, 1, 1)));
    const QString b = png("b.png", Solid(5, 4, qRgb(1, 1, 1)));
    const QString seeThrough = png("c.png", Solid(4, 4, qRgba(1, 1, 1, 0)));
    // Indexed and greyscale images are saved as valid PNG files of other colour types, so these
    // cases get past the "not a PNG" check.
    const QString palette =
        png("p.png", Solid(4, 4, qRgb(9, 9, 9)).convertToFormat(QImage::Format_Indexed8));
    const QString grey =
        png("g.png", Solid(4, 4, qRgb(9, 9, 9)).convertToFormat(QImage::Format_Grayscale8));
    WriteAll(path("text.png"), "not a png");
    struct Case {
        const char* name;
        QStringList args;
        const char* message;
    };
    // The message is a fragment that tells the reasons apart: "5x4" is the size of the second
    // frame, and a picture 4 rows high cannot be divided into 3 frames.
    const Case cases[] = {
        {"missing file", {"pack", path("out"), "1=" + path("none.png")}, "cannot read"},
        {"not a png", {"pack", path("out"), "1=" + path("text.png")}, "not a PNG"},
        {"palette png", {"pack", path("out"), "1=" + palette}, "8-bit truecolour"},
        {"grey png", {"strip", path("out"), grey, grey}, "8-bit truecolour"},
        {"duplicate id", {"pack", path("out"), "1=" + a, "1=" + b}, "given twice"},
        {"bad id", {"pack", path("out"), "x=" + a}, "ID=PNG"},
        {"frame sizes differ", {"strip", path("out"), a, b}, "5x4"},
        {"frame alpha differs", {"strip", path("out"), a, seeThrough}, "transparency"},
        {"strip not divisible", {"split", a, "3", path("out")}, "cannot hold 3"},
        {"list a non-pack", {"list", a}, "not a valid image pack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::ToolRun run = PackTool(c.args);
        EXPECT_NE(run.code, 0);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(path("out")));
        // The first file a split would have produced.
        EXPECT_FALSE(QFile::exists(path("out000.png")));
    }
}

TEST_F(PackToolTest, ExtractAndPackIntoKeepTheLaunchersOtherPictures) {
    ASSERT_TRUE(QFile::copy(LAUNCHER_PATH, path("launcher")));
    // Reduces each listed line to id and dimensions, so "151", a byte size and "63x74" become
    // "151:63x74". Leaving out the byte size and sorting makes lists comparable after a picture
    // has been exchanged.
    const auto ids = [&] {
        QStringList out;
        for (const QString& line :
             PackTool({"list", path("launcher")}).out.split('\n', Qt::SkipEmptyParts))
            out << line.section('\t', 0, 0) + ":" + line.section('\t', 2, 2);
        out.sort();
        return out;
    };
    const QStringList defaults = ids();
    // The default skin: the background and both languages' six button pictures.
    ASSERT_EQ(defaults.size(), 13) << defaults.join(' ').toStdString();
    EXPECT_TRUE(defaults.contains("-1:800x600"));
    EXPECT_TRUE(defaults.contains("151:63x74"));

    const auto extracted = PackTool({"extract", path("launcher"), path("skin")});
    ASSERT_EQ(extracted.code, 0) << extracted.err.toStdString();
    EXPECT_EQ(extracted.out, ""); // the files are the answer; --verbose lists them
    // Each entry predicts a file: "151:63x74" means skin/151.png, 63 wide and 74 high.
    for (const QString& entry : defaults)
        EXPECT_EQ(QImage(path("skin/" + entry.section(':', 0, 0) + ".png")).size(),
                  QSize(entry.section(':', 1).section('x', 0, 0).toInt(),
                        entry.section(':', 1).section('x', 1).toInt()))
            << entry.toStdString();

    // The same dimensions as the picture it replaces, so the list of ids and sizes must come out
    // unchanged.
    const QImage start = Solid(201, 40, qRgb(0, 200, 0));
    ASSERT_EQ(PackTool({"pack", "--into", path("launcher"), "53=" + png("start.png", start)}).code,
              0);
    EXPECT_EQ(ids(), defaults);
    ASSERT_EQ(PackTool({"extract", path("launcher"), path("after"), "--verbose"}).code, 0);
    // QImage equality also compares the format, and reading a PNG may choose another one than
    // ARGB32.
    EXPECT_EQ(QImage(path("after/53.png")).convertToFormat(QImage::Format_ARGB32), start);
    // Pictures that were not replaced must come back byte for byte, not decoded and saved again.
    EXPECT_EQ(ReadAll(path("after/-1.png")), ReadAll(path("skin/-1.png")));
    EXPECT_EQ(ReadAll(path("after/155.png")), ReadAll(path("skin/155.png")));

    // The counterpart with --replace: all other pictures go, and the extracted file is accepted as
    // input again.
    ASSERT_EQ(
        PackTool({"pack", "--into", path("launcher"), "--replace", "-1=" + path("skin/-1.png")})
            .code,
        0);
    EXPECT_EQ(ids(), QStringList{"-1:800x600"});
}

TEST_F(PackToolTest, PicturesOfTheWrongSizeAreRefusedWithTheSizeExpected) {
    struct Case {
        int id;
        QSize size;
        const char* expected; // empty: accepted
    };
    // Most refused sizes miss by a single pixel, such as 64 for 63 or 41 for 40, so the comparison
    // must be exact. The accepted height of 2400 is 60 times the single height of 40.
    const Case cases[] = {
        {-1, {80, 60}, "the window background takes 800x600"},
        {51, {64, 74}, "the full-check button takes 63x74"},
        {150, {63, 75}, "the full-check button takes 63x74"},
        {153, {201, 41}, "the Start button takes 201x40 or 201x2400"},
        {55, {201, 2400}, ""},
        {7, {5, 5}, ""}, // an id the window never asks for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QString picture = png("p.png", Solid(c.size.width(), c.size.height(), qRgb(1, 2, 3)));
        const auto run =
            PackTool({"pack", path("out.pack"), QStringLiteral("%1=").arg(c.id) + picture});
        // The first character is zero for an empty string, which selects the accepted branch.
        if (*c.expected) {
            EXPECT_EQ(run.code, 1);
            EXPECT_TRUE(run.err.contains(c.expected)) << run.err.toStdString();
            EXPECT_FALSE(QFile::exists(path("out.pack")));
        } else {
            EXPECT_EQ(run.code, 0) << run.err.toStdString();
        }
        // An accepted case leaves its pack behind, and a refused case after it would then seem to
        // have written one.
        QFile::remove(path("out.pack"));
    }
}

} // namespace
