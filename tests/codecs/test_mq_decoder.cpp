#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/mq_decoder.h"
#include "tests/codecs/mq_encoder.h"
#include "tests/fixtures/filter_test_util.h"

using filter_test::memory_source;
using mq_test::MqEncoder;

namespace {
struct Decision {
    unsigned context;
    int bit;
};

// Random decisions over contexts, each context leaning its own way so that
// the probability states move through the whole table.
std::vector<Decision> random_decisions(std::mt19937& rng, size_t n, unsigned contexts) {
    std::vector<double> lean(contexts);
    for (double& p : lean) p = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    std::vector<Decision> out(n);
    for (Decision& d : out) {
        d.context = std::uniform_int_distribution<unsigned>(0, contexts - 1)(rng);
        d.bit = std::bernoulli_distribution(lean[d.context])(rng);
    }
    return out;
}

std::string encode(const std::vector<Decision>& ds, unsigned contexts) {
    MqEncoder enc(contexts);
    for (const Decision& d : ds) enc.encode(d.context, d.bit);
    return enc.finish();
}

// Decodes decisions [from, to) and reports the first index that differs, or to.
size_t decode_range(MqDecoder& dec, MqContextTable& table, const std::vector<Decision>& ds,
                    size_t from, size_t to) {
    size_t bad = to;
    for (size_t i = from; i < to; ++i)
        if (dec.decodeBit(ds[i].context, table) != ds[i].bit && bad == to) bad = i;
    return bad;
}
}  // namespace

TEST(MqDecoderTest, RoundTripsRandomDecisionsWithAndWithoutLengthLimit) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        const unsigned contexts = round % 2 ? 19 : 3;
        std::vector<Decision> ds = random_decisions(rng, 200 + 97 * round, contexts);
        std::string code = encode(ds, contexts);
        for (bool limited : {false, true}) {
            // A marker after the codeword, as in a codestream; the limited
            // decoder must stop before it on its own.
            std::string input = code + "\xFF\xD9" + "junk";
            std::unique_ptr<ByteSource> src(memory_source(input));
            src->reset();
            MqDecoder dec;
            MqContextTable table(contexts);
            if (limited)
                dec.setSource(src.get(), static_cast<int>(code.size()));
            else
                dec.setSource(src.get());
            dec.start();
            size_t bad = decode_range(dec, table, ds, 0, ds.size());
            ASSERT_EQ(bad, ds.size()) << "round " << round << (limited ? " limited" : "");
            dec.cleanup();
            if (limited) {
                EXPECT_EQ(src->position(), static_cast<int64_t>(code.size()));
            }
        }
    }
}

// A piece of memory decodes from its own bytes with 0xFF beyond them: with
// or without its end marker, and whatever bytes follow it in memory.
TEST(MqDecoderTest, MemoryPiecesReadOnlyTheirBytes) {
    std::mt19937 rng(23);
    for (int round = 0; round < 40; ++round) {
        const unsigned contexts = round % 2 ? 19 : 3;
        std::vector<Decision> ds = random_decisions(rng, 150 + 61 * round, contexts);
        const std::string code = encode(ds, contexts);
        for (const std::string& piece : {code + "\xFF\xAC", code}) {
            const std::string memory = piece + std::string("\x00\x10\x7F\x00\x00\x00", 6);
            const auto* begin = reinterpret_cast<const uint8_t*>(memory.data());
            MqDecoder dec;
            MqContextTable table(contexts);
            dec.setData(begin, begin + piece.size());
            dec.start();
            ASSERT_EQ(decode_range(dec, table, ds, 0, ds.size()), ds.size())
                << "round " << round << (piece.size() == code.size() ? " stripped" : "");
            EXPECT_LE(dec.bytesRead(), static_cast<int>(piece.size()));
        }
    }
}

// Filler is what a decoder serves past its data: past a piece's end or a
// length limit, or from a marker on. A whole codeword needs hardly any, and
// decoding on past it keeps counting, which is how callers tell a count in
// a header from data that are really there.
TEST(MqDecoderTest, FillerIsCountedFromTheEndOfTheDataOn) {
    std::mt19937 rng(31);
    int most = 0;
    for (int round = 0; round < 40; ++round) {
        const unsigned contexts = round % 2 ? 19 : 3;
        std::vector<Decision> ds = random_decisions(rng, 150 + 61 * round, contexts);
        const std::string code = encode(ds, contexts);
        const std::string withMarker = code + "\xFF\xAC" + std::string("\x00\x10\x7F\x00", 4);
        std::string stripped = code;
        while (!stripped.empty() && static_cast<unsigned char>(stripped.back()) == 0xFF)
            stripped.pop_back();
        for (int how = 0; how < 4; ++how) {
            SCOPED_TRACE("round " + std::to_string(round) + " how " + std::to_string(how));
            // Memory up to the marker or stripped of its last 0xFF bytes, a
            // source read up to its marker, a source limited to the codeword.
            const std::string& bytes = how == 1 ? stripped : withMarker;
            const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
            std::unique_ptr<ByteSource> src(memory_source(bytes));
            src->reset();
            MqDecoder dec;
            dec.setFillerGrace(8);
            if (how == 0) dec.setData(begin, begin + code.size() + 2);
            if (how == 1) dec.setData(begin, begin + bytes.size());
            if (how == 2) dec.setSource(src.get());
            if (how == 3) dec.setSource(src.get(), static_cast<int>(code.size()));
            dec.start();
            MqContextTable table(contexts);
            ASSERT_EQ(decode_range(dec, table, ds, 0, ds.size()), ds.size());
            most = std::max(most, dec.fillerBytes());
            EXPECT_EQ(dec.fillerDecisions(), 0u);
            for (int i = 0; i < 100000 && dec.fillerBytes() <= 8; ++i) dec.decodeBit(0, table);
            EXPECT_GT(dec.fillerBytes(), 8) << "decoding past the data goes unnoticed";
            // In memory, the decisions after the grace are counted, from the
            // one that took the first byte past it on.
            if (how < 2) {
                EXPECT_EQ(dec.fillerDecisions(), 0u);
                for (int i = 1; i <= 1000; ++i) {
                    dec.decodeBit(0, table);
                    ASSERT_EQ(dec.fillerDecisions(), static_cast<uint64_t>(i));
                }
            }
        }
    }
    // The look-ahead of the last decisions: 2 bytes, 2 more without a marker.
    EXPECT_LE(most, 4) << "a whole codeword drew on filler";
}

// The grace belongs to every piece given after it is set: pieces of data
// one after the other (a stream's refinements, each with its own) share it,
// so that empty pieces cannot each decode a grace of filler uncounted.
TEST(MqDecoderTest, PiecesShareOneFillerGrace) {
    std::mt19937 rng(37);
    std::vector<Decision> ds = random_decisions(rng, 400, 5);
    const std::string code = encode(ds, 5);
    const auto* begin = reinterpret_cast<const uint8_t*>(code.data());
    for (int grace : {0, 3, 8, 20}) {
        SCOPED_TRACE("grace " + std::to_string(grace));
        MqDecoder dec;
        dec.setFillerGrace(grace);
        int filler = 0;
        bool counted = false;
        for (int piece = 0; piece < 8; ++piece) {
            // Every other piece is empty.
            const bool empty = piece % 2 == 1;
            dec.setData(begin, empty ? begin : begin + code.size());
            dec.start();
            MqContextTable table(5);
            if (!empty) {
                ASSERT_EQ(decode_range(dec, table, ds, 0, ds.size()), ds.size());
            }
            for (int i = 0; i < 200000 && dec.fillerBytes() < 4; ++i) dec.decodeBit(0, table);
            counted = counted || dec.pastGrace();
            // Once the grace is spent, each piece is counted from its own
            // first filler byte on.
            EXPECT_EQ(dec.pastGrace(), counted) << "a piece past the grace is free";
            EXPECT_EQ(counted, filler + dec.fillerBytes() > grace);
            if (counted) {
                for (int i = 0; i < 10; ++i) dec.decodeBit(0, table);
                EXPECT_GE(dec.fillerDecisions(), 10u);
            }
            filler += dec.fillerBytes();
        }
        EXPECT_TRUE(counted);
        // A new grace starts the count again.
        dec.setFillerGrace(grace);
        dec.setData(begin, begin + code.size());
        dec.start();
        MqContextTable table(5);
        ASSERT_EQ(decode_range(dec, table, ds, 0, ds.size()), ds.size());
        EXPECT_EQ(dec.pastGrace(), dec.fillerBytes() > grace);
    }
}

// Decisions taken as runs of the more probable symbol are the decisions one
// at a time: long runs in few contexts, of either symbol, each ended by the
// other, decoded with runs asked for wherever one may stand.
TEST(MqDecoderTest, RunsOfTheLikeliestDecisionsAreTheDecisionsOneByOne) {
    std::mt19937 rng(41);
    for (int round = 0; round < 30; ++round) {
        const unsigned contexts = 1 + round % 3;
        std::vector<Decision> ds;
        while (ds.size() < 20000) {
            const unsigned context = std::uniform_int_distribution<unsigned>(0, contexts - 1)(rng);
            const int bit = round % 2 ? 1 : 0;
            const size_t run = std::uniform_int_distribution<size_t>(1, 3000)(rng);
            for (size_t i = 0; i < run; ++i) ds.push_back({context, bit});
            ds.push_back({context, 1 - bit});
        }
        const std::string code = encode(ds, contexts);
        const auto* begin = reinterpret_cast<const uint8_t*>(code.data());
        MqDecoder one, runs;
        one.setData(begin, begin + code.size());
        runs.setData(begin, begin + code.size());
        one.start();
        runs.start();
        MqContextTable oneTable(contexts), runTable(contexts);
        size_t taken = 0, i = 0;
        while (i < ds.size()) {
            const Decision& d = ds[i];
            const int mps = runTable.entry(d.context) & 1;
            // A run is asked for over decisions in that context, as a caller
            // knows of a blank area, at most 600 of them: it must stop at
            // the first one that is not the likelier symbol.
            size_t same = i;
            while (same < ds.size() && same - i < 600 && ds[same].context == d.context &&
                   ds[same].bit == mps)
                ++same;
            int asked = static_cast<int>(same - i);
            if (same < ds.size() && same - i < 600 && ds[same].context == d.context) asked += 3;
            int n = runs.decodeMpsRun(d.context, runTable, asked);
            ASSERT_LE(n, static_cast<int>(same - i));
            taken += static_cast<size_t>(n);
            for (; n > 0; --n, ++i)
                ASSERT_EQ(one.decodeBit(ds[i].context, oneTable), mps) << "decision " << i;
            if (i == ds.size()) break;
            ASSERT_EQ(runs.decodeBit(ds[i].context, runTable), ds[i].bit) << "decision " << i;
            ASSERT_EQ(one.decodeBit(ds[i].context, oneTable), ds[i].bit) << "decision " << i;
            ++i;
        }
        for (unsigned c = 0; c < contexts; ++c) EXPECT_EQ(runTable.entry(c), oneTable.entry(c));
        EXPECT_GT(taken, ds.size() / 2) << "runs were rarely taken";
    }
}

// A code block's codeword held in memory, cut anywhere (later layers not
// there yet) and closed with the 0xFF 0xFF a joined segment ends with: the
// segment decoder gives the stream decoder's decisions over the same bytes
// with filler beyond them, and the whole codeword gives the decisions coded.
TEST(MqDecoderTest, SegmentDecoderAgreesWithTheStreamDecoderAtEveryCut) {
    std::mt19937 rng(5);
    int cutsAfterFF = 0;
    for (int round = 0; round < 12; ++round) {
        std::vector<Decision> ds = random_decisions(rng, 400, 19);
        std::string code = encode(ds, 19);
        for (size_t cut = 0; cut <= code.size(); ++cut) {
            std::string segment = code.substr(0, cut) + "\xFF\xFF";
            MqSegmentDecoder seg;
            seg.start(reinterpret_cast<const uint8_t*>(segment.data()));
            std::unique_ptr<ByteSource> src(memory_source(code));
            src->reset();
            MqDecoder dec;
            MqContextTable table(19);
            dec.setSource(src.get(), static_cast<int>(cut));
            dec.start();
            std::vector<uint8_t> states(19, 0);
            for (size_t i = 0; i < ds.size(); ++i) {
                int expected = dec.decodeBit(ds[i].context, table);
                if (cut == code.size()) {
                    ASSERT_EQ(expected, ds[i].bit) << "round " << round << " decision " << i;
                }
                ASSERT_EQ(seg.decodeBit(states[ds[i].context]), expected)
                    << "round " << round << " cut " << cut << " decision " << i;
            }
            if (cut > 0 && static_cast<unsigned char>(code[cut - 1]) == 0xFF) ++cutsAfterFF;
        }
    }
    EXPECT_GT(cutsAfterFF, 0) << "no cut fell after a 0xFF byte";
}

TEST(MqDecoderTest, IntegersAndIdsRoundTrip) {
    const int64_t values[] = {0,   1,   -1,   3,    4,     -19,     20,      83,      84,
                              339, 340, 4435, 4436, -4436, 1000000, INT_MAX, -INT_MAX};
    MqEncoder enc(512);
    for (int64_t v : values) enc.encodeInt(v);
    enc.encodeIntBits(1, 0, 2, 0);  // out-of-band
    enc.encodeIntBits(0, 0, 2, 0);
    // The longest prefix: 32 value bits plus 4436 wrap in 32 bits.
    enc.encodeIntBits(0, 5, 32, 0xFFFFFFFFu);
    enc.encodeIntBits(1, 5, 32, 0xFFFFFFFFu);
    std::string code = enc.finish();

    std::unique_ptr<ByteSource> src(memory_source(code));
    src->reset();
    MqDecoder dec;
    dec.setSource(src.get());
    dec.start();
    MqContextTable table(512);
    int out = 0;
    for (int64_t v : values) {
        ASSERT_TRUE(dec.decodeInt(&out, table));
        EXPECT_EQ(out, v);
    }
    out = 77;
    EXPECT_FALSE(dec.decodeInt(&out, table));
    EXPECT_EQ(out, 77) << "out-of-band leaves the value";
    ASSERT_TRUE(dec.decodeInt(&out, table));
    EXPECT_EQ(out, 0);
    ASSERT_TRUE(dec.decodeInt(&out, table));
    EXPECT_EQ(out, 4435);
    ASSERT_TRUE(dec.decodeInt(&out, table));
    EXPECT_EQ(out, -4435);

    // IAID symbols of several code lengths, each with its own table.
    MqEncoder ids(1 << 9);
    const unsigned symbols[][2] = {{1, 1}, {3, 5}, {8, 200}, {8, 0}, {5, 31}};
    for (const auto& s : symbols) ids.encodeIaid(s[0], s[1]);
    std::string idCode = ids.finish();
    std::unique_ptr<ByteSource> idSrc(memory_source(idCode));
    idSrc->reset();
    MqDecoder idDec;
    idDec.setSource(idSrc.get());
    idDec.start();
    MqContextTable idTable(1 << 9);
    for (const auto& s : symbols) EXPECT_EQ(idDec.decodeIaid(s[0], idTable), s[1]);
}

TEST(MqDecoderTest, EdgeCases) {
    struct Case {
        const char* name;
        std::string input;
        int limit;  // -1: no length limit
        int decisions;
        int64_t expectedPosition;  // of the source after decoding and cleanup
    };
    const std::string marker = std::string("\x12\x34\xFF\x90", 4) + "after";
    const Case cases[] = {
        // 0xFF then 0x90 or more is never read past without a limit.
        {"marker_stops_unlimited", marker, -1, 2000, 4},
        // With a limit, exactly the limit is taken, whatever the data hold.
        {"limit_takes_exactly_n", marker, 6, 2000, 6},
        {"limit_n_without_decisions", marker, 3, 0, 3},
        {"limit_zero", marker, 0, 50, 0},
        // A length the file overstates stops at the end of the data.
        {"claimed_length_past_end", std::string(10, '\x55'), INT_MAX, 10, 10},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ByteSource> src(memory_source(c.input));
        src->reset();
        MqDecoder dec;
        MqContextTable table(2);
        if (c.limit < 0)
            dec.setSource(src.get());
        else
            dec.setSource(src.get(), c.limit);
        dec.start();
        for (int i = 0; i < c.decisions; ++i) dec.decodeBit(static_cast<unsigned>(i & 1), table);
        dec.cleanup();
        EXPECT_EQ(src->position(), c.expectedPosition) << c.name;
        EXPECT_EQ(dec.bytesRead(), c.expectedPosition) << c.name;
    }
}

TEST(MqDecoderTest, IaidOfLengthZeroDecodesNothingAndShortTablesAreRefused) {
    std::string data(8, '\x5A');
    std::unique_ptr<ByteSource> src(memory_source(data));
    src->reset();
    MqDecoder dec;
    dec.setSource(src.get());
    dec.start();
    int before = dec.bytesRead();
    MqContextTable one(1), small(100);
    EXPECT_EQ(dec.decodeIaid(0, one), 0u);
    EXPECT_EQ(dec.bytesRead(), before);
    EXPECT_EQ(one.entry(0), 0) << "no context was touched";
    int out = 5;
    EXPECT_FALSE(dec.decodeInt(&out, small)) << "integer contexts need 512 entries";
    EXPECT_EQ(dec.decodeIaid(8, small), 0u) << "an 8-bit id needs 512 contexts";
}

TEST(MqContextTableTest, CopyAndCopyFrom) {
    MqContextTable a(4), big(8), small(2);
    a.setEntry(3, 46, 1);
    std::unique_ptr<MqContextTable> copy = a.copy();
    EXPECT_EQ(copy->size(), 4u);
    EXPECT_EQ(copy->entry(3), 93);
    big.setEntry(1, 5, 1);
    EXPECT_TRUE(a.copyFrom(big));
    EXPECT_EQ(a.entry(1), 11);
    EXPECT_EQ(a.entry(3), 0);
    small.setEntry(0, 2, 0);
    EXPECT_FALSE(a.copyFrom(small)) << "a smaller source table is refused";
    EXPECT_EQ(a.entry(0), 0);
    a.reset();
    EXPECT_EQ(a.entry(1), 0);
}
