// The Start button's animation: preparing the 60-frame strip, and 1,000 timer ticks.
#include "skin/AnimationStrip.h"
#include "skin/ImgBtn.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <random>

namespace {

QImage StartStrip() {
    // A fixed seed gives the same strip at every run, so timings can be compared.
    std::mt19937 rng(5);
    std::vector<QImage> frames;
    for (int i = 0; i < 60; ++i) {
        QImage frame(201, 40, QImage::Format_ARGB32);
        frame.fill(qRgba(40, 30, 20, 255));
        // A moving glint, like a real Start animation: most pixels stay the same.
        for (int y = 0; y < 40; ++y)
            for (int x = i * 3; x < i * 3 + 12 && x < 201; ++x)
                frame.setPixel(x, y, qRgba(200 + rng() % 56, 180, 90, 255));
        frames.push_back(frame);
    }
    return skin::EncodeStrip(frames);
}

void PrepareStartStrip(benchmark::State& state) {
    // Encoded outside the loop, so only the button's own work is timed.
    const QImage strip = StartStrip();
    skin::TImgBtn button;
    // The widget has the size of one frame, 201 × 40, and the frame count must match the 60 frames
    // in the strip.
    button.resize(201, 40);
    button.SetFramesCount(60);
    for (auto _ : state) {
        button.SetUpPict(strip);
        benchmark::DoNotOptimize(button.frames(skin::TImgBtn::Normal).size());
    }
}
BENCHMARK(PrepareStartStrip)->Unit(benchmark::kMillisecond);

void ThousandTicks(benchmark::State& state) {
    skin::TImgBtn button;
    button.resize(201, 40);
    button.SetFramesCount(60);
    button.SetUpPict(StartStrip());
    button.OnTimer(); // the first tick prepares the frames
    for (auto _ : state) {
        // One iteration is a thousand ticks, so the reported time is for all of them; divide by
        // 1,000 for one tick.
        for (int i = 0; i < 1000; ++i)
            button.OnTimer();
        // Fetched once per batch, so its cost hardly weighs on the ticks.
        benchmark::DoNotOptimize(button.Picture().constBits());
    }
}
BENCHMARK(ThousandTicks)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Runs after QApplication has removed its own options from argc and argv, and takes the
    // benchmark flags from what is left.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
