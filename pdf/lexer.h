// The tokenizer: splits one byte source, or a page's content streams read one
// after another, into the tokens of PDF syntax.
#pragma once

#include <string>
#include <string_view>

#include "pdf/object.h"

class ByteSource;
class CrossRefTable;

// True for the six PDF white-space bytes (NUL, TAB, LF, FF, CR, space).
bool is_pdf_white_space(int c);

// Delivers tokens as PdfValues: numbers, strings, names, the true, false and
// null keywords, and everything else as a command. A token never runs from
// one stream into the next.
class Tokenizer {
public:
    // Takes over one reference of source, which is reset.
    Tokenizer(CrossRefTable* xref, ByteSource* source);
    // A stream value is copied; an array of streams is borrowed as it is, so
    // the caller keeps it alive as long as the tokenizer.
    Tokenizer(CrossRefTable* xref, PdfValue* streams);
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    ~Tokenizer();

    // Next byte, moving on to the next stream at the end of one; -1 after the last.
    int getByte();
    // Next byte of the current stream only; -1 at its end.
    int peekByte();
    PdfValue* nextToken(PdfValue* out);
    // Consumes through the next line end (CR, LF or CR LF).
    void skipToNextLine();
    // The stream being read; null while bytes given back are still to come.
    ByteSource* currentSource();
    // Gives back bytes read from the current source past the tokenizer (an
    // inline image's look past its end): they come again before the rest.
    void unread(std::string_view bytes);

private:
    // Makes the first stream at or after index current, resetting it.
    void openStream(int index);
    void readLiteralString(PdfValue* out);
    int readOctal(int first);
    void readHexString(PdfValue* out);
    void readNumber(int c, PdfValue* out);
    void readName(PdfValue* out);
    void readWord(int c, PdfValue* out);

    static constexpr int kBufferSize = 128;

    CrossRefTable* xref_;
    PdfArray* streams_;
    bool ownsStreams_;
    PdfValue current_;
    int index_ = 0;
    std::string unread_;
    size_t unreadAt_ = 0;
    char buf_[kBufferSize];
};
