/*
 * Feeds manifests built as byte strings through the parser and checks the sorted entry set, the
 * self entry, the release data and the three ways a parse can end: success, a recorded message, or
 * an exception. A small helper wraps each parse and gathers all of these in one value, so most
 * tests are tables of a body and what it must give. The later tests compare two routes to the same
 * result: raw bytes against the normalised document text, and the file set against a std::set
 * ordered by the same path comparison. That second comparison is repeated for several input orders
 * and locales.
 */
#include "update/manifest/ManifestParser.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"

#include <QBuffer>
#include <QLocale>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>
#include <thread>

using namespace update;
using platform::MessageIcon;
using platform::MessageRecord;

namespace {

// Kept in lower case because HashToHex returns lower case. Tests that need capitals derive them
// from this value.
const QString kHash = "0123456789abcdef0123456789abcdef";
const QString kHash2 = "ffeeddccbbaa99887766554433221100";

// The extra text is pasted in right after the hash, so it must begin with a space. Nothing is
// escaped, so names and paths must already be valid inside XML. The one arg call with four values
// fills the places in a single pass, so a percent sign within a value is not replaced again.
QByteArray Entry(const QString& name, const QString& path, const QString& extra = QString()) {
    return QStringLiteral("<%1 path=\"%2\" hash=\"%3\"%4/>").arg(name, path, kHash, extra).toUtf8();
}

QByteArray Manifest(const QByteArray& children) {
    return "<?xml version=\"1.0\"?>\r\n<files>\r\n" + children + "\r\n</files>\r\n";
}

// A successful parse sets ok. A refused one leaves it false and has either a message or an error,
// depending on whether the parser reported the problem or threw.
struct Parsed {
    bool ok = false;
    FileSet set;
    File self;
    std::vector<MessageRecord> messages;
    std::optional<QString> error; // an exception's message
};

Parsed Parse(const QByteArray& body) {
    // Must be in place before the parse so that its messages land here instead of being shown.
    platform::RecordingMessageSink sink;
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    Parsed p;
    // Any test that compares the whole set would find this entry if the parser added to what it
    // was given.
    p.set.insert(File(false, false, "stale", kHash, 1, 0)); // must be cleared
    try {
        p.ok = ParseManifest(buffer, p.set, p.self);
    } catch (const platform::Exception& e) {
        p.error = e.message();
    }
    p.messages = sink.messages();
    return p;
}

// Paths come out in the set's own order, so comparing this list checks the sorting as well as the
// content.
std::vector<QString> Paths(const FileSet& set) {
    std::vector<QString> paths;
    for (const auto& f : set)
        paths.push_back(f.path);
    return paths;
}

double FromBits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

TEST(ParseManifest, RejectionsAreShownUnderTheXmlCaption) {
    struct Case {
        const char* name;
        QByteArray body;
        QString text;
    };
    // The last three rows show that a timestamp element is refused at any depth: beside the
    // entries, inside one, and as the document element itself.
    const Case cases[] = {
        {"empty body", "", "No document element found"},
        {"only a declaration", "<?xml version=\"1.0\"?>\n", "No document element found"},
        {"mismatched tags", "<files><normal></files>", "Start-end tags mismatch"},
        {"timestamp element", Manifest(Entry("normal", "a") + "<timestamp/>"),
         "Invalid XML (contains <timestamp />)!"},
        {"nested timestamp",
         Manifest("<normal path=\"a\" hash=\"" + kHash.toUtf8() +
                  "\"><x><timestamp>1</timestamp></x></normal>"),
         "Invalid XML (contains <timestamp />)!"},
        {"timestamp as document element", "<timestamp/>", "Invalid XML (contains <timestamp />)!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(c.body);
        EXPECT_FALSE(p.ok);
        // These refusals are reported as a message and a false result. Bad hashes and bad numbers
        // throw instead, see the tests below.
        EXPECT_FALSE(p.error);
        const std::vector<MessageRecord> expected = {
            {c.text, "Error in XML file!", MessageIcon::Error}};
        EXPECT_EQ(p.messages, expected);
    }
}

TEST(ParseManifest, ReadsEntriesWithTheirAttributes) {
    const Parsed p = Parse(Manifest(
        "<self path=\"launcher\" hash=\"" + kHash2.toUpper().toUtf8() + "\" size=\"99\"/>\n" +
        "<critical path=\"bin\\engine.dll\" hash=\"" + kHash.toUtf8() +
        "\" size=\"52311\" timestamp=\"41D8A3C2B0000000\" once=\"once\"/>\n" +
        Entry("normal", "readme.txt") + "\n" +
        Entry("anything", "data\\pak0.pak", " size=\" 0x10\" timestamp=\"0\" extra=\"1\"")));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.self.path, "launcher");
    // The manifest has this hash in capitals. Case is lost in the conversion to bytes, so it
    // compares equal to the lower-case constant.
    EXPECT_EQ(HashToHex(p.self.hash), kHash2);
    EXPECT_EQ(p.self.size, 99);
    EXPECT_FALSE(p.self.critical || p.self.once);

    // The order is by path, not by position in the document. The lines below rely on this when
    // they pick entries with begin, next and prev.
    ASSERT_EQ(Paths(p.set),
              (std::vector<QString>{"bin\\engine.dll", "data\\pak0.pak", "readme.txt"}));
    const File& engine = *p.set.begin();
    EXPECT_TRUE(engine.critical);
    EXPECT_TRUE(engine.once);
    EXPECT_EQ(engine.size, 52311);
    // The attribute holds the 16 hex digits of the double's bit pattern, not a number of seconds
    // written out.
    EXPECT_EQ(engine.timestamp, FromBits(0x41D8A3C2B0000000));
    EXPECT_EQ(HashToHex(engine.hash), kHash);
    const File& pak = *std::next(p.set.begin());
    EXPECT_FALSE(pak.critical); // any name but "critical" is ordinary
    // The size was written as " 0x10": a leading blank and a hex prefix are accepted here, giving
    // 16. The timestamp attribute accepts neither.
    EXPECT_EQ(pak.size, 16);
    EXPECT_EQ(pak.timestamp, 0.0);
    const File& readme = *std::prev(p.set.end());
    // A missing size is 0 for an ordinary entry, but -1 for the self entry, as the next test
    // shows.
    EXPECT_EQ(readme.size, 0);
    EXPECT_FALSE(readme.once);
}

TEST(ParseManifest, SelfOnlyCountsAsTheFirstChild) {
    const Parsed p =
        Parse(Manifest(Entry("normal", "a") + Entry("self", "launcher", " size=\"5\"")));
    ASSERT_TRUE(p.ok);
    // The self element came second, so it went into the set as an ordinary file and the self entry
    // kept its default values.
    EXPECT_TRUE(p.self.path.isEmpty());
    EXPECT_EQ(p.self.size, 0);
    EXPECT_EQ(Paths(p.set), (std::vector<QString>{"a", "launcher"}));

    const Parsed noSize = Parse(Manifest(Entry("self", "launcher")));
    ASSERT_TRUE(noSize.ok);
    // -1 tells a self entry without a size from no self entry at all, which leaves 0.
    EXPECT_EQ(noSize.self.size, -1);
    EXPECT_TRUE(noSize.set.empty());
}

TEST(ParseManifest, EmptyDocumentElementGivesAnEmptySet) {
    // The second body shows that the name of the document element does not matter.
    for (const QByteArray& body : {QByteArray("<files/>"), QByteArray("<x></x>")}) {
        const Parsed p = Parse(body);
        EXPECT_TRUE(p.ok);
        EXPECT_TRUE(p.set.empty());
        // With no self element the entry stays as constructed, and a default File counts as a
        // terminator.
        EXPECT_TRUE(p.self.isTerminator());
        EXPECT_TRUE(p.messages.empty());
    }
}

TEST(ParseManifest, PathsDifferingInCaseAreOneKeyAndTheFirstStays) {
    const Parsed p = Parse(Manifest(Entry("normal", "Data\\File.txt", " size=\"1\"") +
                                    Entry("critical", "data\\file.TXT", " size=\"2\"") +
                                    Entry("normal", "b") + Entry("normal", "A")));
    ASSERT_TRUE(p.ok);
    // The order ignores case too: "A" precedes "b", and both precede "Data\File.txt", which keeps
    // the spelling of its first appearance.
    EXPECT_EQ(Paths(p.set), (std::vector<QString>{"A", "b", "Data\\File.txt"}));
    const auto it = p.set.find(File(false, false, "DATA\\FILE.TXT", kHash, 0, 0));
    ASSERT_NE(it, p.set.end());
    // The second entry is dropped whole. Neither its size of 2 nor its critical mark is merged
    // into the first.
    EXPECT_EQ(it->size, 1);
    EXPECT_FALSE(it->critical);
}

TEST(ParseManifest, TimestampsAreBitPatterns) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> bits; // nothing: conversion error
    };
    // For example, 3FF0000000000000 is 1.0 and BFF0000000000000 is -1.0, while "1" is the smallest
    // positive double and not 1.0. At most 16 hex digits fit, and signs, blanks and a prefix are
    // refused.
    const Case cases[] = {
        {"0", 0},
        {"3FF0000000000000", 0x3FF0000000000000},
        {"BFF0000000000000", 0xBFF0000000000000},
        {"bff0000000000000", 0xBFF0000000000000},
        {"7FF8000000000001", 0x7FF8000000000001},
        {"1", 1},
        {"10000000000000000", std::nullopt}, // 17 digits
        {"", std::nullopt},
        {"0x1", std::nullopt},
        {" 1", std::nullopt},
        {"-1", std::nullopt},
        {"12G", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Parsed p =
            Parse(Manifest(Entry("normal", "a", QStringLiteral(" timestamp=\"%1\"").arg(c.value))));
        if (c.bits) {
            ASSERT_TRUE(p.ok);
            // Compared as bits because the 7FF8000000000001 row is a NaN, which does not equal
            // itself.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(p.set.begin()->timestamp), *c.bits);
        } else {
            ASSERT_TRUE(p.error);
            // The message shows the value with 0x put in front, so "0x1" is reported as '0x0x1'
            // and an empty value as '0x'.
            EXPECT_EQ(*p.error, QStringLiteral("'0x%1' is not a valid integer value").arg(c.value));
        }
    }
}

// An ordinary entry uses the first 32 characters of its hash and ignores what follows, so "zz" at
// the end does no harm. The self entry needs exactly 32, and one more or one less is an error.
TEST(ParseManifest, HashRules) {
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> error;
    };
    // The errors must quote the hash as the manifest wrote it, so the expected texts are built
    // from capitals too.
    const QByteArray upper = kHash.toUpper().toUtf8();
    const Case cases[] = {
        {"upper case entry", Manifest("<normal path=\"a\" hash=\"" + upper + "\"/>"), std::nullopt},
        {"entry with extra characters", Manifest("<normal path=\"a\" hash=\"" + upper + "zz\"/>"),
         std::nullopt},
        {"31 characters", Manifest("<normal path=\"a\" hash=\"" + upper.left(31) + "\"/>"),
         "Invalid hash: " + kHash.toUpper().left(31)},
        {"letter g", Manifest("<normal path=\"a\" hash=\"g" + upper.mid(1) + "\"/>"),
         "Invalid hash: g" + kHash.toUpper().mid(1)},
        {"missing", Manifest("<normal path=\"a\"/>"), "Invalid hash: "},
        {"text between entries", Manifest(Entry("normal", "a") + " stray "), "Invalid hash: "},
        {"self with 33 characters", Manifest("<self path=\"l\" hash=\"" + upper + "0\"/>"),
         "Invalid hash: " + kHash.toUpper() + "0"},
        {"self with 31 characters", Manifest("<self path=\"l\" hash=\"" + upper.left(31) + "\"/>"),
         "Invalid hash: " + kHash.toUpper().left(31)},
    };
    // Stray text between entries is treated like an entry without a hash, so it throws with
    // nothing after the colon.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(c.body);
        // Both sides are optionals, so a row without an error also demands that nothing was
        // thrown.
        EXPECT_EQ(p.error, c.error);
        if (!c.error) {
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(HashToHex(p.set.begin()->hash), kHash);
        }
    }
}

TEST(ParseManifest, EncodingsKeepNonAsciiPaths) {
    const QString path = QStringLiteral("mapas\\Olá_Mundo_日本.map");
    const QString xml =
        QStringLiteral("<files><normal path=\"%1\" hash=\"%2\"/></files>\r\n").arg(path, kHash);
    auto utf16 = [&](QStringConverter::Encoding encoding) {
        // The encoder puts the byte order mark in front itself. Its encode call returns a proxy
        // that does the work on conversion, so the QByteArray has to be built here, while the
        // encoder still exists.
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder.encode(xml));
    };
    const std::pair<const char*, QByteArray> cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" + xml.toUtf8()},
        {"UTF-8 without mark (the locale's character set)", xml.toUtf8()},
        {"UTF-16 LE", utf16(QStringConverter::Utf16LE)},
        {"UTF-16 BE", utf16(QStringConverter::Utf16BE)},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const Parsed p = Parse(body);
        ASSERT_TRUE(p.ok);
        // The path mixes an accented letter with Japanese ones, so no single-byte character set
        // could carry it through.
        EXPECT_EQ(Paths(p.set), std::vector<QString>{path});
    }
}

// The publisher's additions: a manifest with them reads into the same set as one without, and
// what the parser refuses it refuses with the same words.
TEST(ParseManifest, DecodedSizeExecAndSha256AreOptionalExtras) {
    // 64 digits starting with "0F" and going on with lower-case "a", so both cases of hex digits
    // are decoded. The result is the byte 0x0F followed by 31 bytes of 0xAA.
    const QByteArray sha = QByteArray(64, 'a').replace(0, 2, "0F");
    const QByteArray plain =
        Manifest("<self path=\"launcher\" hash=\"" + kHash2.toUtf8() + "\" size=\"99\"/>" +
                 Entry("critical", "bin\\game", " size=\"10\" timestamp=\"3FF0000000000000\"") +
                 Entry("normal", "readme.txt", " size=\"7\" once=\"1\"") + Entry("normal", "zero"));
    const QByteArray extended = Manifest(
        "<self path=\"launcher\" hash=\"" + kHash2.toUtf8() +
        "\" size=\"99\" rawsize=\"300\" exec=\"1\" sha256=\"" + sha + "\"/>" +
        Entry("critical", "bin\\game",
              " rawsize=\"123456789012\" size=\"10\" exec=\"1\" timestamp=\"3FF0000000000000\"") +
        Entry("normal", "readme.txt",
              " size=\"7\" once=\"1\" sha256=\"" + sha + "\" rawsize=\"0\"") +
        Entry("normal", "zero", " rawsize=\"-5\" sha256=\"" + sha.left(63) + "\""));
    const Parsed a = Parse(plain);
    const Parsed b = Parse(extended);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(Paths(a.set), Paths(b.set));
    // The equal path lists asserted above allow one end test to serve both iterators.
    for (auto x = a.set.begin(), y = b.set.begin(); x != a.set.end(); ++x, ++y) {
        SCOPED_TRACE(x->path.toStdString());
        EXPECT_EQ(x->critical, y->critical);
        EXPECT_EQ(x->once, y->once);
        EXPECT_EQ(x->hash, y->hash);
        EXPECT_EQ(x->size, y->size);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(x->timestamp),
                  std::bit_cast<std::uint64_t>(y->timestamp));
        // In the plain manifest the extras must read as absent: -1 for the decoded size, false for
        // exec, and no SHA-256.
        EXPECT_EQ(x->rawSize, -1);
        EXPECT_FALSE(x->executable);
        EXPECT_FALSE(x->sha256);
    }
    EXPECT_EQ(a.self.path, b.self.path);
    EXPECT_EQ(a.self.size, b.self.size);

    Sha256 digest;
    digest.fill(0xAA);
    digest[0] = 0x0F;
    EXPECT_EQ(b.self.rawSize, 300);
    EXPECT_TRUE(b.self.executable);
    EXPECT_EQ(b.self.sha256, digest);
    // In path order the set is bin\game, readme.txt, zero, which is what begin, next and prev
    // stand for here.
    const File& game = *b.set.begin();
    // 123,456,789,012 does not fit in 32 bits, so this would fail if the decoded size were
    // narrowed anywhere.
    EXPECT_EQ(game.rawSize, 123456789012);
    EXPECT_TRUE(game.executable);
    EXPECT_FALSE(game.sha256);
    const File& readme = *std::next(b.set.begin());
    // Zero is a real decoded size and must stay distinct from -1, which means unknown.
    EXPECT_EQ(readme.rawSize, 0);
    EXPECT_FALSE(readme.executable);
    EXPECT_EQ(readme.sha256, digest);
    const File& zero = *std::prev(b.set.end());
    EXPECT_EQ(zero.rawSize, -1); // not a decimal count: as if absent
    EXPECT_FALSE(zero.sha256);   // 63 digits: as if absent
}

// What a signed release adds: release attributes on the document element and a closing comment
// holding the signature. The entries read exactly as without them, and the release is read.
TEST(ParseManifest, ReleaseAttributesAndSignatureCommentLeaveTheEntriesAlone) {
    const QByteArray children = "<self path=\"launcher\" hash=\"" + kHash2.toUtf8() +
                                "\" size=\"99\"/>" +
                                Entry("normal", "a", " size=\"7\" timestamp=\"3FF0000000000000\"");
    const QByteArray plain = Manifest(children);
    QByteArray released = plain;
    // Only the opening tag of the document element changes, so any difference in the entries would
    // come from the release attributes or the comment added below.
    released.replace("<files>", "<files release=\"1797428530\" released=\"2026-12-16T13:39:22Z\" "
                                "expires=\"2027-01-15T13:39:22Z\">");
    // The comment stands after the closing tag of the document element, where XML still allows
    // comments.
    released += "<!-- minisign signature of the bytes before this comment\n"
                "untrusted comment: signature from minisign secret key\n"
                "RUQ0WcKk3Jn0+base64+\ntrusted comment: release 1797428530\nAAAA\n-->\r\n";
    const Parsed a = Parse(plain);
    const Parsed b = Parse(released);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(Paths(a.set), Paths(b.set));
    EXPECT_EQ(a.set.begin()->timestamp, b.set.begin()->timestamp);
    EXPECT_EQ(a.set.begin()->size, b.set.begin()->size);
    EXPECT_EQ(a.self.path, b.self.path);
    EXPECT_TRUE(b.messages.empty());

    // Parsed once more, because the Parse helper does not ask for the release data.
    QBuffer buffer;
    buffer.setData(released);
    buffer.open(QIODevice::ReadOnly);
    FileSet set;
    File self;
    ManifestRelease release;
    ASSERT_TRUE(ParseManifest(buffer, set, self, &release));
    // The release number is read on its own and not derived from the date: it is 168 larger than
    // the release time in Unix seconds.
    EXPECT_EQ(release.number, 1797428530u);
    EXPECT_EQ(release.released, 1797428362);
    ASSERT_TRUE(release.expires);
    // From 16 December to 15 January is 30 days, so the difference is 2,592,000 seconds.
    EXPECT_EQ(*release.expires - *release.released, 30 * 86400);
    EXPECT_TRUE(release.malformed.isEmpty());
}

TEST(ParseManifest, ExtrasDoNotChangeRejections) {
    // Well-formed extras, so whatever is refused below is refused for the fault beside them.
    const QString extras =
        QStringLiteral(" rawsize=\"12\" exec=\"1\" sha256=\"%1\"").arg(QString(64, u'0'));
    const std::pair<QByteArray, QString> cases[] = {
        {"<files><normal" + extras.toUtf8() + "></files>", "Start-end tags mismatch"},
        {Manifest(Entry("normal", "a", extras) + "<timestamp/>"),
         "Invalid XML (contains <timestamp />)!"},
        {Manifest("<normal path=\"a\" hash=\"123\"" + extras.toUtf8() + "/>"), "Invalid hash: 123"},
        {Manifest("<self path=\"l\"" + extras.toUtf8() + "/>"), "Invalid hash: "},
        {Manifest(Entry("normal", "a", extras + " timestamp=\"-1\"")),
         "'0x-1' is not a valid integer value"},
    };
    for (const auto& [body, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        const Parsed p = Parse(body);
        EXPECT_FALSE(p.ok);
        // The table mixes both kinds of refusal. If the parser threw, the text is the exception's
        // message, otherwise it must be the single message under the XML caption.
        if (p.error)
            EXPECT_EQ(*p.error, text);
        else
            EXPECT_EQ(p.messages, (std::vector<MessageRecord>{
                                      {text, "Error in XML file!", MessageIcon::Error}}));
    }
}

TEST(ManifestDocumentText, SplitsLinesAndEndsEachWithLf) {
    // CR LF is one break and a lone CR is one too. A last line without a break gets its LF, but an
    // empty body, or a mark with nothing behind it, gives no line at all. The UTF-16 row states
    // its length of 10 because its zero bytes would end a C string early, and its literal is split
    // so that the "a" is not taken as part of the hex escape.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"a\r\nb\rc\nd", "a\nb\nc\nd\n"},
        {"a\n", "a\n"},
        {"a\n\n", "a\n\n"},
        {"\r\n\r\n", "\n\n"},
        {"", ""},
        {"\xEF\xBB\xBF", ""},
        {"x\xFFy\n", "x\xC3\xBFy\n"},               // not UTF-8 and no mark: Windows-1252
        {"\xEF\xBB\xBFx\xFFy", "x\xEF\xBF\xBDy\n"}, // marked UTF-8 stays UTF-8
        {QByteArray("\xFF\xFE"
                    "a\0\r\0\n\0b\0",
                    10),
         "a\nb\n"},
    };
    for (const auto& [body, document] : cases)
        EXPECT_EQ(ManifestDocumentText(body), document) << body.toHex().toStdString();
}

TEST(ParseManifest, UnmarkedNonUtf8ManifestIsWindows1252) {
    // Bytes as a publisher on the original platform wrote them: é, €, Š, a curly quote.
    const QByteArray path = "mapas\\caf\xE9_\x80_\x8A_\x92.map";
    const Parsed p =
        Parse("<files><normal path=\"" + path + "\" hash=\"" + kHash.toUtf8() + "\"/></files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Paths(p.set), std::vector<QString>{QStringLiteral("mapas\\café_€_Š_\u2019.map")});

    // The same name in valid UTF-8 is read as UTF-8, not as Windows-1252.
    const Parsed utf8 =
        Parse("<files><normal path=\"caf\xC3\xA9\" hash=\"" + kHash.toUtf8() + "\"/></files>");
    ASSERT_TRUE(utf8.ok);
    EXPECT_EQ(Paths(utf8.set), std::vector<QString>{QStringLiteral("café")});
}

TEST(ManifestDocumentText, OverlongLineIsCutWithAWarning) {
    platform::RecordingMessageSink sink;
    // The limit counts the line without its break: 4,094 bytes pass silently, and the same line
    // with one "b" more brings the warning. The output has both lines complete.
    const QByteArray line(4094, 'a');
    EXPECT_EQ(ManifestDocumentText(line + "\n" + line + "b"), line + "\n" + line + "b\n");
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 1u); // the 4,095-byte line, kept whole
    EXPECT_EQ(messages[0].caption, "Warning");
    EXPECT_EQ(messages[0].icon, MessageIcon::Warning);
    EXPECT_EQ(messages[0].text, "Too long: \"" + QString(line + "b") + "\"");
}

// Checks that any order of the entries gives the set an ordered set would: CompareFilePaths order,
// and of paths that compare equal the one that comes first in the document.
struct Item {
    QString path;
    // Different for each item, so it tells which of several equal paths was kept.
    int size;
};

// The second parameter is the number of entries that must remain once equal paths are merged. It
// guards the reference itself: if the comparison merged too much or too little, the set and the
// reference could agree and both be wrong.
void CheckAnyEntryOrder(const std::vector<Item>& items, std::size_t distinct) {
    auto parse = [](const std::vector<Item>& order) {
        QByteArray children;
        for (const Item& item : order)
            children +=
                Entry("normal", item.path, QStringLiteral(" size=\"%1\"").arg(item.size)) + "\n";
        return Parse(Manifest(children));
    };
    // Computed anew for each order, because which of two equal paths comes first depends on that
    // order.
    auto expected = [](const std::vector<Item>& order) {
        std::set<File, FilePathOrder> oracle; // insert keeps the first of equal keys
        for (const Item& item : order)
            oracle.insert(File(false, false, item.path, kHash, item.size, 0));
        std::vector<std::pair<QString, std::int64_t>> result;
        for (const File& f : oracle)
            result.emplace_back(f.path, f.size);
        return result;
    };
    auto actual = [](const FileSet& set) {
        std::vector<std::pair<QString, std::int64_t>> result;
        for (const File& f : set)
            result.emplace_back(f.path, f.size);
        return result;
    };

    std::vector<Item> sorted = items;
    // A stable sort leaves equal paths in their given order. This supplies input that is already
    // sorted, which a sorting routine may handle on a path of its own.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Item& a, const Item& b) {
        return CompareFilePaths(File(false, false, a.path, kHash, 0, 0),
                                File(false, false, b.path, kHash, 0, 0));
    });
    std::vector<std::vector<Item>> orders = {items, sorted};
    // The fixed seed gives the same shuffles on every run, so an order number in a failure message
    // can be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 3; ++i) {
        orders.push_back(items);
        std::shuffle(orders.back().begin(), orders.back().end(), rng);
    }
    const auto reference = expected(items);
    // Stops the test here if the reference has the wrong size, before any parser result is
    // compared with it.
    ASSERT_EQ(reference.size(), distinct);
    for (std::size_t o = 0; o < orders.size(); ++o) {
        const Parsed parsed = parse(orders[o]);
        ASSERT_TRUE(parsed.ok) << "order " << o;
        const auto got = actual(parsed.set);
        EXPECT_EQ(got, expected(orders[o])) << "order " << o;
        // The same paths in the same order whatever the input order; only which of equal
        // paths stays depends on it.
        ASSERT_EQ(got.size(), reference.size()) << "order " << o;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].first.toLower(), reference[i].first.toLower()) << "order " << o;
        // find() reaches every entry by any spelling of its path.
        for (const Item& item : orders[o]) {
            // Looks up all items, also those dropped as repeats: their path must lead to the
            // spelling that was kept.
            const auto it = parsed.set.find(File(false, false, item.path.toLower(), kHash, 0, 0));
            ASSERT_NE(it, parsed.set.end()) << qPrintable(item.path);
            EXPECT_EQ(it->path.toLower(), item.path.toLower());
        }
    }
}

TEST(ParseManifest, AnyEntryOrderGivesTheSameSetAndTheFirstOfEqualPathsWins) {
    // The sizes 1 to 240 go to the distinct files. Repeats and extra files get 1000 and up, so a
    // wrong survivor is easy to recognise in a failure.
    std::vector<Item> items;
    const char* const dirs[] = {"data", "Data\\maps", "textures", "system", "zz"};
    for (int i = 0; i < 240; ++i)
        items.push_back(
            {QStringLiteral("%1\\sub%2\\file%3.dat").arg(dirs[i % 5]).arg(i % 7).arg(i), i + 1});
    // Paths equal but for letter case, and an exact repeat.
    for (int i = 0; i < 240; i += 12)
        items.push_back({items[i].path.toUpper(), 1000 + i});
    items.push_back({items[5].path, 2000});
    items.push_back({QStringLiteral("file10"), 3000});
    items.push_back({QStringLiteral("FILE9"), 3001});

    CheckAnyEntryOrder(items, 242); // 240 files + file10 + FILE9
    // Paths outside ASCII: the locale's collation orders them, not their bytes.
    items.push_back({QStringLiteral("donn\u00e9es\\\u00e9t\u00e9.dat"), 4000});
    items.push_back({QStringLiteral("DONN\u00c9ES\\\u00c9T\u00c9.dat"), 4001});
    items.push_back({QStringLiteral("zz\\\u00c4rger.dat"), 4002});
    CheckAnyEntryOrder(items, 244);
}

// What a parse gives, for comparing two parses.
struct Outcome {
    bool ok;
    std::vector<std::pair<QString, std::int64_t>> entries;
    QString self;
    std::vector<MessageRecord> messages;
    std::optional<QString> error;
    // Compares all members, so a differing message or exception text counts as much as a differing
    // entry.
    bool operator==(const Outcome&) const = default;
};

// Sizes are kept beside the paths, and of the self entry only the path is compared.
Outcome OutcomeOf(const QByteArray& body) {
    const Parsed p = Parse(body);
    Outcome o{p.ok, {}, p.self.path, p.messages, p.error};
    for (const File& f : p.set)
        o.entries.emplace_back(f.path, f.size);
    return o;
}

// A body with CR LF or CR line breaks is parsed without being rewritten: it must give what its
// document text (LF only) gives, finished or not, valid or not.
TEST(ParseManifest, AnyLineBreakParsesAsTheDocumentText) {
    const QByteArray hash = kHash.toUtf8();
    const QByteArray bodies[] = {
        "<?xml version=\"1.0\"?>\n<files>\n<self path=\"l\" hash=\"" + hash +
            "\"/>\n<normal path=\"a\" hash=\"" + hash +
            "\" size=\"1\"/>\n<critical path=\"b\" hash=\"" + hash + "\" size=\"2\"/>\n</files>\n",
        // Line breaks inside a value and in text between elements.
        "<files>\n<normal path=\"x\ny\" hash=\"" + hash + "\"/>\n</files>\n",
        "<files>\n<normal path=\"a\" hash=\"" + hash + "\"/>\ntext\nhere\n</files>\n",
        "<files>\n<!-- <timestamp/>\n -->\n<normal path=\"a\" hash=\"" + hash + "\"/>\n</files>\n",
        "<files>\n<![CDATA[\n<timestamp/>\n]]>\n</files>\n",
        "<files>\n<normal path=\"a\" hash=\"" + hash + "\"/>\n<timestamp\n/>\n</files>\n",
        // Unfinished documents.
        "<files>\n<normal path=\"a\"\n",
        "<files>\n<normal path=\"a\n",
        "<files>\n</files\n",
        "<files>\n<!-- open\n",
        "<files\n",
        "\n",
        // Everything from a NUL on is not read.
        QByteArray("<files>\n<normal path=\"a\" hash=\"" + hash + "\"/>\n</files>\n\0<x", 57),
    };
    // Each body is tried in five forms: LF, CR LF, lone CR, CR LF behind a UTF-8 mark, and CR LF
    // with the final break missing.
    for (const QByteArray& lf : bodies) {
        QByteArray crlf = lf;
        crlf.replace("\n", "\r\n");
        QByteArray cr = lf;
        cr.replace('\n', '\r');
        QByteArray unfinished = crlf;
        // Two bytes are the last CR and LF. For the body that is a single line break nothing
        // remains, which covers the empty body.
        unfinished.chop(2);
        for (const QByteArray& body : {lf, crlf, cr, "\xEF\xBB\xBF" + crlf, unfinished}) {
            SCOPED_TRACE(body.toStdString());
            // The right side parses text that has been converted first: no mark, LF only, and a
            // break at the end. Equality therefore means that the direct route gives the same
            // entries, messages and errors.
            EXPECT_EQ(OutcomeOf(body), OutcomeOf(ManifestDocumentText(body)));
        }
    }
    // The value's line break is white space, whichever way it was written.
    for (const QByteArray& body : {bodies[1], QByteArray(bodies[1]).replace("\n", "\r\n")}) {
        const Parsed p = Parse(body);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(Paths(p.set), std::vector<QString>{"x y"});
    }
}

// Only lines of 4,095 bytes or more bring the warning, whatever ends them.
TEST(ParseManifest, LongLinesWarnOnlyFromTheLimit) {
    const QByteArray entry = "<normal path=\"a\" hash=\"" + kHash.toUtf8() + "\"/>";
    auto line = [](int length) { // a comment of that many bytes
        // The comment marks take 4 and 3 bytes, so a length of 4,095 means 4,088 letters between
        // them.
        return "<!--" + QByteArray(length - 7, 'c') + "-->";
    };
    for (const char* lineBreak : {"\n", "\r\n", "\r"}) {
        // PrintToString writes the break as an escape sequence, which keeps the failure message
        // readable.
        SCOPED_TRACE(::testing::PrintToString(lineBreak));
        for (const int length : {4094, 4095}) {
            // The long comment has a line to itself, so its length is the line's length. A parser
            // that counted the CR of a CR LF would warn one byte too early.
            const QByteArray body = "<files>" + QByteArray(lineBreak) + line(length) + lineBreak +
                                    entry + lineBreak + "</files>" + lineBreak;
            const Parsed p = Parse(body);
            ASSERT_TRUE(p.ok) << length;
            // The long line is a comment, so the entry after it must be read whether or not there
            // was a warning.
            EXPECT_EQ(Paths(p.set), std::vector<QString>{"a"});
            if (length == 4094) {
                EXPECT_TRUE(p.messages.empty());
            } else {
                ASSERT_EQ(p.messages.size(), 1u);
                EXPECT_EQ(p.messages[0].text, "Too long: \"" + QString(line(length)) + "\"");
            }
        }
    }
}

// Sorting an unordered list must give what inserting into an ordered set gives, in any locale:
// keys computed once per path must order as CompareFilePaths does, across the 31-byte chunks
// the C locale sorts by and for letters whose lowered and upper-case bytes order differently.
std::vector<std::pair<QString, std::int64_t>> SortedEntries(const std::vector<File>& files) {
    std::vector<std::pair<QString, std::int64_t>> result;
    // The set is built straight from the unsorted vector, which sorts and merges in one go instead
    // of inserting one by one. The temporary lives until the loop ends.
    for (const File& f : FileSet(files))
        result.emplace_back(f.path, f.size);
    return result;
}

std::vector<std::pair<QString, std::int64_t>> OrderedSetEntries(const std::vector<File>& files) {
    // Inserting into a std::set compares whole paths each time and keeps the first of equal ones,
    // which is the behaviour the sorted list has to match.
    std::set<File, FilePathOrder> oracle;
    for (const File& f : files)
        oracle.insert(f);
    std::vector<std::pair<QString, std::int64_t>> result;
    for (const File& f : oracle)
        result.emplace_back(f.path, f.size);
    return result;
}

TEST(FileSet, SortsLikeAnOrderedSetInEveryLocale) {
    // Paths that differ first at the 31st or 32nd byte and past the 62nd.
    const QString p31 = "textures\\characters\\armour\\abcd";
    const QString p62 = (p31 + "\\boots\\leather\\brown\\dds\\xxxxxxxxxx").left(62);
    // The paths below are built to differ right at these lengths. If someone edits the strings
    // above, these checks fail before the boundaries silently move.
    ASSERT_EQ(p31.size(), 31);
    ASSERT_EQ(p62.size(), 62);
    // The characters "[" and "_" lie between the capital and the small letters in ASCII. Lowered,
    // "Z" sorts after "_", but as a capital it sorts before it, so these paths expose keys that
    // fold case the other way than the comparison does. Repeats in other letter case check that
    // the first one stays.
    const QStringList ascii = {
        p31,
        p31 + "d",
        p31.toUpper(),
        p31 + "D",
        p31 + "\\",
        p31.left(30),
        p62,
        p62 + "a",
        p62 + "_",
        p62 + "Z",
        p62 + "[",
        p62.toUpper() + "Z",
        p62 + "z",
        p62.left(61),
        "",
        "",
        "a_b",
        "aZb",
        "a[b",
        "A_B",
        "x\\file10",
        "x\\FILE9",
        "x\\file9",
        p31 + "e" + p62,
        p31 + "E" + p62 + "1",
        p31 + "e" + p62 + "2",
    };
    // Adds what plain byte order cannot settle: accented letters in both cases, the German sharp s
    // beside its SS spelling, and a soft hyphen, which collation may ignore altogether.
    QStringList wide = ascii;
    wide << "donn\u00e9es\\\u00e9t\u00e9.dat"
         << "DONN\u00c9ES\\\u00c9T\u00c9.dat"
         << "zz\\\u00c4rger.dat"
         << "stra\u00dfe"
         << "STRASSE"
         << "\u00AD";

    auto check = [](const QStringList& paths, const char* name) {
        std::vector<File> given;
        // The position plus one serves as the size, so the comparison shows which of two equal
        // paths survived.
        for (qsizetype i = 0; i < paths.size(); ++i)
            given.push_back(File(false, false, paths[i], kHash, i + 1, 0));
        // The reversed list makes the last of equal paths the first, so the other spelling has to
        // win there. Four shuffles with a fixed seed follow.
        std::vector<std::vector<File>> orders = {given, {given.rbegin(), given.rend()}};
        std::mt19937 rng(11);
        for (int i = 0; i < 4; ++i) {
            orders.push_back(given);
            std::shuffle(orders.back().begin(), orders.back().end(), rng);
        }
        for (std::size_t o = 0; o < orders.size(); ++o)
            EXPECT_EQ(SortedEntries(orders[o]), OrderedSetEntries(orders[o]))
                << name << ", order " << o;
    };
    // Each thread collates in the default locale it starts with.
    const QLocale saved;
    // These locales order letters differently. Turkish, for one, treats dotted and dotless i as
    // separate letters, which matters for "file9" and "FILE9".
    for (const char* name : {"C", "de_DE", "sv_SE", "tr_TR"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        // Joined at once, so the default locale does not change while a check is still running.
        std::thread([&] {
            check(ascii, name);
            check(wide, name);
        }).join();
    }
    QLocale::setDefault(saved);
}

} // namespace
