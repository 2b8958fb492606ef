/*
 * Decodes CCITT Group 3 and Group 4 fax data into packed rows of 1-bit pixels. Three lookup tables
 * are built once and shared by every decoder; they map the next 13 or 7 input bits straight to a
 * code's length and value. reset() must run first: it allocates the line buffers, skips a leading
 * end-of-line code and reads the first row's tag. Each row becomes a list of increasing transition
 * positions in codingLine_, with refLine_ holding the previous row for two-dimensional coding.
 * endRow() then takes end-of-line, alignment and end-of-block codes, and fillRowBytes() turns the
 * transitions into pixel bytes.
 */
#include "codecs/fax_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/mem.h"
#include "support/report_error.h"

namespace {

// The vertical modes are declared in offset order, so mode - kVertical0 gives 0..3 for V0 and
// VR1..VR3, and mode - kVL1 + 1 gives 1..3 for VL1..VL3.
enum Mode { kPass, kHorizontal, kVertical0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3 };

// A code spelled as a string of '0' and '1' characters, with the value it decodes to.
struct Code {
    const char* bits;
    int value;
};

// Terminating codes, runs 0..63, in run order.
const char* const kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

const char* const kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};

// Make-up codes, runs 64..1728 in steps of 64.
const char* const kWhiteMakeUp[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};

const char* const kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};

// Make-up codes shared by both colours, runs 1792..2560 in steps of 64.
const char* const kSharedMakeUp[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

// Each value is a Mode; no mode code is a prefix of another, so their table ranges never overlap.
const Code kModeCodes[] = {{"0001", kPass}, {"001", kHorizontal}, {"1", kVertical0},
                           {"011", kVR1},   {"000011", kVR2},     {"0000011", kVR3},
                           {"010", kVL1},   {"000010", kVL2},     {"0000010", kVL3}};

// The longest run code has 13 bits, and the longest mode code has 7.
constexpr int kRunLookBits = 13;
constexpr int kModeLookBits = 7;
// lookBits(12) yields 1 exactly when the next twelve bits are an end-of-line code.
constexpr int kEndOfLine = 1;  // eleven 0 bits and a 1, as a 12-bit value

// A table indexed by the next lookBits input bits.
struct CodeTable {
    std::vector<FaxCodeEntry> entries;

    // The entries start value-initialised, so length 0 marks bit patterns that begin no code.
    explicit CodeTable(int lookBits) : entries(size_t{1} << lookBits), lookBits_(lookBits) {}
    // Fills every index whose top bits equal the code, so any tail that follows still finds it.
    // For example, white "0111" (run 2) in a 13-bit table has code 7 and spare 9, filling indices
    // 3584..4095. A code must be no longer than lookBits.
    void add(const char* bits, int value) {
        int length = static_cast<int>(std::strlen(bits));
        int code = 0;
        for (int i = 0; i < length; ++i) code = code << 1 | (bits[i] - '0');
        int spare = lookBits_ - length;
        for (int tail = 0; tail < (1 << spare); ++tail)
            entries[static_cast<size_t>(code << spare | tail)] = {static_cast<uint8_t>(length),
                                                                  static_cast<int16_t>(value)};
    }

private:
    int lookBits_;
};

// Terminating codes give runs 0..63, colour make-up codes give 64..1728 (index 26 gives 64 * 27),
// and shared codes give 1792..2560 (index 12 gives 1792 + 768).
CodeTable make_run_table(const char* const* terminating, const char* const* makeUp) {
    CodeTable table(kRunLookBits);
    for (int run = 0; run < 64; ++run) table.add(terminating[run], run);
    for (int i = 0; i < 27; ++i) table.add(makeUp[i], 64 * (i + 1));
    for (int i = 0; i < 13; ++i) table.add(kSharedMakeUp[i], 1792 + 64 * i);
    return table;
}

struct CodeTables {
    CodeTable white = make_run_table(kWhiteTerminating, kWhiteMakeUp);
    CodeTable black = make_run_table(kBlackTerminating, kBlackMakeUp);
    CodeTable mode = [] {
        CodeTable t(kModeLookBits);
        for (const Code& c : kModeCodes) t.add(c.bits, c.value);
        return t;
    }();
};

// A function-local static is built on the first call and exactly once. The decoders keep raw
// pointers into it for the rest of the program.
const CodeTables& code_tables() {
    static const CodeTables tables;
    return tables;
}

// Flips bits [from, to) of a row of packed pixels (from < to): whole
// bytes at once, the bytes at either end through masks.
void flip_bits(unsigned char* row, int from, int to) {
    // Bits are numbered from the most significant end. For from = 3 and to = 11, head is 0x1F
    // (pixels 3..7), tail is 0xE0 (pixels 8..10), and two bytes change. For from = 3 and to = 6,
    // both ends fall in byte 0, and head & tail is 0x1C.
    const int first = from >> 3, last = (to - 1) >> 3;
    const unsigned head = 0xFFu >> (from & 7);
    const unsigned tail = (0xFF00u >> (((to - 1) & 7) + 1)) & 0xFF;
    if (first == last) {
        row[first] ^= static_cast<unsigned char>(head & tail);
        return;
    }
    row[first] ^= static_cast<unsigned char>(head);
    for (int i = first + 1; i < last; ++i) row[i] = static_cast<unsigned char>(~row[i]);
    row[last] ^= static_cast<unsigned char>(tail);
}
}  // namespace

FaxDecoder::FaxDecoder(ByteSource* inner, const FaxParams& params)
    : FilterSource(inner),
      params_(params),
      runTables_{code_tables().white.entries.data(), code_tables().black.entries.data()},
      modeTable_(code_tables().mode.entries.data()) {
    // A width below 1 becomes 1, so the row and line buffers are never empty.
    if (params_.columns < 1) params_.columns = 1;
    tooWide_ = params_.columns > kMaxColumns;
}

// eof_ stays true until the buffers exist, so a too-wide stream or a failed allocation reads as
// empty.
void FaxDecoder::reset() {
    inner_->reset();
    input_.start(inner_);
    eof_ = true;
    row_ = 0;
    bitBuf_ = 0;
    bitCount_ = 0;
    outPos_ = outLength_ = 0;
    err_ = false;
    eolActive_ = params_.endOfLine;
    if (tooWide_) {
        report_error(ErrorCategory::SyntaxError, -1, "CCITTFax stream has %d columns",
                     params_.columns);
        return;
    }
    size_t columns = static_cast<size_t>(params_.columns);
    try {
        // The buffers are allocated once and kept across resets; each line holds columns + 4
        // entries.
        if (!codingLine_) {
            codingLine_ = decoder_buffer<int>(columns + 4);
            refLine_ = decoder_buffer<int>(columns + 4);
            rowBytes_ = decoder_buffer<unsigned char>((columns + 7) / 8);
        }
    } catch (const MemoryError&) {
        report_error(ErrorCategory::Internal, -1, "Out of memory for a CCITTFax row");
        codingLine_.reset();
        refLine_.reset();
        return;
    }
    eof_ = false;
    // A negative k codes every row two-dimensionally.
    nextRow2D_ = params_.k < 0;
    // With a0i_ at 0, this single entry describes an all-white row. It becomes the reference for a
    // first two-dimensional row.
    codingLine_[0] = params_.columns;
    a0i_ = 0;
    // Zero fill bits before a leading end-of-line code are skipped. lookBits returns -1 at the end
    // of the input, which ends the loop.
    int code;
    while ((code = lookBits(12)) == 0) eatBits(1);
    if (code == kEndOfLine) {
        eatBits(12);
        eolActive_ = true;
    }
    // With k > 0 each row has a tag bit in front: 0 means two-dimensional and 1 means
    // one-dimensional.
    if (params_.k > 0) {
        nextRow2D_ = lookBits(1) == 0;
        eatBits(1);
    }
}

void FaxDecoder::fillBits(int n) {
    // When the input reads ahead, the buffer is topped up to at least 57 bits. A byte is added
    // only while fewer than 57 are held, so its shift 56 - bitCount_ is never negative and at most
    // 64 bits are held. Otherwise only n bits are taken. Past the end of the input the missing
    // bits read as zeros.
    const int want = input_.readsAhead() ? 57 : n;
    while (bitCount_ < want) {
        int c = input_.getByte();
        if (c < 0) return;
        bitBuf_ |= static_cast<uint64_t>(c) << (56 - bitCount_);
        bitCount_ += 8;
    }
}

// Whole rows go straight into the caller's buffer when they fit there.
int FaxDecoder::readBlock(unsigned char* buf, int n) {
    // Example with 1728 columns (216 bytes per row) and n = 500: two rows go straight into buf
    // (432 bytes). The third row is decoded into rowBytes_, 68 of its bytes are copied, and 148
    // wait for the next call.
    const int rowBytes = (params_.columns + 7) / 8;
    int done = 0;
    while (done < n) {
        if (outPos_ < outLength_) {
            int take = static_cast<int>(std::min<int64_t>(outLength_ - outPos_, n - done));
            std::memcpy(buf + done, rowBytes_.get() + outPos_, static_cast<size_t>(take));
            outPos_ += take;
            done += take;
        } else if (n - done >= rowBytes) {
            if (eof_ || !decodeRow()) break;
            fillRowBytes(buf + done);
            done += rowBytes;
        } else if (!nextRow()) {
            break;
        }
    }
    return done;
}

// On failure the output positions are cleared, so peekByte reports -1.
bool FaxDecoder::nextRow() {
    if (eof_ || !decodeRow()) {
        outPos_ = outLength_ = 0;
        return false;
    }
    fillRowBytes(rowBytes_.get());
    outPos_ = 0;
    outLength_ = (params_.columns + 7) / 8;
    return true;
}

bool FaxDecoder::decodeRow() {
    // An input with no bit left starts no row.
    if (lookBits(1) < 0) {
        eof_ = true;
        return false;
    }
    err_ = false;
    if (nextRow2D_)
        decode2DRow();
    else
        decode1DRow();
    // A row cut short by an error ends in white.
    if (lastTransition() < params_.columns) addTransition(params_.columns, 0);
    if (err_) report_error(ErrorCategory::SyntaxError, -1, "Bad row %d in CCITTFax stream", row_);
    endRow();
    return true;
}

// White run ends land at even indices and black run ends at odd ones. A second transition of the
// same colour overwrites the last one, which lengthens that run. Positions that do not advance are
// dropped, and positions past the row end are clipped with an error. For example, a white run of 5
// then a black run of 3 gives {5, 8}.
void FaxDecoder::addTransition(int a1, int colour) {
    if (a1 <= lastTransition()) return;
    if (a1 > params_.columns) {
        err_ = true;
        a1 = params_.columns;
        if (a1 <= lastTransition()) return;
    }
    if ((a0i_ & 1) != colour) ++a0i_;
    codingLine_[a0i_] = a1;
}

// Handles left vertical modes, whose position may lie at or before the last transition. Entries at
// or after a1 are removed so the line stays increasing. For example, {2, 5, 9} with a1 = 5 becomes
// {2, 5} with a0i_ = 1.
void FaxDecoder::addTransitionBack(int a1, int colour) {
    if (a1 > lastTransition()) {
        addTransition(a1, colour);
        return;
    }
    if (a1 < 0) {
        err_ = true;
        a1 = 0;
    }
    while (a0i_ > 0 && codingLine_[a0i_ - 1] >= a1) --a0i_;
    codingLine_[a0i_] = a1;
}

void FaxDecoder::decode2DRow() {
    const int columns = params_.columns;
    // The last row's changes become the reference; its end entry (columns)
    // is followed by more of them, as far as b1 + 1 can reach past it.
    int last = a0i_;
    std::swap(codingLine_, refLine_);
    // For example, with columns = 8 and last = 3, entries 3..6 all become 8.
    for (int i = last; i < std::min(last + 4, columns + 4); ++i) refLine_[i] = columns;
    codingLine_[0] = 0;
    a0i_ = 0;
    // b1 indexes refLine_ and has the same parity as colour, so refLine_[b1] is a change of the
    // opposite colour in the reference row.
    int b1 = 0;
    int colour = 0;
    // The reference line holds at most columns entries below columns, so
    // its last two entries are always columns and clamping b1 there keeps
    // every answer while b1 + 1 stays inside.
    auto clamp = [&] { b1 = std::min(b1, columns); };
    auto skipPast = [&] {
        while (refLine_[b1] <= lastTransition() && refLine_[b1] < columns) b1 += 2;
        clamp();
    };
    while (lastTransition() < columns && !err_) {
        int mode = readModeCode();
        switch (mode) {
            case kPass: {
                // Pass mode carries the current colour on to b2, the change after b1, without
                // flipping it.
                int b2 = refLine_[b1 + 1];
                addTransition(b2, colour);
                if (b2 < columns) b1 += 2;
                clamp();
                break;
            }
            case kHorizontal: {
                // Horizontal mode gives two runs of opposite colours, so colour ends unchanged.
                // The second run is added only if the first did not reach the row end.
                int run1 = readRun(colour);
                int run2 = readRun(colour ^ 1);
                addTransition(lastTransition() + run1, colour);
                if (lastTransition() < columns) addTransition(lastTransition() + run2, colour ^ 1);
                skipPast();
                break;
            }
            case kVertical0:
            case kVR1:
            case kVR2:
            case kVR3:
                // a1 = b1 + 0..3. The colour then flips, and b1 moves one entry on to match the
                // new parity.
                addTransition(refLine_[b1] + (mode - kVertical0), colour);
                colour ^= 1;
                if (lastTransition() < columns) {
                    ++b1;
                    clamp();
                    skipPast();
                }
                break;
            case kVL1:
            case kVL2:
            case kVL3:
                addTransitionBack(refLine_[b1] - (mode - kVL1 + 1), colour);
                colour ^= 1;
                if (lastTransition() < columns) {
                    // Stepping back one entry flips b1's parity. At index 0 it steps forward
                    // instead, and skipPast then moves it past a0.
                    b1 = b1 > 0 ? b1 - 1 : b1 + 1;
                    skipPast();
                }
                break;
            // The end of the input or a bad mode code finishes the row in white. The row is still
            // delivered, and the stream then ends.
            default:
                addTransition(columns, 0);
                eof_ = true;
                break;
        }
    }
}

// Runs alternate from white. A white run of 0 is dropped by addTransition, so the row then starts
// black. At the end of the input each run reads as 1, so the loop still reaches columns.
void FaxDecoder::decode1DRow() {
    codingLine_[0] = 0;
    a0i_ = 0;
    int colour = 0;
    while (lastTransition() < params_.columns) {
        int run = readRun(colour);
        addTransition(lastTransition() + run, colour);
        colour ^= 1;
    }
}

// For example, a white run of 1800 is the shared make-up code for 1792 followed by the terminating
// code for 8.
int FaxDecoder::readRun(int colour) {
    int sum = 0;
    for (;;) {
        int code = readRunCode(colour);
        sum += code;
        if (code < 64) break;
        // Make-up codes past the row end stop here: the sum stays small and
        // the transition is clipped.
        if (sum > params_.columns) {
            err_ = true;
            break;
        }
    }
    return sum;
}

int FaxDecoder::readRunCode(int colour) {
    int bits = lookBits(kRunLookBits);
    // With no bit left, a run of 1 keeps the row moving toward its end.
    if (bits < 0) return 1;
    const FaxCodeEntry& e = runTables_[colour][bits];
    // An unknown bit pattern costs one bit, so decoding retries one bit further on.
    if (e.length == 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad %s code in CCITTFax stream",
                     colour ? "black" : "white");
        eatBits(1);
        return 1;
    }
    eatBits(e.length);
    return e.value;
}

int FaxDecoder::readModeCode() {
    int bits = lookBits(kModeLookBits);
    // A -1 from here reaches the default case of decode2DRow.
    if (bits < 0) return -1;
    const FaxCodeEntry& e = modeTable_[bits];
    if (e.length == 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad two-dim code in CCITTFax stream");
        return -1;
    }
    eatBits(e.length);
    return e.value;
}

void FaxDecoder::endRow() {
    const int k = params_.k;
    // With a known row count and no end-of-block marker, the last row ends the stream without
    // reading any further input.
    if (!params_.endOfBlock && params_.rows > 0 && row_ == params_.rows - 1) {
        eof_ = true;
        ++row_;
        return;
    }
    bool gotEol = false;
    // When end-of-line codes are in use, any bits before the next end-of-line code are skipped.
    // Otherwise only zero fill bits are skipped.
    if (eolActive_ || !params_.encodedByteAlign) {
        int code = lookBits(12);
        if (eolActive_) {
            while (code >= 0 && code != kEndOfLine) {
                eatBits(1);
                code = lookBits(12);
            }
        } else {
            while (code == 0) {
                eatBits(1);
                code = lookBits(12);
            }
        }
        if (code == kEndOfLine) {
            eatBits(12);
            gotEol = true;
        }
    }
    // Only whole bytes enter the buffer, so bitCount_ & 7 is the unread tail of the current input
    // byte. For example, 13 held bits drop 5 and keep 8.
    if (params_.encodedByteAlign && !gotEol) {
        bitBuf_ <<= bitCount_ & 7;
        bitCount_ &= ~7;
    }
    if (lookBits(1) < 0) eof_ = true;
    if (!eof_ && k > 0) {
        nextRow2D_ = lookBits(1) == 0;
        eatBits(1);
    }
    // Two end-of-line codes in a row (24 bits equal to 4097) mark the end of the block. The first
    // is taken here and the second below.
    if (params_.endOfBlock && !eolActive_ && params_.encodedByteAlign &&
        lookBits(24) == (kEndOfLine << 12 | kEndOfLine)) {
        eatBits(12);
        gotEol = true;
    }
    // A second end-of-line code starts the end-of-data sequence. For k >= 0, four more codes
    // follow, each with a tag bit when k > 0. Each is consumed even when it is wrong.
    if (params_.endOfBlock && gotEol) {
        if (lookBits(12) == kEndOfLine) {
            eatBits(12);
            if (k > 0) eatBits(1);
            if (k >= 0) {
                for (int i = 0; i < 4; ++i) {
                    if (lookBits(12) != kEndOfLine)
                        report_error(ErrorCategory::SyntaxError, -1,
                                     "Bad RTC code in CCITTFax stream");
                    eatBits(12);
                    if (k > 0) eatBits(1);
                }
            }
            eof_ = true;
        }
    } else if (err_ && eolActive_) {
        for (;;) {
            int code = lookBits(13);
            if (code < 0) {
                eof_ = true;
                break;
            }
            if ((code >> 1) == kEndOfLine) {
                eatBits(12);
                if (k > 0) {
                    eatBits(1);
                    nextRow2D_ = (code & 1) == 0;
                }
                break;
            }
            eatBits(1);
        }
    }
    ++row_;
}

// The row starts white; every black run, and the padding after the last
// column, flips its bits.
void FaxDecoder::fillRowBytes(unsigned char* row) {
    const int columns = params_.columns;
    const int bytes = (columns + 7) / 8;
    // The bytes start as white: 0xFF unless blackIs1 is set.
    std::memset(row, params_.blackIs1 ? 0x00 : 0xFF, static_cast<size_t>(bytes));
    // Entries alternate white-run ends and black-run ends.
    for (int i = 0; i <= a0i_; i += 2) {
        int from = codingLine_[i];
        int to = i + 1 <= a0i_ ? codingLine_[i + 1] : columns;
        if (from < to) flip_bits(row, from, to);
    }
    // The padding bits after the last column are flipped too, so they take the opposite of the
    // white value.
    if (columns < bytes * 8) flip_bits(row, columns, bytes * 8);
}
