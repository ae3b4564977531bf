// One whole update of an empty directory from a web root, timed, with the peak resident
// memory before and after: update_bench BASE_ADDRESS GAME_DIR [--static-host] [--no-depot]
// (--no-depot: as a launcher that knows no depot, by the .bz2 files)
#include "RecordingView.h"
#include "UpdateRunSupport.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {
// The kernel keeps this figure as a high-water mark, in KiB on Linux, and it does not fall when
// memory is freed. A reading meant as the baseline must therefore be taken before the work starts.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool staticHost = false;
    bool depot = true;
    bool usable = argc >= 3;
    for (int i = 3; i < argc; ++i) {
        const QByteArray flag = argv[i];
        if (flag == "--static-host")
            staticHost = true;
        else if (flag == "--no-depot")
            depot = false;
        else
            usable = false;
    }
    if (!usable) {
        std::fputs("usage: update_bench BASE_ADDRESS GAME_DIR [--static-host] [--no-depot]\n",
                   stderr);
        return 2;
    }
    // The directory must exist before it can become the current one, and the executable path below
    // is built from the current one: /tmp/game gives /tmp/game/launcher.
    QDir().mkpath(QString::fromLocal8Bit(argv[2]));
    QDir::setCurrent(QString::fromLocal8Bit(argv[2]));
    platform::SetExecutablePathForTesting(QDir::current().filePath("launcher"));
    platform::RecordingMessageSink sink;
    // The settings keep a pointer to this view, so it is declared before `run` and is destroyed
    // after it.
    testing_support::ValueView view;
    update::DownloadSettings settings;
    settings.serverAddress = QString::fromLocal8Bit(argv[1]);
    settings.gameExecutable = "game";
    settings.fullCheck = true;
    settings.staticHost = staticHost;
    settings.depot = depot;
    settings.view = &view;
    settings.texts = &testing_support::kStatusTexts;
    double last = 0.0;
    // Taken after the setup and just before the clock starts, so the growth printed at the end
    // leaves out what Qt and the settings needed. An idle peak of 50,000 KiB and a final one of
    // 80,000 print as +30,000.
    const long idle = PeakKiB();
    const auto start = std::chrono::steady_clock::now();
    auto run = testing_support::RunToEnd(settings, &last);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("update: %.2f s, status %d, messages %zu, peak RSS idle %ld KiB, after %ld KiB "
                "(+%ld KiB)\n",
                seconds, view.tag, sink.messages().size(), idle, PeakKiB(), PeakKiB() - idle);
    // The exit code follows the last status the view holds: 6 gives 0 and anything else gives 1,
    // so a script can tell without reading the text.
    return view.tag == 6 ? 0 : 1;
}
