/*
 * Feeds bodies of concatenated bzip2 streams to a DecodingSink and checks the files, states,
 * faults and events that come out. A fixture builds the download list and the matching body from
 * plain items, and the tests then split, cut, damage or extend that body. The calls follow one
 * order: Feed for each piece, EndOfResponse where the end of the answer matters, and Restart
 * before a retry. List paths are relative, so the test class moves the process into a temporary
 * directory and lists what is left there.
 */
#include "update/sink/DecodingSink.h"

#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <bzlib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace update;
using State = DecodingSink::State;
using Fault = DecodingSink::Fault;

using testing_support::Noise;

namespace {

// bzlib does not grow the output, so the buffer allows for data that expands: 1 percent plus 700
// bytes, or 801 bytes for 100 of input. The length goes in as the capacity and comes back as the
// stream's size. Level 9 means blocks of 900,000 bytes, which the many-block test relies on. Empty
// input still gives a stream.
QByteArray Bz2(const QByteArray& data) {
    QByteArray out(data.size() + data.size() / 100 + 700, Qt::Uninitialized);
    auto length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.constData()),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.truncate(length);
    return out;
}

// The path is written as in a download list, so it may use backslashes; the content is the decoded
// form.
struct Item {
    QString path;
    QByteArray content;
};

// A download list for `items` (each with its decoded size) and the body that delivers it.
struct Fixture {
    std::vector<File> list;
    QByteArray body;
    std::vector<qsizetype> ends; // where each entry's stream ends in the body

    explicit Fixture(const std::vector<Item>& items, bool withRawSize = true) {
        for (const Item& item : items) {
            const QByteArray stream = Bz2(item.content);
            // The hash is taken over the decoded content, while the size is that of the compressed
            // stream.
            File f(false, false, item.path,
                   QCryptographicHash::hash(item.content, QCryptographicHash::Md5).toHex(),
                   stream.size(), 0);
            // Without this the entry keeps rawSize at -1, and the sink has no decoded size to hold
            // the output to.
            if (withRawSize)
                f.rawSize = item.content.size();
            list.push_back(f);
            body += stream;
            ends.push_back(body.size());
        }
        // A default File closes the list. A sink that has finished stands on it, so for four items
        // the final currentEntry is 4.
        list.emplace_back();
    }
};

// The marker keeps a missing file apart from an empty one; otherwise the "empty" item would pass
// without ever being written.
QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Records what the sink reports about its entries.
struct Log : DecodingSink::Events {
    QStringList lines;
    void EntryStarted(const File& e, bool first) override {
        // Passing both values to one arg call fills them in together, so a percent sign in a path
        // is not taken for a placeholder.
        lines << QStringLiteral("start %1%2").arg(e.path, first ? " (first)" : "");
    }
    void EntryFinished(const File& e, bool verified) override {
        lines << QStringLiteral("%1 %2").arg(verified ? "done" : "mismatch", e.path);
    }
};

// Every case runs with the one-stream decoder and with block decoding on every stream.
class DecodingSinkTest : public ::testing::TestWithParam<bool> {
protected:
    // The sink does not create directories, as the test with missing-dir shows, so "sub" has to
    // exist before anything is fed.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QDir().mkpath("sub");
    }
    // Leaves the temporary directory before the member that owns it is destroyed and removes it.
    void TearDown() override { QDir::setCurrent(previous); }

    // Everything in the directory, with no part file anywhere.
    QStringList Names() {
        // A part file left behind would show up here as an extra name, so comparing the whole list
        // also checks the cleanup. QDir sorts by name and the files in sub come last, an order the
        // expected lists must follow.
        QStringList names;
        for (const QFileInfo& info : QDir(".").entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
            names << info.fileName();
        for (const QFileInfo& info : QDir("sub").entryInfoList(QDir::Files))
            names << "sub/" + info.fileName();
        return names;
    }

    DecodingSink::Options Opts() const {
        DecodingSink::Options options;
        // A threshold of 0 sends even the smallest stream through block decoding; -1 turns it off.
        options.blockDecodingFrom = GetParam() ? 0 : -1;
        return options;
    }

    QTemporaryDir dir;
    QString previous;
};

const std::vector<Item> kItems = {
    {"a.txt", "first file\n"},
    {"sub\\b.bin", QByteArray(131072, 'b')}, // two whole output buffers exactly
    {"empty", ""},
    {"c.dat", Noise(3000, 7)},
};

TEST_P(DecodingSinkTest, StreamBoundaryAtEveryPositionOfAChunk) {
    const Fixture fx(kItems);
    // Both ends are included, so the first and the last round each have one empty Feed.
    for (qsizetype split = 0; split <= fx.body.size(); ++split) {
        SCOPED_TRACE(split);
        DecodingSink sink(fx.list, 0, nullptr, Opts());
        sink.Feed(fx.body.constData(), split);
        sink.Feed(fx.body.constData() + split, fx.body.size() - split);
        ASSERT_EQ(sink.EndOfResponse(), State::EndOfList);
        ASSERT_FALSE(sink.hashMismatch());
        // 0x5C is the backslash and 0x2F the slash: an entry listed as sub\b.bin must end up in
        // the directory sub.
        for (const Item& item : kItems)
            ASSERT_EQ(Read(QString(item.path).replace(QLatin1Char(0x5C), QLatin1Char(0x2F))),
                      item.content)
                << item.path.toStdString();
        ASSERT_EQ(Names().size(), 4) << Names().join(' ').toStdString();
        // Removed so that the next split cannot pass on files written by this one.
        for (const Item& item : kItems)
            QFile::remove(QString(item.path).replace('\\', '/'));
    }
}

TEST_P(DecodingSinkTest, ManySmallStreamsInOneChunkAndEntriesWithoutStreams) {
    Fixture fx(kItems);
    // An entry the check found current (size 0) sits between two others: it has no stream.
    fx.list.insert(fx.list.begin() + 1, File(false, false, "skipped", QString(32, '0'), 0, 0));
    Log log;
    DecodingSink sink(fx.list, 0, &log, Opts());
    EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::EndOfList);
    // The skipped entry appears in no event at all, whereas "empty" has a stream that decodes to
    // nothing and is started and finished like the others.
    EXPECT_EQ(log.lines, (QStringList{"start a.txt (first)", "done a.txt", "start sub\\b.bin",
                                      "done sub\\b.bin", "start empty", "done empty", "start c.dat",
                                      "done c.dat"}));
    EXPECT_FALSE(QFile::exists("skipped"));
    // Six elements now, with the skipped entry and the closing one, so the sink stands at 5.
    EXPECT_EQ(sink.currentEntry(), fx.list.size() - 1);
}

TEST_P(DecodingSinkTest, IncompleteAndHostileBodies) {
    const Fixture fx(kItems);
    const qsizetype firstEnd = fx.ends[0];
    const QByteArray cutInside = fx.body.left(fx.ends[2] + 20); // inside c.dat's stream
    QByteArray damaged = fx.body;
    // XOR with a nonzero value is certain to change the byte, whatever it was.
    damaged[fx.ends[2] + 200] = static_cast<char>(damaged[fx.ends[2] + 200] ^ 0x55);

    struct Case {
        const char* name;
        QByteArray body;
        State state;         // after the response ended
        Fault fault;         // when it failed
        QStringList present; // verified files at their names
        std::size_t entry;   // where decoding stands
    };
    // An answer that ends between streams is no fault: the state stays Decoding and the entry
    // number tells where to go on. Ending inside a stream is Cut. Files finished before a fault
    // stay, as the lists of names show.
    const Case cases[] = {
        {"empty body", "", State::Decoding, Fault::None, {}, 0},
        {"cut inside the first stream",
         fx.body.left(firstEnd / 2),
         State::Failed,
         Fault::Cut,
         {},
         0},
        {"cut between streams",
         fx.body.left(fx.ends[1]),
         State::Decoding,
         Fault::None,
         {"a.txt", "sub/b.bin"},
         2},
        {"cut inside a later stream",
         cutInside,
         State::Failed,
         Fault::Cut,
         {"a.txt", "empty", "sub/b.bin"},
         3},
        {"trailing bytes after the last stream",
         fx.body + "\n<html>",
         State::Failed,
         Fault::TrailingBytes,
         {"a.txt", "c.dat", "empty", "sub/b.bin"},
         4},
        {"a damaged stream",
         damaged,
         State::Failed,
         Fault::Damaged,
         {"a.txt", "empty", "sub/b.bin"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block destroys the sink before the directory is checked. The loop ignores
            // what Feed returns, so a failure has to outlast the chunks that follow it.
            DecodingSink sink(fx.list, 0, nullptr, Opts());
            // In chunks of 1000 bytes, as a network delivers them.
            for (qsizetype at = 0; at < c.body.size(); at += 1000)
                sink.Feed(c.body.constData() + at, std::min<qsizetype>(1000, c.body.size() - at));
            EXPECT_EQ(sink.EndOfResponse(), c.state);
            EXPECT_EQ(sink.fault(), c.fault);
            EXPECT_EQ(sink.currentEntry(), c.entry);
            if (c.fault == Fault::TrailingBytes) {
                EXPECT_EQ(sink.bzResult(), BZ_PARAM_ERROR);
            }
        }
        EXPECT_EQ(Names(), c.present); // nothing unfinished left behind
        // Each case must start from an empty directory, or its list of names would include files
        // of the case before.
        for (const QString& name : Names())
            QFile::remove(name);
    }
}

TEST_P(DecodingSinkTest, ManyBlockStreamBetweenSmallOnesInNetworkChunks) {
    // At 900,000 bytes a block, the noise fills two blocks and part of a third. bzip2 first
    // shortens the run of 300,000 equal bytes to about 5,900, so it still fits in the third.
    const QByteArray large = Noise(2'000'000, 21) + QByteArray(300'000, 'r'); // three blocks
    const std::vector<Item> items = {{"a.txt", "before\n"}, {"large.bin", large}, {"z", "after"}};
    Fixture fx(items);
    // The digest is optional and must be given a value before the copy can write into it. Only
    // this entry has one; the others are checked by MD5 alone.
    fx.list[1].sha256 = Sha256{};
    const QByteArray sha = QCryptographicHash::hash(large, QCryptographicHash::Sha256);
    std::copy(sha.begin(), sha.end(), fx.list[1].sha256->begin());
    QByteArray damaged = fx.body;
    // Halfway through the large stream lies in its second block, so one good block has already
    // gone by when the fault is met. Still no large.bin may appear.
    const qsizetype second = fx.ends[0] + (fx.ends[1] - fx.ends[0]) / 2;
    damaged[second] = static_cast<char>(damaged[second] ^ 0x01);

    struct Case {
        const char* name;
        QByteArray body;
        State state;
        Fault fault;
        QStringList present;
    };
    const Case cases[] = {
        {"whole", fx.body, State::EndOfList, Fault::None, {"a.txt", "large.bin", "z"}},
        {"a damaged middle block", damaged, State::Failed, Fault::Damaged, {"a.txt"}},
        {"cut in the middle", fx.body.left(second), State::Failed, Fault::Cut, {"a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            DecodingSink sink(fx.list, 0, nullptr, Opts());
            for (qsizetype at = 0; at < c.body.size(); at += 16384)
                sink.Feed(c.body.constData() + at, std::min<qsizetype>(16384, c.body.size() - at));
            EXPECT_EQ(sink.EndOfResponse(), c.state);
            EXPECT_EQ(sink.fault(), c.fault);
            // Holds for the damaged and the cut body too: a broken stream is reported as a fault,
            // not as a hash mismatch.
            EXPECT_FALSE(sink.hashMismatch());
        }
        EXPECT_EQ(Names(), c.present);
        if (c.state == State::EndOfList) {
            EXPECT_TRUE(Read("large.bin") == large);
        }
        for (const QString& name : Names())
            QFile::remove(name);
    }
}

TEST_P(DecodingSinkTest, TextAnswerLeavesNoFileAndARetryStartsAfresh) {
    const Fixture fx(kItems);
    DecodingSink sink(fx.list, 0, nullptr, Opts());
    // The first stream arrives, then the server's text in place of the second.
    sink.Feed(fx.body.constData(), fx.ends[0]);
    // Text where a stream is due counts as the server's answer and can be read back. Text after
    // the last stream is TrailingBytes instead, as in the table further up.
    EXPECT_EQ(sink.Feed("Missing sub/b.bin.bz2", 21), State::TextAnswer);
    EXPECT_EQ(sink.textAnswer(), "Missing sub/b.bin.bz2");
    EXPECT_EQ(sink.currentEntry(), 1u);
    EXPECT_EQ(Names(), QStringList{"a.txt"});

    // A cut answer, then the retry: the second answer starts the entry from its first byte.
    sink.Restart();
    // The retry asks only for what is missing, so its body begins with the stream of entry 1.
    const QByteArray rest = fx.body.mid(fx.ends[0]);
    sink.Feed(rest.constData(), 40);
    EXPECT_TRUE(sink.insideStream());
    sink.Restart();
    // Restart drops the half-written sub/b.bin with its part file but keeps a.txt, which was
    // already verified.
    EXPECT_EQ(Names(), QStringList{"a.txt"});
    EXPECT_EQ(sink.Feed(rest.constData(), rest.size()), State::EndOfList);
    EXPECT_FALSE(sink.hashMismatch());
    EXPECT_EQ(Read("sub/b.bin"), kItems[1].content);
    EXPECT_EQ(Read("c.dat"), kItems[3].content);
}

TEST_P(DecodingSinkTest, MismatchedFileIsDiscardedAndTheChainGoesOn) {
    Fixture fx(kItems);
    // Changing one bit of the expected hash makes intact content fail its check, while the stream
    // itself decodes without a fault.
    fx.list[0].hash[0] ^= 1;
    QFile old("a.txt");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    Log log;
    DecodingSink sink(fx.list, 0, &log, Opts());
    EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::EndOfList);
    // The flag stays set although the later entries verify, so it speaks for the whole list and
    // not for the last file.
    EXPECT_TRUE(sink.hashMismatch());
    EXPECT_EQ(log.lines.mid(0, 3),
              (QStringList{"start a.txt (first)", "mismatch a.txt", "start sub\\b.bin"}));
    EXPECT_EQ(Read("a.txt"), "old"); // the old file stays whole
    EXPECT_EQ(Read("c.dat"), kItems[3].content);
}

TEST_P(DecodingSinkTest, OutputPastTheDecodedSizeStops) {
    // A small stream that decodes to far more than its entry may hold.
    Fixture fx(std::vector<Item>{{"bomb", QByteArray(8 << 20, '\0')}});
    // The stream decodes to 8 MiB but the entry now allows 1 MiB, so the sink must stop partway
    // through.
    fx.list[0].rawSize = 1 << 20;
    DecodingSink sink(fx.list, 0, nullptr, Opts());
    EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::Failed);
    EXPECT_EQ(sink.fault(), Fault::TooLarge);
    EXPECT_TRUE(Names().isEmpty());

    // Exactly the decoded size is fine.
    fx.list[0].rawSize = 8 << 20;
    // The limit is inclusive. The size raised above also serves the first sink: it was built with
    // 1 MiB in the list, and its second run below has to accept all 8 MiB.
    DecodingSink exact(fx.list, 0, nullptr, Opts());
    EXPECT_EQ(exact.Feed(fx.body.constData(), fx.body.size()), State::EndOfList);

    // The stopped sink, restarted, takes the stream afresh from its first byte.
    QFile::remove("bomb");
    sink.Restart();
    EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::EndOfList);
    EXPECT_EQ(Names(), QStringList{"bomb"});
}

TEST_P(DecodingSinkTest, WithoutDecodedSizeTheFreeSpaceMarginStopsIt) {
    const Fixture fx(std::vector<Item>{{"bomb", QByteArray(1 << 20, '\0')}}, false);
    ASSERT_EQ(fx.list[0].rawSize, -1);
    DecodingSink::Options options = Opts();
    // With no decoded size to go by, the output is limited by the space that must stay free. A
    // margin of 2^60 bytes cannot be met, so even 1 MiB is refused.
    options.freeSpaceMargin = std::int64_t(1) << 60; // more than any disk has
    DecodingSink sink(fx.list, 0, nullptr, options);
    EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::Failed);
    EXPECT_EQ(sink.fault(), Fault::DiskMargin);
    EXPECT_TRUE(Names().isEmpty());

    DecodingSink roomy(fx.list, 0, nullptr, Opts());
    EXPECT_EQ(roomy.Feed(fx.body.constData(), fx.body.size()), State::EndOfList);
}

TEST_P(DecodingSinkTest, ModesOfReplacedAndNewFiles) {
    auto mode = [](const char* path) {
        struct stat info {};
        ::stat(path, &info);
        // The mask keeps the set-id and sticky bits along with the permissions, so a set-id bit
        // carried over would show.
        return info.st_mode & 07777;
    };
    const struct {
        mode_t umask;
        // New files get the usual 0777 or 0666 less the umask: with 022 that is 0755 and 0644,
        // with 077 it is 0700 and 0600. A replaced file keeps its own mode under both.
        mode_t kept, tool, plain;
    } cases[] = {
        {022, 0700, 0755, 0644},
        {077, 0700, 0700, 0600}, // the player's umask narrows new files as any program's does
    };
    for (const auto& c : cases) {
        Fixture fx(std::vector<Item>{
            {"kept", "x"}, {"setid", "y"}, {"tool", "#!/bin/sh\n"}, {"plain", "p"}});
        fx.list[2].executable = true;
        // Files from the round before must go, or tool and plain would count as replaced and keep
        // their old modes.
        for (const char* name : {"kept", "setid", "tool", "plain"})
            QFile::remove(name);
        for (const char* name : {"kept", "setid"}) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_EQ(::chmod("kept", 0700), 0);
        ASSERT_EQ(::chmod("setid", 06755), 0);
        // The umask belongs to the whole process, so it is set just before the sink is built and
        // put back before the checks.
        const mode_t previousMask = ::umask(c.umask);
        DecodingSink sink(fx.list, 0, nullptr, Opts());
        EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::EndOfList);
        ::umask(previousMask);
        EXPECT_EQ(mode("kept"), c.kept) << c.umask;
        EXPECT_EQ(mode("setid"), 0755u) << "set-id bits are not carried over; umask " << c.umask;
        EXPECT_EQ(mode("tool"), c.tool) << c.umask;
        EXPECT_EQ(mode("plain"), c.plain) << c.umask;
    }
}

TEST_P(DecodingSinkTest, LinkPlantedAtThePartFileIsReplacedNotFollowed) {
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim");
    testing_support::WriteAll(victim, "precious");
    // A link at the part file of a game file, and one at the launcher's (written beside it).
    ASSERT_TRUE(QFile::link(victim, QStringLiteral("a.txt") + kPartSuffix));
    // The launcher is written as launcher.new, so its part file is that name with the suffix
    // added.
    ASSERT_TRUE(QFile::link(victim, QStringLiteral("launcher.new") + kPartSuffix));
    // Each item gets a list of its own because the launcher is treated specially only as the first
    // entry.
    for (const Item& item : {Item{"a.txt", "new content"}, Item{"launcher", "new launcher"}}) {
        const Fixture fx(std::vector<Item>{item});
        DecodingSink::Options options;
        options.selfName = "launcher";
        DecodingSink sink(fx.list, 0, nullptr, options);
        EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::EndOfList)
            << item.path.toStdString();
    }
    // Writing through either link would have replaced this text.
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_EQ(Read("a.txt"), "new content");
    EXPECT_EQ(Read("launcher.new"), "new launcher");
    EXPECT_FALSE(QFileInfo(QStringLiteral("a.txt") + kPartSuffix).isSymLink());
}

TEST_P(DecodingSinkTest, TheLauncherFirstInAPhaseIsWrittenBesideItself) {
    const Fixture fx(std::vector<Item>{{"launcher", "new launcher"}, {"other", "o"}});
    DecodingSink::Options options = Opts();
    options.selfName = "launcher";
    DecodingSink sink(fx.list, 0, nullptr, options);
    // The target is known before the first byte is fed.
    EXPECT_EQ(sink.targetPath(), "launcher.new");
    EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::EndOfList);
    EXPECT_EQ(Names(), (QStringList{"launcher.new", "other"}));

    // Further down the chain the same name is an ordinary game file.
    const Fixture later(std::vector<Item>{{"other", "o"}, {"launcher", "game file"}});
    // The options are the same, selfName included; only the position in the list differs.
    DecodingSink second(later.list, 0, nullptr, options);
    EXPECT_EQ(second.Feed(later.body.constData(), later.body.size()), State::EndOfList);
    EXPECT_EQ(Read("launcher"), "game file");
}

TEST_P(DecodingSinkTest, UnwritableTargetFailsWithItsErrorNumber) {
    const Fixture fx(std::vector<Item>{{"missing-dir/file", "x"}});
    DecodingSink sink(fx.list, 0, nullptr, Opts());
    EXPECT_EQ(sink.Feed(fx.body.constData(), fx.body.size()), State::Failed);
    EXPECT_EQ(sink.fault(), Fault::Open);
    // The errno of the failed open is kept beside the fault, here for a directory that does not
    // exist.
    EXPECT_EQ(sink.errorNumber(), ENOENT);
}

// The generator turns the bool into a readable suffix, so a failing test's name tells which
// decoder it ran with.
INSTANTIATE_TEST_SUITE_P(Decoders, DecodingSinkTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Blocks" : "OneStream"; });

} // namespace
