// Inline images: the dictionary between the begin-image and image-data
// operators, a source over the data that follow in the content stream, and
// the skip to the end marker after the image.
#pragma once

#include <cstdint>

class ByteSource;
class CrossRefTable;
class ObjectParser;

// Reads the image dictionary from the parser up to the image-data operator
// and returns the decoded data as a source that reads the content stream on
// from there (its dictionary attached), or null, reported at errorPosition,
// when the data end first or there is no stream to read from. The caller
// frees the result with ByteSource::destroyChain.
ByteSource* make_inline_image_source(ObjectParser* parser, CrossRefTable* xref,
                                     int64_t errorPosition);

// Reads the undecoded data on until the two bytes just read are E and I, or
// the data end, so that the parser continues behind the image.
void skip_inline_image_end(ByteSource* source);
