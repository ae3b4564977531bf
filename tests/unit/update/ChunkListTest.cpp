// A depot's chunk lists and its attribute in files.xml: what is written reads back, and a list
// or attribute that cannot describe the file is refused.
#include "update/manifest/ChunkList.h"
#include "update/manifest/ChunkPatchList.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using update::ChunkRef;

namespace {

// Makes a made-up chunk for format tests. Digests differ only in their first byte, so chunks with
// different first values have different names, and no content stands behind them.
ChunkRef Chunk(unsigned char first, std::uint32_t length) {
    ChunkRef chunk;
    chunk.digest.fill(0xA5);
    chunk.digest[0] = first;
    chunk.length = length;
    return chunk;
}

TEST(ChunkList, RoundTripsAndRefusesListsThatCannotBuildTheFile) {
    // The lengths add up to 70000 + 1 + 262144 = 332145, the file size given to the parser below.
    // The last chunk is exactly the maximum and must still be accepted.
    const std::vector<ChunkRef> chunks = {Chunk(1, 70000), Chunk(2, 1), Chunk(3, 262144)};
    const QByteArray list = update::FormatChunkList(chunks);
    // Eight bytes of header, then 36 for each chunk: 32 of digest and 4 of length, 116 in all.
    EXPECT_EQ(list.size(), 8 + 3 * 36);
    EXPECT_EQ(update::ParseChunkList(list, 332145, 262144), chunks);
    // An empty file has a valid list that holds only the header. A list without even that is
    // refused, as the last case below shows.
    EXPECT_EQ(update::ParseChunkList(update::FormatChunkList({}), 0, 262144),
              std::vector<ChunkRef>{});

    struct Case {
        const char* name;
        QByteArray list;
        std::int64_t fileSize;
    };
    // Where a chunk is at fault, the file size matches the sum, so the sum cannot be the reason
    // for refusal: 262145 is one over the maximum, and 0 + 5 is 5.
    const Case cases[] = {
        {"lengths add up to less", list, 332146},
        {"lengths add up to more", list, 332144},
        {"a chunk over the maximum", update::FormatChunkList({Chunk(1, 262145)}), 262145},
        {"an empty chunk", update::FormatChunkList({Chunk(1, 0), Chunk(2, 5)}), 5},
        {"a cut record", list.chopped(1), 332145},
        {"another magic", QByteArray(list).replace(0, 1, "X"), 332145},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(update::ParseChunkList(c.list, c.fileSize, 262144));
    }
}

// Gives a list the name it would be stored under: the SHA-256 of its bytes.
update::Sha256 NameOf(const QByteArray& bytes) {
    const QByteArray d = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    update::Sha256 digest;
    std::copy(d.begin(), d.end(), digest.begin());
    return digest;
}

TEST(ChunkPatchList, RoundTripsUnderItsNameAndRefusesWhatIsNotAList) {
    const std::vector<update::ChunkPatch> patches = {
        {Chunk(7, 1).digest, {Chunk(1, 70000)}},
        {Chunk(8, 1).digest, {Chunk(1, 70000), Chunk(2, 1), Chunk(3, 131072)}},
    };
    const QByteArray list = update::FormatChunkPatchList(patches);
    // Each patch takes 33 bytes, 32 of them its digest, plus 36 for each reference chunk: 8 + 69 +
    // 141 = 218.
    EXPECT_EQ(list.size(), 8 + 33 + 36 + 33 + 3 * 36);
    // The longest reference chunk is exactly the 131072 allowed, so the limit itself is included.
    const auto read = update::ReadNamedChunkPatchList(list, NameOf(list), 131072);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].chunk, patches[1].chunk);
    EXPECT_EQ((*read)[1].reference, patches[1].reference);
    // A list with no patches is still a list: the result holds a value whose size is 0, unlike a
    // refused one.
    EXPECT_EQ(update::ReadNamedChunkPatchList(update::FormatChunkPatchList({}),
                                              NameOf(update::FormatChunkPatchList({})), 131072)
                  ->size(),
              0u);

    QByteArray noReference = update::FormatChunkPatchList({{Chunk(7, 1).digest, {}}});
    // One chunk more than allowed, each only 5 bytes long, so that the count and not a chunk's
    // length is what breaks the rule.
    QByteArray tooMany = update::FormatChunkPatchList(
        {{Chunk(7, 1).digest,
          std::vector<ChunkRef>(update::kMaximumPatchReference + 1, Chunk(1, 5))}});
    const struct {
        const char* name;
        QByteArray list;
    } cases[] = {
        {"a cut record", list.chopped(1)},
        {"another magic", QByteArray(list).replace(0, 1, "X")},
        {"a reference chunk over the maximum",
         update::FormatChunkPatchList({{Chunk(7, 1).digest, {Chunk(1, 131073)}}})},
        {"an empty reference chunk",
         update::FormatChunkPatchList({{Chunk(7, 1).digest, {Chunk(1, 0)}}})},
        {"no reference", noReference},
        {"a reference longer than allowed", tooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each bad list is read under its own correct name, so the refusal has to come from its
        // content and not from the digest check.
        EXPECT_FALSE(update::ReadNamedChunkPatchList(c.list, NameOf(c.list), 131072));
    }
    // Under another name it is not the list files.xml names, however well formed.
    QByteArray altered = list;
    // Byte 8 is the first after the header, so the magic stays right. The name is still that of
    // the unaltered list and no longer fits.
    altered[8] = char(altered[8] ^ 1);
    EXPECT_FALSE(update::ReadNamedChunkPatchList(altered, NameOf(list), 131072));

    // A reference of one chunk is keyed by that chunk, as a single file's patch is; longer
    // ones by their digests, in order.
    EXPECT_EQ(update::PatchReferenceKey({Chunk(1, 5)}), Chunk(1, 5).digest);
    // The same two chunks in the other order are different reference bytes, so they must not share
    // a key.
    EXPECT_NE(update::PatchReferenceKey({Chunk(1, 5), Chunk(2, 5)}),
              update::PatchReferenceKey({Chunk(2, 5), Chunk(1, 5)}));
}

TEST(DepotLayout, AttributeAndStorePaths) {
    EXPECT_EQ(update::FormatDepotAttribute(update::kDepotChunkSizes), "fastcdc 8192 32768 131072");
    EXPECT_EQ(update::ParseDepotAttribute("fastcdc 16384 65536 262144"),
              (update::ChunkSizes{16384, 65536, 262144}));
    // Among these are a wrong chunker name, missing or extra fields, sizes out of order, a zero, a
    // middle size one short of 65536 and a maximum of 1 GiB.
    for (const char* bad : {"", "fastcdc", "rabin 16384 65536 262144", "fastcdc 16384 65535 262144",
                            "fastcdc 65536 16384 262144", "fastcdc 0 65536 262144",
                            "fastcdc 16384 65536 1073741824", "fastcdc 16384 65536 262144 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(update::ParseDepotAttribute(bad));
    }
    update::Sha256 digest;
    digest.fill(0);
    digest[0] = 0xAB;
    digest[31] = 0x01;
    // 64 hex digits for 32 bytes: ab, thirty zero bytes as 60 digits, then 01. The first and last
    // bytes differ, so a reversed digest would show.
    const QString hex = "ab" + QString(60, '0') + "01";
    // The folder is the digest's first byte in hex. A chunk, a list and a patch list with the same
    // digest differ only in their suffix.
    EXPECT_EQ(update::ChunkPath(digest), "chunks/ab/" + hex + ".zst");
    EXPECT_EQ(update::ChunkListPath(digest), "chunks/ab/" + hex + ".list");
    EXPECT_EQ(update::ChunkPatchListPath(digest), "chunks/ab/" + hex + ".patches");
    // Upper-case digits are read too, although the paths are written in lower case.
    EXPECT_EQ(update::ParseDigestHex(hex.toUpper().toLatin1()), digest);
    EXPECT_FALSE(update::ParseDigestHex(hex.chopped(1).toLatin1()));
}

TEST(DepotEntries, ReadsTheDepotAFilesXmlOffersAndRefusesOneItCannotUse) {
    const QByteArray sha(64, 'a');
    // Differs from sha so that mixing up the chunks and patches attributes would show.
    const QByteArray list(64, 'b');
    // Wraps the entries in a whole files.xml with a byte order mark and CRLF line ends. The root
    // text goes straight after the release attribute, so it has to begin with a space.
    auto manifest = [&](const QByteArray& root, const QByteArray& entries) {
        return "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<files release=\"5\"" + root + ">\r\n" +
               "  <self path=\"launcher\" hash=\"" + QByteArray(32, '0') + "\"/>\r\n" + entries +
               "</files>\r\n";
    };
    // The first file's 300000 bytes exceed the 262144 maximum, so it needs a chunk list; the
    // second, of 12 bytes, fits in one chunk and does without.
    const QByteArray two = "  <normal path=\"big.pak\" hash=\"" + QByteArray(32, '1') +
                           "\" rawsize=\"300000\" sha256=\"" + sha + "\" chunks=\"" + list +
                           "\" patches=\"" + sha +
                           "\"/>\r\n  <critical path=\"a\\small.ini\" hash=\"" +
                           QByteArray(32, '2') + "\" rawsize=\"12\" sha256=\"" + sha + "\"/>\r\n";
    QString error;
    const auto release =
        update::ReadDepotRelease(manifest(" depot=\"fastcdc 16384 65536 262144\"", two), &error);
    ASSERT_TRUE(release) << error.toStdString();
    EXPECT_EQ(release->sizes, (update::ChunkSizes{16384, 65536, 262144}));
    // The self entry that the manifest always carries is not counted among the depot's files.
    ASSERT_EQ(release->entries.size(), 2u);
    EXPECT_EQ(release->entries[0].path, "big.pak");
    EXPECT_EQ(release->entries[0].rawSize, 300000);
    EXPECT_EQ(release->entries[0].chunkList, update::ParseDigestHex(list));
    EXPECT_EQ(release->entries[0].patchList, update::ParseDigestHex(sha));
    // The path comes back as written, with its backslash.
    EXPECT_EQ(release->entries[1].path, "a\\small.ini");
    EXPECT_FALSE(release->entries[1].chunkList);

    // Both this and a bad depot give no release; a caller tells them apart by whether the error
    // text is empty.
    EXPECT_FALSE(update::ReadDepotRelease(manifest("", two), &error));
    EXPECT_TRUE(error.isEmpty()) << "no depot is no error";

    struct Case {
        const char* name;
        QByteArray root;
        QByteArray entries;
    };
    const QByteArray depot = " depot=\"fastcdc 16384 65536 262144\"";
    // The entry without a list is one byte over the 262144 maximum, the smallest size that needs
    // one. In the bad patches case the chunk list is well formed, so only the patches value is at
    // fault.
    const Case cases[] = {
        {"unknown chunker", " depot=\"rabin 1 2 3\"", two},
        {"no sha256", depot,
         "  <normal path=\"x\" hash=\"" + QByteArray(32, '1') + "\" rawsize=\"3\"/>\r\n"},
        {"no rawsize", depot,
         "  <normal path=\"x\" hash=\"" + QByteArray(32, '1') + "\" sha256=\"" + sha + "\"/>\r\n"},
        {"bad chunks", depot,
         "  <normal path=\"x\" hash=\"" + QByteArray(32, '1') + "\" rawsize=\"3\" sha256=\"" + sha +
             "\" chunks=\"zz\"/>\r\n"},
        {"larger than a chunk without a list", depot,
         "  <normal path=\"x\" hash=\"" + QByteArray(32, '1') + "\" rawsize=\"262145\" sha256=\"" +
             sha + "\"/>\r\n"},
        {"patches of a file without a chunk list", depot,
         "  <normal path=\"x\" hash=\"" + QByteArray(32, '1') + "\" rawsize=\"3\" sha256=\"" + sha +
             "\" patches=\"" + list + "\"/>\r\n"},
        {"bad patches", depot,
         "  <normal path=\"x\" hash=\"" + QByteArray(32, '1') + "\" rawsize=\"300000\" sha256=\"" +
             sha + "\" chunks=\"" + list + "\" patches=\"zz\"/>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared each time, or the message of the case before would satisfy the check that this
        // one gave a reason.
        error.clear();
        EXPECT_FALSE(update::ReadDepotRelease(manifest(c.root, c.entries), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
