#include "update/codec/ParallelBzip2Decoder.h"
#include "update/codec/BlockScanner.h"

#include "CoreTestFiles.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace update;
using testing_support::Noise;

namespace {

QByteArray Compress(const QByteArray& data, int level) {
    QByteArray out(data.size() + data.size() / 50 + 700, Qt::Uninitialized);
    auto length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.constData()),
                                       static_cast<unsigned>(data.size()), level, 0, 0),
              BZ_OK);
    out.truncate(length);
    return out;
}

struct Decoded {
    int result = BZ_OK;
    QByteArray output;
    std::size_t consumed = 0;
};

// libbz2 on its own, one stream from the start of `stream`.
Decoded Sequential(const QByteArray& stream) {
    Decoded d;
    bz_stream strm{};
    EXPECT_EQ(BZ2_bzDecompressInit(&strm, 0, 0), BZ_OK);
    strm.next_in = const_cast<char*>(stream.constData());
    strm.avail_in = static_cast<unsigned>(stream.size());
    std::vector<char> buffer(65536);
    for (;;) {
        strm.next_out = buffer.data();
        strm.avail_out = static_cast<unsigned>(buffer.size());
        d.result = BZ2_bzDecompress(&strm);
        d.output.append(buffer.data(), static_cast<qsizetype>(buffer.size() - strm.avail_out));
        if (d.result != BZ_OK || (strm.avail_in == 0 && strm.avail_out > 0))
            break;
    }
    d.consumed = static_cast<std::size_t>(stream.size()) - strm.avail_in;
    BZ2_bzDecompressEnd(&strm);
    return d;
}

// The block decoder fed `stream` in pieces of `chunk` bytes, until it ends or fails.
Decoded Parallel(ParallelBzip2Decoder& decoder, const QByteArray& stream, qsizetype chunk) {
    Decoded d;
    const auto output = [&](const char* data, std::size_t size) {
        d.output.append(data, static_cast<qsizetype>(size));
        return true;
    };
    for (qsizetype at = 0; at < stream.size() && decoder.bzResult() == BZ_OK;) {
        const qsizetype piece = std::min(chunk, stream.size() - at);
        const std::size_t taken = decoder.Feed(stream.constData() + at, piece, output);
        d.consumed += taken;
        at += piece;
    }
    d.result = decoder.bzResult();
    return d;
}

// Content whose every block announces the bytes it uses in a bitmap that spells `magic` (the
// mapping table lies 121 bits behind the block mark): a mark inside compressed data.
QByteArray SpellsMark(std::uint64_t magic, int size) {
    std::string alphabet;
    for (int range = 0; range < 16; ++range) {
        const unsigned mask = range < 3 ? unsigned(magic >> (32 - 16 * range)) & 0xFFFF : 0x8000;
        for (int bit = 0; bit < 16; ++bit)
            if (mask & (0x8000u >> bit))
                alphabet.push_back(static_cast<char>(range * 16 + bit));
    }
    // No byte repeats its neighbour: a run of four would add its length byte to the bitmap.
    QByteArray out = Noise(size, 99);
    char previous = 0;
    for (char& c : out) {
        std::size_t k = static_cast<unsigned char>(c) % alphabet.size();
        if (alphabet[k] == previous)
            k = (k + 1) % alphabet.size();
        c = previous = alphabet[k];
    }
    return out;
}

int CountMarks(const QByteArray& stream) {
    int count = 0;
    std::uint64_t from = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(stream.constData());
    while (FindBlockMark(data, static_cast<std::size_t>(stream.size()), from, from))
        ++count;
    return count;
}

struct StreamCase {
    const char* name;
    QByteArray content;
    int level;
};

std::vector<StreamCase> GoodStreams() {
    std::vector<StreamCase> cases = {
        {"empty", "", 9},
        {"one short block", "one block of text\n", 9},
        {"many blocks of noise", Noise(1'100'000, 3), 1},
        {"long runs, more output per block than a worker holds", QByteArray(12 << 20, 'z'), 1},
        {"runs and noise", QByteArray(700'000, '\0') + Noise(300'000, 5) + QByteArray(9, 'x'), 2},
        {"false block marks in every block", SpellsMark(kBlockMagic, 450'000), 1},
        {"false end marks in every block", SpellsMark(kEndMagic, 450'000), 1},
    };
    for (int level = 1; level <= 9; ++level)
        cases.push_back({"two blocks of each size", Noise(level * 100'000 + 7'000, level), level});
    return cases;
}

class ParallelBzip2DecoderTest : public ::testing::TestWithParam<unsigned> {
protected:
    BlockDecodePool pool{GetParam()};
};

TEST(BlockScannerTest, FindsEachMarkAtEveryBitOffset) {
    for (const std::uint64_t magic : {kBlockMagic, kEndMagic}) {
        for (int shift = 0; shift < 8; ++shift) {
            SCOPED_TRACE(shift);
            // The mark shifted into noise, whose own bits hold no mark.
            QByteArray data = Noise(64, 11);
            const auto bits = (static_cast<unsigned __int128>(magic) << 80) >> shift;
            for (int i = 0; i < 16; ++i) {
                const auto byte = static_cast<unsigned char>(bits >> (120 - 8 * i));
                const unsigned keep = i == 0 ? (0xFF00u >> shift) & 0xFF : 0;
                data[20 + i] = static_cast<char>((data[20 + i] & keep) | byte);
            }
            const auto* d = reinterpret_cast<const unsigned char*>(data.constData());
            std::uint64_t resume = 0;
            const auto mark = FindBlockMark(d, static_cast<std::size_t>(data.size()), 0, resume);
            ASSERT_TRUE(mark);
            EXPECT_EQ(mark->bit, 160u + shift);
            EXPECT_EQ(mark->kind, magic == kBlockMagic ? BlockMarkKind::Block : BlockMarkKind::End);
            EXPECT_EQ(MarkAt(d, static_cast<std::size_t>(data.size()), 160 + shift), mark->kind);
            EXPECT_FALSE(FindBlockMark(d, static_cast<std::size_t>(data.size()), resume, resume));
            // Too few bytes after it: not reported until they arrive.
            EXPECT_FALSE(FindBlockMark(d, 20 + 6, 0, resume));
            EXPECT_LE(resume, 160u + shift);
        }
    }
}

TEST_P(ParallelBzip2DecoderTest, OutputIsLibbz2sByteForByteInAnyChunking) {
    for (const StreamCase& c : GoodStreams()) {
        const QByteArray stream = Compress(c.content, c.level);
        const Decoded expected = Sequential(stream);
        ASSERT_EQ(expected.result, BZ_STREAM_END);
        ASSERT_EQ(expected.output, c.content);
        for (const qsizetype chunk : {stream.size(), qsizetype(4093), qsizetype(1)}) {
            if (chunk == 1 && stream.size() > 200'000)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(c.level) + ", chunk " +
                         std::to_string(chunk));
            ParallelBzip2Decoder decoder(pool);
            const Decoded got = Parallel(decoder, stream, chunk);
            EXPECT_EQ(got.result, BZ_STREAM_END);
            EXPECT_EQ(got.consumed, static_cast<std::size_t>(stream.size()));
            EXPECT_TRUE(got.output == expected.output)
                << got.output.size() << " bytes, expected " << expected.output.size();
        }
    }
}

TEST(ParallelBzip2DecoderFixture, HoldsFalseMarks) {
    // The cases above only prove something if their compressed bits hold more marks than
    // blocks (one per block plus the end).
    for (const std::uint64_t magic : {kBlockMagic, kEndMagic}) {
        const QByteArray stream = Compress(SpellsMark(magic, 450'000), 1);
        const int blocks = 5; // 450,000 bytes at 100k per block
        EXPECT_GE(CountMarks(stream), 2 * blocks + 1);
    }
}

TEST_P(ParallelBzip2DecoderTest, ConcatenatedStreamsEndWhereEachEnds) {
    const QByteArray first = Noise(250'000, 1), second = "between", third = Noise(120'000, 2);
    const QByteArray body = Compress(first, 1) + Compress(second, 9) + Compress(third, 1);
    for (const qsizetype chunk : {body.size(), qsizetype(65536), qsizetype(777)}) {
        SCOPED_TRACE(chunk);
        ParallelBzip2Decoder decoder(pool);
        std::vector<QByteArray> outputs(1);
        const auto output = [&](const char* data, std::size_t size) {
            outputs.back().append(data, static_cast<qsizetype>(size));
            return true;
        };
        for (qsizetype at = 0; at < body.size();) {
            const qsizetype piece = std::min(chunk, body.size() - at);
            const std::size_t taken = decoder.Feed(body.constData() + at, piece, output);
            ASSERT_NE(decoder.bzResult(), BZ_DATA_ERROR);
            at += static_cast<qsizetype>(taken);
            if (decoder.bzResult() == BZ_STREAM_END) {
                decoder.Reset();
                outputs.emplace_back();
            }
        }
        EXPECT_EQ(outputs, (std::vector<QByteArray>{first, second, third, {}}));
    }
}

TEST_P(ParallelBzip2DecoderTest, BrokenStreamsFailAsLibbz2Does) {
    const QByteArray content = Noise(650'000, 8);
    const QByteArray good = Compress(content, 1); // seven blocks
    auto flipped = [&](qsizetype at) {
        QByteArray s = good;
        s[at] = static_cast<char>(s[at] ^ 0x10);
        return s;
    };
    struct Case {
        const char* name;
        QByteArray stream;
        int result;
    };
    const Case cases[] = {
        {"a damaged middle block", flipped(good.size() / 2), BZ_DATA_ERROR},
        {"a damaged last block", flipped(good.size() - 400), BZ_DATA_ERROR},
        {"a damaged combined CRC", flipped(good.size() - 2), BZ_DATA_ERROR},
        {"a damaged first mark", flipped(6), BZ_DATA_ERROR},
        {"cut inside a block", good.left(good.size() / 2), BZ_OK},
        {"cut inside the end mark", good.left(good.size() - 7), BZ_OK},
        {"not a header", "<html>Not found</html>", BZ_DATA_ERROR_MAGIC},
        {"a header of level 0", "BZh0" + good.mid(4), BZ_DATA_ERROR_MAGIC},
        {"a header and noise", "BZh9" + Noise(3'000'000, 4), BZ_DATA_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded expected = Sequential(c.stream);
        EXPECT_EQ(expected.result, c.result); // the fixture is broken the way it claims
        ParallelBzip2Decoder decoder(pool);
        const Decoded got = Parallel(decoder, c.stream, 65536);
        EXPECT_EQ(got.result, c.result);
        // What came out is the content up to a block boundary, never bytes of a bad block.
        EXPECT_TRUE(content.startsWith(got.output));
        EXPECT_LE(got.output.size(), expected.output.size() + 100'000);
        if (c.result == BZ_OK) {
            EXPECT_EQ(got.consumed, static_cast<std::size_t>(c.stream.size()));
        }
    }
}

TEST_P(ParallelBzip2DecoderTest, RefusedOutputStopsAndResetStartsOver) {
    const QByteArray content = Noise(500'000, 6);
    const QByteArray stream = Compress(content, 1);
    ParallelBzip2Decoder decoder(pool);
    qsizetype given = 0;
    decoder.Feed(stream.constData(), static_cast<std::size_t>(stream.size()),
                 [&](const char*, std::size_t size) {
                     given += static_cast<qsizetype>(size);
                     return given < 150'000; // the second block is refused
                 });
    EXPECT_TRUE(decoder.stopped());
    EXPECT_EQ(decoder.Feed(stream.constData(), 10, [](const char*, std::size_t) { return true; }),
              0u);

    decoder.Reset();
    const Decoded again = Parallel(decoder, stream, stream.size());
    EXPECT_EQ(again.result, BZ_STREAM_END);
    EXPECT_TRUE(again.output == content);
}

INSTANTIATE_TEST_SUITE_P(Workers, ParallelBzip2DecoderTest, ::testing::Values(1u, 4u));

} // namespace
