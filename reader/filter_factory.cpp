// Builds decode-filter chains from a stream dictionary's filter entries.
#include <cstring>

#include "reader/byte_source.h"
#include "reader/empty_source.h"
#include "reader/mem.h"
#include "reader/report_error.h"

namespace {
// More filters than this on one stream is hostile, not useful.
constexpr int kMaxFilters = 16;

// Falls back to shortKey only when longKey is absent or null; out then holds the short key's
// value, which is null when that key is missing too.
void lookup_either(PdfDict* dict, const char* longKey, const char* shortKey, PdfValue* out) {
    dict->lookup(longKey, out);
    if (out->isNull()) {
        out->free();
        dict->lookup(shortKey, out);
    }
}

// shortName may be null for a filter without an abbreviation; then only the long name matches.
bool is_filter(const char* name, const char* longName, const char* shortName) {
    return std::strcmp(name, longName) == 0 || (shortName && std::strcmp(name, shortName) == 0);
}
}  // namespace

// Wraps the source in one decoder per filter, in array order, so the first filter listed is
// innermost and reads the raw bytes. Returns this unchanged when the value is not a dictionary or
// has no Filter entry.
ByteSource* ByteSource::addFilters(PdfValue* dictValue) {
    PdfDict* dict = dictValue->dictOf();
    if (!dict) return this;
    PdfValue filter, params;
    lookup_either(dict, "Filter", "F", &filter);
    lookup_either(dict, "DecodeParms", "DP", &params);
    ByteSource* result = this;
    if (filter.isName()) {
        result = makeFilter(filter.u.name, result, &params);
    } else if (filter.isArray()) {
        PdfArray* names = filter.u.array;
        // An array longer than kMaxFilters is reported, and the source is wrapped in a single
        // empty source instead of any decoders.
        if (names->getLength() > kMaxFilters) {
            report_error(ErrorCategory::SyntaxError, -1, "Too many filters");
            result = mem_new<EmptySource>(result);
        } else {
            for (int i = 0; i < names->getLength(); ++i) {
                PdfValue element, p;
                names->get(i, &element);
                // Parameters pair with filters by index; when DecodeParms is not an array, every
                // filter in the chain gets null parameters.
                if (params.isArray())
                    params.u.array->get(i, &p);
                else
                    p.initNull();
                if (element.isName()) {
                    result = makeFilter(element.u.name, result, &p);
                } else {
                    // A non-name element does not stop the loop; it adds an empty source, and the
                    // later filters wrap that.
                    report_error(ErrorCategory::SyntaxError, -1, "Bad filter name");
                    result = mem_new<EmptySource>(result);
                }
                element.free();
                p.free();
            }
        }
    } else if (!filter.isNull()) {
        // A Filter value of any other type is reported, and the source comes back unfiltered.
        report_error(ErrorCategory::SyntaxError, -1, "Bad 'Filter' attribute in stream");
    }
    filter.free();
    params.free();
    return result;
}

// Each name yields an EmptySource over inner. Names matching neither the long nor the short form
// of any entry in known are also reported.
ByteSource* ByteSource::makeFilter(const char* name, ByteSource* inner, PdfValue* params) {
    (void)params;
    // Decoders not built yet read as empty, like an unknown filter.
    static const char* const known[][2] = {
        {"ASCIIHexDecode", "AHx"}, {"ASCII85Decode", "A85"}, {"LZWDecode", "LZW"},
        {"RunLengthDecode", "RL"}, {"CCITTFaxDecode", "CCF"}, {"DCTDecode", "DCT"},
        {"FlateDecode", "Fl"},     {"JBIG2Decode", nullptr}, {"JPXDecode", nullptr},
    };
    bool recognised = false;
    for (const auto& pair : known) recognised = recognised || is_filter(name, pair[0], pair[1]);
    if (!recognised) report_error(ErrorCategory::SyntaxError, -1, "Unknown filter '%s'", name);
    return mem_new<EmptySource>(inner);
}
