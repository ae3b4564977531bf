/*
 * Checks the settings record from its single tokens up to the global settings object. Tokens are
 * encoded into scrambled bytes, stored as a resource in a launcher file and read back, either by
 * building a Settings from the resource id or by LoadSettings, which also reads the timestamp from
 * the data file beside the game executable. The launcher path and the global settings are shared
 * state, so a test that rewrites the launcher in a loop sets the path again before it reads.
 */
#include "SettingsFixture.h"

#include "platform/Exception.h"
#include "platform/Scramble.h"
#include "update/local/DataFile.h"

#include <QDir>

#include <cstring>

using namespace shell;
using platform::MessageIcon;
using platform::MessageRecord;

namespace {

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

TEST(ReadToken, ReadsCountedUtf16AndAdvances) {
    struct Case {
        QByteArray bytes;
        std::optional<QString> token;
        qsizetype consumed;
    };
    // A token is a 16-bit little-endian count of UTF-16 units, then the units: {2, 0, 'h', 0, 'i',
    // 0} takes 2 + 2 * 2 = 6 bytes and leaves the two 9s unread. A token that fails leaves the
    // cursor where it was, hence the 0.
    const Case cases[] = {
        {Bytes({0, 0}), QString(), 2},
        {Bytes({2, 0, 'h', 0, 'i', 0, 9, 9}), QString("hi"), 6},
        {Bytes({1, 0, 0x41, 0x04}), QString(QChar(0x0441)), 4}, // Cyrillic, UTF-16LE
        {Bytes({3, 0, 'a', 0, 'b', 0}), std::nullopt, 0},       // count runs past the end
        {Bytes({1, 0, 'a'}), std::nullopt, 0},                  // half a code unit
        {Bytes({5}), std::nullopt, 0},                          // half a count
        {QByteArray(), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        TokenCursor cursor{c.bytes.constData(), c.bytes.constData() + c.bytes.size()};
        EXPECT_EQ(ReadToken(cursor), c.token) << c.bytes.toHex().toStdString();
        EXPECT_EQ(cursor.pos - c.bytes.constData(), c.consumed);
    }
}

TEST(SettingsRecord, RoundTripsThroughTheScrambledForm) {
    // The 600-character token needs a count above 255, so both bytes of the count matter.
    const SettingsTokens tokens{"r", "https://example.org/",   "", "0",
                                "",  QString(600, QChar(0xE9))};
    const auto record = EncodeSettingsRecord(tokens);
    ASSERT_TRUE(record);
    // Scrambled: the address must not be readable in the file.
    EXPECT_FALSE(record->contains(QByteArray("e\0x\0a\0m", 7)));
    const auto decoded = DecodeSettingsRecord(*record);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->serverAddress, tokens.serverAddress);
    EXPECT_EQ(decoded->gameExecutable, tokens.gameExecutable);
    EXPECT_EQ(decoded->shortcutName, "");
    EXPECT_EQ(decoded->reservedFlag, "");

    QByteArray withTail = *record;
    withTail.append("trailing bytes are ignored");
    EXPECT_TRUE(DecodeSettingsRecord(withTail));
    // 65536 characters are one more than a 16-bit count can hold, so there is no record.
    EXPECT_FALSE(EncodeSettingsRecord({QString(0x10000, 'x'), "", "", "", "", ""}));
}

TEST_F(SettingsFixture, Token4And5AreTrueUnlessExactlyZero) {
    const std::pair<QString, bool> cases[] = {{"0", false}, {"1", true}, {"00", true},
                                              {" 0", true}, {"", true},  {"O", true}};
    for (const auto& [token, expected] : cases) {
        SettingsTokens tokens = Tokens(token);
        // The same text goes into both flags, so one table covers the two.
        tokens.reservedFlag = token;
        writeLauncher(tokens);
        platform::SetExecutablePathForTesting(launcher); // forget the cached archive
        const Settings s(64832);
        EXPECT_EQ(s.noShortcut, expected) << token.toStdString();
        EXPECT_EQ(s.reservedFlag, expected) << token.toStdString();
    }
}

TEST_F(SettingsFixture, LoadSettingsCopiesEveryField) {
    writeLauncher(Tokens());
    LoadSettings();
    EXPECT_EQ(settings.reservedText, "reserved");
    EXPECT_EQ(settings.serverAddress, "http://127.0.0.1:8080/game/");
    EXPECT_EQ(settings.shortcutName, "Moravel");
    EXPECT_FALSE(settings.noShortcut);
    EXPECT_TRUE(settings.reservedFlag);
    EXPECT_EQ(settings.gameExecutable, "system\\game.exe");
    // No data file exists in the temporary directory, which reads as 0 and is no error.
    EXPECT_EQ(settings.lastTimestamp, 0.0);
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(SettingsFixture, MissingOrBrokenRecordShowsBothMessages) {
    const auto full = *EncodeSettingsRecord(Tokens());
    // The last token, system\game.exe, has 15 characters and takes 2 + 2 * 15 = 32 bytes: cutting
    // 1 byte leaves half a code unit, cutting 32 leaves five whole tokens.
    const std::pair<const char*, std::optional<QByteArray>> cases[] = {
        {"no resource", std::nullopt},
        {"empty resource", QByteArray()},
        {"sixth token cut short", full.left(full.size() - 1)},
        {"only five tokens", full.left(full.size() - 2 - 2 * 15)},
    };
    for (const auto& [name, record] : cases) {
        SCOPED_TRACE(name);
        sink.clear();
        writeLauncher(record);
        platform::SetExecutablePathForTesting(launcher);
        settings = Settings();
        try {
            LoadSettings();
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.message(), "No resource!");
        }
        const std::vector<MessageRecord> expected = {
            {"No settings. Please use Setforge.exe", "Error", MessageIcon::Error}};
        EXPECT_EQ(sink.messages(), expected);
        // A failed load must leave the reset settings as they were.
        EXPECT_TRUE(settings.serverAddress.isEmpty());
    }
}

TEST_F(SettingsFixture, DataFileSitsInTheGameExecutablesDirectory) {
    // The expected paths are relative to the launcher's directory and use forward slashes,
    // although the setting uses backslashes.
    const std::pair<QString, QString> cases[] = {
        {"game.exe", "data.dat"},
        {"system\\game.exe", "system/data.dat"},
        {"bin\\x64\\game.exe", "bin/x64/data.dat"},
    };
    for (const auto& [game, where] : cases) {
        settings.gameExecutable = game;
        EXPECT_EQ(DataFilePath(), dir.path() + "/" + where);
    }
}

TEST_F(SettingsFixture, DataFileGivesItsFirstEightBytesZeroPadded) {
    const QString path = dir.filePath("data.dat");
    EXPECT_EQ(update::ReadDataFile(path), 0.0); // absent

    const QByteArray one = Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});  // 1.0, little-endian
    testing_support::WriteAll(path, one + QByteArray(12, '\x7f')); // 20 bytes
    EXPECT_EQ(update::ReadDataFile(path), 1.0);

    testing_support::WriteAll(path, Bytes({0x01, 0x02, 0x03}));
    const double three = update::ReadDataFile(path);
    // Comparing the bits shows where each byte went; as a double, the value is only a tiny
    // subnormal number.
    std::uint64_t bits;
    std::memcpy(&bits, &three, sizeof bits);
    EXPECT_EQ(bits, 0x030201u); // the five high bytes are zero

    testing_support::WriteAll(path, QByteArray());
    EXPECT_EQ(update::ReadDataFile(path), 0.0);
}

TEST_F(SettingsFixture, UnreadableDataFileRaisesAfterFillingSettings) {
    SettingsTokens tokens = Tokens("0", "game.exe");
    writeLauncher(tokens);
    ASSERT_TRUE(QDir(dir.path()).mkdir("data.dat")); // exists, cannot be read as a file
    // The record is applied before the data file is read, so the exception leaves the new address
    // in place and the timestamp at 0.
    EXPECT_THROW(LoadSettings(), platform::Exception);
    EXPECT_EQ(settings.serverAddress, tokens.serverAddress);
    EXPECT_EQ(settings.lastTimestamp, 0.0);
}

TEST_F(SettingsFixture, LoadSettingsReadsTheStoredTimestamp) {
    writeLauncher(Tokens());
    ASSERT_TRUE(QDir(dir.path()).mkdir("system"));
    // As a little-endian double these bytes are 0x4000000000000000, which is 2.0.
    testing_support::WriteAll(dir.filePath("system/data.dat"), Bytes({0, 0, 0, 0, 0, 0, 0, 0x40}));
    LoadSettings();
    EXPECT_EQ(settings.lastTimestamp, 2.0);
}

} // namespace
