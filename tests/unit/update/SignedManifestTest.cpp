// The checks a launcher with a key makes on a verified manifest before it acts on it.
#include "update/FileSet.h"
#include "update/ManifestSignature.h"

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

TEST(SignedManifest, ReplayIsJudgedByTheNewestEntryAgainstDataDat) {
    const struct {
        const char* name;
        std::vector<File> entries;
        double lastTimestamp;
        bool refused;
    } cases[] = {
        {"newer release", {Entry("a", 5.0), Entry("b", 9.0)}, 8.0, false},
        {"the same release again", {Entry("a", 5.0), Entry("b", 8.0)}, 8.0, false},
        {"older release", {Entry("a", 5.0), Entry("b", 7.0)}, 8.0, true},
        {"nothing installed yet", {Entry("a", 5.0)}, 0.0, false},
        {"data.dat holds NaN", {Entry("a", 5.0)}, std::nan(""), false},
        {"empty manifest after an install", {}, 8.0, true},
        {"negative stamps keep their order", {Entry("a", -3.0)}, -2.0, true},
    };
    for (const auto& c : cases) {
        const QString cause = SignedManifestRefusal(FileSet(c.entries), File(), c.lastTimestamp);
        EXPECT_EQ(!cause.isEmpty(), c.refused) << c.name << ": " << cause.toStdString();
        if (c.refused)
            EXPECT_TRUE(cause.startsWith("replayed files.xml refused")) << c.name;
    }
}

TEST(SignedManifest, EveryEntryAndTheLauncherNeedASha256) {
    File self = Entry("launcher", 0.0);
    EXPECT_TRUE(SignedManifestRefusal(FileSet({Entry("a", 1.0)}), self, 0.0).isEmpty());

    const QString file =
        SignedManifestRefusal(FileSet({Entry("a", 1.0), Entry("b", 1.0, false)}), self, 0.0);
    EXPECT_EQ(file, "the signed files.xml gives no sha256 for b");

    self.sha256.reset();
    const QString launcher = SignedManifestRefusal(FileSet({Entry("a", 1.0)}), self, 0.0);
    EXPECT_EQ(launcher, "the signed files.xml gives no sha256 for the launcher (launcher)");
}

} // namespace
