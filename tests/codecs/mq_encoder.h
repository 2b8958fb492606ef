// The MQ arithmetic encoder, with the integer and IAID encoding procedures of
// JBIG2, for round trips through MqDecoder. It keeps its own context states
// and shares only the probability table with the decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/mq_decoder.h"

namespace mq_test {

// Each context number indexes index_ and mps_, so a context must be below the count given to the
// constructor; only the probability tables come from MqDecoder.
class MqEncoder {
public:
    // Every context starts at state 0 with 0 as its more probable symbol.
    explicit MqEncoder(size_t contexts) : index_(contexts, 0), mps_(contexts, 0) {
        // byteOut reads and may increment out_.back(), so the vector is never empty; finish leaves
        // this byte out of its result.
        out_.push_back(0);  // the byte before the first, never written
    }

    void encode(unsigned cx, int d) {
        // The decoder's table holds Qe in its upper 16 bits, which this encoder's 16-bit interval
        // register uses.
        uint32_t qe = MqDecoder::kQe[index_[cx]] >> 16;
        a_ -= qe;
        if (d == mps_[cx]) {
            // A still at or above 0x8000 needs no renormalisation, and the context's state stays
            // where it is.
            if (a_ & 0x8000) {
                c_ += qe;
                return;
            }
            // Conditional exchange: when the MPS subinterval has become smaller than Qe, the two
            // subintervals swap.
            if (a_ < qe)
                a_ = qe;
            else
                c_ += qe;
            index_[cx] = MqDecoder::kNmps[index_[cx]];
        } else {
            if (a_ < qe)
                c_ += qe;
            else
                a_ = qe;
            // A state with the switch flag turns the context's more probable symbol over on an
            // LPS.
            if (MqDecoder::kSwitch[index_[cx]]) mps_[cx] = 1 - mps_[cx];
            index_[cx] = MqDecoder::kNlps[index_[cx]];
        }
        // Renormalises until A's top bit is set again; ct_ counts the bits left before the next
        // byte leaves C.
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0) byteOut();
        } while (!(a_ & 0x8000));
    }

    // The JBIG2 integer procedure: sign, prefix and value bits in the
    // contexts the decoder walks (512 of them).
    void encodeIntBits(int sign, int prefixOnes, int valueBits, uint32_t value) {
        // Each integer starts again at context 1, so earlier integers do not change its contexts.
        prev_ = 1;
        put(sign);
        for (int i = 0; i < prefixOnes; ++i) put(1);
        // Five ones is the longest prefix and takes no closing 0.
        if (prefixOnes < 5) put(0);
        for (int i = valueBits - 1; i >= 0; --i) put(static_cast<int>((value >> i) & 1));
    }
    void encodeInt(int64_t v) {
        static const struct {
            int ones, bits;
            int64_t base;
        } kRanges[] = {{0, 2, 0}, {1, 4, 4}, {2, 6, 20}, {3, 8, 84}, {4, 12, 340}, {5, 32, 4436}};
        int sign = v < 0;
        int64_t m = v < 0 ? -v : v;
        for (int i = 5; i >= 0; --i)
            if (m >= kRanges[i].base) {
                encodeIntBits(sign, kRanges[i].ones, kRanges[i].bits,
                              static_cast<uint32_t>(m - kRanges[i].base));
                return;
            }
    }
    // Bits go most significant first, each in context 1 followed by the bits already sent: for
    // codeLen 2 and symbol 2, bit 1 uses context 1 and bit 0 uses context 3.
    void encodeIaid(unsigned codeLen, unsigned symbol) {
        unsigned prev = 1;
        for (unsigned i = codeLen; i-- > 0;) {
            int bit = static_cast<int>((symbol >> i) & 1);
            encode(prev, bit);
            prev = (prev << 1) | static_cast<unsigned>(bit);
        }
    }

    // Ends the codeword and returns its bytes.
    std::string finish() {
        // Sets as many low bits of C as it can while C stays below C + A, then pushes out two
        // bytes.
        uint32_t tempc = c_ + a_;
        c_ |= 0xFFFF;
        if (c_ >= tempc) c_ -= 0x8000;
        c_ <<= ct_;
        byteOut();
        c_ <<= ct_;
        byteOut();
        // A final 0xFF is dropped.
        if (out_.back() == 0xFF) out_.pop_back();
        return std::string(out_.begin() + 1, out_.end());
    }

private:
    void put(int bit) {
        encode(prev_, bit);
        // Once prev_ reaches 256, only its low 9 bits are kept with bit 8 set: 300 followed by bit
        // 1 gives 601 & 511 = 89, or 256, = 345.
        prev_ = prev_ < 256 ? (prev_ << 1) | static_cast<unsigned>(bit)
                            : (((prev_ << 1) | static_cast<unsigned>(bit)) & 511) | 256;
    }

    void byteOut() {
        uint8_t& b = out_.back();
        // After a 0xFF only 7 bits go out, so a carry can never pass into the 0xFF; otherwise a
        // carry at bit 27 is added to the byte already written.
        if (b == 0xFF) {
            emit(c_ >> 20, 0xFFFFF, 7);
        } else if (c_ < 0x8000000) {
            emit(c_ >> 19, 0x7FFFF, 8);
        } else {
            ++b;
            if (b == 0xFF) {
                c_ &= 0x7FFFFFF;
                emit(c_ >> 20, 0xFFFFF, 7);
            } else {
                emit(c_ >> 19, 0x7FFFF, 8);
            }
        }
    }
    void emit(uint32_t byte, uint32_t keep, int ct) {
        out_.push_back(static_cast<uint8_t>(byte));
        c_ &= keep;
        ct_ = ct;
    }

    std::vector<uint8_t> index_;
    std::vector<int> mps_;
    std::vector<uint8_t> out_;
    // The interval register A, starting at 0x8000; c_ is the code register.
    uint32_t a_ = 0x8000;
    uint32_t c_ = 0;
    // 12 bits go into C before the first byte leaves.
    int ct_ = 12;
    unsigned prev_ = 1;
};

}  // namespace mq_test
