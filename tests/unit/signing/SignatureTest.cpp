// Signatures made by Debian's minisign, checked by us, and ours checked by minisign.
#include "signing/Signature.h"
#include "MinisignTool.h"
#include "TestFiles.h"
#include "signing/PublicKey.h"
#include "signing/SecretKey.h"
#include "signing/Sign.h"
#include "signing/SigningError.h"
#include "signing/Verify.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace testing_support;
using signing::SignatureKind;
using signing::SigningError;
using signing::Verdict;

namespace {

// The data that minisign signs for these tests. A signature covers its exact bytes, line ends
// included, so one changed digit in the timestamp has to make it fail.
const QByteArray manifest = "<files>\n"
                            "<self path=\"launcher\" hash=\"00112233445566778899aabbccddeeff\"/>\n"
                            "<normal path=\"a.txt\" hash=\"00112233445566778899aabbccddeeff\" "
                            "size=\"12\" timestamp=\"41D8A3C2B0000000\"/>\n"
                            "</files>\n";

// Line n (from 0) of a signature file, base64-decoded, changed and encoded again.
QByteArray editDecoded(const QByteArray& sig, int n, const std::function<void(QByteArray&)>& edit) {
    QList<QByteArray> lines = sig.split('\n');
    QByteArray raw = QByteArray::fromBase64(lines[n]);
    edit(raw);
    lines[n] = raw.toBase64();
    return lines.join('\n');
}

QByteArray replaceLine(const QByteArray& sig, int n, const QByteArray& line) {
    // The replacement may contain a line end itself, which adds a line to the file.
    QList<QByteArray> lines = sig.split('\n');
    lines[n] = line;
    return lines.join('\n');
}

// Has minisign make two key pairs in separate directories and writes the manifest as the file to
// sign. publicKey belongs to keys, so a signature made with otherKeys has to be refused.
class MinisignSignatures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        keys = MakeMinisignKeys(dir.filePath("a"));
        otherKeys = MakeMinisignKeys(dir.filePath("b"));
        publicKey = signing::ParsePublicKey(ReadAll(keys.publicKey));
        WriteAll(dataFile(), manifest);
    }
    QString dataFile() const { return dir.filePath("files.xml"); }

    // The .minisig that `minisign -S` writes for the data file with the given extra options.
    QByteArray minisignSignature(const QString& secretKey, const QStringList& options) {
        const QString sigFile = dir.filePath("files.xml.minisig");
        // Without this, a failed run would leave the signature of the call before to be read as
        // the new one.
        QFile::remove(sigFile);
        const ToolRun run =
            Minisign(QStringList{"-S", "-s", secretKey, "-m", dataFile()} + options);
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        return ReadAll(sigFile);
    }

    // Parses before it verifies, so a malformed text throws SigningError here and only a
    // well-formed one gets a verdict.
    signing::Verification check(const QByteArray& sigText, const QByteArray& data) {
        return signing::VerifySignature(publicKey, signing::ParseSignature(sigText), data);
    }

    QTemporaryDir dir;
    MinisignKeyPair keys, otherKeys;
    signing::PublicKey publicKey;
};

TEST_F(MinisignSignatures, BothKindsAndAnyTrustedCommentVerify) {
    const struct {
        QStringList options;
        SignatureKind kind;
        const char* trusted; // nullptr: minisign's own default comment
    } cases[] = {
        {{"-t", "timestamp 41D8A3C2B0000000"},
         SignatureKind::Prehashed,
         "timestamp 41D8A3C2B0000000"},
        {{"-l", "-t", "legacy kind"}, SignatureKind::Legacy, "legacy kind"},
        {{}, SignatureKind::Prehashed, nullptr},
    };
    for (const auto& c : cases) {
        const QByteArray text = minisignSignature(keys.secretKey, c.options);
        SCOPED_TRACE(text.toStdString());
        const signing::Signature sig = signing::ParseSignature(text);
        EXPECT_EQ(sig.kind, c.kind);
        EXPECT_EQ(sig.keyId, publicKey.keyId);
        if (c.trusted)
            EXPECT_EQ(sig.trustedComment, QByteArray(c.trusted));
        else
            EXPECT_TRUE(sig.trustedComment.startsWith("timestamp:"));
        const auto result = signing::VerifySignature(publicKey, sig, manifest);
        EXPECT_TRUE(result.valid()) << result.reason.toStdString();

        // Line ends written on another system change nothing that is signed.
        QByteArray crlf = text;
        // The trusted comment is signed without its line end, so a carriage return left in it
        // would break the global signature.
        crlf.replace("\n", "\r\n");
        EXPECT_TRUE(check(crlf, manifest).valid());
    }
}

TEST_F(MinisignSignatures, ChangesAreRefusedWithTheirCause) {
    // Runs the cases for both kinds: minisign prehashes unless -l asks for the legacy form.
    for (const QStringList& kind : {QStringList{}, QStringList{"-l"}}) {
        const QByteArray good = minisignSignature(keys.secretKey, kind + QStringList{"-t", "tc"});
        const QByteArray other = minisignSignature(otherKeys.secretKey, kind);
        QByteArray changedByte = manifest;
        // Turns 41D8 into 42D8, a change that keeps the length.
        changedByte[manifest.indexOf("41D8") + 1] = '2';
        // The signature line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature.
        // Byte 40 is inside the signature. Replacing bytes 2 to 9 puts our key id on a foreign
        // signature, which gets past the id check and has to fail on the signature itself. XOR
        // with 'D' ^ 'd' swaps the two kinds in either direction. The global signature covers the
        // signature and the trusted comment, so a changed signature breaks both; the expected
        // BadSignature means the data signature is judged first.
        const struct {
            const char* name;
            QByteArray sig;
            QByteArray data;
            Verdict verdict;
        } cases[] = {
            {"a changed byte in the data", good, changedByte, Verdict::BadSignature},
            {"a byte more", good, manifest + " ", Verdict::BadSignature},
            {"empty data", good, "", Verdict::BadSignature},
            {"another key", other, manifest, Verdict::OtherKey},
            {"another key under our id",
             editDecoded(other, 1,
                         [&](QByteArray& raw) {
                             raw.replace(
                                 2, 8,
                                 QByteArray(reinterpret_cast<const char*>(publicKey.keyId.data()),
                                            8));
                         }),
             manifest, Verdict::BadSignature},
            {"signature bit flipped", editDecoded(good, 1, [](QByteArray& raw) { raw[40] ^= 4; }),
             manifest, Verdict::BadSignature},
            {"kind switched", editDecoded(good, 1, [](QByteArray& raw) { raw[1] ^= 'D' ^ 'd'; }),
             manifest, Verdict::BadSignature},
            {"trusted comment edited", replaceLine(good, 2, "trusted comment: tC"), manifest,
             Verdict::BadTrustedComment},
            {"global signature bit flipped",
             editDecoded(good, 3, [](QByteArray& raw) { raw[0] ^= 1; }), manifest,
             Verdict::BadTrustedComment},
            {"untrusted comment edited", replaceLine(good, 0, "untrusted comment: anything"),
             manifest, Verdict::Valid},
        };
        for (const auto& c : cases) {
            const auto result = check(c.sig, c.data);
            EXPECT_EQ(result.verdict, c.verdict) << c.name << (kind.isEmpty() ? "" : " (legacy)");
            // A reason is given exactly when the verdict is not Valid.
            EXPECT_EQ(result.reason.isEmpty(), c.verdict == Verdict::Valid) << c.name;
        }
    }
}

TEST_F(MinisignSignatures, OtherKeyReasonNamesBothKeys) {
    const auto result = check(minisignSignature(otherKeys.secretKey, {}), manifest);
    const auto other = signing::ParsePublicKey(ReadAll(otherKeys.publicKey));
    // Both ids are looked for in the form FormatKeyId gives, the one minisign prints.
    EXPECT_TRUE(result.reason.contains(signing::FormatKeyId(other.keyId)));
    EXPECT_TRUE(result.reason.contains(signing::FormatKeyId(publicKey.keyId)));
}

TEST_F(MinisignSignatures, MalformedFilesAreRefused) {
    const QByteArray good = minisignSignature(keys.secretKey, {"-t", "tc"});
    const QList<QByteArray> lines = good.split('\n');
    // Gives the whole lines before line n, with their line ends.
    const auto upTo = [&](int n) { return good.left(good.indexOf(lines[n])); };
    // The last line encodes 64 bytes as 88 characters ending in ==, so the last character missing
    // is only padding, and the file is refused all the same. The asterisk takes the place of one
    // character, so the length stays right and only the alphabet is wrong.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"empty", ""},
        {"only line ends", "\n\n\n\n"},
        {"first line only", upTo(1)},
        {"half of the signature line", upTo(1) + lines[1].left(lines[1].size() / 2)},
        {"two lines", upTo(2)},
        {"three lines", upTo(3)},
        {"half of the last line", upTo(3) + lines[3].left(lines[3].size() / 2)},
        {"last character missing", good.trimmed().chopped(1)},
        {"fifth line", good + "untrusted comment: more\n"},
        {"empty line inside", replaceLine(good, 2, "\ntrusted comment: tc")},
        {"untrusted prefix missing", replaceLine(good, 0, "comment: x")},
        {"trusted prefix missing", replaceLine(good, 2, "tc")},
        {"unknown algorithm", editDecoded(good, 1, [](QByteArray& raw) { raw[0] = 'X'; })},
        {"signature line too long", editDecoded(good, 1, [](QByteArray& raw) { raw += '\0'; })},
        {"global signature short", editDecoded(good, 3, [](QByteArray& raw) { raw.chop(1); })},
        {"not base64", replaceLine(good, 1, lines[1].left(20) + "*" + lines[1].mid(21))},
        {"a public key file", ReadAll(keys.publicKey)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(signing::ParseSignature(c.text), SigningError) << c.name;
}

TEST_F(MinisignSignatures, MinisignAcceptsWhatWeSign) {
    const signing::SecretKey secret = signing::ParseSecretKey(ReadAll(keys.secretKey));
    // A fixed seed gives the same bytes on each run. The size, 3 * 1048576 + 5 = 3145733, is odd,
    // so the data does not end on a block boundary.
    std::mt19937 random(14);
    QByteArray binary(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (char& c : binary)
        c = static_cast<char>(random());
    const struct {
        const char* name;
        QByteArray data;
        QByteArray trusted;
    } cases[] = {
        {"manifest", manifest, "timestamp 41D8A3C2B0000000"},
        {"empty file", "", ""},
        {"binary, several MiB", binary, "tab\tand UTF-8 \xc3\xa9"},
    };
    for (const auto& c : cases) {
        // minisign -V looks for the data file's name with .minisig added, so our signature has to
        // be stored under that name.
        const QString file = dir.filePath("signed"), sigFile = file + ".minisig";
        WriteAll(file, c.data);
        const signing::Signature sig = signing::SignData(secret, c.data, c.trusted);
        WriteAll(sigFile, signing::FormatSignature(sig));

        const ToolRun run = Minisign({"-V", "-p", keys.publicKey, "-m", file});
        EXPECT_EQ(run.code, 0) << c.name << ": " << run.err.toStdString();
        // The comment is compared as minisign prints it, which covers the tab and the two-byte
        // UTF-8 character.
        EXPECT_TRUE(run.out.contains("Trusted comment: " + QString::fromUtf8(c.trusted) + "\n"))
            << c.name << ": " << run.out.toStdString();
        EXPECT_EQ(signing::ParseSignature(ReadAll(sigFile)), sig) << c.name;
        EXPECT_TRUE(signing::VerifySignature(publicKey, sig, c.data).valid()) << c.name;

        // And minisign refuses it once the data changes: the check above is not vacuous.
        WriteAll(file, c.data + "x");
        EXPECT_NE(Minisign({"-V", "-p", keys.publicKey, "-m", file}).code, 0) << c.name;
    }
}

TEST_F(MinisignSignatures, CommentsThatWouldBreakTheFileAreRefused) {
    const signing::SecretKey secret = signing::ParseSecretKey(ReadAll(keys.secretKey));
    // A line feed would add a line to the four-line file, and a carriage return could be taken for
    // part of a line end when the file is read back.
    EXPECT_THROW(signing::SignData(secret, manifest, "one\ntwo"), SigningError);
    EXPECT_THROW(signing::SignData(secret, manifest, "one\rtwo"), SigningError);
    // The fourth argument is the untrusted comment, which no signature covers but which still has
    // to fit on one line.
    EXPECT_THROW(signing::SignData(secret, manifest, "tc", "un\ntrusted"), SigningError);
}

} // namespace
