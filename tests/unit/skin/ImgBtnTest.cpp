/*
 * Drives an image button through direct calls and synthetic mouse events and compares the picture
 * it shows with known images. Still pictures in four colours cover the states and the click.
 * Encoded strips of random frames cover the animation: the button's size and its frame count
 * together decide whether a picture is a strip or a still, and OnTimer then steps through the
 * decoded frames. A recording sink takes the place of message boxes, so that a rejected size can
 * be asserted.
 */
#include "skin/ImgBtn.h"
#include "TestFiles.h"
#include "platform/MessageBox.h"
#include "skin/AnimationStrip.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <random>

using skin::TImgBtn;
using testing_support::Solid;

namespace {

// One colour per state picture, so a single pixel tells which of the four is shown.
const QRgb kUp = qRgb(10, 10, 10);
const QRgb kOver = qRgb(20, 20, 20);
const QRgb kDown = qRgb(30, 30, 30);
const QRgb kDis = qRgb(40, 40, 40);

struct Button {
    TImgBtn button;
    Button(int w = 10, int h = 8) {
        // The size is set before the pictures because a picture is judged against the button's
        // size; at exactly w × h each one is a still.
        button.resize(w, h);
        button.SetUpPict(Solid(w, h, kUp));
        button.SetOverPict(Solid(w, h, kOver));
        button.SetDownPict(Solid(w, h, kDown));
        button.SetDisPict(Solid(w, h, kDis));
        // The tests expect the up picture straight after construction, so the button is enabled
        // here, once all four pictures are in place.
        button.SetEnabled(true);
    }
    QRgb shown() const { return button.Picture().pixel(0, 0); }
    void mouse(QEvent::Type type, Qt::MouseButton which) {
        // Qt reports the buttons held after the event: the pressed one on a press, none on a
        // release. sendEvent delivers at once, so the new state can be checked on the next line.
        QMouseEvent event(type, QPointF(1, 1), QPointF(1, 1), which,
                          type == QEvent::MouseButtonPress ? which : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &event);
    }
};

// Random 8-bit colours with one alpha plane, as a strip's frames have.
std::vector<QImage> RandomFrames(int w, int h, int n, unsigned seed) {
    // A fixed seed gives the same frames in each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    QImage alpha(w, h, QImage::Format_ARGB32);
    std::vector<QImage> frames;
    for (int i = 0; i < n; ++i) {
        QImage frame(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Frame 0 draws its alpha at random and the later frames copy it. A band changes
                // only colour bytes, so frames with different alpha could not come back from a
                // strip unchanged.
                const int a =
                    i == 0 ? static_cast<int>(rng() % 256) : qAlpha(frames[0].pixel(x, y));
                frame.setPixel(x, y, qRgba(rng() % 256, rng() % 256, rng() % 256, a));
            }
        frames.push_back(frame);
    }
    return frames;
}

TEST(ImgBtn, StateTable) {
    Button b;
    EXPECT_EQ(b.shown(), kUp);
    EXPECT_EQ(b.button.state(), TImgBtn::Normal);

    b.button.OnMouseEnter();
    EXPECT_EQ(b.shown(), kOver);
    b.mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    EXPECT_EQ(b.shown(), kDown);
    EXPECT_TRUE(b.button.pressed());
    b.button.OnMouseLeave(); // pressed: leaving and entering change nothing
    b.button.OnMouseEnter();
    EXPECT_EQ(b.shown(), kDown);
    // The pointer entered last, yet the release does not return to the hover picture.
    b.mouse(QEvent::MouseButtonRelease, Qt::LeftButton); // back to normal, not hover
    EXPECT_EQ(b.shown(), kUp);
    EXPECT_FALSE(b.button.pressed());

    b.mouse(QEvent::MouseButtonPress, Qt::RightButton); // nothing
    EXPECT_EQ(b.button.state(), TImgBtn::Normal);
    EXPECT_FALSE(b.button.pressed());
    b.mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    // After this the button looks pressed while pressed() is false: the picture and the flag are
    // separate states.
    b.mouse(QEvent::MouseButtonRelease, Qt::RightButton); // clears the flag only
    EXPECT_FALSE(b.button.pressed());
    EXPECT_EQ(b.shown(), kDown);

    // Disabling starts from that mixed state and must still replace the down picture.
    b.button.SetEnabled(false);
    EXPECT_EQ(b.shown(), kDis);
    b.button.OnMouseEnter(); // disabled: nothing
    EXPECT_EQ(b.shown(), kDis);
    EXPECT_EQ(b.button.state(), TImgBtn::Disabled);
    b.button.SetEnabled(true);
    EXPECT_EQ(b.shown(), kUp);
}

TEST(ImgBtn, ClickComesFromALeftPressAndRelease) {
    Button b;
    int clicks = 0;
    QObject::connect(&b.button, &TImgBtn::clicked, [&] { ++clicks; });
    b.mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    b.mouse(QEvent::MouseButtonRelease, Qt::LeftButton);
    // The first release has already cleared the pressed flag, so this one must not count as a
    // second click.
    b.mouse(QEvent::MouseButtonRelease, Qt::LeftButton); // no press before it
    EXPECT_EQ(clicks, 1);
}

TEST(ImgBtn, StripOf60FramesDecodesWithXoredBands) {
    const auto frames = RandomFrames(201, 40, 60, 7);
    const QImage strip = skin::EncodeStrip(frames);
    // 60 bands of 40 rows stacked downwards make 2400 rows.
    ASSERT_EQ(strip.size(), QSize(201, 2400));

    // The sink has to exist before the button can raise a box, or the check for no messages would
    // prove nothing.
    platform::RecordingMessageSink sink;
    TImgBtn button;
    button.setObjectName("StartBtn");
    button.resize(201, 40);
    button.SetFramesCount(60);
    button.SetUpPict(strip);
    const auto& decoded = button.frames(TImgBtn::Normal);
    ASSERT_EQ(decoded.size(), 60u);
    EXPECT_TRUE(sink.messages().empty());
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(decoded[i], frames[i].convertToFormat(QImage::Format_ARGB32)) << "frame " << i;

    // Frame 1 is frame 0 with band 1's colour bytes XORed in, alpha untouched.
    const QRgb f0 = decoded[0].pixel(5, 5);
    // Band 1 starts at row 40, so row 45 of the strip belongs to row 5 of the frame. The mask
    // keeps the band's alpha byte out of the XOR.
    const QRgb band = strip.pixel(5, 45);
    EXPECT_EQ(decoded[1].pixel(5, 5), f0 ^ (band & 0x00FFFFFF));

    // Enabling shows the current frame, not the whole strip.
    button.SetEnabled(true);
    EXPECT_EQ(button.Picture(), decoded[0]);
    EXPECT_EQ(button.size(), QSize(201, 40));

    // A tick is one assignment of the next ready frame; the index wraps after 59.
    for (int tick = 0; tick < 61; ++tick) {
        // The index names the frame the coming tick will show, so it is read before OnTimer moves
        // it on. From 0, 61 ticks show frames 0 to 59 and then 0 again, which leaves the index at
        // 1.
        const std::uint32_t index = button.frameIndex();
        button.OnTimer();
        ASSERT_EQ(button.Picture(), decoded[index]);
    }
    EXPECT_EQ(button.frameIndex(), 1u);
}

TEST(ImgBtn, ZeroBandRepeatsThePreviousFrame) {
    auto frames = RandomFrames(4, 3, 3, 1);
    // Two equal neighbours XOR to zero in every colour byte, so the band for frame 2 carries no
    // change.
    frames[2] = frames[1];
    TImgBtn button;
    button.resize(4, 3);
    button.SetFramesCount(3);
    button.SetUpPict(skin::EncodeStrip(frames));
    ASSERT_EQ(button.frames(TImgBtn::Normal).size(), 3u);
    EXPECT_EQ(button.frames(TImgBtn::Normal)[2], button.frames(TImgBtn::Normal)[1]);
}

TEST(ImgBtn, AStripDecodedLaterKeepsTheSizeItWasSetAt) {
    // Strips are decoded when first shown; a resize in between must not change how.
    const auto frames = RandomFrames(4, 3, 3, 5);
    const QImage strip = skin::EncodeStrip(frames);
    TImgBtn button;
    // Without this the button could take the size of a picture it shows, and the sizes set here
    // would not be the only ones in play.
    button.SetAutoSize(false);
    button.resize(4, 3);
    button.SetFramesCount(3);
    button.SetUpPict(strip);
    button.SetDownPict(strip);
    // The strip is 4 × 9. Judged at 8 × 8 with three frames it would have to be 8 × 24, so
    // decoding with the new size would reject it.
    button.resize(8, 8);
    button.SetEnabled(true);
    const auto& decoded = button.frames(TImgBtn::Normal);
    ASSERT_EQ(decoded.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(decoded[i], frames[i].convertToFormat(QImage::Format_ARGB32)) << "frame " << i;
    EXPECT_EQ(button.Picture(), decoded[0]);
    // The pressed state shares the picture and gets the same frames.
    ASSERT_EQ(button.frames(TImgBtn::Pressed).size(), 3u);
    EXPECT_EQ(button.frames(TImgBtn::Pressed)[2], decoded[2]);
}

TEST(ImgBtn, SizeMismatchShowsTheBoxAndKeepsTheStill) {
    struct Case {
        std::uint32_t framesCount;
        QSize picture;
        const char* caption; // nullptr: no box
        std::size_t frames;
    };
    // The caption gives the picture's size, then the expected strip size: the button's width by
    // its height times the frame count. With one frame that is 201 × 40, with 60 it is 201 × 2400.
    // In the third row only the width is off, by one pixel.
    const Case cases[] = {
        {1, {201, 2400}, "201x2400; 201x40", 0},
        {60, {201, 40}, nullptr, 0}, // exactly the button's size: a still
        {60, {200, 2400}, "200x2400; 201x2400", 0},
        {60, {201, 2400}, nullptr, 60},
    };
    for (const auto& c : cases) {
        platform::RecordingMessageSink sink;
        TImgBtn button;
        // The message text quotes the object name, so the name has to be set before the picture is
        // judged.
        button.setObjectName("StartBtn");
        button.resize(201, 40);
        button.SetFramesCount(c.framesCount);
        const QImage picture = Solid(c.picture.width(), c.picture.height(), kUp);
        button.SetUpPict(picture);
        // The frames are asked for before the messages are read, so a box raised by decoding is
        // counted too.
        EXPECT_EQ(button.frames(TImgBtn::Normal).size(), c.frames);
        const auto messages = sink.messages();
        if (!c.caption) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].caption, c.caption);
        EXPECT_EQ(messages[0].text,
                  QStringLiteral("Wymiarowości się nie zgadzają w \"StartBtn\"."));
        EXPECT_EQ(messages[0].icon, platform::MessageIcon::None);
        button.SetEnabled(true); // the still is shown, and AutoSize takes its size
        EXPECT_EQ(button.size(), c.picture);
    }
}

TEST(ImgBtn, FramesCountZeroIsOneAndDoesNotRebuild) {
    platform::RecordingMessageSink sink;
    TImgBtn button;
    button.resize(10, 8);
    button.SetFramesCount(3);
    // With 10 × 8 and three frames the strip must be 10 × 24. A rebuild with one frame would
    // expect 10 × 8, and with two 10 × 16, so any rebuild after this shows up as a box.
    button.SetUpPict(Solid(10, 24, kUp)); // a 3-frame strip
    button.OnTimer();                     // prepares all lists
    button.SetFramesCount(0);
    EXPECT_EQ(button.FramesCount(), 1u);
    EXPECT_EQ(button.frameIndex(), 0u);
    button.OnTimer(); // no rebuild: a rebuild would now reject the strip with a box
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(button.frameIndex(), 0u); // N = 1 keeps the index at 0

    button.SetFramesCount(2); // a real change rebuilds at the next tick
    button.OnTimer();
    // One box and not four, because only the up picture was set.
    EXPECT_EQ(sink.messages().size(), 1u);
}

TEST(ImgBtn, NonTruecolourPictureIsAStillWithoutABox) {
    platform::RecordingMessageSink sink;
    TImgBtn button;
    button.resize(10, 8);
    button.SetFramesCount(2);
    // 10 × 16 is the right size for two frames of 8 rows, so only the indexed format can keep this
    // picture from being taken as a strip.
    button.SetUpPict(Solid(10, 16, kUp).convertToFormat(QImage::Format_Indexed8));
    EXPECT_TRUE(button.frames(TImgBtn::Normal).empty());
    EXPECT_TRUE(sink.messages().empty());
}

} // namespace
