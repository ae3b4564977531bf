// The local check against its baselines, in one run:
//   full check of a ~1 GiB tree  vs  xargs -P<cores> md5sum over the same files;
//   quick check of 100,000 present entries  vs  a plain stat() of the same files;
//   status publications per second from a worker onto the GUI thread.
// The trees are generated once under /tmp (warm page cache for every contender).
#include "RecordingView.h"
#include "update/DownloaderThread.h"
#include "update/LocalCheck.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kBigTree = QStringLiteral("/tmp/launcher-bench/full");
const QString kManyTree = QStringLiteral("/tmp/launcher-bench/quick");

struct Tree {
    std::vector<update::File> entries;
    QStringList paths;
    std::uint64_t bytes = 0;
};

void WriteRandom(const QString& path, std::size_t size, std::mt19937_64& rng) {
    QFile file(path);
    if (file.exists() && static_cast<std::size_t>(file.size()) == size)
        return;
    file.open(QIODevice::WriteOnly);
    std::vector<std::uint64_t> block(1 << 17);
    std::size_t left = size;
    while (left > 0) {
        for (auto& v : block)
            v = rng();
        const std::size_t n = std::min(left, block.size() * 8);
        file.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(n));
        left -= n;
    }
}

// `large` files of `largeSize` and `small` files of about `smallSize`, with their manifest.
Tree MakeTree(const QString& root, int large, std::size_t largeSize, int small,
              std::size_t smallSize, bool hash) {
    std::mt19937_64 rng(9);
    Tree tree;
    auto add = [&](const QString& relative, std::size_t size) {
        const QString path = root + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        WriteRandom(path, size, rng);
        QString hex(32, '0');
        if (hash) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            QCryptographicHash md5(QCryptographicHash::Md5);
            md5.addData(&f);
            hex = QString::fromLatin1(md5.result().toHex());
        }
        QString manifestPath = relative;
        manifestPath.replace('/', '\\');
        tree.entries.emplace_back(false, false, manifestPath, hex, 100, 1.0);
        tree.paths << path;
        tree.bytes += size;
    };
    for (int i = 0; i < large; ++i)
        add(QStringLiteral("large/pak%1.bin").arg(i), largeSize);
    for (int i = 0; i < small; ++i)
        add(QStringLiteral("small/d%1/f%2.dat").arg(i / 500).arg(i), smallSize + (i % 7) * 1000);
    return tree;
}

const QStringList kTexts = {"", "Checking files, please wait...", "", "", "", "", "", "", ""};


// Runs CheckLocalFiles on a worker while this thread serves the publications.
double RunCheck(const QString& root, std::vector<update::File> entries, bool quick) {
    testing_support::ValueView view;
    update::DownloadSettings settings;
    settings.serverAddress = "http://127.0.0.1/";
    settings.view = &view;
    settings.texts = &kTexts;
    double last = 2.0;
    update::TDownloaderThread run(settings, &last);
    const QString saved = QDir::currentPath();
    QDir::setCurrent(root);
    std::atomic<bool> done = false;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        update::CheckLocalFiles(run, entries, quick, last);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    QDir::setCurrent(saved);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const Tree& BigTree() {
    static const Tree tree = MakeTree(kBigTree, 4, 200u << 20, 5000, 35'000, true);
    return tree;
}

const Tree& ManyTree() {
    static const Tree tree = MakeTree(kManyTree, 0, 0, 100'000, 10, false);
    return tree;
}

void FullCheck1GiB(benchmark::State& state) {
    const Tree& tree = BigTree();
    for (auto _ : state) {
        const double seconds = RunCheck(kBigTree, tree.entries, false);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
}
BENCHMARK(FullCheck1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void Md5sumAllCores1GiB(benchmark::State& state) {
    const Tree& tree = BigTree();
    QFile list("/tmp/launcher-bench/full.list");
    list.open(QIODevice::WriteOnly);
    list.write(tree.paths.join('\0').toUtf8() + '\0');
    list.close();
    const std::string command = "xargs -0 -P" +
                                std::to_string(std::thread::hardware_concurrency()) +
                                " -n 64 md5sum < /tmp/launcher-bench/full.list > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("md5sum failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
}
BENCHMARK(Md5sumAllCores1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void QuickCheck100k(benchmark::State& state) {
    const Tree& tree = ManyTree();
    for (auto _ : state)
        state.SetIterationTime(RunCheck(kManyTree, tree.entries, true));
}
BENCHMARK(QuickCheck100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void PlainStat100k(benchmark::State& state) {
    const Tree& tree = ManyTree();
    std::vector<QByteArray> names;
    for (const QString& p : tree.paths)
        names.push_back(QFile::encodeName(p));
    for (auto _ : state) {
        struct stat info;
        int present = 0;
        for (const auto& name : names)
            present += ::stat(name.constData(), &info) == 0;
        benchmark::DoNotOptimize(present);
    }
}
BENCHMARK(PlainStat100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Blocking publications from a worker thread, each applied by this thread.
void Publications(benchmark::State& state) {
    testing_support::RecordingView view;
    update::PendingStatus pending(&view);
    const int n = 20'000;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread worker([&] {
            for (int i = 0; i < n; ++i)
                pending.SetTotalPosition(i).Publish();
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worker.join();
        view.calls.clear();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(Publications)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
