// The object parser: builds PdfValues (arrays, dictionaries, references and
// stream objects) from a tokenizer's tokens.
#pragma once

#include <cstdint>

#include "pdf/crypt_algorithm.h"
#include "pdf/object.h"
#include "pdf/object_cache.h"

class ByteSource;
class CrossRefTable;
class Tokenizer;

// Parses objects with two tokens of lookahead. Strings and streams of an
// encrypted document are decrypted with the object key chosen by the key
// parameters; a null fileKey reads them as stored.
class ObjectParser {
public:
    // Takes over tokenizer. With allowStreams, a dictionary followed by the
    // stream keyword becomes a stream object.
    ObjectParser(CrossRefTable* xref, Tokenizer* tokenizer, int allowStreams);
    ObjectParser(const ObjectParser&) = delete;
    ObjectParser& operator=(const ObjectParser&) = delete;
    ~ObjectParser();

    // simpleOnly turns off array and dictionary building; depth counts
    // nesting (callers start at 0).
    PdfValue* nextObject(PdfValue* out, int simpleOnly = 0, const uint8_t* fileKey = nullptr,
                         CryptAlgorithm algorithm = CryptAlgorithm::Rc4, int keyLength = 0,
                         int objNum = 0, int objGen = 0, int depth = 0);
    // Builds the stream whose dictionary dict holds (taken in every case);
    // the lookahead holds the dictionary end and the stream keyword. Returns
    // the outermost source of the stream's chain, or null.
    ByteSource* makeStream(PdfValue* dict, const uint8_t* fileKey, CryptAlgorithm algorithm,
                           int keyLength, int objNum, int objGen, int depth);
    void shift();
    // Off: streams come as their stored bytes (decrypted), without the
    // chain of their filters, which whoever keeps the stream adds.
    void setStreamFilters(bool on) { streamFilters_ = on; }
    // Where the last stream built lies; start -1 before the first.
    const StreamPlace& lastStreamPlace() const { return lastStream_; }

    Tokenizer* getTokenizer() { return tokenizer_; }
    // Position in the current source just behind the last token taken into
    // an object, and behind the second token read ahead; -1 when that token
    // was the end of the data.
    int64_t consumedEnd() const { return consumedEnd_; }
    int64_t lookaheadEnd() const { return end2_; }

private:
    // Stream window length when the data do not end where the dictionary
    // says: the end found by looking for the end-of-stream keyword, else the
    // declared length widened by kMissingEndSlack. Leaves source behind it.
    int64_t recoverStreamLength(ByteSource* source, int64_t start, int64_t length, int64_t dataEnd);

    // Past kMaxDepth an array or dictionary is read to its end as tokens and
    // taken as null: its bytes are read once, nothing of it is built, and the
    // stack stays shallow.
    void skipNested();

    static constexpr int kMaxDepth = 500;
    static constexpr int kMissingEndSlack = 5000;

    CrossRefTable* xref_;
    Tokenizer* tokenizer_;
    int allowStreams_;
    // Reads the next token into buf2_ and notes where it ended.
    void readSecond();

    PdfValue buf1_, buf2_;
    int64_t end1_ = -1, end2_ = -1, consumedEnd_ = -1;
    int inlineImage_ = 0;  // 1 and 2 while the caller reads inline image data
    bool streamFilters_ = true;
    StreamPlace lastStream_;
};
