// The full local check against md5sum on the same files, interleaved:
//   100,000 small files and a ~1 GiB mixed tree, each against md5sum on one core and against
//   md5sum on every core with lists balanced by bytes; the quick check against plain stat().
// The trees are generated once (deterministic) under /tmp/launcher-bench/check and every
// contender reads them from a warm page cache.
//   check_bench [--quick] [--rounds N] [--small N] [--big-mib N]
#include "RecordingView.h"
#include "Rounds.h"
#include "update/local/LocalCheck.h"
#include "update/run/DownloaderThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kRoot = QStringLiteral("/tmp/launcher-bench/check");

struct Tree {
    QString root;
    std::vector<update::File> entries;
    QStringList paths;
    std::vector<std::uint64_t> sizes;
    std::uint64_t bytes = 0;
};

void WriteRandom(const QString& path, std::size_t size, std::mt19937_64& rng) {
    std::vector<std::uint64_t> block((size + 7) / 8);
    for (auto& v : block)
        v = rng(); // drawn even when the file is there, so the next files stay the same
    QFile file(path);
    if (file.exists() && static_cast<std::size_t>(file.size()) == size)
        return;
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// `large` files of `largeSize` bytes, then `small` files of 1-4 KiB (`smallSize` 0) or about
// `smallSize` bytes, with their manifest entries (listed in that order, as the manifest's path
// order puts them: the large ones first).
Tree MakeTree(const QString& root, int large, std::size_t largeSize, int small,
              std::size_t smallSize) {
    std::mt19937_64 rng(9);
    Tree tree;
    tree.root = root;
    auto add = [&](const QString& relative, std::size_t size) {
        const QString path = root + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        WriteRandom(path, size, rng);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(&f);
        QString manifestPath = relative;
        manifestPath.replace('/', '\\');
        tree.entries.emplace_back(false, false, manifestPath,
                                  QString::fromLatin1(md5.result().toHex()), 100, 1.0);
        tree.paths << path;
        tree.sizes.push_back(size);
        tree.bytes += size;
    };
    for (int i = 0; i < large; ++i)
        add(QStringLiteral("large/pak%1.bin").arg(i), largeSize);
    for (int i = 0; i < small; ++i)
        add(QStringLiteral("small/d%1/f%2.dat").arg(i / 500).arg(i),
            smallSize ? smallSize + (i % 7) * 1000 : 1024 + (rng() % 3073));
    return tree;
}

// One list of all files, and one per core balanced by bytes (largest first onto the lightest).
void WriteLists(const Tree& tree, const QString& name, unsigned cores) {
    auto write = [](const QString& path, const QByteArrayList& names) {
        QFile list(path);
        list.open(QIODevice::WriteOnly);
        for (const QByteArray& n : names)
            list.write(n + '\0');
    };
    QByteArrayList all;
    for (const QString& p : tree.paths)
        all << QFile::encodeName(p);
    write(kRoot + "/" + name + ".all", all);
    std::vector<std::size_t> order(tree.paths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return tree.sizes[a] > tree.sizes[b]; });
    std::vector<QByteArrayList> lists(cores);
    std::vector<std::uint64_t> load(cores, 0);
    for (std::size_t i : order) {
        const auto lightest = std::min_element(load.begin(), load.end()) - load.begin();
        lists[lightest] << all[static_cast<qsizetype>(i)];
        load[lightest] += tree.sizes[i];
    }
    for (unsigned c = 0; c < cores; ++c)
        write(kRoot + QStringLiteral("/%1.part%2").arg(name).arg(c), lists[c]);
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Md5sumOneCore(const QString& name) {
    return "xargs -0 md5sum < " + (kRoot + "/" + name).toStdString() + ".all > /dev/null";
}

std::string Md5sumAllCores(const QString& name, unsigned cores) {
    std::string command = "set -e; ";
    for (unsigned c = 0; c < cores; ++c)
        command += "xargs -0 md5sum < " + (kRoot + "/" + name).toStdString() + ".part" +
                   std::to_string(c) + " > /dev/null & p" + std::to_string(c) + "=$!; ";
    for (unsigned c = 0; c < cores; ++c)
        command += "wait $p" + std::to_string(c) + "; ";
    return "sh -c '" + command + "'";
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const QStringList kTexts = {"", "Checking files, please wait...", "", "", "", "", "", "", ""};

// CheckLocalFiles on a worker while this thread runs an event loop serving the publications,
// as the window's does. Fails unless every file was found current. Adds the GUI thread's CPU
// time to `guiCpu`.
bool RunCheck(const Tree& tree, bool quick, double* guiCpu) {
    testing_support::ValueView view;
    update::DownloadSettings settings;
    settings.serverAddress = "http://127.0.0.1/";
    settings.view = &view;
    settings.texts = &kTexts;
    double last = 2.0;
    update::TDownloaderThread run(settings, &last);
    std::vector<update::File> entries = tree.entries;
    const QString saved = QDir::currentPath();
    QDir::setCurrent(tree.root);
    const double cpu = ThreadCpuSeconds();
    QEventLoop loop;
    std::thread worker([&] {
        update::CheckLocalFiles(run.context(), entries, quick, last);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    QCoreApplication::processEvents();
    *guiCpu += ThreadCpuSeconds() - cpu;
    QDir::setCurrent(saved);
    return entries.empty();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 3;
    int small = 100'000;
    int bigMiB = 1024;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            small = 20'000;
            bigMiB = 256;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--small") == 0 && i + 1 < argc) {
            small = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--big-mib") == 0 && i + 1 < argc) {
            bigMiB = std::atoi(argv[++i]);
        } else {
            std::fputs("usage: check_bench [--quick] [--rounds N] [--small N] [--big-mib N]\n",
                       stderr);
            return 2;
        }
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The mixed tree: four large files hold 80 % of the bytes, the rest in ~35 KB files.
    const std::size_t largeSize = (static_cast<std::size_t>(bigMiB) << 20) / 5;
    const int bigSmall = static_cast<int>((static_cast<std::size_t>(bigMiB) << 20) / 5 / 38'000);
    std::fprintf(stderr, "generating the trees under %s...\n", qPrintable(kRoot));
    const Tree many = MakeTree(kRoot + "/small", 0, 0, small, 0);
    const Tree mixed = MakeTree(kRoot + "/mixed", 4, largeSize, bigSmall, 35'000);
    WriteLists(many, "small", cores);
    WriteLists(mixed, "mixed", cores);
    // Warm the page cache for everyone.
    Shell(Md5sumOneCore("small"));
    Shell(Md5sumOneCore("mixed"));

    auto report = [&](const char* title, const Tree& tree) {
        std::printf("%s: %zu files, %.1f MB, %d interleaved rounds, %u cores\n", title,
                    static_cast<std::size_t>(tree.paths.size()), tree.bytes / 1e6, rounds, cores);
    };

    double guiCpuMany = 0;
    double guiCpuMixed = 0;
    Rounds manyRounds;
    manyRounds.Add("launcher full check", [&] { return RunCheck(many, false, &guiCpuMany); });
    manyRounds.Add("md5sum, one core", [&] { return Shell(Md5sumOneCore("small")); });
    manyRounds.Add("md5sum, all cores (balanced)",
                   [&] { return Shell(Md5sumAllCores("small", cores)); });
    Rounds mixedRounds;
    mixedRounds.Add("launcher full check", [&] { return RunCheck(mixed, false, &guiCpuMixed); });
    mixedRounds.Add("md5sum, one core", [&] { return Shell(Md5sumOneCore("mixed")); });
    mixedRounds.Add("md5sum, all cores (balanced)",
                    [&] { return Shell(Md5sumAllCores("mixed", cores)); });
    double guiCpuQuick = 0;
    std::vector<QByteArray> names;
    for (const QString& p : many.paths)
        names.push_back(QFile::encodeName(p));
    Rounds quickRounds;
    quickRounds.Add("launcher quick check", [&] {
        // Timestamps newer than data.dat: nothing is read, every entry stays to download.
        testing_support::ValueView view;
        update::DownloadSettings settings;
        settings.serverAddress = "http://127.0.0.1/";
        settings.view = &view;
        settings.texts = &kTexts;
        double last = 0.5;
        update::TDownloaderThread run(settings, &last);
        std::vector<update::File> entries = many.entries;
        const QString saved = QDir::currentPath();
        QDir::setCurrent(many.root);
        const double cpu = ThreadCpuSeconds();
        QEventLoop loop;
        std::thread worker([&] {
            update::CheckLocalFiles(run.context(), entries, true, last);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        QCoreApplication::processEvents();
        guiCpuQuick += ThreadCpuSeconds() - cpu;
        QDir::setCurrent(saved);
        return entries.size() == many.entries.size() + 1;
    });
    quickRounds.Add("stat() of every file, one thread", [&] {
        struct stat info;
        std::size_t present = 0;
        for (const auto& name : names)
            present += ::stat(name.constData(), &info) == 0;
        return present == names.size();
    });

    // One round of each kind after the other, so that all three share the machine's moments.
    for (int r = 0; r < rounds; ++r) {
        manyRounds.Run(1);
        mixedRounds.Run(1);
        quickRounds.Run(1);
    }

    report("Full check, small files", many);
    manyRounds.Print(many.bytes / 1e6, "MB");
    manyRounds.Ratio("launcher full check", "md5sum, all cores (balanced)", "<= 1.5");
    manyRounds.Ratio("launcher full check", "md5sum, one core", "-");
    std::printf("  GUI thread CPU during the launcher's check: %.3f s per run\n",
                guiCpuMany / rounds);
    report("Full check, mixed tree", mixed);
    mixedRounds.Print(mixed.bytes / 1e6, "MB");
    mixedRounds.Ratio("launcher full check", "md5sum, all cores (balanced)",
                      "<= 1.11, i.e. >= 0.9x the throughput");
    mixedRounds.Ratio("launcher full check", "md5sum, one core", "-");
    std::printf("  GUI thread CPU during the launcher's check: %.3f s per run\n",
                guiCpuMixed / rounds);
    std::printf("Quick check, %zu present entries, timestamps newer than data.dat:\n",
                static_cast<std::size_t>(many.paths.size()));
    quickRounds.Print();
    quickRounds.Ratio("launcher quick check", "stat() of every file, one thread", "-");
    std::printf("  GUI thread CPU during the launcher's check: %.3f s per run\n",
                guiCpuQuick / rounds);
    return 0;
}
