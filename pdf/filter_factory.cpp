#include <cstring>
#include <vector>

#include "codecs/base85_decoder.h"
#include "pdf/filter_factory.h"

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

void lookup_either(PdfDict* dict, const char* longKey, const char* shortKey, PdfValue* out) {
    dict->lookup(longKey, out);
    if (out->isNull()) {
        out->free();
        dict->lookup(shortKey, out);
    }
}

// Flags count only when the entry is a boolean.
bool bool_param(PdfDict* dict, const char* key, bool defaultValue) {
    if (!dict) return defaultValue;
    PdfValue value;
    dict->lookup(key, &value);
    bool result = value.isBool() ? value.u.boolean != 0 : defaultValue;
    value.free();
    return result;
}

// Integer parameters count only when the entry is an integer.
int int_param(PdfDict* dict, const char* key, int defaultValue) {
    if (!dict) return defaultValue;
    PdfValue value;
    dict->lookup(key, &value);
    int result = value.isInt() ? value.u.integer : defaultValue;
    value.free();
    return result;
}

struct PredictorParams {
    int predictor;
    int columns;
    int colours;
    int bits;
};

PredictorParams predictor_params(PdfDict* dict) {
    return {int_param(dict, "Predictor", 1), int_param(dict, "Columns", 1),
            int_param(dict, "Colors", 1), int_param(dict, "BitsPerComponent", 8)};
}

// The number of components a colour space value names, or 0 when it is
// none this can count (an unknown name, a resource name, a damaged array).
// Only the families are told apart; the spaces themselves are not built.
int colour_space_components(const PdfValue& space) {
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
    array->get(0, family.get());
    if (!family->isName()) return 0;
    if (int n = device(family.value)) return n;
    if (family->isName("Indexed") || family->isName("I") || family->isName("CalGray") ||
        family->isName("Separation"))
        return 1;
    if (family->isName("CalRGB") || family->isName("Lab")) return 3;
    if (array->getLength() < 2) return 0;
    array->get(1, second.get());
    if (family->isName("DeviceN") && second->isArray()) return second->u.array->getLength();
    if (family->isName("ICCBased") && second->isStream() && second->dictOf())
        return int_param(second->dictOf(), "N", 0);
    return 0;
}

bool is_indexed_space(const PdfValue& space) {
    if (!space.isArray() || space.u.array->getLength() == 0) return false;
    ScopedValue family;
    space.u.array->get(0, family.get());
    return family->isName("Indexed") || family->isName("I");
}

// Whether an image's JP2 palette gives its samples. An indexed space reads
// the codestream's samples as its indices. Another space of one component
// takes the values of a palette of one column, one sample a pixel as it reads
// them; a wider palette would give several, so the indices are served then.
// No space, or one that cannot be counted, keeps the palette, the file's own
// account of its colours.
JpxPaletteUse jpx_palette_use(PdfDict* streamDict) {
    if (!streamDict) return JpxPaletteUse::Apply;
    ScopedValue space;
    lookup_either(streamDict, "ColorSpace", "CS", space.get());
    if (colour_space_components(space.value) != 1) return JpxPaletteUse::Apply;
    return is_indexed_space(space.value) ? JpxPaletteUse::Drop : JpxPaletteUse::ApplyIfOneColumn;
}

bool is_filter(const char* name, const char* longName, const char* shortName) {
    return std::strcmp(name, longName) == 0 || (shortName && std::strcmp(name, shortName) == 0);
}

// Set while a JBIG2 globals stream is opened and read: a JBIG2 decoder
// inside it (the globals naming themselves, or another globals stream) is
// refused instead of nesting without end.
thread_local bool readingJbig2Globals = false;

ByteSource* make_jbig2_decoder(ByteSource* inner, PdfDict* dict) {
    if (readingJbig2Globals) {
        report_error(ErrorCategory::SyntaxError, -1, "JBIG2 globals stream decoded with JBIG2");
        return mem_new<EmptySource>(inner);
    }
    std::vector<uint8_t> globals;
    if (dict) {
        readingJbig2Globals = true;
        try {
            PdfValue value;
            dict->lookup("JBIG2Globals", &value);
            if (value.isStream()) {
                bool nested = false;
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
    return mem_new<Jbig2Decoder>(inner, std::move(globals));
}
}  // namespace

ByteSource* add_filters(ByteSource* base, PdfDict* dict) {
    if (!dict) return base;
    PdfValue filter, params;
    lookup_either(dict, "Filter", "F", &filter);
    lookup_either(dict, "DecodeParms", "DP", &params);
    ByteSource* result = base;
    if (filter.isName()) {
        result = make_filter(filter.u.name, result, &params, dict);
    } else if (filter.isArray()) {
        PdfArray* names = filter.u.array;
        if (names->getLength() > kMaxFilters) {
            report_error(ErrorCategory::SyntaxError, -1, "Too many filters");
            result = mem_new<EmptySource>(result);
        } else {
            for (int i = 0; i < names->getLength(); ++i) {
                PdfValue element, p;
                names->get(i, &element);
                if (params.isArray())
                    params.u.array->get(i, &p);
                else
                    p.initNull();
                if (element.isName()) {
                    result = make_filter(element.u.name, result, &p, dict);
                } else {
                    report_error(ErrorCategory::SyntaxError, -1, "Bad filter name");
                    result = mem_new<EmptySource>(result);
                }
                element.free();
                p.free();
            }
        }
    } else if (!filter.isNull()) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad 'Filter' attribute in stream");
    }
    filter.free();
    params.free();
    return result;
}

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
                        PdfDict* streamDict) {
    PdfDict* dict = params && params->isDict() ? params->u.dict : nullptr;
    if (is_filter(name, "ASCIIHexDecode", "AHx")) return mem_new<HexDecoder>(inner);
    if (is_filter(name, "ASCII85Decode", "A85")) return mem_new<Base85Decoder>(inner);
    if (is_filter(name, "LZWDecode", "LZW")) {
        PredictorParams p = predictor_params(dict);
        int earlyChange = int_param(dict, "EarlyChange", 1);
        return mem_new<LzwDecoder>(inner, p.predictor, p.columns, p.colours, p.bits, earlyChange);
    }
    if (is_filter(name, "RunLengthDecode", "RL")) return mem_new<RunLengthDecoder>(inner);
    if (is_filter(name, "CCITTFaxDecode", "CCF")) {
        FaxParams p;
        p.k = int_param(dict, "K", p.k);
        p.endOfLine = bool_param(dict, "EndOfLine", p.endOfLine);
        p.encodedByteAlign = bool_param(dict, "EncodedByteAlign", p.encodedByteAlign);
        p.columns = int_param(dict, "Columns", p.columns);
        p.rows = int_param(dict, "Rows", p.rows);
        p.endOfBlock = bool_param(dict, "EndOfBlock", p.endOfBlock);
        p.blackIs1 = bool_param(dict, "BlackIs1", p.blackIs1);
        return mem_new<FaxDecoder>(inner, p);
    }
    if (is_filter(name, "DCTDecode", "DCT")) {
        DctParams p;
        p.colorTransform = int_param(dict, "ColorTransform", p.colorTransform);
        return mem_new<DctDecoder>(inner, p);
    }
    if (is_filter(name, "FlateDecode", "Fl")) {
        PredictorParams p = predictor_params(dict);
        return mem_new<FlateDecoder>(inner, p.predictor, p.columns, p.colours, p.bits);
    }
    if (is_filter(name, "JPXDecode", nullptr)) {
        JpxParams p;
        p.palette = jpx_palette_use(streamDict);
        return mem_new<JpxDecoder>(inner, p);
    }
    if (is_filter(name, "JBIG2Decode", nullptr)) return make_jbig2_decoder(inner, dict);
    report_error(ErrorCategory::SyntaxError, -1, "Unknown filter '%s'", name);
    return mem_new<EmptySource>(inner);
}
