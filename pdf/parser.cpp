/*
 * Turns a tokenizer's tokens into PdfValues. ObjectParser keeps two tokens of lookahead in buf1_
 * and buf2_, each with the source position it ended at. nextObject recurses through arrays and
 * dictionaries up to kMaxDepth, folds "number number R" into references and decrypts strings when
 * a file key is given. A dictionary followed by the stream keyword goes to makeStream, which
 * settles the data's length from the Length entry, the table's recorded stream end or a search for
 * the end keyword. It then wraps that window in decryption and, when streamFilters_ is on, in the
 * stream's filters.
 */
#include "pdf/parser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "pdf/decrypting_source.h"
#include "pdf/filter_factory.h"
#include "pdf/lexer.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {

constexpr char kEndKeyword[] = "endstream";
// Must match the length of kEndKeyword; every compare uses it, so the array's terminating zero is
// never read.
constexpr int kEndKeywordLength = 9;
// How far past the declared end a damaged stream's end keyword is looked for.
constexpr int64_t kEndSearchLimit = 64 * 1024;

// Lets unique_ptr hold keys made by mem_strdup.
struct MemFree {
    void operator()(char* p) const { mem_free(p); }
};

// Lets unique_ptr tear down a whole chain of sources, not just its outermost one.
struct ChainFree {
    void operator()(ByteSource* s) const { ByteSource::destroyChain(s); }
};

// A negative c (end of data) counts as an end; for c == 0 strchr finds the literal's terminator,
// so a zero byte counts too.
bool is_token_end(int c) {
    return c < 0 || is_pdf_white_space(c) || std::strchr("%()/<>[]{}", c) != nullptr;
}

// True when the next token of source is the end-of-stream keyword; source is
// then positioned right behind it.
bool skip_end_keyword(ByteSource* source) {
    // A mismatch leaves source partway into the token, so callers seek again afterwards.
    int c;
    while (is_pdf_white_space(c = source->peekByte())) source->getByte();
    for (int i = 0; i < kEndKeywordLength; ++i)
        if (source->getByte() != kEndKeyword[i]) return false;
    // Needs a delimiter behind the keyword, so "endstreamX" is not taken.
    return is_token_end(source->peekByte());
}

// Looks for the end-of-stream keyword in [from, limit). On success gives the
// keyword's position and the end of the data before it, without the line end
// that separates the two.
bool find_end_keyword(ByteSource* source, int64_t from, int64_t limit, int64_t* keyword,
                      int64_t* dataStop) {
    constexpr int kChunk = 4096;
    constexpr int kKeep = kEndKeywordLength + 2;  // a partial keyword and the line end before it
    unsigned char buf[kChunk];
    source->seek(from, 0);
    int64_t base = from;
    int n = 0;
    bool atEnd = false;
    while (!atEnd) {
        // Limited both by the room left in buf and by the bytes left before limit; once limit is
        // reached want is 0, nothing is read and the scan ends.
        int want = static_cast<int>(std::min<int64_t>(kChunk - n, limit - (base + n)));
        int got = want > 0 ? source->readBlock(buf + n, want) : 0;
        if (got <= 0)
            atEnd = true;
        else
            n += got;
        // A keyword is taken only when the byte behind it is known.
        int last = atEnd ? n - kEndKeywordLength : n - kEndKeywordLength - 1;
        for (int i = 0; i <= last; ++i) {
            if (std::memcmp(buf + i, kEndKeyword, kEndKeywordLength) != 0) continue;
            // At the very start of the search the byte before the keyword is not checked.
            if (i > 0 && !is_token_end(buf[i - 1])) continue;
            if (i + kEndKeywordLength < n && !is_token_end(buf[i + kEndKeywordLength])) continue;
            int stop = i;
            // Strips LF, then CR, so LF, CR or CRLF before the keyword stays out of the data:
            // "data\r\nendstream" read from base 100 gives keyword 106 and dataStop 104.
            if (stop > 0 && buf[stop - 1] == '\n') --stop;
            if (stop > 0 && buf[stop - 1] == '\r') --stop;
            *keyword = base + i;
            *dataStop = base + stop;
            return true;
        }
        // The last 11 bytes carry over: a keyword split across reads plus the two bytes before it
        // that 246 and 249 need. With n 4096 the scan stops at i 4086, and base grows by 4085.
        int keep = std::min(n, kKeep);
        std::memmove(buf, buf + n - keep, static_cast<size_t>(keep));
        base += n - keep;
        n = keep;
    }
    return false;
}

// The line break in front of a line that starts with the end keyword is not
// part of the data.
int64_t end_before_line_break(ByteSource* source, int64_t start, int64_t lineStart) {
    int64_t end = lineStart;
    // At most the two bytes before lineStart, and never any before start; if they cannot be read,
    // lineStart is returned as it is.
    int n = static_cast<int>(std::min<int64_t>(2, lineStart - start));
    unsigned char tail[2];
    source->seek(lineStart - n, 0);
    if (n > 0 && source->readBlock(tail, n) == n) {
        if (tail[n - 1] == '\n') --end, --n;
        if (n > 0 && tail[n - 1] == '\r') --end;
    }
    return end;
}

GrowString* decrypt_string(const GrowString* text, const uint8_t* fileKey, CryptAlgorithm algorithm,
                           int keyLength, int objNum, int objGen) {
    std::unique_ptr<ByteSource, ChainFree> memory(mem_new<MemorySource>(
        reinterpret_cast<const unsigned char*>(text->getCString()), 0, text->getLength(), nullptr));
    std::unique_ptr<ByteSource, ChainFree> source(
        mem_new<DecryptingSource>(memory.get(), fileKey, algorithm, keyLength, objNum, objGen));
    // The decrypting source now owns memory through the chain, so this holder lets go.
    memory.release();
    auto plain = std::make_unique<GrowString>();
    source->reset();
    char block[256];
    int n;
    while ((n = source->readBlock(reinterpret_cast<unsigned char*>(block), sizeof block)) > 0)
        plain->append(block, n);
    // The caller owns the decrypted string.
    return plain.release();
}

bool is_metadata(const PdfValue& dict) {
    if (!dict.isDict()) return false;
    ScopedValue type;
    return dict.u.dict->lookupRaw("Type", type.get())->isName() &&
           std::strcmp(type->u.name, "Metadata") == 0;
}

}  // namespace

ObjectParser::ObjectParser(CrossRefTable* xref, Tokenizer* tokenizer, int allowStreams)
    : xref_(xref), tokenizer_(tokenizer), allowStreams_(allowStreams) {
    // The first token read lands in buf2_ and is moved into buf1_, then the second is read, so
    // both lookahead slots are full.
    readSecond();
    buf1_ = buf2_;
    end1_ = end2_;
    readSecond();
}

void ObjectParser::readSecond() {
    tokenizer_->nextToken(&buf2_);
    ByteSource* source = tokenizer_->currentSource();
    // -1 marks the end of the data, or no current source.
    end2_ = buf2_.isEof() || !source ? -1 : source->position();
}

ObjectParser::~ObjectParser() {
    buf1_.free();
    buf2_.free();
    delete tokenizer_;
}

void ObjectParser::shift() {
    // Inline image data: when "ID" is read ahead, the byte behind it is taken and reading ahead
    // stops. Over the next two shifts buf1_ becomes "ID", then null, while the caller reads raw
    // bytes from the tokenizer.
    if (inlineImage_ == 1) {
        inlineImage_ = 2;
    } else if (inlineImage_ == 2) {
        inlineImage_ = 0;
    } else if (buf2_.isCommand("ID")) {
        tokenizer_->getByte();  // the white space that ends the keyword
        inlineImage_ = 1;
    }
    buf1_.free();
    buf1_ = buf2_;
    // The end of the token leaving buf1_ is what consumedEnd() reports.
    consumedEnd_ = end1_;
    end1_ = end2_;
    // buf2_'s contents now belong to buf1_; setting its type to None keeps them from being freed
    // twice.
    buf2_.type = PdfValueType::None;
    if (inlineImage_ > 0) {
        buf2_.initNull();
        end2_ = -1;
    } else {
        readSecond();
    }
}

PdfValue* ObjectParser::nextObject(PdfValue* out, int simpleOnly, const uint8_t* fileKey,
                                   CryptAlgorithm algorithm, int keyLength, int objNum, int objGen,
                                   int depth) {
    // After inline image data both tokens are read afresh from wherever the caller left the
    // tokenizer.
    if (inlineImage_ == 2) {
        buf1_.free();
        buf2_.free();
        readSecond();
        buf1_ = buf2_;
        end1_ = end2_;
        readSecond();
        inlineImage_ = 0;
    }
    // With simpleOnly, "[" and "<<" fall through and are returned as plain command tokens.
    bool nested = !simpleOnly && depth < kMaxDepth;
    if (!simpleOnly && !nested && (buf1_.isCommand("[") || buf1_.isCommand("<<"))) {
        report_error(ErrorCategory::SyntaxError, -1, "Arrays and dictionaries nest too deeply");
        // The whole too-deep value is consumed, so the caller resumes behind it.
        skipNested();
        return out->initNull();
    }
    if (nested && buf1_.isCommand("[")) {
        shift();
        ScopedValue array;
        array.value.initArray(xref_);
        while (!buf1_.isCommand("]") && !buf1_.isEof()) {
            ScopedValue element;
            nextObject(&element.value, 0, fileKey, algorithm, keyLength, objNum, objGen, depth + 1);
            array.value.u.array->add(&element.value);
        }
        if (buf1_.isEof()) report_error(ErrorCategory::SyntaxError, -1, "End of file inside array");
        shift();
        *out = array.value;
        array.value.type = PdfValueType::None;
        return out;
    }
    if (nested && buf1_.isCommand("<<")) {
        shift();
        ScopedValue dict;
        dict.value.initDict(xref_);
        while (!buf1_.isCommand(">>") && !buf1_.isEof()) {
            // Keys that are not names are dropped one token at a time until a name or the end is
            // found.
            if (!buf1_.isName()) {
                report_error(ErrorCategory::SyntaxError, -1,
                             "Dictionary key must be a name object");
                shift();
                continue;
            }
            // A copy is needed because shift frees buf1_'s name; after add the dictionary owns the
            // key.
            std::unique_ptr<char, MemFree> key(mem_strdup(buf1_.u.name));
            shift();
            // A key with no value at the end of the data ends the dictionary, and the key is
            // freed.
            if (buf1_.isEof() || buf1_.isError()) break;
            ScopedValue value;
            nextObject(&value.value, 0, fileKey, algorithm, keyLength, objNum, objGen, depth + 1);
            dict.value.u.dict->add(key.get(), &value.value);
            key.release();
        }
        if (buf1_.isEof())
            report_error(ErrorCategory::SyntaxError, -1, "End of file inside dictionary");
        // The dictionary passes to makeStream whether or not a stream comes of it; failure yields
        // an error value.
        if (allowStreams_ && buf1_.isCommand(">>") && buf2_.isCommand("stream")) {
            ByteSource* stream =
                makeStream(&dict.value, fileKey, algorithm, keyLength, objNum, objGen, depth);
            if (stream)
                out->initStream(stream);
            else
                out->initError();
            return out;
        }
        shift();
        *out = dict.value;
        dict.value.type = PdfValueType::None;
        return out;
    }
    if (buf1_.isInt()) {
        int64_t number = buf1_.wideInt();
        shift();
        // The first number is cut to 32 bits, so 4294967297 becomes 1. Without a match the number
        // stays a wide int, and buf1_ already holds the token after it.
        if (buf1_.isInt() && buf2_.isCommand("R")) {
            out->initRef(static_cast<int32_t>(static_cast<uint32_t>(number)), buf1_.u.integer);
            shift();
            shift();
        } else {
            out->initWideInt(number);
        }
        return out;
    }
    // The stored string is freed by shift; only the decrypted copy is kept.
    if (buf1_.isString() && fileKey) {
        out->initString(
            decrypt_string(buf1_.u.string, fileKey, algorithm, keyLength, objNum, objGen));
        shift();
        return out;
    }
    *out = buf1_;
    buf1_.type = PdfValueType::None;
    shift();
    return out;
}

void ObjectParser::skipNested() {
    // The first token is an opener, so open starts at 1; "[ [ ] ]" counts 1, 2, 1, 0 and stops
    // with the closing "]" shifted out, or stops at the end of the data.
    int open = 0;
    do {
        if (buf1_.isCommand()) {
            const std::string_view command = buf1_.u.name;
            if (command == "[" || command == "<<")
                ++open;
            else if (command == "]" || command == ">>")
                --open;
        }
        shift();
    } while (open > 0 && !buf1_.isEof());
}

ByteSource* ObjectParser::makeStream(PdfValue* dict, const uint8_t* fileKey,
                                     CryptAlgorithm algorithm, int keyLength, int objNum,
                                     int objGen, int depth) {
    // Owning the dictionary here frees it on every early return.
    ScopedValue streamDict;
    streamDict.value = *dict;
    dict->type = PdfValueType::None;

    // The data begin on the line after the stream keyword.
    tokenizer_->skipToNextLine();
    ByteSource* source = tokenizer_->currentSource();
    if (!source || !streamDict.value.isDict()) return nullptr;
    int64_t start = source->position();
    int64_t length = -1;
    {
        ScopedValue entry;
        // depth + 1 applies to resolving Length, which may be a reference.
        streamDict.value.u.dict->lookup("Length", &entry.value, depth + 1);
        if (entry.value.isInt()) length = entry.value.wideInt();
    }
    source->seek(0, -1);
    // Seeking to the end gives the data's size, the bound for any length.
    int64_t dataEnd = source->position();
    // A negative length, or one that runs past the end of the data, is as
    // useless as none at all.
    bool usable = length >= 0 && length <= dataEnd - start;
    // A length that ends at the keyword is right; only one that does not
    // gives way to the end a rebuilt table recorded.
    bool endsAtKeyword = false;
    if (usable) {
        source->seek(start + length, 0);
        endsAtKeyword = skip_end_keyword(source);
    }
    int64_t recordedEnd;
    // The recorded end is used when the declared length fails, whether it was unusable or just
    // missed the keyword.
    if (!endsAtKeyword && xref_ && xref_->streamEnd(start, &recordedEnd)) {
        length = end_before_line_break(source, start, recordedEnd) - start;
        usable = true;
    }
    if (usable) {
        length = recoverStreamLength(source, start, length, dataEnd);
    } else {
        // Without a usable length the data run to the first end keyword.
        int64_t keyword, dataStop;
        if (!find_end_keyword(source, start, dataEnd, &keyword, &dataStop)) {
            report_error(ErrorCategory::SyntaxError, start, "Bad 'Length' attribute in stream");
            return nullptr;
        }
        report_error(ErrorCategory::SyntaxError, start,
                     "Bad 'Length' attribute in stream; the data end at 'endstream'");
        length = dataStop - start;
        source->seek(keyword + kEndKeywordLength, 0);
    }
    // The source was positioned behind the stream first, so these two shifts drop ">>" and
    // "stream" and read the tokens that follow the stream.
    shift();
    shift();

    // Metadata streams stay unencrypted when the table says metadata is in the clear.
    const bool decrypt =
        fileKey && !(xref_ && xref_->metadataInClear() && is_metadata(streamDict.value));
    RootSource* window = source->rootSource()->makeSubSource(
        start, true, length, stream_dict_attachment(&streamDict.value, objNum));
    if (!window) return nullptr;
    std::unique_ptr<ByteSource, ChainFree> base(window);
    if (decrypt) {
        // The decrypting source takes the window over, and base now owns the chain through it.
        ByteSource* decrypting =
            mem_new<DecryptingSource>(window, fileKey, algorithm, keyLength, objNum, objGen);
        base.release();
        base.reset(decrypting);
    }
    lastStream_ = {start, length, decrypt};
    if (!streamFilters_) return base.release();
    return add_filters(base.release(), stream_dict(window), depth + 1);
}

int64_t ObjectParser::recoverStreamLength(ByteSource* source, int64_t start, int64_t length,
                                          int64_t dataEnd) {
    int64_t declaredEnd = start + length;
    source->seek(declaredEnd, 0);
    if (skip_end_keyword(source)) return length;
    // The first keyword behind the data's start ends them: a long length
    // would otherwise pull the following objects into the stream.
    int64_t keyword, dataStop;
    // The search stops 64 KiB past the declared end, or at the end of the data. Example: start
    // 1000, length 500, keyword at 1400 after an LF gives 399, with "runs past".
    if (find_end_keyword(source, start, std::min(dataEnd, declaredEnd + kEndSearchLimit), &keyword,
                         &dataStop)) {
        report_error(ErrorCategory::SyntaxError, start,
                     keyword < declaredEnd ? "Stream length runs past 'endstream'"
                                           : "Stream length ends before 'endstream'");
        source->seek(keyword + kEndKeywordLength, 0);
        return dataStop - start;
    }
    report_error(ErrorCategory::SyntaxError, start, "Missing 'endstream'");
    source->seek(declaredEnd, 0);
    // The source is left at the declared end, and the window grows 5000 bytes past it.
    return length + kMissingEndSlack;
}
