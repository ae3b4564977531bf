/*
 * Builds small made-up Windows programs in memory, with or without a resource archive, and checks
 * that the archive is still found when a certificate table follows it. PeHeaders gives the headers
 * and Archive the archive bytes; Program joins them in file order, appends the table and then
 * fills in the directory entry that SecurityEntry locates. The tests write the bytes to a
 * temporary directory and go through FindCertificateTable, ResourceArchive and
 * ResourceArchiveWriter. Offsets come from the bytes already laid down, so the order of joining
 * matters.
 */
#include "platform/CertificateTable.h"
#include "platform/ResourceArchive.h"
#include "platform/ResourceArchiveWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using platform::ResourceArchive;
using platform::ResourceArchiveWriter;
using platform::ResourceKey;
using platform::ResourceType;

namespace {

// Overwrites `size` bytes that must already exist, lowest byte first: 0x80 with size 4 becomes 80
// 00 00 00.
void PutLe(QByteArray& bytes, qsizetype at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The headers of a Windows program as far as the data directories: an MZ stub pointing at
// "PE\0\0", the COFF header, and the optional header of a 32- or 64-bit program.
QByteArray PeHeaders(bool pe32Plus) {
    const qsizetype peAt = 0x80;
    const qsizetype optionalSize = pe32Plus ? 240 : 224;
    // Signature, COFF header, optional header and 200 spare bytes bring the total to 592 bytes for
    // 64-bit and 576 for 32-bit. What is not set below stays zero, the security entry included, so
    // the headers alone describe an unsigned program.
    QByteArray bytes(peAt + 4 + 20 + optionalSize + 200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    PutLe(bytes, 0x3C, peAt, 4);
    std::memcpy(bytes.data() + peAt, "PE\0\0", 4);
    PutLe(bytes, peAt + 4 + 16, optionalSize, 2);
    const qsizetype optional = peAt + 24;
    PutLe(bytes, optional, pe32Plus ? 0x20b : 0x10b, 2);
    // The number of data directories. 16 entries of 8 bytes are what make the optional header 112
    // + 128 = 240 or 96 + 128 = 224 bytes long.
    PutLe(bytes, optional + (pe32Plus ? 108 : 92), 16, 4);
    return bytes;
}

// File offset of data directory 4, the security entry: 128 + 24 + 112 + 32 = 296 for 64-bit and
// 280 for 32-bit. The 0x80 must stay equal to peAt in PeHeaders.
qsizetype SecurityEntry(bool pe32Plus) {
    return 0x80 + 24 + (pe32Plus ? 112 : 96) + 4 * 8;
}

// `start` is the file offset where the caller will put these bytes, here the size of the headers.
// One entry is keyed by number and one by name, so both kinds of lookup get tested.
QByteArray Archive(std::uint64_t start) {
    ResourceArchiveWriter writer;
    writer.Set(ResourceType::RawData, 64832, "settings");
    writer.Set(ResourceType::RawData, "TrajanPro", QByteArray(3000, 'f'));
    return writer.Build(start);
}

// The test cases fill this by position, so the order of the fields matters.
struct Signed {
    bool pe32Plus = true;
    bool archive = true;
    int padding = 0;        // zeros a signer puts before its 8-byte aligned table
    bool tableAtEnd = true; // a directory that names a table that is not the file's end
};

QByteArray Program(const Signed& shape) {
    QByteArray bytes = PeHeaders(shape.pe32Plus);
    if (shape.archive)
        bytes += Archive(static_cast<std::uint64_t>(bytes.size()));
    bytes += QByteArray(shape.padding, '\0');
    // The explicit length keeps the zero bytes in the literal. 8 bytes of header and 16 of filler
    // make 24, the 0x18 in the first byte.
    const QByteArray table = QByteArray("\x18\0\0\0\0\x02\x02\0", 8) + QByteArray(16, 'c');
    const qsizetype tableAt = bytes.size();
    bytes += table;
    // Unlike the other directories, this one holds a plain file offset, not an address in the
    // loaded image.
    PutLe(bytes, SecurityEntry(shape.pe32Plus), tableAt, 4);
    // One byte less makes offset plus size stop just short of the end of the file, which is the
    // stray directory case.
    PutLe(bytes, SecurityEntry(shape.pe32Plus) + 4, table.size() - (shape.tableAtEnd ? 0 : 1), 4);
    return bytes;
}

} // namespace

TEST(SignedProgramArchive, FoundBeforeTheCertificateTable) {
    const struct {
        const char* name;
        Signed shape;
        bool found;
    } cases[] = {
        {"64-bit, no padding", {true, true, 0, true}, true},
        {"64-bit, padded", {true, true, 5, true}, true},
        {"32-bit, padded", {false, true, 7, true}, true},
        {"signed without an archive", {true, false, 3, true}, false},
        // A security directory that does not end the file names no table of a signer's.
        {"stray directory", {true, true, 0, false}, false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        const QByteArray bytes = Program(c.shape);
        {
            // The inner scope closes the file, so all bytes are on disk before it is opened again
            // for reading.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes), bytes.size());
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto table = platform::FindCertificateTable(file);
        // Whether a table is found depends on the directory alone: the program without an archive
        // still has one.
        EXPECT_EQ(table.has_value(), c.shape.tableAtEnd);
        if (table) {
            EXPECT_EQ(table->offset, static_cast<std::uint64_t>(bytes.size() - 24));
            EXPECT_EQ(table->size, 24u);
            // The entry's own place in the file is reported too, 296 or 280 here.
            EXPECT_EQ(table->directoryEntry,
                      static_cast<std::uint64_t>(SecurityEntry(c.shape.pe32Plus)));
        }

        const auto archive = ResourceArchive::Open(path);
        ASSERT_EQ(archive.has_value(), c.found);
        if (!archive)
            continue;
        // Neither the padding nor the table may shift the start: it is 592 for 64-bit and 576 for
        // 32-bit.
        EXPECT_EQ(archive->archiveStart(),
                  static_cast<std::uint64_t>(PeHeaders(c.shape.pe32Plus).size()));
        const auto* settings = archive->Find(ResourceType::RawData, ResourceKey(64832));
        ASSERT_TRUE(settings);
        EXPECT_EQ(archive->Load(*settings), QByteArray("settings"));
        const auto* font = archive->Find(ResourceType::RawData, ResourceKey("TrajanPro"));
        ASSERT_TRUE(font);
        EXPECT_EQ(archive->Load(*font), QByteArray(3000, 'f'));
    }
}

TEST(SignedProgramArchive, UnsignedProgramsAndOtherFilesHaveNoTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray unsignedProgram = PeHeaders(true) + Archive(PeHeaders(true).size());
    // The literal is split because E is a hex digit: written in one piece, it would be read as
    // part of the \x escape.
    const QByteArray notAProgram = QByteArray("\x7f"
                                              "ELF",
                                              4) +
                                   QByteArray(600, 'x');
    for (const QByteArray& bytes : {unsignedProgram, notAProgram, QByteArray("MZ")}) {
        const QString path = dir.filePath("file");
        // ReadWrite does not truncate. Without the removal, the two bytes of "MZ" would only
        // overwrite the start of the 604 bytes written before them.
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(bytes), bytes.size());
        EXPECT_FALSE(platform::FindCertificateTable(file));
    }
    QFile file(dir.filePath("program"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(unsignedProgram), unsignedProgram.size());
    // Flushes the bytes before the archive is opened by name.
    file.close();
    EXPECT_TRUE(ResourceArchive::Open(file.fileName()));
}

// Changing the archive of a signed program voids its signature: the writer leaves an unsigned
// program (no table, no directory entry naming one) with the program bytes and the new archive.
TEST(SignedProgramArchive, WritingToASignedProgramLeavesItUnsigned) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool withArchive : {true, false}) {
        SCOPED_TRACE(withArchive ? "with an archive" : "without one");
        const QString path = dir.filePath(withArchive ? "with" : "without");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QByteArray bytes = Program({true, withArchive, withArchive ? 5 : 0, true});
            ASSERT_EQ(file.write(bytes), bytes.size());
        }
        ResourceArchiveWriter writer;
        QString error;
        ASSERT_TRUE(writer.LoadExisting(path, &error)) << error.toStdString();
        writer.Set(ResourceType::RawData, 64832, "configured");
        // Source and target are the same path, so the signed program itself is replaced.
        ASSERT_TRUE(writer.WriteTo(path, path, &error)) << error.toStdString();

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(platform::FindCertificateTable(file));
        const QByteArray written = file.readAll();
        const QByteArray headers = PeHeaders(true);
        // Both halves of the entry, offset and size, must be zero again, while the 296 bytes
        // before it stay as they were.
        EXPECT_EQ(written.mid(SecurityEntry(true), 8), QByteArray(8, '\0'));
        EXPECT_EQ(written.left(SecurityEntry(true)), headers.left(SecurityEntry(true)));
        // A run of 16 can only come from the table's filler; "configured" has a single c.
        EXPECT_FALSE(written.contains(QByteArray(16, 'c'))) << "the old table is gone";
        const auto archive = ResourceArchive::Open(path);
        ASSERT_TRUE(archive);
        const auto* settings = archive->Find(ResourceType::RawData, ResourceKey(64832));
        ASSERT_TRUE(settings);
        EXPECT_EQ(archive->Load(*settings), QByteArray("configured"));
        // Set replaced only the entry with key 64832, so the font must survive from the loaded
        // archive, and must be absent where there was none.
        EXPECT_EQ(archive->Find(ResourceType::RawData, ResourceKey("TrajanPro")) != nullptr,
                  withArchive);
    }
}
