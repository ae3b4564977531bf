/*
 * Builds image packs in memory, loads them and looks images up by id. A pack ends in a 20-byte
 * SHA-1 digest that also masks the body, and a load that finds damage ends the program with code
 * 1, while an unknown id only raises an exception. The helpers turn both outcomes into values a
 * test can compare, and the last test loads a pack through the executable's resources instead of
 * from bytes.
 */
#include "skin/PngPack.h"
#include "TestFiles.h"
#include "platform/Exception.h"
#include "platform/Exit.h"
#include "platform/Paths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using skin::TPngPack;
using testing_support::PngBytes;
using testing_support::Solid;

namespace {

const QRgb kRed = qRgba(255, 0, 0, 255);
const QRgb kGreen = qRgba(0, 255, 0, 128);
const QRgb kBlue = qRgba(0, 0, 255, 255);

// Each image has its own size, so the size alone tells which entry was found, also between the two
// that share id 50.
QByteArray SamplePack() {
    return skin::BuildPack({{-1, PngBytes(Solid(8, 6, kRed))},
                            {50, PngBytes(Solid(3, 3, kGreen))},
                            {50, PngBytes(Solid(2, 2, kBlue))}, // the later entry wins
                            {155, PngBytes(Solid(5, 4, kBlue))}});
}

QRgb PixelOf(const TPngPack& pack, std::int32_t id) {
    QImage image;
    // An unknown id raises here, before any pixel is read; some tests rely on that.
    pack.GetImage(id, image);
    return image.pixel(0, 0);
}

std::optional<int> ExitCodeOfLoading(const QByteArray& resource) {
    // The observer must be alive before the load starts, since the exit is seen here as an
    // exception. No value means that loading returned normally.
    platform::ExitObserver observer;
    try {
        TPngPack pack;
        pack.LoadFromBytes(resource);
    } catch (const platform::ExitRequested& e) {
        return e.code;
    }
    return std::nullopt;
}

TEST(PngPack, FindsImagesByIdWithTheLastDuplicateWinning) {
    TPngPack pack;
    pack.LoadFromBytes(SamplePack());
    QImage background;
    pack.GetImage(-1, background);
    EXPECT_EQ(background.size(), QSize(8, 6));
    EXPECT_EQ(background.pixel(7, 5), kRed);
    QImage duplicate;
    pack.GetImage(50, duplicate);
    EXPECT_EQ(duplicate.size(), QSize(2, 2));
    EXPECT_EQ(PixelOf(pack, 155), kBlue);
    // The index is read from the table's end: the image at offset 0 comes last.
    ASSERT_EQ(pack.index().size(), 4u);
    EXPECT_EQ(pack.index().back().offset, 0);
    EXPECT_EQ(pack.index().front().id, 155);
}

TEST(PngPack, UnknownIdRaisesAndThePackStaysUsable) {
    TPngPack pack;
    pack.LoadFromBytes(SamplePack());
    // No image in the pack is 1 × 1, so any write to this one would change its size.
    QImage image = Solid(1, 1, kRed);
    // 51, -2 and 150 lie close to ids that exist; a lookup that settled for a near match would
    // fail here.
    for (std::int32_t id : {0, 51, -2, 150}) {
        try {
            pack.GetImage(id, image);
            ADD_FAILURE() << id;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.message(), "No such image!");
        }
    }
    EXPECT_EQ(image.size(), QSize(1, 1)); // untouched
    EXPECT_EQ(PixelOf(pack, -1), kRed);

    TPngPack empty;
    EXPECT_THROW(empty.GetImage(-1, image), platform::Exception);
}

TEST(PngPack, SingleImagePackAndLoadingTwice) {
    TPngPack pack;
    pack.LoadFromBytes(skin::BuildPack({{7, PngBytes(Solid(1, 1, kBlue))}}));
    ASSERT_EQ(pack.index().size(), 1u);
    pack.LoadFromBytes(SamplePack());
    // A load replaces the index instead of adding to it: it stays at four entries and not eight,
    // and id 7 from the first pack is gone.
    pack.LoadFromBytes(SamplePack());
    EXPECT_EQ(pack.index().size(), 4u);
    EXPECT_THROW(PixelOf(pack, 7), platform::Exception);
}

TEST(PngPack, AnyChangedByteEndsTheLoadWithCode1) {
    const QByteArray good = SamplePack();
    // The unchanged pack must load, or the failures below would say nothing about the changed
    // byte.
    EXPECT_EQ(ExitCodeOfLoading(good), std::nullopt);
    // The loop also runs over the last 20 bytes, so damage to the digest itself is covered.
    for (qsizetype i = 0; i < good.size(); ++i) {
        QByteArray bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        ASSERT_EQ(ExitCodeOfLoading(bad), 1) << "byte " << i;
    }
}

TEST(PngPack, MalformedPacksEndWithCode1) {
    // A correctly digested body whose table has no entry with offset 0.
    auto seal = [](QByteArray body) {
        // The digest is taken from the plain body, before the XOR, and appended unmasked. These
        // packs therefore pass the digest check and fail on their table.
        const QByteArray digest = skin::Sha1(body);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(body[i] ^ digest[i % 20]);
        return body + digest;
    };
    QByteArray noFirst = PngBytes(Solid(1, 1, kRed));
    // The length is given because the literal contains zero bytes; without it the array would end
    // at the first one.
    noFirst.append(QByteArray("\x01\0\0\0\0\0\0\0\x05\0\0\0", 12));
    // 19 bytes are one fewer than the digest, and 11 are one fewer than a table entry of 12.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"shorter than the trailer", QByteArray(19, 'x')},
        {"only a trailer", seal(QByteArray())},
        {"body shorter than an entry", seal(QByteArray(11, '\0'))},
        {"no entry with offset 0", seal(noFirst)},
        {"table of garbage", seal(QByteArray(120, '\x7f'))},
    };
    for (const auto& [name, resource] : cases)
        EXPECT_EQ(ExitCodeOfLoading(resource), 1) << name;
}

TEST(PngPack, LoadsFromTheExecutablesResource) {
    QTemporaryDir dir;
    const QString program = dir.filePath("launcher");
    testing_support::WriteProgram(program, "program",
                                  {{platform::ResourceType::RawData, 1, SamplePack()}});
    // The path is global to the process, so it is set back at the end for the tests that follow.
    // The inner block makes the packs go away before that.
    platform::SetExecutablePathForTesting(program);
    {
        TPngPack none(std::nullopt); // no name: nothing loaded, no exit
        EXPECT_TRUE(none.index().empty());
        TPngPack pack(platform::ResourceKey(1));
        EXPECT_EQ(PixelOf(pack, -1), kRed);
        // The observer is created only now because the loads above must succeed without an exit.
        platform::ExitObserver observer;
        // The program holds resource 1 only. A name that is not found ends the program, unlike no
        // name at all.
        EXPECT_THROW(TPngPack missing(platform::ResourceKey(2)), platform::ExitRequested);
    }
    platform::SetExecutablePathForTesting(QString());
}

} // namespace
