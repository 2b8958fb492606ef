/*
 * Decodes a JBIG2 stream into one page bitmap during reset(), then serves that page as bytes
 * through readBlock(). reset() reads all of the inner source, parses the global segments and then
 * the page's own data segment by segment. readSegments() reads each header and fences reads at the
 * segment's data. dispatch() hands the segment to its reader, which stores dictionaries and tables
 * through addSegment() or draws onto page_. All work is counted in work_ against a limit taken
 * from the job's DecodeBudget. Every rebinding of the MQ decoder through setMqData() first charges
 * memory growth and filler decisions, and a spent budget stops decoding for good.
 */
#include "codecs/jbig2_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "codecs/decode_budget.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;
// The most bytes a segment of known length may leave unread before readSegments gives up on the
// stream: a segment of 70000 bytes that reads only 4000 leaves 66000, which is over 65536.
constexpr int64_t kMaxUnreadSlack = 0x10000;
// Decoding needs a few bytes of look-ahead past the data; the decisions made
// beyond that are charged against the job's budget. An encoder may leave
// out the 1-bits its code ends with, which can stand for millions of
// likeliest decisions (a blank margin, a halftone's last rows of one gray),
// most of them taken as runs. The grace is the stream's, not a piece's: a
// text region's refinements each have a piece of their own, and a piece
// left empty would otherwise decode a whole grace of filler for nothing.
// A byte of filler can hold a quarter of a million likeliest decisions.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing keeps its pace; release builds test the real grace.
constexpr int kFillerGrace = 1;
#else
constexpr int kFillerGrace = 8;
#endif

// Types 4 to 7 and 20 to 43 count as regions, which readSegments refuses before a page exists,
// even those dispatch does not decode.
bool is_region(unsigned type) {
    return (type >= 4 && type <= 7) || (type >= 20 && type <= 43);
}

// growPage passes top plus rows through this before casting to int, so a sum past INT32_MAX
// becomes INT32_MAX instead of wrapping.
int64_t saturate(int64_t v) {
    return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}
}  // namespace

// Every context table starts non-null with a small size. The reset helpers compare sizes and
// either reuse a table or allocate a new one. The intStats_ tables are only cleared later and keep
// 512 entries.
Jbig2Decoder::Jbig2Decoder(ByteSource* inner, std::vector<uint8_t> globals)
    : FilterSource(inner), globals_(std::move(globals)) {
    genericStats_.reset(mem_new<MqContextTable>(2u));
    refinementStats_.reset(mem_new<MqContextTable>(2u));
    for (auto& t : intStats_) t.reset(mem_new<MqContextTable>(512u));
    iaidStats_.reset(mem_new<MqContextTable>(2u));
}

Jbig2Decoder::~Jbig2Decoder() {
    // The chain below may already be detached: only this filter's state goes.
    release();
}

void Jbig2Decoder::reset() {
    release();
    // With no job budget current, a local one is used; what it records is dropped at return.
    DecodeBudget own;
    DecodeBudget* job = DecodeBudget::current();
    if (!job) job = &own;
    label_ = stream_label(inner_);
    work_ = 0;
    workLimit_ = job->left();
    workSpent_ = false;
    cutReported_ = false;
    // Only memory taken from here on is charged by chargeMemory.
    takenCharged_ = budget_.taken();
    pageCredit_ = creditedArea_ = cellCredit_ = 0;
    mq_.setFillerGrace(kFillerGrace);
    // Nothing is read, and page_ is still null from release(), so readBlock sees equal null
    // pointers and returns 0.
    if (job->exhausted()) {
        report_error(ErrorCategory::SyntaxError, -1,
                     "JBIG2 stream (%s) left out: the decode budget of its job is spent",
                     label_.c_str());
        job->countCut();
        return;
    }
    try {
        // globalSegs_ must be filled before the page data is read, because addSegment files each
        // new segment in whichever list segs_ points to. The page data is skipped if the globals
        // alone spent the budget.
        run_parser(
            [&] {
                std::vector<uint8_t> bytes;
                read_all(inner_, bytes);
                data_.swap(bytes);
                segs_ = &globalSegs_;
                if (!globals_.empty()) readSource(globals_);
                segs_ = &pageSegs_;
                if (!workSpent_) readSource(data_);
            },
            [] { report_error(ErrorCategory::SyntaxError, -1, "Damaged JBIG2 stream"); });
    } catch (const MemoryError&) {
        report_error(ErrorCategory::SyntaxError, -1, "Out of memory in JBIG2 stream");
    } catch (const Jbig2Failure&) {
        report_error(ErrorCategory::SyntaxError, -1, "JBIG2 page over its memory budget");
    }
    // A single summary, given only when reportCut has not already named the segment and rows that
    // were cut.
    if (workSpent_ && !cutReported_)
        report_error(ErrorCategory::SyntaxError, -1,
                     "JBIG2 stream (%s) takes more work than the decode budget of its job has "
                     "left; the rest is left out",
                     label_.c_str());
    // Only the page is read from now on.
    budget_.dropSpares();
    // Detaching the MQ decoder charges its last memory and filler work, so they are in work_
    // before it is spent on the job.
    setMqData(nullptr, nullptr);
    job->spend(work_);
    job->countDecode();
    if (workSpent_) job->countCut();
    input_.reset();
    if (page_) {
        // Reads start at the top of the page and end after height times lineBytes bytes.
        readPtr_ = page_->data();
        endPtr_ = readPtr_ + static_cast<size_t>(page_->lineBytes()) * page_->height();
        changedBegin_ = readPtr_ + static_cast<size_t>(page_->lineBytes()) * page_->changedTop();
        changedEnd_ = readPtr_ + static_cast<size_t>(page_->lineBytes()) * page_->changedBottom();
        blank_ = page_->fill() ? 0x00 : 0xFF;
    }
}

void Jbig2Decoder::close() {
    // Only this filter's own buffers go first, and then the chain below is closed.
    release();
    FilterSource::close();
}

void Jbig2Decoder::release() {
    page_.reset();
    pageSegs_.clear();
    globalSegs_.clear();
    // zeros_ is handed back to budget_ before it is freed. Swapping with an empty vector releases
    // its capacity, which clear() would keep.
    budget_.give(static_cast<int64_t>(zeros_.size()));
    std::vector<uint8_t>().swap(zeros_);
    mq_.setData(nullptr, nullptr);
    input_.reset();
    std::vector<uint8_t>().swap(data_);
    readPtr_ = endPtr_ = changedBegin_ = changedEnd_ = nullptr;
}

// Serves up to n page bytes, each the bitwise inverse of the stored byte. Byte offsets outside the
// band from changedTop to changedBottom are filled with the blank byte and never read. With
// lineBytes 10 and a band of rows 2 to 5, offsets 0 to 19 and 50 onward are blank. A read of 30
// bytes from offset 15 gives 5 blank bytes, then 25 inverted ones.
int Jbig2Decoder::readBlock(unsigned char* buf, int n) {
    if (n <= 0) return 0;
    const int count = static_cast<int>(std::min<int64_t>(n, endPtr_ - readPtr_));
    // Rows nothing was drawn on are served without reading them: a large page
    // of little data is never touched.
    const uint8_t* base = page_ ? page_->data() : readPtr_;
    const int64_t lb = page_ ? page_->lineBytes() : 0;
    const int64_t changedBegin = page_ ? lb * page_->changedTop() : 0;
    const int64_t changedEnd = page_ ? lb * page_->changedBottom() : 0;
    const unsigned char blank = page_ && page_->fill() ? 0x00 : 0xFF;
    int i = 0;
    while (i < count) {
        const int64_t off = readPtr_ + i - base;
        if (off < changedBegin || off >= changedEnd) {
            // Before the band, the blank run ends where the band starts; after it, the run goes on
            // to the page's end.
            int64_t stop = off < changedBegin ? changedBegin : endPtr_ - base;
            int k = static_cast<int>(std::min<int64_t>(count - i, stop - off));
            std::memset(buf + i, blank, static_cast<size_t>(k));
            i += k;
            continue;
        }
        int k = static_cast<int>(std::min<int64_t>(count - i, changedEnd - off));
        const uint8_t* src = readPtr_ + i;
        unsigned char* dst = buf + i;
        int j = 0;
        // Eight bytes are inverted at a time, copied through a word so that no alignment is
        // needed. The last 0 to 7 bytes are done one by one.
        for (; j + 8 <= k; j += 8) {
            uint64_t v;
            std::memcpy(&v, src + j, 8);
            v = ~v;
            std::memcpy(dst + j, &v, 8);
        }
        for (; j < k; ++j) dst[j] = static_cast<unsigned char>(src[j] ^ 0xFF);
        i += k;
    }
    readPtr_ += count;
    return count;
}

// huff_ reads from the same input as the segment readers. The MQ decoder is detached before input_
// is freed, so no pointer into bytes outlives this call.
void Jbig2Decoder::readSource(const std::vector<uint8_t>& bytes) {
    input_.reset(mem_new<Jbig2Input>(bytes));
    huff_.setSource(input_.get());
    readSegments();
    setMqData(nullptr, nullptr);
    input_.reset();
}

int64_t Jbig2Decoder::consumed() const {
    // Bytes of the current segment's data read through input_, which stays put while the MQ
    // decoder reads from its own pointers.
    return input_->pos() - segmentStart_;
}

// Every rebinding settles memory growth and the filler work counted by mq_ into work_ before mq_
// takes new data.
void Jbig2Decoder::setMqData(const uint8_t* begin, const uint8_t* end) {
    chargeMemory();
    work_ += fillerWork();
    mq_.setData(begin, end);
}

void Jbig2Decoder::chargeMemory() {
    // Memory is charged in whole 8-byte words and the rest carries over: growth of 20 bytes
    // charges 2 words and leaves 4 bytes for later. Once mq_ is past its filler grace, the dearer
    // kFillerWordTakenWork rate applies.
    const int64_t words = (budget_.taken() - takenCharged_) / 8;
    takenCharged_ += words * 8;
    work_ += words * (mq_.pastGrace() ? kFillerWordTakenWork : kWordTakenWork);
}

void Jbig2Decoder::startMq() {
    setMqData(input_->cursor(), input_->limit());
    mq_.start();
    // The MQ decoder now owns the rest of the segment, which input_ does not see, so readSegments
    // counts the whole segment as read.
    restIsPiece_ = true;
}

int64_t Jbig2Decoder::startMqPiece(int64_t size) {
    const uint8_t* begin = input_->cursor();
    // The piece is clipped to the segment's limit, but the position returned is still pos plus
    // size. A size of 150 with 100 bytes left gives the MQ decoder 100 bytes and returns pos plus
    // 150.
    const uint8_t* end = size < input_->limit() - begin ? begin + size : input_->limit();
    setMqData(begin, end);
    mq_.start();
    return input_->pos() + size;
}

bool Jbig2Decoder::exhausted(int64_t work) {
    // Reading past the data ends the decode whatever the budget, and no work is added then.
    if (input_->pastEnd()) return true;
    work_ += work;
    return overBudget();
}

int64_t Jbig2Decoder::fillerWork() const {
    return static_cast<int64_t>(mq_.fillerDecisions()) * kDecisionWork +
           static_cast<int64_t>(mq_.chargedFillerBytes()) * kFillerByteWork;
}

bool Jbig2Decoder::charge(int64_t work) {
    work_ += work;
    return overBudget();
}

void Jbig2Decoder::beginDrawing(int64_t area) {
    // Takes up to area from the page credit not yet used and gives kCellPasses times it as cell
    // credit, saturating at INT64_MAX. With pageCredit_ 1000 and area 600, 400 stays and the cell
    // credit becomes 600 times kCellPasses.
    const int64_t paid = std::clamp<int64_t>(area, 0, pageCredit_);
    pageCredit_ -= paid;
    cellCredit_ = paid > INT64_MAX / kCellPasses ? INT64_MAX : paid * kCellPasses;
}

bool Jbig2Decoder::chargeDrawing(int64_t work, int64_t coverage) {
    // Work is charged only for the share of coverage that the cell credit does not pay for. Work
    // 100, coverage 50 and credit 20 charge 100*30/50 = 60 and leave the credit at 0. A coverage
    // of zero or less is free while any credit is left. The product goes through __int128 so that
    // work times coverage cannot overflow.
    int64_t charged = 0;
    if (coverage <= 0)
        charged = cellCredit_ > 0 ? 0 : work;
    else if (coverage > cellCredit_)
        charged =
            static_cast<int64_t>(static_cast<__int128>(work) * (coverage - cellCredit_) / coverage);
    cellCredit_ = std::max<int64_t>(0, cellCredit_ - std::max<int64_t>(coverage, 0));
    return charge(charged);
}

void Jbig2Decoder::creditArea(int64_t area) {
    // area is the page's whole area, so only growth past the largest value seen is credited: 1000
    // then 1500 adds 500, and 1500 again adds nothing.
    if (area <= creditedArea_) return;
    pageCredit_ += area - creditedArea_;
    creditedArea_ = area;
}

bool Jbig2Decoder::overBudget() {
    // Once workSpent_ is set it stays set, so every later check fails at once. The filler work of
    // the current MQ piece is counted here but added to work_ only at the next setMqData.
    if (workSpent_) return true;
    chargeMemory();
    if (work_ + fillerWork() <= workLimit_) return false;
    workSpent_ = true;
    return true;
}

void Jbig2Decoder::reportCut(uint32_t number, int64_t firstRow, int64_t height) {
    // Nothing is left to report once firstRow reaches height. Rows are zero-based, so the last one
    // is height - 1.
    if (firstRow >= height) return;
    report_error(ErrorCategory::SyntaxError, -1,
                 "JBIG2 stream (%s) takes more work than the decode budget of its job has left; "
                 "the rest is left out: segment %u, rows %lld-%lld of %lld",
                 label_.c_str(), number, static_cast<long long>(firstRow),
                 static_cast<long long>(height - 1), static_cast<long long>(height));
    cutReported_ = true;
}

bool Jbig2Decoder::findRegionEnd(bool mmr, uint32_t* rows) {
    const uint8_t* p = input_->cursor();
    const uint8_t* end = input_->limit();
    // The end marker of a region of unknown length is 0xFF 0xAC for arithmetic coding or 0x00 0x00
    // for MMR, followed by a 4-byte big-endian row count. The first match is taken.
    const uint8_t first = mmr ? 0x00 : 0xFF, second = mmr ? 0x00 : 0xAC;
    for (; end - p >= 6; ++p) {
        if (p[0] != first || p[1] != second) continue;
        *rows = (uint32_t{p[2]} << 24) | (uint32_t{p[3]} << 16) | (uint32_t{p[4]} << 8) | p[5];
        int64_t marker = input_->pos() + (p - input_->cursor());
        // The limit stops region decoding at the marker, and readSegments resumes at unknownEnd_,
        // just past the row count.
        unknownEnd_ = marker + 6;
        input_->setLimit(marker);
        return true;
    }
    report_error(ErrorCategory::SyntaxError, -1, "JBIG2 region of unknown length has no end");
    return false;
}

bool Jbig2Decoder::offPage(const Region& r) const {
    const int64_t x = r.x, y = r.y;
    // A region lies off the page when it starts at or past the right edge, or when it ends at or
    // before the left or top edge.
    if (x >= page_->width() || x + r.width <= 0 || y + r.height <= 0) return true;
    // A page of unknown height grows instead, so no region lies below it.
    return pageHeightField_ != kUnknownLength && y >= page_->height();
}

std::array<int64_t, 4> Jbig2Decoder::onPage(const Region& r) const {
    // A page of unknown height grows to hold the region.
    const int64_t bottom =
        pageHeightField_ == kUnknownLength ? int64_t{r.height} : int64_t{page_->height()} - r.y;
    // Returns the first column, first row, end column and end row of the region that fall on the
    // page, in region coordinates. On a page 100 wide, x of -10 and width 50 gives columns 10 to
    // 50, and x of 80 gives columns 0 to 20.
    return {std::max<int64_t>(0, -int64_t{r.x}), std::max<int64_t>(0, -int64_t{r.y}),
            std::min<int64_t>(r.width, int64_t{page_->width()} - r.x),
            std::min<int64_t>(r.height, bottom)};
}

bool Jbig2Decoder::farAbovePage(const Region& r) const {
    // Rows above the page are decoded only for their effect on those on it
    // below them; no encoder writes more of them than the page is tall, and a
    // region that does would cost its whole area for pixels never seen.
    if (-int64_t{r.y} <= std::max(page_->height(), 1)) return false;
    report_error(ErrorCategory::SyntaxError, -1, "JBIG2 region reaches far above its page");
    return true;
}

bool Jbig2Decoder::readUByte(unsigned* v) {
    int c = input_->getByte();
    // getByte returns a negative value at the limit.
    if (c < 0) return false;
    *v = static_cast<unsigned>(c);
    return true;
}

bool Jbig2Decoder::readByte(int* v) {
    unsigned u;
    if (!readUByte(&u)) return false;
    *v = static_cast<int>(static_cast<int8_t>(u));
    return true;
}

bool Jbig2Decoder::readUWord(unsigned* v) {
    unsigned a, b;
    if (!readUByte(&a) || !readUByte(&b)) return false;
    *v = (a << 8) | b;
    return true;
}

bool Jbig2Decoder::readULong(uint32_t* v) {
    unsigned a, b;
    if (!readUWord(&a) || !readUWord(&b)) return false;
    *v = (a << 16) | b;
    return true;
}

bool Jbig2Decoder::readLong(int32_t* v) {
    uint32_t u;
    if (!readULong(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
}

void Jbig2Decoder::skipBytes(int64_t n) {
    input_->moveTo(input_->pos() + n);
}

bool Jbig2Decoder::readRegionInfo(Region* r) {
    unsigned flags;
    if (!readULong(&r->width) || !readULong(&r->height) || !readLong(&r->x) || !readLong(&r->y) ||
        !readUByte(&flags))
        return false;
    // Only the low 3 bits, the combination operator, are kept from the flags.
    r->op = static_cast<int>(flags & 7);
    return true;
}

// ---- segments ----

bool Jbig2Decoder::readSegmentHeader(SegmentInfo& seg, bool* quietEnd) {
    *quietEnd = false;
    // Running out of data at a segment number ends the segments without an error report.
    if (!readULong(&seg.number)) {
        *quietEnd = true;
        return false;
    }
    unsigned flags, refFlags;
    if (!readUByte(&flags) || !readUByte(&refFlags)) return false;
    // The low 6 bits give the type, and bit 0x40 picks a 4-byte page association.
    seg.type = flags & 0x3F;
    uint32_t count = refFlags >> 5;
    if (count == 7) {
        unsigned a, b, c;
        if (!readUByte(&a) || !readUByte(&b) || !readUByte(&c)) return false;
        // In the long form, 29 bits of the four bytes give the count. The retention bits that
        // follow, count+1 of them rounded up to bytes, are skipped: a count of 10 skips 18/8 = 2
        // bytes.
        count = ((refFlags << 24) | (a << 16) | (b << 8) | c) & 0x1FFFFFFFu;
        // The standard refers only to earlier segments.
        if (count > seg.number) {
            report_error(ErrorCategory::SyntaxError, -1, "JBIG2 segment %u refers to %u segments",
                         seg.number, count);
            return false;
        }
        skipBytes((int64_t{count} + 8) / 8);
    } else if (count > seg.number) {
        return false;
    }
    // Each reference takes 1 byte when this segment's number is at most 256, 2 bytes up to 65536,
    // and 4 above that.
    int refSize = seg.number <= 256 ? 1 : seg.number <= 65536 ? 2 : 4;
    seg.referred.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n;
        unsigned u;
        if (refSize == 1) {
            if (!readUByte(&u)) return false;
            n = u;
        } else if (refSize == 2) {
            if (!readUWord(&u)) return false;
            n = u;
        } else if (!readULong(&n)) {
            return false;
        }
        seg.referred.push_back(n);
    }
    // The page association is read and dropped: 4 bytes when flag 0x40 is set, else 1.
    uint32_t page;
    unsigned page1;
    if (flags & 0x40) {
        if (!readULong(&page)) return false;
    } else if (!readUByte(&page1)) {
        return false;
    }
    return readULong(&seg.dataLength);
}

void Jbig2Decoder::readSegments() {
    for (;;) {
        // The previous segment's fence is lifted so that the next header can be read.
        input_->setLimit(input_->size());
        SegmentInfo seg;
        bool quietEnd;
        if (!readSegmentHeader(seg, &quietEnd)) {
            if (!quietEnd) report_error(ErrorCategory::SyntaxError, -1, "Bad JBIG2 segment header");
            return;
        }
        segmentStart_ = input_->pos();
        const bool unknown = seg.dataLength == kUnknownLength;
        // Every read of the segment stays within its data.
        input_->setLimit(unknown ? input_->size() : segmentStart_ + seg.dataLength);
        // The previous segment's MQ data is detached, and its work charged, before this segment
        // reads anything.
        setMqData(nullptr, nullptr);
        restIsPiece_ = false;
        unknownEnd_ = -1;
        if (is_region(seg.type) && !page_) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "First JBIG2 region segment comes before the page information");
            return;
        }
        bool stop = false;
        try {
            dispatch(seg, &stop);
        } catch (const Jbig2Failure&) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "JBIG2 segment %u is over the memory budget", seg.number);
            // A symbol dictionary over budget stops the stream, just as a failed one does in
            // dispatch.
            if (seg.type == 0) stop = true;
        }
        // Past the budget nothing more is decoded.
        if (stop || workSpent_) return;
        if (input_->pastEnd())
            report_error(ErrorCategory::SyntaxError, -1, "JBIG2 segment %u ends before its data",
                         seg.number);
        if (unknown && (seg.type == 38 || seg.type == 39)) {
            // Without its end marker the rest of the data cannot be told apart.
            if (unknownEnd_ < 0) return;
            input_->setLimit(input_->size());
            input_->moveTo(unknownEnd_);
            continue;
        }
        // A segment handed whole to the MQ decoder counts as fully read.
        int64_t used = restIsPiece_ ? int64_t{seg.dataLength} : consumed();
        if (int64_t{seg.dataLength} - used > kMaxUnreadSlack) {
            report_error(ErrorCategory::SyntaxError, -1, "JBIG2 segment %u read %lld bytes of %u",
                         seg.number, static_cast<long long>(used), seg.dataLength);
            return;
        }
        input_->setLimit(input_->size());
        input_->moveTo(segmentStart_ + seg.dataLength);
        if (input_->pastEnd()) return;
    }
}

void Jbig2Decoder::dispatch(const SegmentInfo& seg, bool* stop) {
    bool ok = true;
    switch (seg.type) {
        // Only a failed symbol dictionary stops the stream; any other failed segment is reported
        // and skipped.
        case 0:
            if (!readSymbolDictSeg(seg)) *stop = true;
            return;
        case 4:
            ok = readTextRegionSeg(seg, false);
            break;
        case 6:
        case 7:
            ok = readTextRegionSeg(seg, true);
            break;
        case 16:
            ok = readPatternDictSeg(seg);
            break;
        case 20:
            ok = readHalftoneRegionSeg(seg, false);
            break;
        case 22:
        case 23:
            ok = readHalftoneRegionSeg(seg, true);
            break;
        case 36:
            ok = readGenericRegionSeg(seg, false);
            break;
        case 38:
        case 39:
            ok = readGenericRegionSeg(seg, true);
            break;
        case 40:
            ok = readGenericRefinementRegionSeg(seg, false);
            break;
        case 42:
        case 43:
            ok = readGenericRefinementRegionSeg(seg, true);
            break;
        case 48:
            ok = readPageInfoSeg();
            break;
        case 50:
        // These types are accepted and skipped, as are 49 and 51 below. Reading goes on until the
        // data runs out.
        case 52:
        case 62:
            return;
        case 53:
            ok = readCodeTableSeg(seg.number);
            break;
        case 49:
        case 51:
            return;  // end of page, end of file
        default:
            report_error(ErrorCategory::SyntaxError, -1, "Unknown JBIG2 segment type %u", seg.type);
            return;
    }
    if (!ok)
        report_error(ErrorCategory::SyntaxError, -1, "Bad JBIG2 segment %u (type %u)", seg.number,
                     seg.type);
}

Jbig2Segment* Jbig2Decoder::findSegment(uint32_t number) {
    // Global segments are searched first, and the first segment with the number wins.
    for (auto* list : {&globalSegs_, &pageSegs_})
        for (auto& s : *list)
            if (s->number() == number) return s.get();
    return nullptr;
}

void Jbig2Decoder::discardSegment(uint32_t number) {
    // The segment is taken out and destroyed when the returned pointer goes.
    takeSegment(number);
}

std::unique_ptr<Jbig2Segment> Jbig2Decoder::takeSegment(uint32_t number) {
    for (auto* list : {&globalSegs_, &pageSegs_})
        for (auto it = list->begin(); it != list->end(); ++it)
            if ((*it)->number() == number) {
                // Ownership moves to the caller, and the segment leaves its list.
                std::unique_ptr<Jbig2Segment> segment = std::move(*it);
                list->erase(it);
                return segment;
            }
    return nullptr;
}

void Jbig2Decoder::addSegment(std::unique_ptr<Jbig2Segment> segment) {
    segs_->push_back(std::move(segment));
}

void Jbig2Decoder::growPage(int64_t top, int64_t rows) {
    // Only a page of unknown height grows. Height 50, top 40 and rows 30 expand it to 70 rows and
    // credit 20 rows more.
    if (pageHeightField_ != kUnknownLength || !page_ || rows <= 0) return;
    if (top + rows > page_->height()) {
        page_->expand(static_cast<int>(saturate(top + rows)), pageDefaultPixel_);
        creditArea(int64_t{page_->width()} * page_->height());
    }
}

void Jbig2Decoder::placeRegion(std::unique_ptr<MonoBitmap> bitmap, const Region& r, bool immediate,
                               uint32_t number, int64_t rows, int fill, int64_t x0) {
    if (immediate) {
        growPage(r.y, bitmap->height());
        int64_t drawn = bitmap->height();
        // With fill 0 the operators kept are 0 and 2, and with fill 1 they are 1 and 3. For those,
        // rows at or past rows are cut from the combine's clip. The cost of the combine is
        // charged.
        const bool keeps = fill ? (r.op == 1 || r.op == 3) : (r.op == 0 || r.op == 2);
        if (rows >= 0 && keeps) drawn = std::min(drawn, rows);
        charge(page_->combine(*bitmap, int64_t{r.x} + x0, r.y, r.op, 0, 0, page_->width(),
                              int64_t{r.y} + drawn));
    } else {
        // An intermediate region is kept as a numbered segment for later regions to refer to.
        bitmap->setNumber(number);
        addSegment(std::move(bitmap));
    }
}

void Jbig2Decoder::resetGenericStats(int templ, const MqContextTable* retained) {
    static const int kBits[4] = {16, 13, 10, 10};
    // Templates 0 to 3 give 65536, 8192, 1024 and 1024 contexts. A retained table of that size is
    // copied; otherwise the table is cleared in place or allocated anew.
    unsigned size = 1u << kBits[templ & 3];
    if (retained && retained->size() == size) {
        genericStats_ = retained->copy();
        return;
    }
    if (genericStats_->size() == size)
        genericStats_->reset();
    else
        genericStats_.reset(mem_new<MqContextTable>(size));
}

void Jbig2Decoder::resetRefinementStats(int templ, const MqContextTable* retained) {
    // Template 0 gives 8192 contexts, and any other template gives 1024.
    unsigned size = 1u << (templ ? 10 : 13);
    if (retained && retained->size() == size) {
        refinementStats_ = retained->copy();
        return;
    }
    if (refinementStats_->size() == size)
        refinementStats_->reset();
    else
        refinementStats_.reset(mem_new<MqContextTable>(size));
}

void Jbig2Decoder::resetIntStats(unsigned codeLen) {
    for (auto& t : intStats_) t->reset();
    // The IAID table has 2 to the codeLen+1 entries: a codeLen of 3 gives 16.
    unsigned size = 1u << (codeLen + 1);
    if (iaidStats_->size() == size)
        iaidStats_->reset();
    else
        iaidStats_.reset(mem_new<MqContextTable>(size));
}

bool Jbig2Decoder::readPageInfoSeg() {
    uint32_t width, height, xres, yres;
    unsigned flags, striping;
    if (!readULong(&width) || !readULong(&height) || !readULong(&xres) || !readULong(&yres) ||
        !readUByte(&flags) || !readUWord(&striping))
        return false;
    // Flags bit 2 is the default pixel, and bits 3 and 4 are the default operator.
    pageDefaultPixel_ = (flags >> 2) & 1;
    pageDefaultOp_ = (flags >> 3) & 3;
    pageHeightField_ = height;
    // With unknown height, the page starts at the low 15 bits of the striping field.
    uint32_t initial = height == kUnknownLength ? (striping & 0x7FFF) : height;
    // The Jbig2Failure is caught in readSegments and reported as being over the memory budget.
    if (width > INT_MAX || initial > INT_MAX) throw Jbig2Failure();
    // The old page is freed before the new one is allocated, so both are never held at once.
    page_.reset();
    page_.reset(mem_new<MonoBitmap>(&budget_, 0u, static_cast<int>(width),
                                    static_cast<int>(initial), pageDefaultPixel_, true));
    creditArea(int64_t{width} * initial);
    return true;
}

bool Jbig2Decoder::readCodeTableSeg(uint32_t number) {
    unsigned flags;
    int32_t low, high;
    if (!readUByte(&flags) || !readLong(&low) || !readLong(&high)) return false;
    // Bit 0 adds an out-of-band row. Bits 1 to 3 and 4 to 6 hold the prefix and range bit widths
    // minus one.
    bool oob = flags & 1;
    int prefixBits = static_cast<int>((flags >> 1) & 7) + 1;
    int rangeBits = static_cast<int>((flags >> 4) & 7) + 1;
    huff_.reset();
    HuffmanTable rows;
    int64_t value = low;
    // Each row covers 2 to the range values. Low 0, high 10 and ranges of 2 make rows at 0, 4 and
    // 8, and the loop stops at 12.
    while (value < high) {
        if (rows.size() >= kMaxTableRows || exhausted()) return false;
        int prefix = static_cast<int>(huff_.readBits(prefixBits));
        int range = static_cast<int>(huff_.readBits(rangeBits));
        if (range >= 32) {
            report_error(ErrorCategory::SyntaxError, -1, "JBIG2 code table range of %d bits",
                         range);
            return false;
        }
        rows.push_back({value, prefix, range, 0});
        value += int64_t{1} << range;
    }
    int prefix = static_cast<int>(huff_.readBits(prefixBits));
    // After the range rows come a lower row at low - 1, an upper row at high with 32 range bits,
    // and the out-of-band row if the flags ask for it.
    rows.push_back({int64_t{low} - 1, prefix, HuffmanTableRow::kLower, 0});
    prefix = static_cast<int>(huff_.readBits(prefixBits));
    rows.push_back({high, prefix, 32, 0});
    if (oob) {
        prefix = static_cast<int>(huff_.readBits(prefixBits));
        rows.push_back({0, prefix, HuffmanTableRow::kOutOfBand, 0});
    }
    huff_.reset();
    if (!buildHuffmanTable(rows)) return false;
    std::unique_ptr<CodeTableSegment> seg(mem_new<CodeTableSegment>(number));
    seg->table.swap(rows);
    addSegment(std::move(seg));
    return true;
}
