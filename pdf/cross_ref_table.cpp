/*
 * Maps object numbers to where objects lie in a PDF file, and reads them. build follows sections
 * from the last startxref through Prev and XRefStm; the decided_ bits let the newest section
 * naming a number keep it, free or not, and a broken chain falls back to reconstruct, which scans
 * the file for object headers, trailers and marker names. fetch reads through a cache, refuses
 * re-entry and deep nesting, and takes objects from file offsets or from object stream readers
 * kept most recent first and packed or dropped past byte bounds. One budget, grown with the file
 * length, bounds all stream decoding.
 */
#include "pdf/cross_ref_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "codecs/byte_source.h"
#include "pdf/decrypting_source.h"
#include "pdf/filter_factory.h"
#include "pdf/lexer.h"
#include "pdf/object_stream_reader.h"
#include "pdf/parser.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {

constexpr char kStartXref[] = "startxref";
constexpr int kStartXrefLength = 9;
// Only the final kTailSize bytes are searched for startxref.
constexpr int kTailSize = 1024;
// The shortest classic entry is "0 0 n" and a separator; a subsection count
// that needs more bytes than the rest of the file holds is damage.
constexpr int64_t kMinTableEntryBytes = 6;
// Tokens the parser has already read ahead of the entries.
constexpr int64_t kLookaheadSlack = 64;
// The rebuild reads the file in blocks of this size and looks at the first
// kLineHead bytes of each line.
constexpr int kScanBlock = 1 << 20;
constexpr int kMinScanBlock = 4096;
constexpr size_t kLineHead = 255;
constexpr size_t kEndStreamLength = 9;
// The longest keyword or name the rebuild looks for, and the byte behind it.
constexpr size_t kScanAhead = 14;
// Cross-reference stream fields of up to 8 bytes: offsets beyond 4 GiB need 5.
constexpr int kMaxFieldWidth = 8;
// What a document may decode of its object and cross-reference streams in
// all: bounded, so that compressed bombs end, yet far above what real files
// inflate to.
constexpr int64_t kMinDecodeBudget = int64_t{1} << 30;
constexpr int64_t kDecodeBudgetPerFileByte = 64;

// The sub-source starts at pos with no length limit; sections and rebuilt trailers are parsed with
// a null table, objects with this one.
ObjectParser* parser_at(CrossRefTable* xref, RootSource* root, int64_t pos, int allowStreams) {
    RootSource* source = root->makeSubSource(pos, false, 0, nullptr);
    return mem_new<ObjectParser>(xref, mem_new<Tokenizer>(xref, source), allowStreams);
}

// Seeks to the end and reads the position there, giving the data length.
int64_t data_end(RootSource* source) {
    source->seek(0, -1);
    return source->position();
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A name searched for by the rebuild, and where it was seen.
struct RebuildMark {
    const char* name;
    std::vector<int64_t> positions;
};

// True when the name stands at p as a whole token, the byte behind it before end.
bool is_name_at(const unsigned char* p, const unsigned char* end, const char* name) {
    size_t n = std::strlen(name);
    if (end - p <= static_cast<std::ptrdiff_t>(n) || std::memcmp(p, name, n) != 0) return false;
    int c = p[n];
    return is_pdf_white_space(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

}  // namespace

// The rows of a cross-reference stream, decoded a block at a time, so that a
// stream of millions of rows needs no buffer of its size; each block is
// counted against the decode budget as it is read.
class CrossRefTable::XRefRows {
public:
    XRefRows(CrossRefTable* xref, ByteSource* stream, size_t rowBytes, int64_t maxRows)
        : xref_(xref), stream_(stream), rowBytes_(rowBytes), left_(maxRows) {}

    // The next row's bytes; null once the data or the rows allowed end, or
    // the budget is spent.
    const unsigned char* next() {
        // A block is read as a whole number of rows, so rows never straddle blocks; a tail shorter
        // than a row is dropped at the next refill, ending the rows.
        if (block_.size() - at_ < rowBytes_ && !refill()) return nullptr;
        const unsigned char* row = block_.data() + at_;
        at_ += rowBytes_;
        return row;
    }
    bool overBudget() const { return overBudget_; }

private:
    bool refill() {
        constexpr size_t kBlockBytes = 64 * 1024;
        // About 64 KiB of whole rows per block, at least one row and never more than the rows
        // still allowed: with 7-byte rows that is 9362 rows, 65534 bytes.
        const int64_t rows = std::min<int64_t>(left_, std::max<size_t>(kBlockBytes / rowBytes_, 1));
        if (rows <= 0 || overBudget_) return false;
        block_.clear();
        at_ = 0;
        read_up_to(stream_, block_, static_cast<size_t>(rows) * rowBytes_);
        left_ -= rows;
        // The bytes actually read are charged; once the budget is spent, overBudget_ stays set and
        // no more blocks are read.
        overBudget_ = !xref_->chargeDecode(static_cast<int64_t>(block_.size()));
        // A block shorter than a row means the data ended.
        return !overBudget_ && block_.size() >= rowBytes_;
    }

    CrossRefTable* xref_;
    ByteSource* stream_;
    size_t rowBytes_;
    int64_t left_;
    std::vector<unsigned char> block_;
    size_t at_ = 0;
    bool overBudget_ = false;
};

CrossRefTable::CrossRefTable(RootSource* rootSource, int reconstruct, DecodeBudget* decodeWork)
    : rootSource_(rootSource),
      start_(rootSource->startOffset()),
      decodeWork_(decodeWork ? decodeWork : &ownWork_) {
    // Memory errors while building leave ok_ at 0, and the table reports BadCrossRef.
    try {
        build(reconstruct);
        // decided_ ranks sections only while they are read; cleared, it lets later storeEntry
        // calls, such as from indexing object streams, decide numbers afresh.
        decided_ = {};
    } catch (const MemoryError&) {
        ok_ = 0;
    } catch (const std::bad_alloc&) {
        ok_ = 0;
    }
    if (!ok_) {
        error_ = DocumentError::BadCrossRef;
        return;
    }
    // The trailer dictionary is given this table for its references.
    if (PdfDict* trailer = getTrailerDict()) trailer->setXRef(this);
}

CrossRefTable::~CrossRefTable() {
    dropObjectStreams();
    trailer_.free();
}

void CrossRefTable::build(int reconstruct) {
    // Only bytes from start_ on count as the file; a start beyond the end gives length 0.
    fileLength_ = std::max<int64_t>(data_end(rootSource_) - start_, 0);
    // 64 bytes per file byte, at least 1 GiB: a 1 MiB file gets the 1 GiB floor, a 100 MiB file
    // 6400 MiB; the min keeps the product from overflowing.
    decodeBudget_ =
        std::max(kMinDecodeBudget, std::min(fileLength_, INT64_MAX / kDecodeBudgetPerFileByte) *
                                       kDecodeBudgetPerFileByte);
    if (reconstruct) {
        ok_ = this->reconstruct();
        return;
    }
    int64_t pos = findLastSectionOffset();
    // 0 is what findLastSectionOffset answers when no startxref was found, so the table fails
    // here.
    if (pos == 0) {
        ok_ = 0;
        return;
    }
    // Every section is read at most once, so Prev and XRefStm loops end.
    while (visitedSections_.insert(pos).second && readSection(pos, &pos, false)) {
    }
    if (!ok_) return;
    ScopedValue root;
    PdfDict* trailer = getTrailerDict();
    // Without a Root reference in the newest trailer the sections are set aside and the file is
    // scanned instead.
    if (trailer && trailer->lookupRaw("Root", root.get())->isRef()) {
        root_ = root->u.ref;
    } else {
        report_error(ErrorCategory::SyntaxError, -1, "No catalog reference in the trailer");
        ok_ = this->reconstruct();
    }
}

int64_t CrossRefTable::findLastSectionOffset() {
    unsigned char buf[kTailSize];
    rootSource_->seek(kTailSize, -1);
    int n = rootSource_->readBlock(buf, kTailSize);
    // The search runs backwards, so the last startxref wins; a match needs all 9 bytes inside what
    // was read.
    for (int i = n - kStartXrefLength; i >= 0; --i) {
        if (std::memcmp(buf + i, kStartXref, kStartXrefLength) != 0) continue;
        int p = i + kStartXrefLength;
        while (p < n && std::strchr(" \t\n\v\f\r", buf[p]) && buf[p] != '\0') ++p;
        int64_t offset = 0;
        // Digits are read until one would overflow int64: "startxref 1234" gives 1234, and no
        // digits give 0, which build treats as not found.
        for (; p < n && is_digit(static_cast<char>(buf[p])); ++p) {
            int digit = buf[p] - '0';
            if (offset > (INT64_MAX - digit) / 10) break;
            offset = offset * 10 + digit;
        }
        lastSectionPos_ = offset;
        return offset;
    }
    report_error(ErrorCategory::SyntaxError, -1, "No 'startxref' at the end of the file");
    return 0;
}

bool CrossRefTable::readSection(int64_t pos, int64_t* next, bool streamOnly) {
    // start_ turns the section offset into a file position; with no table nothing in the section
    // is resolved.
    std::unique_ptr<ObjectParser> parser(parser_at(nullptr, rootSource_, start_ + pos, 1));
    ScopedValue token;
    parser->nextObject(token.get(), 1);
    if (token->isCommand("xref")) {
        // An XRefStm offset must lead to a stream section; a classic table there fails the whole
        // read.
        if (streamOnly) return fail("XRefStm does not point at a cross-reference stream");
        bool more = readTable(*parser, next);
        // xrefStream_ is set after the read, so for a hybrid section, whose inner stream sets 1,
        // the classic table's 0 is what remains.
        xrefStream_ = 0;
        return more;
    }
    if (token->isInt()) {
        ScopedValue gen, keyword, stream;
        parser->nextObject(gen.get(), 1);
        parser->nextObject(keyword.get(), 1);
        // A stream section must begin with num gen obj followed by a stream object; anything else
        // fails.
        if (gen->isInt() && keyword->isCommand("obj")) {
            parser->nextObject(stream.get());
            if (stream->isStream()) {
                bool more = readStream(stream.get(), next);
                xrefStream_ = 1;
                return more;
            }
        }
    }
    return fail("No cross-reference section at the 'startxref' position");
}

bool CrossRefTable::readTable(ObjectParser& parser, int64_t* next) {
    int64_t fileEnd = start_ + fileLength_;
    std::vector<int64_t> freedHere;
    for (;;) {
        ScopedValue token;
        parser.nextObject(token.get(), 1);
        if (token->isCommand("trailer")) break;
        ScopedValue countToken;
        parser.nextObject(countToken.get(), 1);
        if (!token->isInt() || !countToken->isInt()) return fail("Bad cross-reference subsection");
        int64_t first = token->u.integer, count = countToken->u.integer;
        ByteSource* source = parser.getTokenizer()->currentSource();
        int64_t remaining = source ? fileEnd - source->position() : 0;
        // Each entry takes at least 6 bytes, so a count beyond what remains, plus the 64 bytes the
        // parser may have read ahead, is damage: with 600 bytes left at most 110 entries pass.
        // first + count must also fit an int.
        if (first < 0 || count < 0 || first + count > INT_MAX ||
            count > (remaining + kLookaheadSlack) / kMinTableEntryBytes)
            return fail("Bad cross-reference subsection");
        for (int64_t i = 0; i < count; ++i) {
            ScopedValue offset, gen, marker;
            parser.nextObject(offset.get(), 1);
            parser.nextObject(gen.get(), 1);
            parser.nextObject(marker.get(), 1);
            // Every entry needs integer offset and generation and an n or f marker; one bad entry
            // fails the section.
            if (!offset->isInt() || !gen->isInt() ||
                !(marker->isCommand("n") || marker->isCommand("f")))
                return fail("Bad cross-reference entry");
            bool inUse = marker->isCommand("n");
            // Some writers number the table from 1 while its first entry is
            // plainly the head of the free list, which belongs to object 0.
            if (i == 0 && first == 1 && offset->u.integer == 0 && gen->u.integer == 65535 && !inUse)
                first = 0;
            CrossRefType type = inUse ? CrossRefType::InFile : CrossRefType::Free;
            // Only a free entry this table itself decided is remembered, for a hybrid stream to
            // fill.
            if (storeEntry(first + i, offset->wideInt(), gen->u.integer, type) && !inUse)
                freedHere.push_back(first + i);
        }
    }
    ScopedValue dict;
    parser.nextObject(dict.get());
    if (!dict->isDict()) return fail("Trailer is not a dictionary");
    bool more = false;
    ScopedValue prev;
    dict->u.dict->lookupRaw("Prev", prev.get());
    if (prev->isInt() || prev->isRef()) {
        *next = prev->isInt() ? prev->wideInt() : prev->u.ref.num;
        more = true;
    }
    // Only the first trailer read, the newest, is kept.
    if (trailer_.isNone()) dict->copy(&trailer_);
    ScopedValue streamPos;
    dict->u.dict->lookup("XRefStm", streamPos.get());
    if (streamPos->isInt()) {
        // An XRefStm offset already read is reported and skipped, so no section is read twice.
        if (visitedSections_.insert(streamPos->wideInt()).second)
            readHybridStream(streamPos->wideInt(), freedHere);
        else
            report_error(ErrorCategory::SyntaxError, -1, "XRefStm points at a section read before");
        // A failure inside the hybrid stream ends the whole chain.
        if (!ok_) return false;
    }
    return more;
}

// The table of a hybrid file lists the objects kept in object streams as free
// (or not at all); its stream describes them. Both belong to one section, so
// the stream may fill the numbers this table marked free, and only those the
// stream leaves alone stay free.
void CrossRefTable::readHybridStream(int64_t pos, const std::vector<int64_t>& freedHere) {
    // Clearing the bits lets the stream's entries claim numbers this table freed; setting them
    // again afterwards keeps older sections from claiming those the stream left free.
    for (int64_t num : freedHere) setDecided(static_cast<int>(num), false);
    int64_t ignored;
    readSection(pos, &ignored, true);
    for (int64_t num : freedHere) setDecided(static_cast<int>(num), true);
}

bool CrossRefTable::readStream(PdfValue* stream, int64_t* next) {
    PdfDict* dict = stream_dict(stream->u.stream);
    ScopedValue size, widthArray, index, prev;
    dict->lookupRaw("Size", size.get());
    // Size must be a non-negative integer; it gives the default Index range.
    if (!size->isInt() || size->u.integer < 0) return fail("Bad 'Size' in cross-reference stream");
    dict->lookupRaw("W", widthArray.get());
    if (!widthArray->isArray() || widthArray->u.array->getLength() < 3)
        return fail("Bad 'W' in cross-reference stream");
    int widths[3];
    for (int i = 0; i < 3; ++i) {
        ScopedValue w;
        widthArray->u.array->getRaw(i, w.get());
        // Each width is 0 to 8 bytes, and a total of 0 is refused below, since rows would be
        // empty.
        if (!w->isInt() || w->u.integer < 0 || w->u.integer > kMaxFieldWidth)
            return fail("Bad 'W' in cross-reference stream");
        widths[i] = w->u.integer;
    }
    if (widths[0] + widths[1] + widths[2] == 0) return fail("Empty cross-reference stream entries");
    // A stream that decodes_to_pixels flags is refused before any data are read.
    if (decodes_to_pixels(stream->u.stream))
        return fail("Cross-reference stream coded as an image");
    // The subsections first, so that no more is decoded than their rows take.
    std::vector<std::pair<int64_t, int64_t>> subsections;
    dict->lookupRaw("Index", index.get());
    if (index->isArray()) {
        PdfArray* pairs = index->u.array;
        // Index is read in pairs; an odd last element is ignored, and a negative or non-integer
        // value fails.
        for (int i = 0; i + 1 < pairs->getLength(); i += 2) {
            ScopedValue first, n;
            pairs->getRaw(i, first.get());
            pairs->getRaw(i + 1, n.get());
            if (!first->isInt() || !n->isInt() || first->u.integer < 0 || n->u.integer < 0)
                return fail("Bad 'Index' in cross-reference stream");
            subsections.emplace_back(first->u.integer, n->u.integer);
        }
    } else {
        subsections.emplace_back(0, size->u.integer);
    }
    int64_t rows = 0;
    for (const auto& [first, n] : subsections) rows += n;
    // With W [1 4 2] each row takes 7 bytes.
    const size_t rowBytes = static_cast<size_t>(widths[0] + widths[1] + widths[2]);
    DecodeBudgetScope work(decodeWork_);
    stream->u.stream->reset();
    XRefRows data(this, stream->u.stream, rowBytes,
                  std::min(rows, static_cast<int64_t>(kMaxDecodedStreamSize / rowBytes)));
    bool read = true;
    for (const auto& [first, n] : subsections)
        if (!(read = readStreamEntries(first, n, widths, data))) break;
    // The stream is closed whether the entries read or not.
    stream->u.stream->close();
    if (!read) return false;
    bool more = false;
    dict->lookupRaw("Prev", prev.get());
    if (prev->isInt()) {
        *next = prev->wideInt();
        more = true;
    }
    // The stream dictionary becomes the trailer when no newer section gave one.
    if (trailer_.isNone()) trailer_.initDict(dict);
    return more;
}

bool CrossRefTable::readStreamEntries(int64_t first, int64_t n, const int* widths, XRefRows& rows) {
    // Free entries in a row are decided together: a cross-reference stream
    // lists them by the million.
    int64_t runFrom = 0, runTo = 0;
    for (int64_t i = 0; i < n; ++i) {
        const unsigned char* row = rows.next();
        if (!row)
            return fail(rows.overBudget() ? "Cross-reference stream beyond the decode budget"
                                          : "Cross-reference stream is shorter than its entries");
        uint64_t fields[3];
        for (int f = 0; f < 3; ++f) {
            uint64_t value = 0;
            // Fields are big-endian: with W [1 2 1], bytes 01 00 1A 00 give type 1, offset 26,
            // generation 0.
            for (int k = 0; k < widths[f]; ++k) value = (value << 8) | *row++;
            fields[f] = value;
        }
        // A type width of 0 makes every row type 1, an object in the file.
        if (widths[0] == 0) fields[0] = 1;
        if (fields[0] > 2) return fail("Bad cross-reference stream entry type");
        // A generation beyond int, or an offset beyond int64, fails the stream.
        if (fields[1] > static_cast<uint64_t>(INT64_MAX) || fields[2] > INT_MAX)
            return fail("Bad cross-reference stream entry");
        if (fields[0] == 0) {
            // A free row starts a run when none is open, else extends it, so free rows at 5, 6 and
            // 7 give the run [5, 8).
            if (runTo == runFrom) runFrom = runTo = first + i;
            ++runTo;
            continue;
        }
        // A row in use closes the free run before it, which is stored before the row's own entry.
        storeFreeRun(runFrom, runTo);
        runFrom = runTo = 0;
        storeEntry(first + i, static_cast<int64_t>(fields[1]), static_cast<int>(fields[2]),
                   static_cast<CrossRefType>(fields[0]));
    }
    // A run reaching the last row is stored after the loop.
    storeFreeRun(runFrom, runTo);
    return true;
}

void CrossRefTable::storeFreeRun(int64_t from, int64_t to) {
    // Numbers from kMaxObjects on are cut off, with one report per run.
    if (to > kMaxObjects) {
        report_error(ErrorCategory::SyntaxError, -1, "Object number %lld beyond the table",
                     static_cast<long long>(std::max<int64_t>(from, kMaxObjects)));
        to = kMaxObjects;
    }
    if (from >= to) return;
    // A run sets its bits a word at a time: a number decided before stays so.
    const size_t last = static_cast<size_t>(to - 1) >> 6;
    if (last >= decided_.size()) decided_.resize(last + 1);
    for (size_t word = static_cast<size_t>(from) >> 6; word <= last; ++word) {
        const int64_t base = static_cast<int64_t>(word) << 6;
        const int low = static_cast<int>(std::max<int64_t>(from - base, 0));
        const int high = static_cast<int>(std::min<int64_t>(to - base, 64));
        const uint64_t bits =
            (high == 64 ? ~uint64_t{0} : (uint64_t{1} << high) - 1) & ~((uint64_t{1} << low) - 1);
        decided_[word] |= bits;
    }
    // highest_ covers free numbers too.
    highest_ = std::max(highest_, static_cast<int>(to - 1));
}

bool CrossRefTable::reconstruct() {
    report_error(ErrorCategory::SyntaxError, -1, "Rebuilding the cross-reference table");
    // Everything read from sections is dropped: entries, stream ends, object stream readers and
    // any pending streams.
    rebuilt_ = true;
    freeEntries();
    streamEnds_.clear();
    dropObjectStreams();
    bool rootFound = false;
    rebuiltTrailerPos_ = -1;
    pendingObjStreams_.clear();
    // Where the names of the objects that a table without trailer keyword
    // needs stand: cross-reference streams, object streams and catalogs.
    RebuildMark marks[] = {{"/XRef", {}},     {"/ObjStm", {}},  {"/Catalog", {}},
                           {"/Producer", {}}, {"/Creator", {}}, {"/CreationDate", {}}};
    rootSource_->reset();
    // The file is read in large blocks; a line is looked at from its start
    // (its first kLineHead bytes, as far as they go), and the end-of-stream
    // keyword is recorded wherever it stands, also behind data on its line.
    std::vector<unsigned char> buf;
    int64_t bufPos = rootSource_->position();  // file position of buf[0]
    size_t i = 0;                              // where the line scan goes on
    bool inLine = false;                       // i lies inside a line already looked at
    size_t searched = 0;                       // keywords starting before this are recorded
    bool atEnd = false;
    while (!atEnd) {
        size_t size = buf.size();
        // Blocks no larger than what the file holds, so that a small file is
        // scanned without a large buffer to fill, yet never tiny, should
        // the file have grown since it was measured.
        const int64_t left = start_ + fileLength_ - (bufPos + static_cast<int64_t>(size));
        // A 10 KiB file is read in one 10 KiB block; once nothing is left by the measured length,
        // blocks of 4096 still look for more.
        const int block = static_cast<int>(std::clamp<int64_t>(left, kMinScanBlock, kScanBlock));
        buf.resize(size + static_cast<size_t>(block));
        int got = rootSource_->readBlock(buf.data() + size, block);
        buf.resize(size + static_cast<size_t>(std::max(got, 0)));
        // A read of 0 or less ends the scan, and the loops below then run to the buffer's end.
        atEnd = got <= 0;
        size_t n = buf.size();
        // Short of the end, what starts within kScanAhead of the block's end
        // waits for the next block, which holds the rest of it.
        const size_t scanned = atEnd ? n : n - std::min(n, kScanAhead);
        for (; searched < scanned; ++searched) {
            // Found in file order, streamEnds_ comes out sorted, which the binary search in
            // streamEnd needs.
            if (buf[searched] == 'e' && n - searched >= kEndStreamLength &&
                std::memcmp(&buf[searched], "endstream", kEndStreamLength) == 0)
                streamEnds_.push_back(bufPos + static_cast<int64_t>(searched));
            if (buf[searched] == '/')
                for (RebuildMark& mark : marks)
                    if (is_name_at(&buf[searched], buf.data() + n, mark.name))
                        mark.positions.push_back(bufPos + static_cast<int64_t>(searched));
        }
        while (i < n) {
            // Within a line already looked at only its end is sought; a CR LF pair leaves an empty
            // line between the two, which scanLine passes over.
            if (inLine) {
                while (i < n && buf[i] != '\n' && buf[i] != '\r') ++i;
                if (i == n) break;
                ++i;
                inLine = false;
                continue;
            }
            if (!atEnd && n - i < kLineHead) break;  // the head needs the next block
            char line[kLineHead + 1];
            size_t k = 0;
            // A line is cut at kLineHead bytes; the rest is skipped as part of it.
            for (; k < kLineHead && i + k < n && buf[i + k] != '\n' && buf[i + k] != '\r'; ++k)
                line[k] = static_cast<char>(buf[i + k]);
            line[k] = '\0';
            scanLine(line, bufPos + static_cast<int64_t>(i), &rootFound);
            inLine = true;
        }
        // Bytes behind both scans are dropped; what either still needs stays, and the indices
        // shift with bufPos.
        size_t keep = std::min(i, searched);
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(keep));
        bufPos += static_cast<int64_t>(keep);
        i -= keep;
        searched -= keep;
    }
    rootSource_->close();
    // Streams come first; the catalog is sought only when neither a trailer keyword nor a
    // cross-reference stream gave a root.
    adoptRebuiltStreams(marks[0].positions, marks[1].positions, &rootFound);
    if (!rootFound) {
        std::vector<int64_t> infoMarks;
        // Producer, Creator and CreationDate marks are merged and sorted by position, so the last
        // in the file is tried first.
        for (int k = 3; k < 6; ++k)
            infoMarks.insert(infoMarks.end(), marks[k].positions.begin(), marks[k].positions.end());
        std::sort(infoMarks.begin(), infoMarks.end());
        findRebuiltCatalog(marks[2].positions, infoMarks, &rootFound);
    }
    return rootFound;
}

void CrossRefTable::adoptRebuiltStreams(const std::vector<int64_t>& xrefMarks,
                                        const std::vector<int64_t>& objStmMarks, bool* rootFound) {
    // A cross-reference stream behind the last trailer keyword is the
    // newest trailer; object streams are indexed once the file key, which
    // their data may need, is known.
    const std::vector<std::pair<int64_t, int>> starts = objectStarts();
    for (auto it = xrefMarks.rbegin(); it != xrefMarks.rend(); ++it) {
        int num = objectAround(starts, *it);
        ScopedValue stream, root;
        // Marks are taken from the last back; one in an object that starts before the last trailer
        // keyword ends the search, that trailer being newer. With no trailer found
        // rebuiltTrailerPos_ is -1, and every mark qualifies.
        if (num < 0 || getEntry(num).offset + start_ < rebuiltTrailerPos_) break;
        if (!fetch(num, getEntry(num).gen, stream.get())->isStream()) continue;
        PdfDict* dict = stream_dict(stream->u.stream);
        // Only a stream typed XRef with a Root reference becomes the trailer.
        if (!dict->isType("XRef") || !dict->lookupRaw("Root", root.get())->isRef()) continue;
        root_ = root->u.ref;
        trailer_.free();
        trailer_.initDict(dict);
        *rootFound = true;
        break;
    }
    std::vector<std::pair<int64_t, int>> streams;
    int last = -1;
    for (int64_t mark : objStmMarks) {
        int num = objectAround(starts, mark);
        ScopedValue stream;
        // Several marks in one object follow each other, marks being in file order, so each object
        // is tried once.
        if (num == last) continue;
        last = num;
        if (num < 0 || !fetch(num, getEntry(num).gen, stream.get())->isStream() ||
            !stream_dict(stream->u.stream)->isType("ObjStm"))
            continue;
        streams.emplace_back(getEntry(num).offset, num);
    }
    // Newer streams first, so that their objects win.
    std::sort(streams.rbegin(), streams.rend());
    for (const auto& stream : streams) pendingObjStreams_.push_back(stream.second);
    ScopedValue encrypt;
    // With an Encrypt reference the indexing waits for setEncryption, which calls
    // indexObjectStreams once the key is known.
    if (!trailer_.isDict() || !trailer_.u.dict->lookupRaw("Encrypt", encrypt.get())->isRef())
        indexObjectStreams();
}

void CrossRefTable::findRebuiltCatalog(const std::vector<int64_t>& catalogMarks,
                                       const std::vector<int64_t>& infoMarks, bool* rootFound) {
    // The last catalog with a page tree stands in for the missing trailer.
    const std::vector<std::pair<int64_t, int>> starts = objectStarts();
    for (auto it = catalogMarks.rbegin(); it != catalogMarks.rend(); ++it) {
        int num = objectAround(starts, *it);
        ScopedValue catalog, pages;
        // A catalog needs Type Catalog and a Pages reference; marks are tried from the last back.
        if (num < 0 || !fetch(num, getEntry(num).gen, catalog.get())->isDict() ||
            !catalog->u.dict->isType("Catalog") ||
            !catalog->u.dict->lookupRaw("Pages", pages.get())->isRef())
            continue;
        report_error(ErrorCategory::SyntaxError, -1, "No trailer; taking object %d as the catalog",
                     num);
        root_ = {num, getEntry(num).gen};
        trailer_.free();
        // The new trailer holds only Root, and Info when one is found below.
        trailer_.initDict(this);
        PdfValue ref;
        ref.initRef(root_.num, root_.gen);
        trailer_.u.dict->add(mem_strdup("Root"), &ref);
        *rootFound = true;
        break;
    }
    if (!*rootFound) return;
    // So is the last dictionary that looks like document information: it
    // names a producer, creator or creation date and is no typed object.
    for (auto it = infoMarks.rbegin(); it != infoMarks.rend(); ++it) {
        int num = objectAround(starts, *it);
        ScopedValue info, type, parent;
        // The catalog itself and any dictionary with Type or Parent are passed over; the first of
        // the rest from the end becomes Info.
        if (num < 0 || num == root_.num || !fetch(num, getEntry(num).gen, info.get())->isDict() ||
            !info->u.dict->lookupRaw("Type", type.get())->isNull() ||
            !info->u.dict->lookupRaw("Parent", parent.get())->isNull())
            continue;
        PdfValue ref;
        ref.initRef(num, getEntry(num).gen);
        trailer_.u.dict->add(mem_strdup("Info"), &ref);
        return;
    }
}

std::vector<std::pair<int64_t, int>> CrossRefTable::objectStarts() const {
    std::vector<std::pair<int64_t, int>> starts;
    entries_.forEach([&](int num, const CrossRefEntry& e) {
        // Only objects in the file with a known offset mark where an object starts; positions are
        // absolute, start_ added.
        if (e.type == CrossRefType::InFile && e.offset >= 0)
            starts.emplace_back(e.offset + start_, num);
    });
    std::sort(starts.begin(), starts.end());
    return starts;
}

int CrossRefTable::objectAround(const std::vector<std::pair<int64_t, int>>& starts, int64_t pos) {
    // The last start at or before pos owns it: for starts (100, 1) and (500, 2), pos 620 and pos
    // 500 give 2, pos 50 gives -1; INT_MAX makes a start exactly at pos sort before it.
    auto after = std::upper_bound(starts.begin(), starts.end(), std::make_pair(pos, INT_MAX));
    return after == starts.begin() ? -1 : std::prev(after)->second;
}

void CrossRefTable::indexObjectStreams() {
    std::vector<int> streams;
    // Taking the pending list empties it, so a second call does nothing until new streams are
    // queued.
    streams.swap(pendingObjStreams_);
    DecodeBudgetScope work(decodeWork_);
    for (int num : streams) {
        countDecode(num);
        ObjectStreamReader reader(this, num);
        if (!reader.isOk()) continue;
        const std::vector<int>& members = reader.objectNumbers();
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i] > 0)
                storeEntry(members[i], num, static_cast<int>(i), CrossRefType::Compressed);
    }
}

void CrossRefTable::scanLine(const char* line, int64_t pos, bool* rootFound) {
    int p = 0;
    while (line[p] != '\0' && is_pdf_white_space(static_cast<unsigned char>(line[p]))) ++p;
    if (std::strncmp(line + p, "trailer", 7) == 0) {
        readReconstructedTrailer(pos + p + 7, rootFound);
        return;
    }
    if (!is_digit(line[p])) return;
    int64_t num = 0;
    // The loop stops once num passes INT_MAX, so a long digit run cannot overflow; such a number
    // is rejected below.
    for (; is_digit(line[p]) && num <= INT_MAX; ++p) num = num * 10 + (line[p] - '0');
    // Object 0 and numbers not followed by white space are ignored.
    if (num < 1 || num > INT_MAX || !is_pdf_white_space(line[p])) return;
    while (is_pdf_white_space(line[p]) && line[p] != '\0') ++p;
    if (!is_digit(line[p])) return;
    int64_t gen = 0;
    for (; is_digit(line[p]) && gen <= INT_MAX; ++p) gen = gen * 10 + (line[p] - '0');
    if (gen > INT_MAX || !is_pdf_white_space(line[p])) return;
    while (is_pdf_white_space(line[p]) && line[p] != '\0') ++p;
    if (std::strncmp(line + p, "obj", 3) != 0) return;
    if (num >= kMaxObjects) {
        report_error(ErrorCategory::SyntaxError, pos, "Object number beyond the table");
        return;
    }
    // A higher generation already found wins; an equal or lower one is replaced, so the last
    // header in the file with a given generation is kept.
    if (const CrossRefEntry had = entries_.get(static_cast<int>(num));
        had.type == CrossRefType::InFile && had.gen > gen)
        return;
    entries_.set(static_cast<int>(num),
                 {pos - start_, static_cast<int>(gen), CrossRefType::InFile});
    highest_ = std::max(highest_, static_cast<int>(num));
}

void CrossRefTable::readReconstructedTrailer(int64_t pos, bool* rootFound) {
    std::unique_ptr<ObjectParser> parser(parser_at(nullptr, rootSource_, pos, 0));
    ScopedValue dict, root;
    parser->nextObject(dict.get());
    // Only a dictionary with a Root reference counts; each such trailer replaces the one before,
    // so the last in the file wins, and its position bounds the stream search in
    // adoptRebuiltStreams.
    if (!dict->isDict() || !dict->u.dict->lookupRaw("Root", root.get())->isRef()) return;
    rebuiltTrailerPos_ = pos;
    root_ = root->u.ref;
    trailer_.free();
    dict->copy(&trailer_);
    *rootFound = true;
}

bool CrossRefTable::chargeDecode(int64_t bytes) {
    // The count keeps growing past the budget; every call after that answers false, and the report
    // comes once.
    decodedBytes_ += bytes;
    if (decodedBytes_ <= decodeBudget_) return true;
    if (!budgetReported_)
        report_error(ErrorCategory::SyntaxError, -1,
                     "Decode budget of %lld bytes spent; further streams are taken as damaged",
                     static_cast<long long>(decodeBudget_));
    budgetReported_ = true;
    return false;
}

bool CrossRefTable::chargeObjectStream(int num, int64_t from, int64_t to) {
    counts_.objectStreamBytes += to - from;
    StreamRecord& record = streamRecords_[num];
    // Only bytes past the furthest point this stream was decoded to are charged: with furthest
    // 1000, a decode of 0 to 1500 charges 500, and decoding the first 1000 again charges nothing.
    const int64_t fresh = to - std::max(from, record.furthest);
    record.furthest = std::max(record.furthest, to);
    return fresh <= 0 || chargeDecode(fresh);
}

int64_t CrossRefTable::decodeAllowance(int num) const {
    auto record = streamRecords_.find(num);
    // A stream may decode again what it decoded before, plus what the budget still allows.
    return (record == streamRecords_.end() ? 0 : record->second.furthest) + decodeBudgetLeft();
}

void CrossRefTable::countDecode(int num) {
    ++counts_.objectStreamDecodes;
    // Each stream's decode count feeds the largest seen.
    const int64_t decodes = ++streamRecords_[num].decodes;
    counts_.mostDecodesOfOneStream = std::max(counts_.mostDecodesOfOneStream, decodes);
}

bool CrossRefTable::streamEnd(int64_t pos, int64_t* end) const {
    // The first endstream at or after pos, by binary search in the sorted positions; none after
    // pos answers false.
    auto it = std::lower_bound(streamEnds_.begin(), streamEnds_.end(), pos);
    if (it == streamEnds_.end()) return false;
    *end = *it;
    return true;
}

bool CrossRefTable::storeEntry(int64_t num, int64_t offset, int gen, CrossRefType type) {
    if (num >= kMaxObjects) {
        report_error(ErrorCategory::SyntaxError, -1, "Object number %lld beyond the table",
                     static_cast<long long>(num));
        return false;
    }
    // A number already in use, or decided by a newer section, is left alone and false answered; a
    // free entry only marks its number decided.
    if (entries_.inUse(static_cast<int>(num)) || !decide(static_cast<int>(num))) return false;
    if (type != CrossRefType::Free) entries_.set(static_cast<int>(num), {offset, gen, type});
    return true;
}

bool CrossRefTable::decide(int num) {
    const size_t word = static_cast<size_t>(num) >> 6;
    // num 130 lies in word 2, bit 2.
    const uint64_t bit = uint64_t{1} << (num & 63);
    if (word < decided_.size() && (decided_[word] & bit)) return false;
    setDecided(num, true);
    highest_ = std::max(highest_, num);
    return true;
}

void CrossRefTable::setDecided(int num, bool decided) {
    const size_t word = static_cast<size_t>(num) >> 6;
    const uint64_t bit = uint64_t{1} << (num & 63);
    if (word >= decided_.size()) {
        // Clearing a bit beyond the words held needs no growth.
        if (!decided) return;
        decided_.resize(word + 1);
    }
    decided_[word] = decided ? decided_[word] | bit : decided_[word] & ~bit;
}

void CrossRefTable::freeEntries() {
    entries_.clear();
    decided_ = {};
    highest_ = -1;
}

bool CrossRefTable::fail(const char* message) {
    report_error(ErrorCategory::SyntaxError, -1, "%s", message);
    // Every failure clears ok_, which ends the section chain.
    ok_ = 0;
    return false;
}

PdfValue* CrossRefTable::fetch(int num, int gen, PdfValue* out, int depth) {
    return fetchAs(num, gen, out, depth, true);
}

PdfValue* CrossRefTable::fetchUndecoded(int num, int gen, PdfValue* out, int depth) {
    return fetchAs(num, gen, out, depth, false);
}

PdfValue* CrossRefTable::fetchAs(int num, int gen, PdfValue* out, int depth, bool decoded) {
    ++counts_.fetches;
    // A cached non-stream value is answered at once, before the re-entry checks.
    if (cache_.get(num, gen, out)) return out;
    // Damaged text can run from an object into streams whose lengths, or
    // filter entries, name that object again: reading it once more would
    // nest without end, so the inner reference counts as missing.
    if (std::find(fetching_.begin(), fetching_.end(), num) != fetching_.end()) {
        WarningScope scope(warnings_);
        // Each number is reported once however often it re-enters.
        if (reentered_.insert(num).second)
            report_error(ErrorCategory::SyntaxError, -1,
                         "Object %d refers to itself while it is read", num);
        return out->initNull();
    }
    // Past kMaxFetchNesting open fetches the object is null, whatever it is.
    if (fetching_.size() >= static_cast<size_t>(kMaxFetchNesting)) {
        WarningScope scope(warnings_);
        report_error(ErrorCategory::SyntaxError, -1,
                     "References nest more than %d deep; object %d is taken as missing",
                     kMaxFetchNesting, num);
        return out->initNull();
    }
    // The frame marks num as being read until fetchAs returns, through the filter setup below.
    FetchFrame frame(this, num);
    {
        ScopedValue dict;
        StreamPlace place;
        // A cached stream keeps its dictionary and data place, so each fetch opens its own window
        // on the file rather than sharing a read position.
        if (cache_.getStream(num, gen, dict.get(), &place)) {
            openStream(num, gen, dict.value, place, out);
        } else {
            fetchUncached(num, gen, out, depth, &place);
            if (!out->isStream())
                cache_.put(num, gen, *out, ObjectCache::estimateBytes(*out));
            else if (PdfDict* kept = stream_dict(out->u.stream); kept && place.start >= 0)
                cache_.putStream(num, gen, *dict->initDict(kept), place,
                                 ObjectCache::estimateBytes(dict.value));
        }
    }
    if (decoded && out->isStream()) {
        WarningScope scope(warnings_);
        // Filters are added on every decoded fetch, cached streams included, one level deeper.
        out->u.stream = add_filters(out->u.stream, stream_dict(out->u.stream), depth + 1);
    }
    return out;
}

PdfValue* CrossRefTable::openStream(int num, int gen, const PdfValue& dict,
                                    const StreamPlace& place, PdfValue* out) {
    PdfValue attached;
    // The window gets its own copy of the dictionary, attached for the object number, and covers
    // exactly the stream's bytes.
    dict.copy(&attached);
    RootSource* window = rootSource_->makeSubSource(place.start, true, place.length,
                                                    stream_dict_attachment(&attached, num));
    if (!window) return out->initNull();
    ByteSource* source = window;
    // Encrypted data are wrapped for decryption with the object's own number and generation.
    if (place.decrypt)
        source = mem_new<DecryptingSource>(window, fileKey_, algorithm_, keyLength_, num, gen);
    return out->initStream(source);
}

CrossRefTable::FetchFrame::FetchFrame(CrossRefTable* xref, int num) : xref_(xref) {
    // Pushing here and popping in the destructor keeps the stack right also when a fetch throws.
    xref_->fetching_.push_back(num);
}

CrossRefTable::FetchFrame::~FetchFrame() { xref_->fetching_.pop_back(); }

PdfValue* CrossRefTable::fetchUncached(int num, int gen, PdfValue* out, int depth,
                                       StreamPlace* place) {
    WarningScope scope(warnings_);
    ++counts_.parses;
    CrossRefEntry e = getEntry(num);
    if (e.type == CrossRefType::InFile) {
        // A generation other than the entry's gives null.
        if (e.gen != gen) return out->initNull();
        std::unique_ptr<ObjectParser> parser(parser_at(this, rootSource_, start_ + e.offset, 1));
        // Filters are left to fetchAs, which adds them only for decoded fetches.
        parser->setStreamFilters(false);
        ScopedValue n1, n2, keyword;
        parser->nextObject(n1.get(), 1);
        parser->nextObject(n2.get(), 1);
        parser->nextObject(keyword.get(), 1);
        // The header must read num gen obj exactly; otherwise the offsets are rebuilt once and the
        // fetch tried again, and a second miss gives null since repairOffsets then answers false.
        if (!n1->isInt() || n1->u.integer != num || !n2->isInt() || n2->u.integer != gen ||
            !keyword->isCommand("obj")) {
            parser.reset();
            if (repairOffsets()) return fetchUncached(num, gen, out, depth, place);
            return out->initNull();
        }
        // The strings of the Encrypt dictionary itself are never encrypted.
        const bool decrypt = encrypted_ && num != encryptNum_;
        parser->nextObject(out, 0, decrypt ? fileKey_ : nullptr, algorithm_, keyLength_, num, gen,
                           depth);
        if (out->isStream()) *place = parser->lastStreamPlace();
        return out;
    }
    if (e.type == CrossRefType::Compressed) {
        int64_t streamNum = e.offset;
        // The containing stream must itself lie in the file, so a compressed object never leads
        // into another compressed one.
        if (streamNum < 0 || streamNum >= kMaxObjects ||
            getEntry(static_cast<int>(streamNum)).type != CrossRefType::InFile)
            return out->initNull();
        // The entry's generation field holds the member's index in the stream.
        return objectStreamMember(static_cast<int>(streamNum), e.gen, num, out, depth + 1);
    }
    return out->initNull();
}

std::list<CrossRefTable::KeptStream>::iterator CrossRefTable::findKept(int num) {
    // bucket needs a nonzero bucket count, which an empty map need not have, so an empty map is
    // answered first; only num's bucket is walked.
    if (!objStreamAt_.empty()) {
        const size_t bucket = objStreamAt_.bucket(num);
        for (auto it = objStreamAt_.begin(bucket); it != objStreamAt_.end(bucket); ++it) {
            ++counts_.keptStreamSteps;
            if (it->first == num) return it->second;
        }
    }
    return objStreams_.end();
}

ObjectStreamReader* CrossRefTable::objectStream(int num, int depth) {
    if (auto kept = findKept(num); kept != objStreams_.end()) {
        // A kept reader moves to the front of both lists; splice keeps every iterator valid.
        objStreams_.splice(objStreams_.begin(), objStreams_, kept);
        if (kept->hot) hotStreams_.splice(hotStreams_.begin(), hotStreams_, kept->hotAt);
        return kept->reader.get();
    }
    // A stream that failed once is not decoded again.
    if (damagedObjStreams_.count(num)) return nullptr;
    // A stream needed while it is being built is reported and gives null.
    if (std::find(objStreamsBuilding_.begin(), objStreamsBuilding_.end(), num) !=
        objStreamsBuilding_.end()) {
        report_error(ErrorCategory::SyntaxError, -1, "Object stream %d needs itself to be read",
                     num);
        return nullptr;
    }
    objStreamsBuilding_.push_back(num);
    std::unique_ptr<ObjectStreamReader> reader;
    try {
        DecodeBudgetScope work(decodeWork_);
        countDecode(num);
        reader = std::make_unique<ObjectStreamReader>(this, num, depth);
    } catch (...) {
        objStreamsBuilding_.pop_back();
        throw;
    }
    objStreamsBuilding_.pop_back();
    // A reader that failed marks its stream damaged for good.
    if (!reader->isOk()) {
        damagedObjStreams_.insert(num);
        return nullptr;
    }
    objStreams_.emplace_front();
    objStreams_.front().reader = std::move(reader);
    try {
        objStreamAt_.emplace(num, objStreams_.begin());
    } catch (...) {
        objStreams_.pop_front();
        throw;
    }
    // Its bytes count at once, and the trim may pack or let go older readers; the front one is
    // never let go.
    recount(objStreams_.front());
    trimObjectStreams();
    return objStreams_.front().reader.get();
}

PdfValue* CrossRefTable::objectStreamMember(int streamNum, int index, int num, PdfValue* out,
                                            int depth) {
    ObjectStreamReader* reader = objectStream(streamNum, depth);
    if (!reader) return out->initNull();
    // Only the reader read last keeps unpacked data: when another one was read before, that one
    // releases them now, and lastRead_ equals begin when the same stream is read again.
    if (lastRead_ != objStreams_.end() && lastRead_ != objStreams_.begin()) {
        lastRead_->reader->releaseUnpacked();
        recount(*lastRead_);
    }
    lastRead_ = objStreams_.begin();
    {
        DecodeBudgetScope work(decodeWork_);
        reader->getObject(index, num, out);
    }
    // The reader is the most recent one: what it decoded now counts, and
    // may pack or let go older ones; one that failed is damaged from now on.
    recount(objStreams_.front());
    if (!reader->isOk()) {
        damagedObjStreams_.insert(streamNum);
        forget(objStreams_.begin());
    }
    trimObjectStreams();
    return out;
}

void CrossRefTable::recount(KeptStream& kept) {
    const int64_t unpacked = kept.reader->unpackedBytes();
    const int64_t packed = kept.reader->heldBytes() - unpacked;
    // Totals move by the difference from what this reader counted last, so each reader's bytes are
    // in them once.
    unpackedBytes_ += unpacked - kept.unpacked;
    packedBytes_ += packed - kept.packed;
    kept.unpacked = unpacked;
    kept.packed = packed;
    counts_.packedChunks += kept.reader->packedChunks() - kept.chunks;
    kept.chunks = kept.reader->packedChunks();
    // hotStreams_ lists the readers holding unpacked bytes, newest first; a reader joins when it
    // gains some and leaves when it has none.
    if (unpacked > 0 && !kept.hot) {
        hotStreams_.push_front(kept.reader->getStreamNum());
        kept.hotAt = hotStreams_.begin();
        kept.hot = true;
    } else if (unpacked == 0 && kept.hot) {
        hotStreams_.erase(kept.hotAt);
        kept.hot = false;
    }
}

void CrossRefTable::trimObjectStreams() {
    // Packing lets go of most of what a reader holds and keeps all it read,
    // so it comes first; past both bounds together readers are let go.
    auto over = [&] {
        // Over when unpacked bytes pass their own bound, or both kinds together pass the two
        // bounds summed: with bounds of 10 and 20 MiB, 8 unpacked and 25 packed is over.
        return unpackedBytes_ > unpackedBound_ ||
               unpackedBytes_ + packedBytes_ > unpackedBound_ + packedBound_;
    };
    // The least recent hot reader is packed first.
    while (over() && !hotStreams_.empty()) {
        auto kept = findKept(hotStreams_.back());
        ++counts_.objectStreamPacks;
        kept->reader->pack();
        recount(*kept);
    }
    // Then readers are let go from the least recent end, always keeping the one at the front.
    while (over() && objStreams_.size() > 1) {
        ++counts_.keptStreamSteps;
        forget(std::prev(objStreams_.end()));
    }
}

void CrossRefTable::forget(std::list<KeptStream>::iterator kept) {
    // The map entry is erased while the reader still exists, since its stream number comes from
    // it; lastRead_ is reset when it pointed here.
    unpackedBytes_ -= kept->unpacked;
    packedBytes_ -= kept->packed;
    if (kept->hot) hotStreams_.erase(kept->hotAt);
    if (lastRead_ == kept) lastRead_ = objStreams_.end();
    objStreamAt_.erase(kept->reader->getStreamNum());
    objStreams_.erase(kept);
}

void CrossRefTable::dropObjectStreams() {
    objStreamAt_.clear();
    objStreams_.clear();
    hotStreams_.clear();
    // lastRead_ is reset to end, the list it pointed into being cleared.
    lastRead_ = objStreams_.end();
    unpackedBytes_ = 0;
    packedBytes_ = 0;
    damagedObjStreams_.clear();
}

bool CrossRefTable::repairOffsets() {
    // Once per document, and never for a table that came from a scan: an
    // object not at its recorded offset (an editor that moved objects, line
    // ends converted) means the other offsets are suspect too.
    if (offsetsRepaired_ || rebuilt_) return false;
    offsetsRepaired_ = true;
    report_error(ErrorCategory::SyntaxError, -1,
                 "An object is not where the cross-reference table says");
    // The trailer and the page counts stay as the intact table gave them.
    PdfValue trailer = trailer_;
    trailer_.type = PdfValueType::None;
    const PdfRef root = root_;
    // The rebuild reads the file anew, its fetches on their own; what the
    // fetch under way had read may have come from offsets it replaces.
    std::vector<int> outer;
    // The outer fetch's frames are set aside, so the rebuild's own fetches are not taken as
    // re-entry; they are put back on a throw too.
    outer.swap(fetching_);
    try {
        // The rebuild's result is not checked: its entries are used even when it found no root.
        reconstruct();
    } catch (...) {
        fetching_.swap(outer);
        throw;
    }
    fetching_.swap(outer);
    // offsetsRepaired_ alone now keeps a second repair from starting.
    rebuilt_ = false;
    trailer_.free();
    trailer_ = trailer;
    root_ = root;
    // The rebuild queued object streams but waited for a key that is already known, so they are
    // indexed now; when it indexed them itself the pending list is empty.
    if (encrypted_) indexObjectStreams();
    return true;
}

void CrossRefTable::setEncryption(int permissions, int ownerOk, const uint8_t* fileKey,
                                  int keyLength, int version, CryptAlgorithm algorithm,
                                  const GrowString* ownerString, const GrowString* userString,
                                  const GrowString* fileId) {
    // Strings kept so far were parsed without the key, and object streams
    // decoded without it.
    cache_.clear();
    dropObjectStreams();
    encrypted_ = 1;
    ScopedValue encrypt;
    // encryptNum_ names the Encrypt dictionary's object, whose strings fetchUncached leaves
    // undecrypted.
    if (trailer_.isDict() && trailer_.u.dict->lookupRaw("Encrypt", encrypt.get())->isRef())
        encryptNum_ = encrypt->u.ref.num;
    ScopedValue dict, metadata;
    // Metadata are in clear only when EncryptMetadata is present as boolean false.
    metadataInClear_ =
        trailer_.isDict() && trailer_.u.dict->lookup("Encrypt", dict.get())->isDict() &&
        dict->u.dict->lookup("EncryptMetadata", metadata.get())->isBool() && !metadata->u.boolean;
    permissions_ = permissions;
    ownerOk_ = ownerOk;
    // The key length is clamped to the key buffer, so a longer key is cut.
    keyLength_ = std::clamp(keyLength, 0, static_cast<int>(sizeof fileKey_));
    std::memcpy(fileKey_, fileKey, static_cast<size_t>(keyLength_));
    version_ = version;
    algorithm_ = algorithm;
    // The strings are copied, not held.
    ownerString_.reset(ownerString ? mem_new<GrowString>(*ownerString) : nullptr);
    userString_.reset(userString ? mem_new<GrowString>(*userString) : nullptr);
    fileId_.reset(fileId ? mem_new<GrowString>(*fileId) : nullptr);
    // Object streams waiting for the key are indexed now.
    indexObjectStreams();
}

int CrossRefTable::getFileKey(uint8_t* buffer, int* length) const {
    // 0 without a key; the buffer must take keyLength_ bytes, at most the size of fileKey_.
    if (keyLength_ == 0) return 0;
    std::memcpy(buffer, fileKey_, static_cast<size_t>(keyLength_));
    *length = keyLength_;
    return 1;
}
