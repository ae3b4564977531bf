/*
 * Checks how installed files are judged current or due for download, using real files. IsCurrent
 * gives the verdict on one entry, CheckOrder the sequence in which entries are taken, and
 * EntriesInMissingFolders marks those that need no look-up of their own. TCheckerThread workers
 * share one CheckWork and set the size of a current entry to 0; CheckLocalFiles leaves in the list
 * just what has to be fetched. A list handed straight to workers needs a blank entry at its end,
 * whose index is the terminator. FIFOs and inotify tie these tests to Linux.
 */
#include "update/local/LocalCheck.h"
#include "InGameDirectory.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "UpdateRunSupport.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "update/local/CheckerThread.h"
#include "update/local/DataFile.h"
#include "update/sink/FileMD5.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <poll.h>
#include <set>
#include <stop_token>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace update;

namespace {

class LocalCheckTest : public InGameDirectory {
protected:
    // Qt's MD5 supplies the expected value, so FileMD5 is not measured against itself; toHex()
    // writes lower-case digits.
    static QString Md5Hex(const QByteArray& data) {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }
};

TEST_F(LocalCheckTest, FileMD5StreamsRegularFilesOnly) {
    // 200,000 bytes make three full blocks of 65,536 and a rest of 3,392, so the digest has to
    // take in a short last block too.
    const QByteArray big(200'000, 'q'); // several 64 KiB blocks
    QDir().mkpath("sub");
    testing_support::WriteAll("sub/big.bin", big);
    testing_support::WriteAll("empty", "");
    Md5 digest;
    ASSERT_TRUE(FileMD5("sub/big.bin", digest));
    EXPECT_EQ(HashToHex(digest), Md5Hex(big));
    ASSERT_TRUE(FileMD5("empty", digest));
    EXPECT_EQ(HashToHex(digest), "d41d8cd98f00b204e9800998ecf8427e");

    platform::RecordingMessageSink sink;
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    EXPECT_FALSE(FileMD5("fifo", digest)); // returns at once instead of waiting for a writer
    EXPECT_FALSE(FileMD5("sub", digest));
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_FALSE(FileMD5("missing", digest));
    // Only the missing file is reported, with its path as the text and the errno number as the
    // caption; the FIFO and the folder are refused silently.
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "missing");
    EXPECT_EQ(sink.messages()[0].caption, QString::number(ENOENT));
}

// A once entry is current as soon as its file exists. A full check goes by the hash alone:
// timestamp 9 against last 1 still passes with the same content. A quick check hashes critical
// entries and judges the others by timestamp <= last: 5 against 5 passes with a wrong hash, 6
// against 5 fails with the right one. NaN has to fail, so turning the condition round into
// !(timestamp > last) would break it.
TEST_F(LocalCheckTest, DecisionTable) {
    const QByteArray content = "game data";
    QDir().mkpath("data");
    testing_support::WriteAll("data/file.pak", content);
    const QString good = Md5Hex(content);
    const QString bad = QString(32, 'f');
    const double nan = std::nan("");
    struct Case {
        const char* name;
        QString path, hash;
        bool once, critical, quick;
        double timestamp, last;
        bool current;
    };
    // Entry paths use backslashes while the files are made with slashes, so a present file is
    // found only if its path is converted first.
    const Case cases[] = {
        {"missing", "data\\none.pak", good, false, false, false, 0, 0, false},
        {"missing once", "data\\none.pak", good, true, false, false, 0, 0, false},
        {"present once, other content", "data\\file.pak", bad, true, false, false, 0, 0, true},
        {"full check, same content", "data\\file.pak", good, false, false, false, 9, 1, true},
        {"full check, other content", "data\\file.pak", bad, false, false, false, 0, 9, false},
        {"quick, critical, other content", "data\\file.pak", bad, false, true, true, 0, 9, false},
        {"quick, critical, same content", "data\\file.pak", good, false, true, true, 9, 0, true},
        {"quick, timestamp equal", "data\\file.pak", bad, false, false, true, 5, 5, true},
        {"quick, timestamp newer, file identical", "data\\file.pak", good, false, false, true, 6, 5,
         false},
        {"quick, NaN timestamp", "data\\file.pak", good, false, false, true, nan, 5, false},
    };
    for (const auto& c : cases) {
        // The constructor takes critical before once, the reverse of the table's columns, and two
        // swapped bools would still compile. The size given is 10 though the file has 9 bytes:
        // size plays no part in the verdict.
        const File entry(c.critical, c.once, c.path, c.hash, 10, c.timestamp);
        EXPECT_EQ(TCheckerThread::IsCurrent(entry, c.quick, c.last), c.current) << c.name;
    }
}

TEST_F(LocalCheckTest, DataFileRoundTripAndNonFiniteValues) {
    WriteDataFile("data.dat", 1234.5);
    EXPECT_EQ(testing_support::ReadAll("data.dat").size(), 8);
    EXPECT_EQ(ReadDataFile("data.dat"), 1234.5);
    // NaN and both infinities must come back as 0.0; a caller comparing timestamps with a stored
    // +infinity would find nothing newer.
    for (double odd : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        WriteDataFile("data.dat", odd);
        EXPECT_EQ(ReadDataFile("data.dat"), 0.0);
    }
}

TEST_F(LocalCheckTest, CheckOrderPutsHashedFilesFirstLargestFirst) {
    auto entry = [](const char* path, std::int64_t size, std::int64_t rawSize, bool critical,
                    bool once) {
        File f(critical, once, path, QString(32, '0'), size, 1.0);
        // A rawSize of -1 means the decoded size is not known; the order then falls back on size,
        // as with the 300 of b.
        f.rawSize = rawSize;
        return f;
    };
    // In the manifest's order, with the critical entries in front as the check puts them.
    const std::vector<File> entries = {
        entry("crit-small", 5, -1, true, false),  entry("crit-big", 50, -1, true, false),
        entry("a", 10, 100, false, false),        entry("b", 300, -1, false, false),
        entry("once-huge", 900, -1, false, true), entry("c", 20, 2000, false, false),
        entry("d", 10, 100, false, false),
    };
    struct Case {
        const char* name;
        bool quick;
        // Positions in entries, which itself stays as it is. In the full check the two critical
        // entries are followed by c with 2000, b with 300, then a and d with 100 each; once-huge
        // comes last in spite of its 900.
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        // Decoded size when known; critical ones still first; equal sizes keep their order;
        // once entries are never read, so they go last.
        {"full check", false, {1, 0, 5, 3, 2, 6, 4}},
        // Only critical entries are read: the rest keep the manifest's order.
        {"quick check", true, {1, 0, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckOrder(entries, entries.size(), c.quick), c.order) << c.name;
}

// A view that holds the GUI thread at the check's first status line, as a slow repaint would,
// until every file of the check has been read or a long time has passed.
class StalledView : public testing_support::ValueView {
public:
    // An inotify descriptor that the test opens and closes; the view only reads from it.
    int watch = -1;
    int expectedFiles = 0;
    // A set, because a file opened more than once gives several events but must count once.
    std::set<std::string> filesRead;
    bool stalled = false;

    void SetLabelText(Label l, const QString& t) override {
        ValueView::SetLabelText(l, t);
        if (l != Label::Status || t.isEmpty() || stalled)
            return;
        // Set before the wait and not cleared again, so only the first non-empty status text holds
        // the thread and later ones pass straight through.
        stalled = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        alignas(inotify_event) char buffer[4096];
        while (static_cast<int>(filesRead.size()) < expectedFiles &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd fd{watch, POLLIN, 0};
            // Waits at most 100 ms at a time, so the deadline is looked at again even when no
            // event comes.
            if (poll(&fd, 1, 100) <= 0)
                continue;
            const ssize_t n = read(watch, buffer, sizeof buffer);
            // One read can return several events of different lengths, each a header followed by
            // len bytes of padded name. A failed read gives -1, and the loop is not entered.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    filesRead.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
};

TEST_F(LocalCheckTest, WorkersHashWhileTheGuiThreadIsBusy) {
    QDir().mkpath("data");
    std::vector<File> entries;
    for (int i = 0; i < 8; ++i) {
        const QByteArray content = QByteArray(1000 + i * 70'000, char('a' + i));
        testing_support::WriteAll(QStringLiteral("data/f%1").arg(i), content);
        entries.emplace_back(false, false, QStringLiteral("data\\f%1").arg(i), Md5Hex(content),
                             100 + i, 1.0);
    }
    StalledView view;
    view.expectedFiles = static_cast<int>(entries.size());
    view.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(view.watch, 0);
    // Has to be in place before the check starts, or early reads would go unseen. It reports
    // closes of files that were opened without write access, so writing the test files could not
    // be mistaken for a worker's read.
    ASSERT_GE(inotify_add_watch(view.watch, "data", IN_CLOSE_NOWRITE), 0);
    DownloadSettings settings;
    settings.serverAddress = "http://127.0.0.1/";
    settings.view = &view;
    settings.texts = &testing_support::kStatusTexts;
    double last = 2.0;
    TDownloaderThread run(settings, &last);
    QEventLoop loop;
    // The check gets a thread of its own because this one has to serve the status calls from loop.
    // The quit is handed to loop's thread, so it cannot run before exec() has begun.
    std::thread updater([&] {
        CheckLocalFiles(run.context(), entries, false, last);
        platform::RunOnThreadOf(
            &loop, [&loop] { loop.quit(); }, false);
    });
    loop.exec();
    updater.join();
    // The bar's last position comes with the next frame of progress.
    for (int i = 0; i < 200 && view.position[StatusView::Bar::Total] != 8; ++i) {
        // At most 200 rounds of 10 ms, about 2 s; after that the expectations below show how far
        // the bar came.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(view.watch);

    // Every file was read while the GUI thread was held; all were current.
    EXPECT_TRUE(view.stalled);
    // The names are gathered only during the hold. Workers that needed the GUI thread would have
    // been stuck until the deadline, leaving fewer than 8 here.
    EXPECT_EQ(view.filesRead.size(), 8u);
    // Current entries are taken out of the list, so an empty list with no bytes to fetch means
    // that all 8 hashes matched.
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(run.context().totalBytes, 0u);
    EXPECT_EQ(view.position[StatusView::Bar::Total], 8);
    EXPECT_EQ(view.max[StatusView::Bar::Total], 8);
}

// A fresh install's files are found missing by their folders, one look-up each; files in
// folders that are there are looked up as before. The check's outcome is the same either way.
TEST_F(LocalCheckTest, FilesInMissingFoldersAreMissingWithoutALookUpEach) {
    QDir().mkpath("data");
    const QByteArray content = "game data";
    testing_support::WriteAll("top.pak", content);
    testing_support::WriteAll("data/file.pak", content);
    const struct {
        const char* path;
        bool inMissingFolder;
        bool current;
    } cases[] = {
        {"top.pak", false, true},
        {"data\\file.pak", false, true},
        {"data\\none.pak", false, false},
        {"gone\\a.pak", true, false},
        {"gone\\deep\\b.pak", true, false},
        {"gone-x\\c.pak", true, false},
        {"data\\sub\\d.pak", true, false},
        {"top.pak\\e.pak", false, false}, // a file where a folder would be: looked up
    };
    std::vector<File> entries;
    for (const auto& c : cases)
        entries.emplace_back(false, false, QString::fromLatin1(c.path), Md5Hex(content), 10, 1.0);
    // A flag of 0 does not mean the file is there, as data\none.pak shows; it only leaves the
    // answer to the look-up. gone\deep is missing along with its parent, and gone-x is a folder of
    // its own although its name begins like gone.
    const std::vector<char> missing = EntriesInMissingFolders(entries, entries.size());
    ASSERT_EQ(missing.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(bool(missing[i]), cases[i].inMissingFolder) << cases[i].path;

    testing_support::RecordingView view;
    PendingStatus pending(&view);
    CheckWork work;
    work.entries = &entries;
    // Taken before the blank entry is added: 8 files give terminator 8, which is then the blank
    // entry's index.
    work.terminator = entries.size();
    work.pending = &pending;
    work.inMissingFolder = missing;
    // Adding an entry can move the list's storage, so it has to happen before the workers start.
    entries.emplace_back();
    {
        // Both workers take entries from the same list. The block ends their lifetime before the
        // results are read below.
        TCheckerThread first(work);
        TCheckerThread second(work);
    }
    QCoreApplication::processEvents();
    // The entries all start with size 10, so a 0 here comes from a worker that found the file
    // current. The bound leaves out the blank entry.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i)
        EXPECT_EQ(entries[i].size == 0, cases[i].current) << cases[i].path;
}

// The run's stop reaches the check workers: once it is requested they take no further
// entry, so a stopped full check hashes nothing more.
TEST_F(LocalCheckTest, CheckWorkersTakeNoEntryAfterTheStop) {
    // The running case is the control: it shows that all 50 entries are found current without a
    // stop, so the 0 of the other case is the stop's doing.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        std::vector<File> entries;
        for (int i = 0; i < 50; ++i) {
            const QByteArray content = QByteArray(100 + i, char('a' + i % 26));
            testing_support::WriteAll(QStringLiteral("c%1").arg(i), content);
            entries.emplace_back(false, false, QStringLiteral("c%1").arg(i), Md5Hex(content), 10,
                                 1.0);
        }
        testing_support::RecordingView view;
        PendingStatus pending(&view);
        std::stop_source stop;
        // Requested before the workers exist, which makes the expected count exactly 0; with a
        // later stop it would depend on timing.
        if (stopped)
            stop.request_stop();
        CheckWork work;
        work.entries = &entries;
        work.terminator = entries.size();
        work.pending = &pending;
        work.stop = stop.get_token();
        entries.emplace_back();
        {
            TCheckerThread first(work);
            TCheckerThread second(work);
        }
        QCoreApplication::processEvents();
        // The blank entry at the end is no file and must not be counted, whatever its size.
        const auto checked = std::count_if(entries.begin(), entries.end() - 1,
                                           [](const File& e) { return e.size == 0; });
        EXPECT_EQ(checked, stopped ? 0 : 50);
    }
}

} // namespace
