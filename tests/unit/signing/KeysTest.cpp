// minisign's key files, made by Debian's minisign at test time.
#include "MinisignTool.h"
#include "TestFiles.h"
#include "signing/PublicKey.h"
#include "signing/SecretKey.h"
#include "signing/SigningError.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace testing_support;
using signing::SigningError;

namespace {

// A key file with its base64 line decoded, changed and encoded again.
QByteArray withDecodedLine(const QByteArray& file, const std::function<void(QByteArray&)>& edit) {
    QList<QByteArray> lines = file.split('\n');
    QByteArray raw = QByteArray::fromBase64(lines[1]);
    edit(raw);
    lines[1] = raw.toBase64();
    return lines.join('\n');
}

class MinisignKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        keys = MakeMinisignKeys(dir.path());
        publicFile = ReadAll(keys.publicKey);
        secretFile = ReadAll(keys.secretKey);
    }
    QTemporaryDir dir;
    MinisignKeyPair keys;
    QByteArray publicFile;
    QByteArray secretFile;
};

TEST_F(MinisignKeys, PublicAndSecretKeyOfOnePairAgreeWithMinisign) {
    const signing::PublicKey key = signing::ParsePublicKey(publicFile);

    // minisign names the key in its comment line the way we must print it.
    const auto match = QRegularExpression("minisign public key ([0-9A-F]+)\n")
                           .match(QString::fromLatin1(publicFile));
    ASSERT_TRUE(match.hasMatch()) << publicFile.toStdString();
    EXPECT_EQ(signing::FormatKeyId(key.keyId), match.captured(1));

    EXPECT_EQ(signing::ParsePublicKey(publicFile.split('\n')[1]), key); // as `minisign -P` takes it
    // The secret key file also carries the public half, so no second file is needed to compare.
    EXPECT_EQ(signing::ParseSecretKey(secretFile).publicKey(), key);
    EXPECT_EQ(signing::PublicKeyFromBytes(signing::PublicKeyBytes(key)), key);
}

TEST_F(MinisignKeys, MinisignReadsThePublicKeyFilesWeWrite) {
    const QString file = dir.filePath("data"), ours = dir.filePath("ours.pub");
    WriteAll(file, "payload\n");
    WriteAll(ours, signing::FormatPublicKey(signing::ParsePublicKey(publicFile)));
    // minisign writes data.minisig next to the file and looks for it there below. It signs with
    // the original secret key, so the check passes only if our file holds the same public key.
    ASSERT_EQ(Minisign({"-S", "-s", keys.secretKey, "-m", file}).code, 0);

    const ToolRun check = Minisign({"-V", "-p", ours, "-m", file});
    EXPECT_EQ(check.code, 0) << check.err.toStdString();
}

TEST_F(MinisignKeys, MalformedPublicKeysAreRefused) {
    const QByteArray comment = publicFile.split('\n')[0];
    const QByteArray line = publicFile.split('\n')[1];
    // The line decodes to 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
    // Dropping 4 base64 characters leaves 39 bytes. The edited copies are encoded again, so they
    // fail on their content and not on their base64. The extra third line is valid base64 too and
    // is refused for being there.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"empty", ""},
        {"comment only", comment + "\n"},
        {"line cut short", comment + "\n" + line.left(line.size() - 4) + "\n"},
        {"not base64", comment + "\n" + line.left(line.size() - 1) + "!\n"},
        {"comment without its prefix", "minisign public key\n" + line + "\n"},
        {"third line", publicFile + "RWQ=\n"},
        {"other algorithm", withDecodedLine(publicFile, [](QByteArray& raw) { raw[1] = 'c'; })},
        {"one byte more", withDecodedLine(publicFile, [](QByteArray& raw) { raw += 'x'; })},
    };
    for (const auto& c : cases)
        EXPECT_THROW(signing::ParsePublicKey(c.text), SigningError) << c.name;
    // One byte less than the 42 a public key has.
    EXPECT_THROW(signing::PublicKeyFromBytes(QByteArray(41, 'E')), SigningError);
}

TEST_F(MinisignKeys, DamagedSecretKeysAreRefused) {
    // Byte 70 is in the seed and byte 100 in the public half. Changing either breaks the match
    // between the two, which is why both give the same cause. Bytes 2 and 5 belong to the names of
    // the key derivation and the checksum.
    const struct {
        const char* name;
        QByteArray text;
        const char* says;
    } cases[] = {
        // Offsets: key id at 54, seed at 62, public half at 94.
        {"seed changed", withDecodedLine(secretFile, [](QByteArray& raw) { raw[70] ^= 1; }),
         "does not belong"},
        {"public half changed", withDecodedLine(secretFile, [](QByteArray& raw) { raw[100] ^= 1; }),
         "does not belong"},
        {"other checksum algorithm",
         withDecodedLine(secretFile, [](QByteArray& raw) { raw[5] = '3'; }), "checksum"},
        {"unknown key derivation",
         withDecodedLine(secretFile, [](QByteArray& raw) { raw[2] = 'A'; }), "derivation"},
        {"cut short", secretFile.left(secretFile.size() - 10), "bytes where"},
        {"public key file", publicFile, "bytes where"},
    };
    for (const auto& c : cases) {
        try {
            signing::ParseSecretKey(c.text);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SigningError& e) {
            // Checking the text as well as the type shows that a case was refused for its own
            // cause and not by another check.
            EXPECT_TRUE(e.message().contains(c.says)) << c.name << ": " << e.what();
        }
    }
}

TEST(MinisignKeyFiles, EncryptedSecretKeyIsRefusedSayingSo) {
    // Made by `minisign -G` with a password (the key derivation takes ~20 s, too slow to redo).
    const QByteArray encrypted = ReadAll(QStringLiteral(SIGNING_TEST_DATA "/encrypted.key"));
    // An empty file would also be refused, but for another reason.
    ASSERT_FALSE(encrypted.isEmpty());
    try {
        signing::ParseSecretKey(encrypted);
        ADD_FAILURE() << "accepted";
    } catch (const SigningError& e) {
        EXPECT_TRUE(e.message().contains("encrypted with a password")) << e.what();
        EXPECT_TRUE(e.message().contains("minisign -G -W")) << e.what();
    }
}

TEST(KeyIdFormat, UpperCaseHexOfTheLittleEndianNumberWithoutLeadingZeros) {
    // Bytes 27 3f 6b 55 71 b0 1b 0d are read from the last to the first as 0D1BB071556B3F27, and
    // the leading zero is dropped, which leaves 15 digits. Only leading zeros go: a last byte of
    // ab keeps the 14 zeros after it.
    const struct {
        signing::KeyId id;
        const char* text;
    } cases[] = {
        {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
        {{0x27, 0x3f, 0x6b, 0x55, 0x71, 0xb0, 0x1b, 0x0d}, "D1BB071556B3F27"},
        {{0xfe, 0xa5, 0xbd, 0x5c, 0x35, 0x2f, 0x01, 0x9c}, "9C012F355CBDA5FE"},
        {{0, 0, 0, 0, 0, 0, 0, 0xab}, "AB00000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signing::FormatKeyId(c.id).toStdString(), c.text);
}

} // namespace
