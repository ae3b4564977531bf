// The operator's side of signing, through the real executables: Setforge stores a minisign
// public key in the launcher, the publisher signs with a minisign secret key.
#include "MinisignTool.h"
#include "TestFiles.h"
#include "platform/ModuleResources.h"
#include "platform/Paths.h"
#include "platform/ResourceArchive.h"
#include "signing/PublicKey.h"
#include "update/manifest/ManifestRelease.h"
#include "update/trust/LauncherKey.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::ReadAll;
using testing_support::RunTool;
using testing_support::ToolRun;
using testing_support::WriteAll;

namespace {

// Returns the exit code with both output streams, so a test can check the words an operator reads
// and not only whether the run succeeded.
ToolRun Setforge(const QStringList& args) {
    return RunTool(SETFORGE_PATH, args);
}

// Opens the file anew on each call, so the bytes are those the last tool run left. A launcher that
// cannot be opened and an entry that is absent both come back as nullopt.
std::optional<QByteArray> Entry(const QString& launcher, std::int32_t id) {
    const auto archive = platform::ResourceArchive::Open(launcher);
    const auto* entry = archive ? archive->Find(platform::ResourceType::RawData, id) : nullptr;
    return entry ? archive->Load(*entry) : std::nullopt;
}

// Every test works on a private copy of the launcher with a freshly made key pair, so rewriting
// either one cannot reach the built launcher or another test.
class SigningToolsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this path
    // is built from the temporary directory.
    QString launcher = dir.filePath("launcher");
    testing_support::MinisignKeyPair keys;

    // A fatal failure here keeps the test body from running, so no test goes on without its
    // launcher copy.
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(LAUNCHER_PATH, launcher));
        keys = testing_support::MakeMinisignKeys(dir.filePath("keys"));
    }
    // The executable path is set outside the fixture and would outlive it. Without this a later
    // test in the same process could still be pointed at a launcher whose temporary directory is
    // gone.
    void TearDown() override {
        platform::SetExecutablePathForTesting(QString());
        platform::ResetModuleResources();
    }
    // What the launcher itself reads at start-up.
    std::optional<QByteArray> KeyTheLauncherReads() {
        // The path is set before the reset, and both are repeated on each call, because the tests
        // rewrite the launcher between calls and the answer has to come from the file as it stands
        // now.
        platform::SetExecutablePathForTesting(launcher);
        platform::ResetModuleResources();
        return update::LauncherPublicKey();
    }
};

// One launcher goes from no key to a key, through a change of address, and back to no key. Each
// step starts from the file the step before it left, so the order matters.
TEST_F(SigningToolsTest, SetforgeStoresShowsAndRemovesThePublicKey) {
    // The expected bytes and id come from the same file that Setforge is given below.
    const auto key = signing::ParsePublicKey(ReadAll(keys.publicKey));
    ASSERT_EQ(Setforge({"--address", "http://127.0.0.1:8000/", "--game", "game", launcher}).code,
              0);
    // Taken before the key is added, to be compared afterwards. It has to be asserted as present:
    // two empty optionals are equal, so the later comparison would pass with no record at all.
    const auto settingsRecord = Entry(launcher, platform::kSettingsResourceId);
    ASSERT_TRUE(settingsRecord);
    EXPECT_FALSE(KeyTheLauncherReads());
    EXPECT_TRUE(Setforge({"--show", launcher}).out.contains("Public key: none"));

    const ToolRun add = Setforge({"--public-key", keys.publicKey, launcher});
    ASSERT_EQ(add.code, 0) << add.err.toStdString();
    // This also fails when no key is found, since an empty optional does not equal stored bytes.
    EXPECT_EQ(KeyTheLauncherReads(), signing::PublicKeyBytes(key));
    // The key is an entry of its own: the settings record keeps its bytes and layout.
    EXPECT_EQ(Entry(launcher, platform::kSettingsResourceId), settingsRecord);
    const ToolRun show = Setforge({"--show", launcher});
    // The newline is part of the match, so an id followed by more text on its line would not pass.
    EXPECT_TRUE(show.out.contains("Public key: " + signing::FormatKeyId(key.keyId) + "\n"))
        << show.out.toStdString();
    EXPECT_TRUE(show.out.contains("Server address: http://127.0.0.1:8000/"));

    // Other settings change without touching the key.
    ASSERT_EQ(Setforge({"--address", "https://cdn.example.org/", launcher}).code, 0);
    // The run above gave an address and no game, so a configured launcher accepts one setting by
    // itself.
    EXPECT_EQ(KeyTheLauncherReads(), signing::PublicKeyBytes(key));

    const ToolRun remove = Setforge({"--no-public-key", launcher});
    ASSERT_EQ(remove.code, 0) << remove.err.toStdString();
    EXPECT_FALSE(KeyTheLauncherReads());
    EXPECT_TRUE(Setforge({"--show", launcher}).out.contains("Public key: none"));
}

// Follows a rotation from start to end: the old key alone, both keys together, then the new key
// alone. The publisher is tried while both are held and again once the old one is gone.
TEST_F(SigningToolsTest, SetforgeRotatesKeysAndThePublisherAcceptsALauncherHoldingTheSigningKey) {
    const auto oldKey = signing::ParsePublicKey(ReadAll(keys.publicKey));
    // Made in a directory of its own, so the fixture's pair stays intact and both secrets can sign
    // below.
    const auto next = testing_support::MakeMinisignKeys(dir.filePath("next"));
    const auto newKey = signing::ParsePublicKey(ReadAll(next.publicKey));
    const QString oldId = signing::FormatKeyId(oldKey.keyId);
    const QString newId = signing::FormatKeyId(newKey.keyId);
    // Plain HTTP to another machine is fine once a key is there: no warning.
    const ToolRun first = Setforge({"--address", "http://updates.example.org/", "--game", "game",
                                    "--public-key", keys.publicKey, launcher});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(first.err, "");

    ASSERT_EQ(Setforge({"--add-public-key", next.publicKey, launcher}).code, 0);
    // The first key keeps its entry, so launchers that read one key still find it.
    EXPECT_EQ(Entry(launcher, platform::kPublicKeyResourceId), signing::PublicKeyBytes(oldKey));
    // Order counts here: the key that was there first leads and the added one follows, the same
    // order that --show prints.
    EXPECT_EQ(KeyTheLauncherReads(), signing::PublicKeysBytes({oldKey, newKey}));
    const ToolRun show = Setforge({"--show", launcher});
    EXPECT_TRUE(show.out.contains("Public key: " + oldId + "\nPublic key: " + newId + "\n"))
        << show.out.toStdString();
    // Adding a key it holds changes nothing.
    ASSERT_EQ(Setforge({"--add-public-key", next.publicKey, launcher}).code, 0);
    EXPECT_EQ(KeyTheLauncherReads(), signing::PublicKeysBytes({oldKey, newKey}));

    // A launcher holding both may be published beside a release signed by either.
    const QString game = dir.filePath("game"), web = dir.filePath("web");
    QDir().mkpath(game);
    WriteAll(game + "/game", "#!/bin/sh\n");
    // Both rounds publish into the same web folder, so the second also covers a release signed
    // with a different key than the one before it.
    for (const QString& secret : {keys.secretKey, next.secretKey}) {
        const ToolRun run =
            RunTool(PUBLISH_PATH, {"--sign", secret, "--launcher", launcher, game, web});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
    }

    // Each row must fail with its text in the error output. The last row removes both keys in one
    // run; removing the old one alone succeeds further down, so what is refused is leaving the
    // launcher without a key, and the message names the option for that.
    const struct {
        const char* name;
        QStringList args;
        const char* says;
    } refusals[] = {
        {"unknown id", {"--remove-public-key", "ABCDEF"}, "holds no key ABCDEF"},
        {"add with none", {"--add-public-key", next.publicKey, "--no-public-key"}, "no-public-key"},
        {"last key",
         {"--remove-public-key", oldId, "--remove-public-key", newId},
         "--no-public-key"},
    };
    // The whole file is compared, not just the keys. It is not restored between rows, so each row
    // relies on the one before it having changed nothing.
    const QByteArray before = ReadAll(launcher);
    for (const auto& c : refusals) {
        const ToolRun run = Setforge(c.args + QStringList{launcher});
        EXPECT_NE(run.code, 0) << c.name;
        EXPECT_TRUE(run.err.contains(c.says)) << c.name << ": " << run.err.toStdString();
        EXPECT_EQ(ReadAll(launcher), before) << c.name;
    }

    // The old key retired: the new one moves into the first entry.
    ASSERT_EQ(Setforge({"--remove-public-key", oldId.toLower(), launcher}).code, 0);
    // The id was lowered before it was passed, so finding the key must not depend on the letter
    // case FormatKeyId prints.
    EXPECT_EQ(KeyTheLauncherReads(), signing::PublicKeyBytes(newKey));
    // The check above has just read this launcher, so nullopt here means that the second entry is
    // gone and not that the file is unreadable.
    EXPECT_FALSE(Entry(launcher, platform::kMorePublicKeysResourceId));
    // The same command with this secret succeeded while the launcher held both keys; only the
    // removal makes it fail now.
    const ToolRun retired =
        RunTool(PUBLISH_PATH, {"--sign", keys.secretKey, "--launcher", launcher, game, web});
    EXPECT_NE(retired.code, 0);
    EXPECT_TRUE(retired.err.contains("another public key")) << retired.err.toStdString();
}

// The refusals run first, while web does not exist yet, so its absence shows that a refused run
// published nothing. The accepted ages then publish into it.
TEST_F(SigningToolsTest, PublishExpiresSignedReleasesOnlyAndReadsTheAge) {
    const QString game = dir.filePath("game"), web = dir.filePath("web");
    QDir().mkpath(game);
    WriteAll(game + "/a.txt", "alpha");
    // The first row has a good age but no --sign. The others are signed with a bad age: zero, no
    // unit, a negative number, and a unit other than d or h.
    const struct {
        QStringList args;
        const char* says;
    } refusals[] = {
        {{"--expires", "30d"}, "--expires needs --sign"},
        {{"--sign", keys.secretKey, "--expires", "0d"}, "like 30d or 12h"},
        {{"--sign", keys.secretKey, "--expires", "30"}, "like 30d or 12h"},
        {{"--sign", keys.secretKey, "--expires", "-3d"}, "like 30d or 12h"},
        {{"--sign", keys.secretKey, "--expires", "2w"}, "like 30d or 12h"},
    };
    for (const auto& r : refusals) {
        const ToolRun run = RunTool(PUBLISH_PATH, r.args + QStringList{game, web});
        // The exact code matters: a command line that is refused ends with 2, while the failed
        // writes in WriteFailureTest end with 1.
        EXPECT_EQ(run.code, 2) << r.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(r.says)) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(web));
    }
    // The expected spans are 12 * 3600 = 43200 seconds and 30 * 86400 = 2592000 seconds.
    for (const auto& [age, seconds] : {std::pair("12h", 12 * 3600), std::pair("30d", 30 * 86400)}) {
        const ToolRun run =
            RunTool(PUBLISH_PATH, {"--sign", keys.secretKey, "--expires", age, game, web});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const QByteArray xml = ReadAll(web + "/files.xml");
        // Matches the raw text, so the three attributes must stand in this order at the start of
        // the tag; others may follow. Captures 2 and 3 are the two times compared below.
        const QRegularExpression root("<files release=\"(\\d+)\" released=\"([^\"]+)\" "
                                      "expires=\"([^\"]+)\"[^>]*>");
        const auto match = root.match(QString::fromUtf8(xml));
        ASSERT_TRUE(match.hasMatch()) << xml.left(300).toStdString();
        const auto released = update::ParseReleaseTime(match.captured(2).toLatin1());
        const auto expires = update::ParseReleaseTime(match.captured(3).toLatin1());
        // Both are dereferenced on the next line, so a time that does not parse has to end the
        // test here.
        ASSERT_TRUE(released && expires) << age;
        // Both times come from the manifest itself, so the difference is exact however long the
        // run takes.
        EXPECT_EQ(*expires - *released, seconds) << age;
    }
}

TEST_F(SigningToolsTest, SetforgeRefusesWhatIsNotAPublicKeyAndLeavesTheLauncherAlone) {
    // The launcher is configured first, so the refusals below cannot come from missing settings.
    ASSERT_EQ(Setforge({"--address", "http://h/", "--game", "game", launcher}).code, 0);
    const QByteArray before = ReadAll(launcher);
    // A secret key must be rejected as malformed instead of being stored in a launcher that is
    // handed out. The missing file has to be named in the error, and two options that contradict
    // each other are refused together.
    const struct {
        const char* name;
        QStringList args;
        const char* says;
    } cases[] = {
        {"secret key given", {"--public-key", keys.secretKey}, "Malformed public key"},
        {"missing file", {"--public-key", dir.filePath("nothing.pub")}, "nothing.pub"},
        {"both options", {"--public-key", keys.publicKey, "--no-public-key"}, "no-public-key"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Setforge(c.args + QStringList{launcher});
        EXPECT_NE(run.code, 0) << c.name;
        EXPECT_TRUE(run.err.contains(c.says)) << c.name << ": " << run.err.toStdString();
        EXPECT_EQ(ReadAll(launcher), before) << c.name;
    }
}

// The order of the steps matters: the refused key is tried while web does not exist, and the
// unsigned publish comes last, when there is a signature to remove.
TEST_F(SigningToolsTest, PublishSignsWhatMinisignVerifiesAndRefusesAnEncryptedKey) {
    const QString game = dir.filePath("game"), web = dir.filePath("web");
    QDir().mkpath(game + "/data");
    WriteAll(game + "/data/a.txt", "alpha");
    WriteAll(game + "/game", "#!/bin/sh\n");

    // A password-protected key fails before anything is published.
    const ToolRun refused =
        RunTool(PUBLISH_PATH, {"--sign", SIGNING_TEST_DATA "/encrypted.key", game, web});
    EXPECT_NE(refused.code, 0);
    EXPECT_TRUE(refused.err.contains("encrypted with a password")) << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(web));

    const ToolRun run = RunTool(PUBLISH_PATH, {"--sign", keys.secretKey, game, web});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // The check is made by minisign itself and not by our own code. Given only -m, it looks for
    // the signature beside the file, under the same name with .minisig added.
    const ToolRun check =
        testing_support::Minisign({"-V", "-p", keys.publicKey, "-m", web + "/files.xml"});
    EXPECT_EQ(check.code, 0) << check.err.toStdString();
    // Only the fixed part is matched, since the number after it differs from run to run.
    EXPECT_TRUE(check.out.contains("Trusted comment: files.xml newest timestamp "))
        << check.out.toStdString();

    // A launcher published beside a signed manifest must carry the signing key.
    ASSERT_EQ(Setforge({"--address", "http://h/", "--game", "game", launcher}).code, 0);
    // The same launcher is tried with no key, with a foreign key and with the signing key. Only
    // the last may be published.
    const ToolRun keyless =
        RunTool(PUBLISH_PATH, {"--sign", keys.secretKey, "--launcher", launcher, game, web});
    EXPECT_NE(keyless.code, 0);
    EXPECT_TRUE(keyless.err.contains("carries no public key")) << keyless.err.toStdString();
    const auto other = testing_support::MakeMinisignKeys(dir.filePath("other"));
    ASSERT_EQ(Setforge({"--public-key", other.publicKey, launcher}).code, 0);
    const ToolRun otherKey =
        RunTool(PUBLISH_PATH, {"--sign", keys.secretKey, "--launcher", launcher, game, web});
    EXPECT_NE(otherKey.code, 0);
    EXPECT_TRUE(otherKey.err.contains("another public key")) << otherKey.err.toStdString();
    ASSERT_EQ(Setforge({"--public-key", keys.publicKey, launcher}).code, 0);
    const ToolRun withLauncher =
        RunTool(PUBLISH_PATH, {"--sign", keys.secretKey, "--launcher", launcher, game, web});
    EXPECT_EQ(withLauncher.code, 0) << withLauncher.err.toStdString();
    // Shows that the launcher entered the manifest, and was not merely accepted on the command
    // line.
    EXPECT_TRUE(ReadAll(web + "/files.xml").contains("<self "));

    // A publish without --sign leaves no stale signature behind the new files.xml.
    WriteAll(game + "/data/a.txt", "alpha 2");
    ASSERT_EQ(RunTool(PUBLISH_PATH, {game, web}).code, 0);
    // The signature was there before this run, as minisign's check above needed it, so its absence
    // means that this publish removed it.
    EXPECT_FALSE(QFileInfo::exists(web + "/files.xml.minisig"));
}

} // namespace
