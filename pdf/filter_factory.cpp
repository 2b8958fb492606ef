/*
 * Builds the decoder chain for a stream from its Filter and DecodeParms entries (or their
 * abbreviations F and DP), and answers questions about a chain once built. Each filter named wraps
 * the source built so far, so the returned source is the last filter's and reads pull through the
 * earlier ones down to the base bytes. Parameter entries are fetched without decoding, at the
 * depth the caller passes. Malformed or unknown filters are reported and replaced by an
 * EmptySource wrapping the chain, so callers always get a source back. A thread-local flag keeps
 * JBIG2 globals streams from opening themselves again while they are being read.
 */
#include <cstring>
#include <vector>

#include "codecs/base85_decoder.h"
#include "pdf/filter_factory.h"
#include "pdf/cross_ref_table.h"

#include "codecs/byte_source.h"
#include "codecs/dct_decoder.h"
#include "codecs/empty_source.h"
#include "codecs/fax_decoder.h"
#include "codecs/flate_decoder.h"
#include "codecs/hex_decoder.h"
#include "codecs/jbig2_decoder.h"
#include "codecs/jpx_decoder.h"
#include "codecs/lzw_decoder.h"
#include "support/mem.h"
#include "support/report_error.h"
#include "codecs/run_length_decoder.h"
#include "pdf/scoped_value.h"

namespace {
// More filters than this on one stream is hostile, not useful.
constexpr int kMaxFilters = 16;

// A reference in value resolved through xref at depth, a stream without its
// filters.
PdfValue* resolve(CrossRefTable* xref, PdfValue* value, int depth) {
    // The reference is copied out before the fetch because value itself is handed on as the output
    // slot. Direct values, and values with no table to resolve through, come back as they are.
    if (!value->isRef() || !xref) return value;
    const PdfRef ref = value->u.ref;
    return xref->fetchUndecoded(ref.num, ref.gen, value, depth);
}

// The raw entry is taken first, so a reference is fetched only through resolve, without decoding
// its stream.
PdfValue* lookup_undecoded(PdfDict* dict, const char* key, PdfValue* out, int depth) {
    return resolve(dict->getXRef(), dict->lookupRaw(key, out), depth);
}

PdfValue* element_undecoded(PdfArray* array, int i, PdfValue* out, int depth) {
    return resolve(array->getXRef(), array->getRaw(i, out), depth);
}

// Only a null result (the key is absent or explicitly null) falls back to the short key. For
// example, a dict holding only /F finds nothing under Filter and then reads F. out is freed before
// it is reused.
void lookup_either(PdfDict* dict, const char* longKey, const char* shortKey, PdfValue* out,
                   int depth) {
    lookup_undecoded(dict, longKey, out, depth);
    if (out->isNull()) {
        out->free();
        lookup_undecoded(dict, shortKey, out, depth);
    }
}

// Flags count only when the entry is a boolean.
bool bool_param(PdfDict* dict, const char* key, bool defaultValue, int depth) {
    // A missing parameter dict, as when a filter has no DecodeParms, gives the default.
    if (!dict) return defaultValue;
    ScopedValue value;
    lookup_undecoded(dict, key, value.get(), depth);
    return value->isBool() ? value->u.boolean != 0 : defaultValue;
}

// Integer parameters count only when the entry is an integer.
int int_param(PdfDict* dict, const char* key, int defaultValue, int depth) {
    if (!dict) return defaultValue;
    ScopedValue value;
    lookup_undecoded(dict, key, value.get(), depth);
    return value->isInt() ? value->u.integer : defaultValue;
}

// predictor_params defaults these to 1 (no prediction), 1 column, 1 colour and 8 bits a component.
struct PredictorParams {
    int predictor;
    int columns;
    int colours;
    int bits;
};

PredictorParams predictor_params(PdfDict* dict, int depth) {
    return {int_param(dict, "Predictor", 1, depth), int_param(dict, "Columns", 1, depth),
            int_param(dict, "Colors", 1, depth), int_param(dict, "BitsPerComponent", 8, depth)};
}

// The number of components a colour space value names, or 0 when it is
// none this can count (an unknown name, a resource name, a damaged array).
// Only the families are told apart; the spaces themselves are not built.
int colour_space_components(const PdfValue& space, int depth) {
    // Each device name counts the same as its abbreviation, which the same table covers.
    auto device = [](const PdfValue& name) {
        if (name.isName("DeviceGray") || name.isName("G")) return 1;
        if (name.isName("DeviceRGB") || name.isName("RGB")) return 3;
        if (name.isName("DeviceCMYK") || name.isName("CMYK")) return 4;
        return 0;
    };
    if (space.isName()) return device(space);
    if (!space.isArray() || space.u.array->getLength() == 0) return 0;
    PdfArray* array = space.u.array;
    ScopedValue family, second;
    element_undecoded(array, 0, family.get(), depth);
    if (!family->isName()) return 0;
    // A device family written as the first element of an array counts like the bare name.
    if (int n = device(family.value)) return n;
    // Indexed counts its single index component, and Separation its single tint.
    if (family->isName("Indexed") || family->isName("I") || family->isName("CalGray") ||
        family->isName("Separation"))
        return 1;
    if (family->isName("CalRGB") || family->isName("Lab")) return 3;
    if (array->getLength() < 2) return 0;
    element_undecoded(array, 1, second.get(), depth);
    // For example, [/DeviceN [/Cyan /Magenta] ...] gives 2. ICCBased takes N from its stream dict,
    // which gives 0 when N is missing or not an integer.
    if (family->isName("DeviceN") && second->isArray()) return second->u.array->getLength();
    if (family->isName("ICCBased") && second->isStream() && second->dictOf())
        return int_param(second->dictOf(), "N", 0, depth);
    return 0;
}

bool is_indexed_space(const PdfValue& space, int depth) {
    if (!space.isArray() || space.u.array->getLength() == 0) return false;
    ScopedValue family;
    element_undecoded(space.u.array, 0, family.get(), depth);
    return family->isName("Indexed") || family->isName("I");
}

// Whether an image's JP2 palette gives its samples. An indexed space reads
// the codestream's samples as its indices. Another space of one component
// takes the values of a palette of one column, one sample a pixel as it reads
// them; a wider palette would give several, so the indices are served then.
// No space, or one that cannot be counted, keeps the palette, the file's own
// account of its colours.
JpxPaletteUse jpx_palette_use(PdfDict* streamDict, int depth) {
    // With no stream dict there is no colour space to consult, so the palette is kept.
    if (!streamDict) return JpxPaletteUse::Apply;
    ScopedValue space;
    lookup_either(streamDict, "ColorSpace", "CS", space.get(), depth);
    // For example, DeviceRGB (3) and an uncountable space (0) keep the palette. Indexed drops it,
    // and DeviceGray applies it only when it has one column.
    if (colour_space_components(space.value, depth) != 1) return JpxPaletteUse::Apply;
    return is_indexed_space(space.value, depth) ? JpxPaletteUse::Drop
                                                : JpxPaletteUse::ApplyIfOneColumn;
}

// shortName is null for filters that have no abbreviation, JPXDecode and JBIG2Decode.
bool is_filter(const char* name, const char* longName, const char* shortName) {
    return std::strcmp(name, longName) == 0 || (shortName && std::strcmp(name, shortName) == 0);
}

// Set while a JBIG2 globals stream is opened and read: a JBIG2 decoder
// inside it (the globals naming themselves, or another globals stream) is
// refused instead of nesting without end.
thread_local bool readingJbig2Globals = false;

ByteSource* make_jbig2_decoder(ByteSource* inner, PdfDict* dict, int depth) {
    // When this is re-entered from inside a globals read, it wraps inner in an empty source rather
    // than building a decoder.
    if (readingJbig2Globals) {
        report_error(ErrorCategory::SyntaxError, -1, "JBIG2 globals stream decoded with JBIG2");
        return mem_new<EmptySource>(inner);
    }
    std::vector<uint8_t> globals;
    if (dict) {
        // The flag is set before the lookup because resolving the globals stream builds that
        // stream's own filters, and those can come back here.
        readingJbig2Globals = true;
        try {
            PdfValue value;
            dict->lookup("JBIG2Globals", &value, depth + 1);
            if (value.isStream()) {
                bool nested = false;
                // Any JBIG2 decoder already in the globals stream's chain means it would decode
                // itself with JBIG2, so its bytes are not read.
                for (ByteSource* s = value.u.stream; s; s = s->nextSource())
                    nested = nested || s->kind() == SourceKind::Jbig2;
                if (nested)
                    report_error(ErrorCategory::SyntaxError, -1,
                                 "JBIG2 globals stream decoded with JBIG2");
                else
                    read_all(value.u.stream, globals);
            }
            value.free();
        } catch (...) {
            readingJbig2Globals = false;
            throw;
        }
        readingJbig2Globals = false;
    }
    // globals stays empty when there is no parameter dict, no globals stream, or a nested one.
    return mem_new<Jbig2Decoder>(inner, std::move(globals));
}
}  // namespace

ByteSource* add_filters(ByteSource* base, PdfDict* dict, int depth) {
    // Without a stream dict the base bytes are returned unwrapped.
    if (!dict) return base;
    PdfValue filter, params;
    lookup_either(dict, "Filter", "F", &filter, depth);
    lookup_either(dict, "DecodeParms", "DP", &params, depth);
    ByteSource* result = base;
    if (filter.isName()) {
        result = make_filter(filter.u.name, result, &params, dict, depth);
    } else if (filter.isArray()) {
        PdfArray* names = filter.u.array;
        // For example, 17 names build no decoders at all, and the base is served as an empty
        // source.
        if (names->getLength() > kMaxFilters) {
            report_error(ErrorCategory::SyntaxError, -1, "Too many filters");
            result = mem_new<EmptySource>(result);
        } else {
            // Entry i of a DecodeParms array goes to filter i. When DecodeParms is not an array,
            // each filter of the list gets null parameters and so its defaults.
            for (int i = 0; i < names->getLength(); ++i) {
                PdfValue element, p;
                element_undecoded(names, i, &element, depth);
                if (params.isArray())
                    element_undecoded(params.u.array, i, &p, depth);
                else
                    p.initNull();
                if (element.isName()) {
                    result = make_filter(element.u.name, result, &p, dict, depth);
                } else {
                    report_error(ErrorCategory::SyntaxError, -1, "Bad filter name");
                    // A non-name entry stops the data, but the filters after it still stack on the
                    // empty source.
                    result = mem_new<EmptySource>(result);
                }
                element.free();
                p.free();
            }
        }
    } else if (!filter.isNull()) {
        // A Filter of any other type leaves the base bytes undecoded, with only the error
        // reported.
        report_error(ErrorCategory::SyntaxError, -1, "Bad 'Filter' attribute in stream");
    }
    filter.free();
    params.free();
    return result;
}

// The chain is walked through nextSource, from the outermost source inward.
bool decodes_lossily(ByteSource* chain) {
    for (ByteSource* s = chain; s; s = s->nextSource())
        if (s->kind() == SourceKind::Dct || s->kind() == SourceKind::Jpx) return true;
    return false;
}

// These four decoders give image samples instead of a byte stream to parse.
bool decodes_to_pixels(ByteSource* chain) {
    for (ByteSource* s = chain; s; s = s->nextSource()) {
        const SourceKind kind = s->kind();
        if (kind == SourceKind::Fax || kind == SourceKind::Dct || kind == SourceKind::Jbig2 ||
            kind == SourceKind::Jpx)
            return true;
    }
    return false;
}

ByteSource* make_filter(const char* name, ByteSource* inner, PdfValue* params,
                        PdfDict* streamDict, int depth) {
    // Non-dict parameters leave dict null, so every parameter below takes its default.
    PdfDict* dict = params && params->isDict() ? params->u.dict : nullptr;
    if (is_filter(name, "ASCIIHexDecode", "AHx")) return mem_new<HexDecoder>(inner);
    if (is_filter(name, "ASCII85Decode", "A85")) return mem_new<Base85Decoder>(inner);
    if (is_filter(name, "LZWDecode", "LZW")) {
        PredictorParams p = predictor_params(dict, depth);
        // EarlyChange defaults to 1 when absent or not an integer.
        int earlyChange = int_param(dict, "EarlyChange", 1, depth);
        return mem_new<LzwDecoder>(inner, p.predictor, p.columns, p.colours, p.bits, earlyChange);
    }
    if (is_filter(name, "RunLengthDecode", "RL")) return mem_new<RunLengthDecoder>(inner);
    if (is_filter(name, "CCITTFaxDecode", "CCF")) {
        // Each field keeps the FaxParams default unless its entry is present with the right type.
        FaxParams p;
        p.k = int_param(dict, "K", p.k, depth);
        p.endOfLine = bool_param(dict, "EndOfLine", p.endOfLine, depth);
        p.encodedByteAlign = bool_param(dict, "EncodedByteAlign", p.encodedByteAlign, depth);
        p.columns = int_param(dict, "Columns", p.columns, depth);
        p.rows = int_param(dict, "Rows", p.rows, depth);
        p.endOfBlock = bool_param(dict, "EndOfBlock", p.endOfBlock, depth);
        p.blackIs1 = bool_param(dict, "BlackIs1", p.blackIs1, depth);
        return mem_new<FaxDecoder>(inner, p);
    }
    if (is_filter(name, "DCTDecode", "DCT")) {
        DctParams p;
        p.colorTransform = int_param(dict, "ColorTransform", p.colorTransform, depth);
        return mem_new<DctDecoder>(inner, p);
    }
    if (is_filter(name, "FlateDecode", "Fl")) {
        PredictorParams p = predictor_params(dict, depth);
        return mem_new<FlateDecoder>(inner, p.predictor, p.columns, p.colours, p.bits);
    }
    if (is_filter(name, "JPXDecode", nullptr)) {
        JpxParams p;
        p.palette = jpx_palette_use(streamDict, depth);
        return mem_new<JpxDecoder>(inner, p);
    }
    if (is_filter(name, "JBIG2Decode", nullptr)) return make_jbig2_decoder(inner, dict, depth);
    // An unknown name is reported and yields an empty source over inner.
    report_error(ErrorCategory::SyntaxError, -1, "Unknown filter '%s'", name);
    return mem_new<EmptySource>(inner);
}
