/*
 * Writes small programs with a resource archive behind them, then opens, damages and rewrites them
 * to check that reader and writer agree. Each test gets a fresh temporary folder from the fixture,
 * and those that need the sample call writeSample before opening the file. On the reading side,
 * Open yields an archive or nothing, Find picks an entry by type and key, and Load fetches its
 * data from the file. On the writing side, LoadExisting takes in the entries already there, Set
 * and Remove edit them, and WriteTo puts out the program followed by the new archive.
 */
#include "platform/ResourceArchive.h"
#include "TestFiles.h"
#include "platform/ResourceArchiveWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::ResourceArchive;
using platform::ResourceArchiveWriter;
using platform::ResourceKey;
using platform::ResourceType;
using testing_support::ReadAll;
using testing_support::WriteAll;
using testing_support::WriteProgram;

namespace {

class ResourceArchiveTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Must stay declared after dir: members are initialised in order of declaration, and this one
    // asks dir for its path.
    QString path = dir.filePath("program");
    // The literal is split because "\x7fELF" would read the E as a further hex digit. The length
    // is 1 + 17 = 18 bytes.
    const QByteArray program = QByteArray("\x7f"
                                          "ELF program bytes",
                                          18);

    // Id 1 appears under two types and one entry has a name for its key, so a lookup that ignored
    // the type or the kind of key would be caught.
    void writeSample() {
        WriteProgram(path, program,
                     {{ResourceType::RawData, 64832, "settings"},
                      {ResourceType::RawData, 1, QByteArray(1000, 'p')},
                      {ResourceType::RawData, "TrajanPro", "font"},
                      {ResourceType::StringTable, 1, "strings"}});
    }
};

TEST_F(ResourceArchiveTest, FindsEntriesByTypeIdAndName) {
    writeSample();
    const auto archive = ResourceArchive::Open(path);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->archiveStart(), static_cast<std::uint64_t>(program.size()));

    struct Case {
        ResourceType type;
        ResourceKey key;
        const char* expected; // nullptr: not found
    };
    const Case cases[] = {
        {ResourceType::RawData, 64832, "settings"},
        {ResourceType::RawData, "trajanpro", "font"}, // names ignore letter case
        {ResourceType::StringTable, 1, "strings"},
        {ResourceType::RawData, 2, nullptr},
        {ResourceType::Picture, 1, nullptr},       // same id, other type
        {ResourceType::RawData, "64832", nullptr}, // a name is not an id
    };
    for (const auto& c : cases) {
        const auto* entry = archive->Find(c.type, c.key);
        SCOPED_TRACE(c.key.ToString().toStdString());
        if (!c.expected) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        const auto data = archive->Load(*entry);
        ASSERT_TRUE(data);
        EXPECT_EQ(*data, QByteArray(c.expected));
        EXPECT_EQ(archive->size(*entry), std::strlen(c.expected));
    }
    EXPECT_EQ(archive->Load(*archive->Find(ResourceType::RawData, 1))->size(), 1000);
}

TEST_F(ResourceArchiveTest, PlainFilesAndEmptyFilesHaveNoArchive) {
    // Lengths 0 and 5 are too short to hold even the 40 trailer bytes used in the truncation test;
    // 4096 is long enough but has no trailer in it.
    for (const QByteArray& content : {QByteArray(), QByteArray("short"), QByteArray(4096, 'x')}) {
        WriteAll(path, content);
        EXPECT_FALSE(ResourceArchive::Open(path)) << content.size();
    }
    EXPECT_FALSE(ResourceArchive::Open(dir.filePath("missing")));
}

TEST_F(ResourceArchiveTest, TruncatedArchiveIsRejected) {
    writeSample();
    const QByteArray whole = ReadAll(path);
    // Cutting anywhere (keeping the trailer's place at the end) must never yield an archive.
    for (qsizetype cut = 1; cut < whole.size() - program.size(); ++cut) {
        // Takes the bytes out just ahead of the last 40, so the trailer is whole while what it
        // describes has shrunk. For the largest cuts the length given to left() falls below zero,
        // which yields an empty array, and the file is the trailer alone.
        WriteAll(path, whole.left(whole.size() - 40 - cut) + whole.right(40));
        EXPECT_FALSE(ResourceArchive::Open(path)) << "cut " << cut;
    }
    // Here the trailer itself loses its last byte.
    WriteAll(path, whole.left(whole.size() - 1));
    EXPECT_FALSE(ResourceArchive::Open(path));
}

TEST_F(ResourceArchiveTest, AnyChangedByteMakesTheDamagedPartUnreadable) {
    writeSample();
    const QByteArray whole = ReadAll(path);
    for (qsizetype i = program.size(); i < whole.size(); ++i) {
        QByteArray damaged = whole;
        // XOR with a mask that is not zero changes the byte whatever its value, so no round tests
        // an undamaged file.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        WriteAll(path, damaged);
        const auto archive = ResourceArchive::Open(path);
        if (!archive)
            continue; // directory or trailer damage: no archive at all
        // Data damage: every entry is still listed, but the damaged one fails to load.
        int unreadable = 0;
        for (const auto& entry : archive->entries())
            unreadable += archive->Load(entry) ? 0 : 1;
        // One changed byte lies in the data of one entry. A count of 0 would mean the damage went
        // unnoticed, 2 that it reached a neighbour.
        EXPECT_EQ(unreadable, 1) << "byte " << i;
    }
}

TEST_F(ResourceArchiveTest, WriterReplacesArchiveAndKeepsProgramAndMode) {
    writeSample();
    // Sets the owner's execute bit so that the check after rewriting shows whether the mode was
    // carried over.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ResourceArchiveWriter writer;
    QString error;
    // Entries not touched below, such as "TrajanPro", reach the new file only because they are
    // loaded here.
    ASSERT_TRUE(writer.LoadExisting(path, &error)) << error.toStdString();
    writer.Set(ResourceType::RawData, 64832, "new settings");
    EXPECT_TRUE(writer.Remove(ResourceType::StringTable, 1));
    // The first call took the entry out, so a repeated removal reports that there was nothing to
    // remove.
    EXPECT_FALSE(writer.Remove(ResourceType::StringTable, 1));
    // Source and target are the same file, so the program's bytes have to survive the overwriting
    // of the file they come from.
    ASSERT_TRUE(writer.WriteTo(path, path, &error)) << error.toStdString();

    EXPECT_TRUE(ReadAll(path).startsWith(program));
    EXPECT_TRUE(QFile::permissions(path) & QFile::ExeOwner);
    const auto archive = ResourceArchive::Open(path);
    ASSERT_TRUE(archive);
    // Still 18: the new archive took the old one's place and was not added behind it.
    EXPECT_EQ(archive->archiveStart(), static_cast<std::uint64_t>(program.size()));
    // Four entries, one set again under its own key and one removed, leave three.
    EXPECT_EQ(archive->entries().size(), 3u);
    EXPECT_EQ(*archive->Load(*archive->Find(ResourceType::RawData, 64832)), "new settings");
    EXPECT_EQ(*archive->Load(*archive->Find(ResourceType::RawData, "TRAJANPRO")), "font");
    EXPECT_EQ(archive->Find(ResourceType::StringTable, 1), nullptr);
}

TEST_F(ResourceArchiveTest, WriterAppendsToAPlainProgram) {
    WriteAll(path, program);
    ResourceArchiveWriter writer;
    QString error;
    // A program without an archive is no error for the writer, unlike for Open, which gives
    // nothing for such a file.
    ASSERT_TRUE(writer.LoadExisting(path, &error));
    writer.Set(ResourceType::RawData, "Font", QByteArray());
    const QString out = dir.filePath("out");
    ASSERT_TRUE(writer.WriteTo(path, out, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), program); // the source stays untouched
    const auto archive = ResourceArchive::Open(out);
    ASSERT_TRUE(archive);
    const auto* entry = archive->Find(ResourceType::RawData, "font");
    ASSERT_NE(entry, nullptr);
    // A failed load holds no value and would not equal an empty array, so this also proves that
    // the load succeeded.
    EXPECT_EQ(archive->Load(*entry), QByteArray()); // an empty resource is still a resource
}

TEST_F(ResourceArchiveTest, LoadFailsWhenTheFileChangedAfterOpening) {
    writeSample();
    const auto archive = ResourceArchive::Open(path);
    ASSERT_TRUE(archive);
    WriteAll(path, program);
    // Find still answers from what was read on opening, although the file now holds only the 18
    // program bytes; it is Load that goes back to the file and has to notice.
    EXPECT_FALSE(archive->Load(*archive->Find(ResourceType::RawData, 64832)));
}

} // namespace
