// The checks a launcher with a key makes on a verified manifest before it acts on it.
#include "platform/Exception.h"
#include "update/core/FileSet.h"
#include "update/local/ReleaseFile.h"
#include "update/trust/ManifestSignature.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace update;

namespace {

File Entry(const QString& path, double timestamp, bool withSha256 = true) {
    File file(false, false, path, QStringLiteral("00112233445566778899aabbccddeeff"), 10,
              timestamp);
    if (withSha256)
        file.sha256 = Sha256{};
    return file;
}

ManifestRelease Release(std::optional<std::uint64_t> number) {
    ManifestRelease release;
    release.number = number;
    return release;
}

TEST(SignedManifest, ReplayIsJudgedByTheReleaseNumberAndWithoutOneByTheNewestEntry) {
    const std::nullopt_t none = std::nullopt;
    const struct {
        const char* name;
        std::vector<File> entries;
        std::optional<std::uint64_t> release;   // the manifest's
        std::optional<std::uint64_t> installed; // release.dat's
        double lastTimestamp;
        const char* refusal; // start of the cause; null when accepted
    } cases[] = {
        {"newer release", {Entry("a", 5.0), Entry("b", 9.0)}, 8, 7, 8.0, nullptr},
        {"the same release again", {Entry("a", 5.0), Entry("b", 8.0)}, 7, 7, 8.0, nullptr},
        {"older release",
         {Entry("a", 5.0), Entry("b", 9.0)},
         6,
         7,
         8.0,
         "replayed files.xml refused: release 6 is older than release 7"},
        // The newest file was removed: its timestamps look older, the number does not.
        {"newer release without the newest file", {Entry("a", 5.0)}, 8, 7, 8.0, nullptr},
        {"first release with a number after timestamps", {Entry("a", 5.0)}, 3, none, 8.0, nullptr},
        {"no number after a numbered release",
         {Entry("a", 9.0)},
         none,
         7,
         8.0,
         "replayed files.xml refused: it carries no release number, but release 7"},
        {"no numbers: newer timestamps",
         {Entry("a", 5.0), Entry("b", 9.0)},
         none,
         none,
         8.0,
         nullptr},
        {"no numbers: the same timestamps", {Entry("a", 8.0)}, none, none, 8.0, nullptr},
        {"no numbers: older timestamps",
         {Entry("a", 7.0)},
         none,
         none,
         8.0,
         "replayed files.xml refused: its newest timestamp 7"},
        {"no numbers: nothing installed yet", {Entry("a", 5.0)}, none, none, 0.0, nullptr},
        {"no numbers: data.dat holds NaN", {Entry("a", 5.0)}, none, none, std::nan(""), nullptr},
        {"no numbers: empty manifest after an install",
         {},
         none,
         none,
         8.0,
         "replayed files.xml refused"},
        {"no numbers: negative stamps keep their order",
         {Entry("a", -3.0)},
         none,
         none,
         -2.0,
         "replayed files.xml refused"},
    };
    for (const auto& c : cases) {
        const QString cause = SignedManifestRefusal(FileSet(c.entries), File(), Release(c.release),
                                                    {c.installed, c.lastTimestamp});
        if (c.refusal)
            EXPECT_TRUE(cause.startsWith(c.refusal)) << c.name << ": " << cause.toStdString();
        else
            EXPECT_TRUE(cause.isEmpty()) << c.name << ": " << cause.toStdString();
    }
}

TEST(SignedManifest, ReleaseAttributesAreReadStrictlyAndAMalformedOneRefused) {
    const struct {
        const char *number, *released, *expires;
        std::optional<std::uint64_t> expectedNumber;
        const char* malformed; // start of the attribute named; null when all read
    } cases[] = {
        {"42", "2026-01-31T12:00:00Z", "2026-03-02T12:00:00Z", 42, nullptr},
        {nullptr, nullptr, nullptr, std::nullopt, nullptr},
        {"999999999999999999", nullptr, nullptr, 999999999999999999ull, nullptr},
        {"0", nullptr, nullptr, std::nullopt, "release"},
        {"-1", nullptr, nullptr, std::nullopt, "release"},
        {"+5", nullptr, nullptr, std::nullopt, "release"},
        {"0x10", nullptr, nullptr, std::nullopt, "release"},
        {"1000000000000000000", nullptr, nullptr, std::nullopt, "release"},
        {"", nullptr, nullptr, std::nullopt, "release"},
        {"5", "2026-01-31T12:00:00", nullptr, 5, "released"},
        {"5", "2026-01-31T12:00:00+01:00", nullptr, 5, "released"},
        {"5", nullptr, "2026-02-30T12:00:00Z", 5, "expires"},
        {"5", nullptr, "tomorrow", 5, "expires"},
    };
    for (const auto& c : cases) {
        const ManifestRelease release = ReadManifestRelease(c.number, c.released, c.expires);
        const std::string name = c.number ? c.number : "(none)";
        EXPECT_EQ(release.number, c.expectedNumber) << name;
        if (c.malformed) {
            EXPECT_TRUE(release.malformed.startsWith(c.malformed))
                << name << ": " << release.malformed.toStdString();
            EXPECT_TRUE(SignedManifestRefusal(FileSet({Entry("a", 1.0)}), File(), release, {})
                            .startsWith("the signed files.xml has a malformed release attribute"))
                << name;
        } else {
            EXPECT_TRUE(release.malformed.isEmpty()) << name;
        }
    }
    const ManifestRelease dated = ReadManifestRelease("1", "2026-01-31T12:00:00Z", nullptr);
    ASSERT_TRUE(dated.released);
    EXPECT_EQ(FormatReleaseTime(*dated.released), "2026-01-31T12:00:00Z");
}

TEST(SignedManifest, ExpiryRefusesFromTheExpiryOnWithTextForThePlayer) {
    ManifestRelease release = ReadManifestRelease("1", nullptr, "2026-03-02T12:00:00Z");
    const std::int64_t expires = *release.expires;
    EXPECT_TRUE(ExpiryRefusal(release, expires - 1).isEmpty());
    const QString text = ExpiryRefusal(release, expires);
    EXPECT_TRUE(text.contains("expired on 2026-03-02T12:00:00Z")) << text.toStdString();
    EXPECT_TRUE(text.contains("operator")) << text.toStdString();
    release.expires.reset();
    EXPECT_TRUE(ExpiryRefusal(release, expires + 1000000).isEmpty());
}

TEST(ReleaseFile, WrittenWhereNoFolderIsYetAndReadBackStrictly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("system/bin/release.dat");
    EXPECT_EQ(ReadReleaseFile(path), std::nullopt);
    WriteReleaseFile(path, 1797428530);
    EXPECT_EQ(ReadReleaseFile(path), 1797428530u);
    for (const QByteArray& damaged : {QByteArray("12x\n"), QByteArray(""), QByteArray("0\n"),
                                      QByteArray("-5\n"), QByteArray("99999999999999999999")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        EXPECT_THROW(ReadReleaseFile(path), platform::Exception) << damaged.constData();
    }
}

TEST(SignedManifest, EveryEntryAndTheLauncherNeedASha256) {
    File self = Entry("launcher", 0.0);
    EXPECT_TRUE(SignedManifestRefusal(FileSet({Entry("a", 1.0)}), self, {}, {}).isEmpty());

    const QString file =
        SignedManifestRefusal(FileSet({Entry("a", 1.0), Entry("b", 1.0, false)}), self, {}, {});
    EXPECT_EQ(file, "the signed files.xml gives no sha256 for b");

    self.sha256.reset();
    const QString launcher = SignedManifestRefusal(FileSet({Entry("a", 1.0)}), self, {}, {});
    EXPECT_EQ(launcher, "the signed files.xml gives no sha256 for the launcher (launcher)");
}

} // namespace
