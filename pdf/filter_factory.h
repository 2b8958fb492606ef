// Builds decode-filter chains from a stream dictionary's filter entries: the
// one place that reads filter parameters out of PDF objects and hands plain
// values to the decoders.
#pragma once

#include "pdf/object.h"

class ByteSource;

// The chain that dict's Filter and DecodeParms name, on top of base; returns
// the outermost source (base when there is no filter or no dictionary).
// Entries given by reference are fetched at depth (the nesting depth of the
// stream's own fetch plus one), and a stream so fetched comes without its own
// filters: filter names, parameters and colour spaces need none, so a chain
// of streams each naming the next costs one fetch a link, never a nesting.
ByteSource* add_filters(ByteSource* base, PdfDict* dict, int depth = 0);

// True when a filter of chain is an image codec (fax, DCT, JBIG2, JPEG 2000):
// what it gives is pixels, never the text of objects or table rows.
bool decodes_to_pixels(ByteSource* chain);

// True when a filter of chain may give other bytes than were coded (DCT,
// JPEG 2000): nothing read as objects or table rows can come from it.
bool decodes_lossily(ByteSource* chain);

// One filter over inner, which it takes; an unknown name gives an
// EmptySource, never inner itself. streamDict, when given, is the dictionary
// of the stream the filter decodes, which some decoders consult beyond their
// parameters.
ByteSource* make_filter(const char* name, ByteSource* inner, PdfValue* params,
                        PdfDict* streamDict = nullptr, int depth = 0);
