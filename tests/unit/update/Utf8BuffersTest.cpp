/*
 * Runs the two fixed-size text conversions, UTF-16 to UTF-8 and back, at the lengths where a
 * result stops fitting, then the file entry's hash parsing and path order. The conversion tests
 * are tables: each row gives an input, the length of the result and whether a message is expected.
 * No sink is handed to the conversions; the test counts what reached the recording one that is
 * alive at the time.
 */
#include "update/manifest/Utf8Buffers.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "update/core/File.h"

#include <gtest/gtest.h>

using namespace update;

namespace {

TEST(Utf8Buffers, ToUtf8CutsOnWholeCharactersFrom4095Bytes) {
    struct Case {
        QString text;
        std::size_t resultBytes;
        bool warned;
    };
    const QString euro = QStringLiteral("€"); // three bytes
    // A text of 4094 bytes passes silently, while one of exactly 4095 already warns although
    // nothing is lost. After 4093 letters the euro would take bytes 4094 to 4096, so the whole
    // character is dropped; after 4092 it ends at byte 4095 and only the b goes.
    const Case cases[] = {
        {QString(), 0, false},
        {QString(4094, 'a'), 4094, false},
        {QString(4095, 'a'), 4095, true},
        {QString(5000, 'a'), 4095, true},
        {QString(4093, 'a') + euro, 4093, true},       // the euro would end at byte 4096
        {QString(4092, 'a') + euro + "b", 4095, true}, // ends exactly at 4095
    };
    for (const auto& c : cases) {
        // A new sink for each row, so that the count below belongs to that row alone.
        platform::RecordingMessageSink sink;
        const std::string_view result = ToUtf8Buffer(c.text);
        EXPECT_EQ(result.size(), c.resultBytes) << c.text.size();
        // The zero byte lies just past the view and is not part of its size.
        EXPECT_EQ(result.data()[result.size()], '\0');
        EXPECT_TRUE(QByteArrayView(result.data(), result.size()).isValidUtf8());
        EXPECT_EQ(sink.messages().size(), c.warned ? 1u : 0u);
    }
}

TEST(Utf8Buffers, FromUtf8NeverSplitsASurrogatePair) {
    const QByteArray clef = QStringLiteral("𝄞").toUtf8(); // two UTF-16 units
    struct Case {
        QByteArray bytes;
        qsizetype units;
        bool warned;
    };
    // The limit counts UTF-16 units, not bytes: 8190 pass silently and 8191 warn. After 8190
    // letters only half of the clef would fit, so it is dropped whole; after 8189 it ends exactly
    // at 8191 and stays, but the warning still comes.
    const Case cases[] = {
        {QByteArray(), 0, false},
        {QByteArray(8190, 'a'), 8190, false},
        {QByteArray(8191, 'a'), 8191, true},
        {QByteArray(8190, 'a') + clef, 8190, true},
        {QByteArray(8189, 'a') + clef, 8191, true},
    };
    for (const auto& c : cases) {
        platform::RecordingMessageSink sink;
        const QStringView result =
            FromUtf8Buffer({c.bytes.constData(), static_cast<std::size_t>(c.bytes.size())});
        EXPECT_EQ(result.size(), c.units);
        // The size is tested first because back() must not be called on an empty view, which the
        // first row gives.
        EXPECT_FALSE(result.size() && result.back().isHighSurrogate());
        EXPECT_EQ(sink.messages().size(), c.warned ? 1u : 0u);
    }
}

TEST(File, ConstructorAssertsOnHashDigits) {
    const QString good = "ABCDEF0123456789abcdef0123456789";
    EXPECT_EQ(HashToHex(File(false, false, "p", good, 1, 0).hash), good.toLower());
    // Each row spoils one digit of the first pair: "0g" has a bad low digit, "g0" a bad high one.
    // The message is compared as a whole, so its unit name and line number must not change.
    const std::pair<QString, const char*> cases[] = {
        {"0g" + good.mid(2),
         "(lo >= '0' && lo <= '9') || (lo >= 'a' && lo <= 'f') (Units\\file_utils, line 20)"},
        {"g0" + good.mid(2),
         "(hi >= '0' && hi <= '9') || (hi >= 'a' && hi <= 'f') (Units\\file_utils, line 21)"},
    };
    for (const auto& [hash, message] : cases) {
        try {
            File(false, false, "p", hash, 1, 0);
            // Reached only if the constructor did not throw; without it a missing assertion would
            // pass unnoticed.
            ADD_FAILURE() << "no assertion";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
}

TEST(File, DefaultIsTheTerminatorAndEmptyPathsSortFirst) {
    EXPECT_TRUE(File().isTerminator());
    const File empty;
    const File named(false, false, "a", QString(32, '0'), 0, 0);
    EXPECT_TRUE(CompareFilePaths(empty, named));
    EXPECT_FALSE(CompareFilePaths(named, empty));
    // An entry is not less than itself, as a sort requires of its comparison.
    EXPECT_FALSE(CompareFilePaths(empty, empty));
    EXPECT_FALSE(named.isTerminator());
}

} // namespace
