/*
 * Writes small byte patterns to a file and checks that IsWindowsProgram accepts only an MZ header
 * whose offset field leads to a complete PE signature. DosHeader and WithSignatureAt build the
 * patterns, with the offset and the signature's real place chosen separately so that they can
 * disagree.
 */
#include "platform/WindowsProgram.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An MZ header whose offset field at 0x3C holds `offset`, padded to `size` bytes.
QByteArray DosHeader(quint32 offset, int size = 0x40) {
    // The offset field fills 0x3C to 0x3F, so 0x40 bytes is the smallest header that holds it
    // whole.
    QByteArray bytes(std::max(size, 0x40), '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        bytes[0x3C + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    return bytes;
}

// Grows the bytes when the signature would not fit: a 0x40 byte header with the signature at 0x100
// becomes 0x104 bytes, ending right after it.
QByteArray WithSignatureAt(QByteArray bytes, int at, const QByteArray& signature) {
    if (bytes.size() < at + signature.size())
        bytes.resize(at + signature.size(), '\0');
    bytes.replace(at, signature.size(), signature);
    return bytes;
}

// The length is given because the signature ends in two zero bytes.
const QByteArray kPe("PE\0\0", 4);

TEST(WindowsProgram, OnlyAnMzHeaderPointingAtAPeSignatureCounts) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool windows;
    };
    // The edges lie one step apart: 0x104 bytes hold the signature at 0x100, 0x103 cut off its
    // last byte. A header of 0x3E bytes has only half of the offset field, and 0xFFFFFFFF plus 4
    // would wrap to 3 in 32 bits.
    const Case cases[] = {
        {"PE after the DOS stub", WithSignatureAt(DosHeader(0x80, 0x200), 0x80, kPe), true},
        {"PE right after the header", WithSignatureAt(DosHeader(0x40), 0x40, kPe), true},
        {"PE at the very end of the file", WithSignatureAt(DosHeader(0x100), 0x100, kPe), true},
        {"MZ without PE (a DOS program)", DosHeader(0x80, 0x200), false},
        {"PE signature elsewhere than the offset says",
         WithSignatureAt(DosHeader(0x90, 0x200), 0x80, kPe), false},
        {"signature cut short by the end of the file",
         WithSignatureAt(DosHeader(0x100), 0x100, kPe).left(0x103), false},
        {"offset past the end", DosHeader(0x7FFFFFF0, 0x200), false},
        {"offset field at its maximum", DosHeader(0xFFFFFFFF, 0x200), false},
        {"truncated header", DosHeader(0x40).left(0x3E), false},
        {"lowercase pe", WithSignatureAt(DosHeader(0x40), 0x40, QByteArray("pe\0\0", 4)), false},
        {"ELF",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01",
                    7) +
             QByteArray(0x100, '\0'),
         false},
        {"a script", "#!/bin/sh\necho MZ PE\n", false},
        {"empty", QByteArray(), false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("program");
        testing_support::WriteAll(path, c.bytes);
        EXPECT_EQ(platform::IsWindowsProgram(path), c.windows);
    }
    // A path that cannot be read as a file, missing or a directory, is a plain no.
    EXPECT_FALSE(platform::IsWindowsProgram(dir.filePath("missing")));
    EXPECT_FALSE(platform::IsWindowsProgram(dir.path()));
}

} // namespace
