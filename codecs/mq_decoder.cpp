/*
 * Runs an MQ arithmetic decoder. readByte takes bytes from memory or from a ByteSource and gives
 * 0xFF once the data runs out, and byteIn feeds them inverted into the C register. make_states
 * packs the probability tables into 94 states, each indexed by the table index times two plus the
 * MPS bit. decodeInt and decodeIaid choose each bit's context in an MqContextTable from prev_,
 * which holds the bits decoded so far behind a leading 1. start must run before the first bit is
 * decoded.
 */
#include "codecs/mq_decoder.h"

#include <algorithm>
#include <climits>

#include "codecs/byte_source.h"
#include "support/mem.h"

// The probability estimation table; Qe is scaled to the 32-bit interval register.
const uint32_t MqDecoder::kQe[47] = {
    0x56010000, 0x34010000, 0x18010000, 0x0AC10000, 0x05210000, 0x02210000, 0x56010000, 0x54010000,
    0x48010000, 0x38010000, 0x30010000, 0x24010000, 0x1C010000, 0x16010000, 0x56010000, 0x54010000,
    0x51010000, 0x48010000, 0x38010000, 0x34010000, 0x30010000, 0x28010000, 0x24010000, 0x22010000,
    0x1C010000, 0x18010000, 0x16010000, 0x14010000, 0x12010000, 0x11010000, 0x0AC10000, 0x09C10000,
    0x08A10000, 0x05210000, 0x04410000, 0x02A10000, 0x02210000, 0x01410000, 0x01110000, 0x00850000,
    0x00490000, 0x00250000, 0x00150000, 0x00090000, 0x00050000, 0x00010000, 0x56010000};
const uint8_t MqDecoder::kNmps[47] = {
    1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46};
const uint8_t MqDecoder::kNlps[47] = {
    1,  6,  9,  12, 29, 33, 6,  14, 14, 14, 17, 18, 20, 21, 14, 14, 15, 16, 17, 18, 19, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46};
// Where this is set, a less probable symbol also flips which symbol is the more probable one.
const uint8_t MqDecoder::kSwitch[47] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {
// Built from the table above, so this initialiser runs after it is in place.
std::array<MqSegmentDecoder::State, 94> make_states() {
    std::array<MqSegmentDecoder::State, 94> states{};
    for (unsigned cx = 0; cx < 94; ++cx) {
        // Example: cx 1 is index 0 with MPS 1. kSwitch[0] is set, so its LPS state is (kNlps[0] <<
        // 1) | 0 = 2, and its MPS state is (kNmps[0] << 1) | 1 = 3.
        unsigned i = cx >> 1, mps = cx & 1;
        unsigned lpsMps = MqDecoder::kSwitch[i] ? 1 - mps : mps;
        states[cx] = {MqDecoder::kQe[i], static_cast<uint8_t>((MqDecoder::kNmps[i] << 1) | mps),
                      static_cast<uint8_t>((MqDecoder::kNlps[i] << 1) | lpsMps)};
    }
    return states;
}
}  // namespace

const std::array<MqSegmentDecoder::State, 94> MqSegmentDecoder::kStates = make_states();

std::unique_ptr<MqContextTable> MqContextTable::copy() const {
    std::unique_ptr<MqContextTable> table(mem_new<MqContextTable>(size()));
    table->bytes_ = bytes_;
    return table;
}

void MqContextTable::reset() {
    std::fill(bytes_.begin(), bytes_.end(), uint8_t{0});
}

// Copies only as many bytes as this table holds, taken from the front of other. A smaller other
// leaves this table unchanged.
bool MqContextTable::copyFrom(const MqContextTable& other) {
    if (other.bytes_.size() < bytes_.size()) return false;
    std::copy(other.bytes_.begin(), other.bytes_.begin() + static_cast<long>(bytes_.size()),
              bytes_.begin());
    return true;
}

int MqDecoder::readByte() {
    if (memory_) {
        if (ptr_ < end_) {
            ++bytesRead_;
            return *ptr_++;
        }
        addFiller();
        return 0xFF;
    }
    if (limitLength_ && --dataLen_ < 0) {
        // Keeps the count from wrapping however long filler is drawn.
        if (dataLen_ < INT_MIN / 2) dataLen_ = INT_MIN / 2;
        return 0xFF;
    }
    ++bytesRead_;
    return source_->getByte() & 0xFF;
}

void MqDecoder::byteIn() {
    if (buf0_ == 0xFF) {
        if (buf1_ > 0x8F) {
            if (limitLength_) {
                buf0_ = buf1_;
                buf1_ = readByte();
                c_ += 0xFF00u - (static_cast<uint32_t>(buf0_) << 8);
            } else {
                // Stopped at a marker (or at the 0xFF bytes past the end of a
                // piece): each byte of 1-bits served from here is filler.
                addFiller();
            }
            ct_ = 8;
        } else {
            buf0_ = buf1_;
            buf1_ = readByte();
            // After 0xFF, the next byte carries only 7 bits, so it is placed one bit higher and
            // ct_ counts 7.
            c_ += 0xFE00u - (static_cast<uint32_t>(buf0_) << 9);
            ct_ = 7;
        }
    } else {
        buf0_ = buf1_;
        buf1_ = readByte();
        // C holds bytes inverted: 0xFF00 - (b << 8) equals (0xFF - b) << 8, so byte 0x12 adds
        // 0xED00.
        c_ += 0xFF00u - (static_cast<uint32_t>(buf0_) << 8);
        ct_ = 8;
    }
}

void MqDecoder::start() {
    buf0_ = readByte();
    buf1_ = readByte();
    c_ = static_cast<uint32_t>(buf0_ ^ 0xFF) << 16;
    byteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x80000000u;
}

void MqDecoder::cleanup() {
    // Only a length-limited segment is drained. The rest of its dataLen_ bytes are read so the
    // source ends up past the segment, and reading stops early if the source runs dry.
    if (!limitLength_) return;
    while (dataLen_ > 0) {
        if (source_->peekByte() < 0) {
            dataLen_ = 0;
            break;
        }
        buf0_ = buf1_;
        buf1_ = readByte();
    }
}

int MqDecoder::decodeIntBit(MqContextTable& table) {
    int bit = decodeBit(prev_, table);
    // Below 256, prev_ grows by one bit. From 256 on, it keeps its low 8 bits with bit 8 set, so
    // it stays in 256 to 511; for example, 421 with bit 1 gives 843, which is masked to 331.
    prev_ = prev_ < 256 ? (prev_ << 1) | static_cast<unsigned>(bit)
                        : (((prev_ << 1) | static_cast<unsigned>(bit)) & 511) | 256;
    return bit;
}

bool MqDecoder::decodeInt(int* value, MqContextTable& table) {
    if (table.size() < 512) return false;
    prev_ = 1;
    int sign = decodeIntBit(table);
    int bits;
    uint32_t offset;
    if (!decodeIntBit(table)) {
        bits = 2;
        offset = 0;
    } else if (!decodeIntBit(table)) {
        bits = 4;
        offset = 4;
    } else if (!decodeIntBit(table)) {
        bits = 6;
        offset = 20;
    } else if (!decodeIntBit(table)) {
        bits = 8;
        offset = 84;
    } else if (!decodeIntBit(table)) {
        bits = 12;
        offset = 340;
    } else {
        bits = 32;
        // Each offset is the previous offset plus the range before it: 2 bits cover 0 to 3, 4 bits
        // from 4 cover 4 to 19, and so on up to 4436.
        offset = 4436;
    }
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | static_cast<uint32_t>(decodeIntBit(table));
    v += offset;
    if (sign && v == 0) return false;
    *value = static_cast<int>(sign ? 0u - v : v);
    return true;
}

unsigned MqDecoder::decodeIaid(unsigned codeLen, MqContextTable& table) {
    // codeLen bits use contexts 1 to 2^(codeLen+1) - 1, so the table needs 2^(codeLen+1) entries.
    // A longer codeLen or a smaller table gives 0 without decoding.
    if (codeLen > 31 || table.size() < (uint64_t{1} << (codeLen + 1))) return 0;
    prev_ = 1;
    for (unsigned i = 0; i < codeLen; ++i)
        prev_ = (prev_ << 1) | static_cast<unsigned>(decodeBit(prev_, table));
    // Drops the leading 1. Example: codeLen 3 with bits 1, 0, 1 takes prev_ through 1, 3, 6 and
    // 13, giving 13 - 8 = 5.
    return prev_ - (1u << codeLen);
}
