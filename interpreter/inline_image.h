// Inline images: the dictionary between the begin-image and image-data
// operators, a source over the data that follow in the content stream, and
// the way past the data to the end marker, so that the parser goes on
// behind the image whether or not the device read the data.
#pragma once

#include <cstdint>

class ByteSource;
class CrossRefTable;
class ObjectParser;

class InlineImage {
public:
    // Reads the image dictionary from the parser up to the image-data
    // operator. source() is null, reported at errorPosition, when the data
    // end first or there is no stream to read from.
    InlineImage(ObjectParser* parser, CrossRefTable* xref, int64_t errorPosition);
    InlineImage(const InlineImage&) = delete;
    InlineImage& operator=(const InlineImage&) = delete;
    ~InlineImage();

    // The decoded data, reading the content stream on, with the dictionary
    // attached; lent to the caller.
    ByteSource* source() const { return source_; }

    // Moves the content stream past the image's end marker. With the decoded
    // length known (>= 0, and not huge), the data are decoded to their end
    // first and the marker may follow them directly; otherwise the marker
    // counts only with white space before and after it and a known operator
    // (or the end of the data) behind it, since image data may hold the two
    // letters.
    void skipToEnd(int64_t decodedLength);

private:
    class CountingSource;

    ObjectParser* parser_;
    CountingSource* counter_ = nullptr;
    ByteSource* source_ = nullptr;
};
