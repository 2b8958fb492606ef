/*
 * Turns the font entries of a PDF resource dictionary into FontResource objects that map
 * content-stream bytes to character codes, Unicode text and advance widths. FontResource::make
 * first classifies the font from its Subtype, its descendant, its FontDescriptor file keys and the
 * first bytes of any embedded program. It then builds either a SimpleFont, with one byte per code
 * and 256-entry encoding and width tables, or a CompositeFont, with CMap-driven codes and CID
 * width and vertical ranges. Glyph-name and CMap data come from the shared engine parameters,
 * which may be absent. FontResourceDict builds each font the first time its tag is looked up and
 * remembers failures so they are not retried.
 */
#include "interpreter/font_resource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "codecs/byte_source.h"
#include "fonts/builtin_font_table.h"
#include "fonts/builtin_font_widths.h"
#include "fonts/cmap_table.h"
#include "fonts/code_to_unicode_map.h"
#include "interpreter/cff_font_program.h"
#include "interpreter/font_program.h"
#include "interpreter/standard_encodings.h"
#include "interpreter/type1_font_program.h"
#include "pdf/cmap_loader.h"
#include "pdf/cross_ref_table.h"
#include "pdf/engine_params.h"
#include "support/grow_string.h"
#include "support/report_error.h"

namespace {

// Character maps and glyph names come from the shared engine parameters,
// which exist while any document is open.
EngineParams* params() {
    // May be null; callers test it before calling through it.
    return engineParamsSlot;
}

// Gives 0 when there are no engine parameters, no name, or no mapping for the name.
int unicode_for_name(const char* name) {
    return params() && name ? params()->unicodeForGlyphName(name) : 0;
}

bool identity_for_unknown() {
    return params() && params()->identityForUnknownGlyphs();
}

const BuiltinFontTable* builtin_by_name(const char* name) {
    // Linear search of builtinFonts by exact name; null when nothing matches.
    for (BuiltinFontTable& row : builtinFonts) {
        if (std::strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

double num_or_zero(const PdfValue& v) {
    return v.isNum() ? v.num() : 0;
}

// An integer as written, saturated to the int range: a code of 2^32 + 65 is
// not code 65.
int64_t whole(const PdfValue& v) {
    // For example, 3000000000 becomes INT_MAX.
    return std::clamp<int64_t>(v.wideInt(), INT_MIN, INT_MAX);
}

// The whole data of a stream value, at most cap bytes; false when cut.
bool read_stream(const PdfValue& stream, std::vector<unsigned char>& out, size_t cap) {
    return read_all(stream.u.stream, out, cap);
}

struct MapReleaser {
    // Deleter for unique_ptr that drops a reference on the map rather than deleting it, so every
    // exit path releases the map.
    void operator()(CodeToUnicodeMap* map) const {
        if (map) map->release();
    }
};

// Value of one hex digit in either case, or -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hex_letter(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A number read from a glyph name as the numeric-name rules allow; -1 when
// none matches.
int numeric_glyph_value(const char* name, bool hexNamed) {
    // Rules are tried in order. Each rule gives a value only if every character it reads is a
    // digit of its base and the value stays within 0xFFFF. With hexNamed, a 3-char name reads
    // chars 1-2 as hex ("Cab" gives 171) and a 2-char name reads both chars ("1f" gives 31).
    // Otherwise, 2 to 4 leading decimal digits are read ("65"). Then come a one-letter prefix
    // ("g65" gives 65), a two-letter prefix ("ab12" gives 12), and "uni" plus hex ("uni0041" gives
    // 65).
    int n = static_cast<int>(std::strlen(name));
    // Parses name[from..to) in the given base; -1 on any non-digit or once the value passes
    // 0xFFFF.
    auto parse = [&](int from, int to, int base) {
        long value = 0;
        for (int i = from; i < to; ++i) {
            int d = base == 16 ? hex_digit(name[i]) : (is_digit(name[i]) ? name[i] - '0' : -1);
            if (d < 0) return -1L;
            value = value * base + d;
            if (value > 0xFFFF) return -1L;
        }
        return value;
    };
    long v = -1;
    if (hexNamed) {
        if (n == 3 && hex_digit(name[1]) >= 0 && hex_digit(name[2]) >= 0) {
            v = parse(1, 3, 16);
        } else if (n == 2) {
            v = parse(0, 2, 16);
        }
    } else if (n >= 2 && n <= 4 && is_digit(name[0]) && is_digit(name[1])) {
        v = parse(0, n, 10);
    }
    if (v < 0 && n >= 3 && n <= 5 && is_digit(name[1]) && is_digit(name[2])) v = parse(1, n, 10);
    if (v < 0 && n >= 4 && n <= 6 && is_digit(name[2]) && is_digit(name[3])) v = parse(2, n, 10);
    // Only the four characters after "uni" are read; anything after them is not checked.
    if (v < 0 && n >= 7 && std::strncmp(name, "uni", 3) == 0 && parse(3, 7, 16) >= 0) {
        v = parse(3, 7, 16);
    }
    return static_cast<int>(v);
}

// The next code of a Differences or W walk: one past, saturating.
int64_t step_code(int64_t code) {
    return code < INT_MAX ? code + 1 : code;
}

}  // namespace

// Removes spaces from the name, so "Arial Bold" is searched as "ArialBold". The binary search
// needs standardFontAliases sorted by strcmp on name, and only an exact match counts. The alias's
// standard name then selects a builtin table. Returns null when either step finds nothing.
const BuiltinFontTable* standard_font_for_name(const char* name) {
    std::string key;
    for (const char* p = name; *p; ++p) {
        if (*p != ' ') key += *p;
    }
    const StandardFontAlias* end = standardFontAliases + kStandardFontAliasCount;
    const StandardFontAlias* hit = std::lower_bound(
        standardFontAliases, end, key, [](const StandardFontAlias& a, const std::string& k) {
            return std::strcmp(a.name, k.c_str()) < 0;
        });
    if (hit == end || key != hit->name) return nullptr;
    return builtin_by_name(hit->standard);
}

// BaseFont is kept only when it is a name; later uses of name_ here check hasName_ first.
FontResource::FontResource(const char* tag, PdfRef id, PdfDict* fontDict) : tag_(tag), id_(id) {
    ScopedValue v;
    if (fontDict->lookup("BaseFont", v.get())->isName()) {
        hasName_ = true;
        name_ = v->u.name;
    }
}

FontResource::~FontResource() = default;

std::unique_ptr<FontResource> FontResource::make(CrossRefTable* xref, const char* tag, PdfRef id,
                                                 PdfDict* fontDict) {
    PdfRef embedded{-1, -1};
    FontResourceType type = classify(xref, fontDict, &embedded);
    // A Type 0 font whose descendant says nothing is still composite (and
    // fails there), never read as a simple font.
    ScopedValue subtype;
    fontDict->lookup("Subtype", subtype.get());
    // The font is composite when its Subtype says Type0, or when classification gave any type
    // ordered after TrueTypeOpenType in FontResourceType.
    if (subtype->isName("Type0") ||
        static_cast<int>(type) > static_cast<int>(FontResourceType::TrueTypeOpenType)) {
        return std::make_unique<CompositeFont>(xref, tag, id, fontDict, type, embedded);
    }
    return std::make_unique<SimpleFont>(xref, tag, id, fontDict, type, embedded);
}

// Starts from the type named by Subtype and refines it in steps: first by the descendant's CID
// subtype, then by which FontFile key the descriptor uses, and finally by sniffing the embedded
// program. Each disagreement is reported but not fatal. embedded receives the file's reference, or
// {-1, -1}.
FontResourceType FontResource::classify(CrossRefTable* xref, PdfDict* fontDict, PdfRef* embedded) {
    using T = FontResourceType;
    *embedded = {-1, -1};
    ScopedValue v;
    fontDict->lookup("Subtype", v.get());
    T expected = T::Unknown;
    bool composite = false;
    if (v->isName("Type1") || v->isName("MMType1")) {
        expected = T::Type1;
    } else if (v->isName("Type1C")) {
        expected = T::Type1C;
    } else if (v->isName("Type3")) {
        expected = T::Type3;
    } else if (v->isName("TrueType")) {
        expected = T::TrueType;
    } else if (v->isName("Type0")) {
        composite = true;
    } else {
        // An unknown Subtype leaves the type Unknown; the embedded program may still name a type
        // below.
        report_error(ErrorCategory::SyntaxError, -1, "Unknown font type");
    }
    ScopedValue descendant;
    PdfDict* dict = fontDict;
    v->free();
    // The descriptor is read from the first descendant whenever there is one. This holds even for
    // a simple font, which is reported but still followed.
    if (fontDict->lookup("DescendantFonts", v.get())->isArray()) {
        if (v->u.array->getLength() == 0) {
            report_error(ErrorCategory::SyntaxError, -1, "Empty DescendantFonts array in font");
        } else if (v->u.array->get(0, descendant.get())->isDict()) {
            if (!composite) {
                report_error(ErrorCategory::SyntaxError, -1, "DescendantFonts in a simple font");
            }
            dict = descendant->u.dict;
            if (composite) {
                ScopedValue sub;
                dict->lookup("Subtype", sub.get());
                // Only the two CID subtypes refine the type; any other descendant Subtype leaves
                // it Unknown.
                if (sub->isName("CIDFontType0")) expected = T::CidType0;
                if (sub->isName("CIDFontType2")) expected = T::CidTrueType;
            }
        }
    }
    ScopedValue desc;
    if (dict->lookup("FontDescriptor", desc.get())->isDict()) {
        PdfDict* d = desc->u.dict;
        ScopedValue file;
        // lookupRaw keeps the entry as written, so only an indirect reference counts as an
        // embedded file. The first of FontFile, FontFile2 and FontFile3 found wins.
        if (d->lookupRaw("FontFile", file.get())->isRef()) {
            *embedded = file->u.ref;
            if (expected != T::Type1) {
                report_error(ErrorCategory::SyntaxError, -1, "Font type and FontFile disagree");
            }
        } else if (file->free(), d->lookupRaw("FontFile2", file.get())->isRef()) {
            *embedded = file->u.ref;
            if (composite) {
                // FontFile2 under Type0 makes the font CID TrueType whatever the descendant said.
                expected = T::CidTrueType;
            } else if (expected != T::TrueType) {
                report_error(ErrorCategory::SyntaxError, -1, "Font type and FontFile2 disagree");
            }
        } else if (file->free(), d->lookupRaw("FontFile3", file.get())->isRef()) {
            *embedded = file->u.ref;
            ScopedValue stream, sub;
            // FontFile3 carries its own Subtype, read from the fetched stream's dictionary.
            // Without a stream, sub stays null and no branch below matches.
            file->fetch(xref, stream.get());
            PdfDict* sd = stream->isStream() ? stream->dictOf() : nullptr;
            if (sd) sd->lookup("Subtype", sub.get());
            // Reports the mismatch and forces the composite or simple form of the type the file
            // names.
            auto mismatch = [&](T compositeType, T simpleType) {
                report_error(ErrorCategory::SyntaxError, -1, "Font type and FontFile3 disagree");
                expected = composite ? compositeType : simpleType;
            };
            if (sub->isName("Type1")) {
                if (expected != T::Type1) mismatch(T::CidType0, T::Type1);
            } else if (sub->isName("Type1C")) {
                // A Type1 font with Type1C data is promoted silently; any other expected type is a
                // mismatch.
                if (expected == T::Type1) expected = T::Type1C;
                if (expected != T::Type1C) mismatch(T::CidType0C, T::Type1C);
            } else if (sub->isName("TrueType")) {
                if (expected != T::TrueType) mismatch(T::CidTrueType, T::TrueType);
            } else if (sub->isName("CIDFontType0C")) {
                if (expected == T::CidType0) {
                    expected = T::CidType0C;
                } else {
                    mismatch(T::CidType0C, T::Type1C);
                }
            } else if (sub->isName("OpenType")) {
                if (expected == T::TrueType) {
                    expected = T::TrueTypeOpenType;
                } else if (expected == T::Type1) {
                    expected = T::Type1COpenType;
                } else if (expected == T::CidType0) {
                    expected = T::CidType0COpenType;
                } else if (expected == T::CidTrueType) {
                    expected = T::CidTrueTypeOpenType;
                } else {
                    report_error(ErrorCategory::SyntaxError, -1, "Font type and OpenType disagree");
                }
            }
        }
    }
    // Sniffs the first bytes of the referenced file. The stream is reset so reading starts at its
    // beginning, and a captureless lambda adapts getByte to the callback type. A recognised kind
    // that differs from expected is reported and replaces it, so the program's actual format
    // decides the result.
    if (embedded->num >= 0) {
        ScopedValue stream;
        xref->fetch(embedded->num, embedded->gen, stream.get());
        if (stream->isStream()) {
            ByteSource* source = stream->u.stream;
            source->reset();
            FontProgramKind kind = FontProgramIdentifier::identify(
                [](void* data) { return static_cast<ByteSource*>(data)->getByte(); }, source);
            source->close();
            T found = T::Unknown;
            // Plain CFF and TrueType kinds take their simple or composite form from the
            // dictionary, while the CID-flavoured kinds give CID types whatever the dictionary
            // said.
            switch (kind) {
                case FontProgramKind::Type1Ascii:
                case FontProgramKind::Type1Pfb:
                    found = T::Type1;
                    break;
                case FontProgramKind::Cff8Bit:
                    found = composite ? T::CidType0C : T::Type1C;
                    break;
                case FontProgramKind::CffCid:
                    found = T::CidType0C;
                    break;
                case FontProgramKind::TrueType:
                case FontProgramKind::TrueTypeCollection:
                    found = composite ? T::CidTrueType : T::TrueType;
                    break;
                case FontProgramKind::OpenTypeCff8Bit:
                    found = composite ? T::CidType0COpenType : T::Type1COpenType;
                    break;
                case FontProgramKind::OpenTypeCffCid:
                    found = T::CidType0COpenType;
                    break;
                default:
                    report_error(ErrorCategory::SyntaxError, -1, "Unknown embedded font kind");
                    break;
            }
            if (found != T::Unknown && found != expected) {
                report_error(ErrorCategory::SyntaxError, -1,
                             "Embedded font file does not match the font type");
                expected = found;
            }
        }
    }
    return expected;
}

void FontResource::readDescriptor(PdfDict* fontDict) {
    // Defaults are set before looking, so a font without a descriptor counts as serif with zero
    // missing width. ascent_, descent_ and bbox_ change only when the descriptor supplies usable
    // values.
    flags_ = kFontSerif;
    missingWidth_ = 0;
    ScopedValue desc;
    if (!fontDict->lookup("FontDescriptor", desc.get())->isDict()) return;
    PdfDict* d = desc->u.dict;
    ScopedValue v;
    if (d->lookup("Flags", v.get())->isInt()) flags_ = v->u.integer;
    v->free();
    if (d->lookup("FontName", v.get())->isName()) embeddedName_ = v->u.name;
    v->free();
    if (d->lookup("MissingWidth", v.get())->isNum()) missingWidth_ = v->num();
    v->free();
    if (d->lookup("Ascent", v.get())->isNum()) {
        // Ascent is kept as a positive fraction of the em and Descent as a negative one, whatever
        // sign is written. For example, 718 gives 0.718, while 0 or any magnitude of 3000 or more
        // is ignored and the earlier value stays.
        double a = std::fabs(v->num() * 0.001);
        if (a != 0 && a < 3) ascent_ = a;
    }
    v->free();
    if (d->lookup("Descent", v.get())->isNum()) {
        double a = -std::fabs(v->num() * 0.001);
        if (a != 0 && a > -3) descent_ = a;
    }
    v->free();
    // Only numeric entries among the first four are copied, each scaled by 0.001; a short array
    // leaves the rest unchanged.
    if (d->lookup("FontBBox", v.get())->isArray()) {
        for (int i = 0; i < 4 && i < v->u.array->getLength(); ++i) {
            ScopedValue e;
            if (v->u.array->get(i, e.get())->isNum())
                bbox_[static_cast<size_t>(i)] = e->num() * 0.001;
        }
    }
}

// With no ToUnicode stream, returns map unchanged. Otherwise the CMap text is merged into the
// given map, which is returned, or parsed into a new map when none was given. codeBits is the
// caller's code width, 8 or 16.
CodeToUnicodeMap* FontResource::readToUnicode(PdfDict* fontDict, int codeBits,
                                              CodeToUnicodeMap* map) {
    ScopedValue stream;
    if (!fontDict->lookup("ToUnicode", stream.get())->isStream()) return map;
    std::vector<unsigned char> bytes;
    // A cut stream is reported, but what was read is still parsed.
    if (!read_stream(stream.value, bytes, static_cast<size_t>(kMaxStreamBytes))) {
        report_error(ErrorCategory::SyntaxError, -1, "ToUnicode stream cut at %lld bytes",
                     static_cast<long long>(kMaxStreamBytes));
    }
    GrowString text(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    if (map) {
        map->mergeCMap(text, codeBits, params());
        return map;
    }
    return CodeToUnicodeMap::parseCMap(text, codeBits, params());
}

std::vector<unsigned char> FontResource::readEmbeddedFile(CrossRefTable* xref) {
    std::vector<unsigned char> bytes;
    ScopedValue stream;
    // On failure embeddedFile_ is cleared, so later tests of embeddedFile_.num treat the font as
    // not embedded, and an empty vector is returned.
    if (embeddedFile_.num < 0 || !xref->fetch(embeddedFile_.num, embeddedFile_.gen, stream.get()) ||
        !stream->isStream()) {
        report_error(ErrorCategory::SyntaxError, -1, "Embedded font file is not a stream");
        embeddedFile_ = {-1, -1};
        return bytes;
    }
    if (!read_stream(stream.value, bytes, static_cast<size_t>(kMaxStreamBytes))) {
        report_error(ErrorCategory::SyntaxError, -1, "Embedded font file cut at %lld bytes",
                     static_cast<long long>(kMaxStreamBytes));
    }
    return bytes;
}

SimpleFont::SimpleFont(CrossRefTable* xref, const char* tag, PdfRef id, PdfDict* fontDict,
                       FontResourceType type, PdfRef embedded)
    : FontResource(tag, id, fontDict) {
    type_ = type;
    embeddedFile_ = embedded;
    // Copies the builtin table's metrics, scaled from thousandths.
    auto tableMetrics = [this]() {
        ascent_ = standard_->ascent * 0.001;
        descent_ = standard_->descent * 0.001;
        for (size_t i = 0; i < 4; ++i) bbox_[i] = standard_->bbox[i] * 0.001;
    };
    if (hasName_) standard_ = standard_font_for_name(name_.c_str());
    // Table metrics go in before the descriptor and again after it when nothing is embedded. A
    // non-embedded standard font therefore keeps the table's metrics, while an embedded one keeps
    // whatever the descriptor supplies.
    if (standard_) tableMetrics();
    readDescriptor(fontDict);
    if (standard_ && embeddedFile_.num < 0) tableMetrics();
    ScopedValue v;
    if (fontDict->lookup("FontMatrix", v.get())->isArray()) {
        for (int i = 0; i < 6 && i < v->u.array->getLength(); ++i) {
            ScopedValue e;
            if (v->u.array->get(i, e.get())->isNum())
                fontMatrix_[static_cast<size_t>(i)] = e->num();
        }
    }
    v->free();
    // Type 3 glyph space is set by FontMatrix, so FontBBox is stored unscaled and replaces the
    // descriptor's box.
    if (type_ == FontResourceType::Type3) {
        if (fontDict->lookup("FontBBox", v.get())->isArray()) {
            for (int i = 0; i < 4 && i < v->u.array->getLength(); ++i) {
                ScopedValue e;
                if (v->u.array->get(i, e.get())->isNum()) bbox_[static_cast<size_t>(i)] = e->num();
            }
        }
        if (!fontDict->lookup("CharProcs", charProcs_.get())->isDict()) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Missing or invalid CharProcs dictionary in Type 3 font");
        }
        fontDict->lookup("Resources", resources_.get());
        // Resources that are not a dictionary are stored as null.
        if (!resources_->isDict()) {
            resources_->free();
            resources_->initNull();
        }
    }
    // Order matters here. Unicode is derived from the encoding's glyph names, and widths fall back
    // to per-name lookups and to the descriptor's flags.
    buildEncoding(xref, fontDict);
    buildUnicode(fontDict);
    buildWidths(fontDict);
    ok_ = true;
}

SimpleFont::~SimpleFont() {
    if (unicode_) unicode_->release();
}

const char* SimpleFont::glyphName(int code) const {
    // Null outside 0..255 and for codes the encoding leaves unnamed.
    return code >= 0 && code < 256 ? encoding_[static_cast<size_t>(code)] : nullptr;
}

// Copies name into a heap buffer held by ownedNames_. The pointer stays valid for the font's life,
// because the buffers do not move when the vector grows.
const char* SimpleFont::ownName(const char* name) {
    size_t n = std::strlen(name) + 1;
    ownedNames_.push_back(std::make_unique<char[]>(n));
    std::memcpy(ownedNames_.back().get(), name, n);
    return ownedNames_.back().get();
}

// Builds the 256 glyph names in this order. The base comes from a named encoding, or else from the
// embedded program's own encoding, or else from a fallback. Codes a CFF program leaves unnamed are
// then filled in, and Differences are applied last. hasEncoding_ is set by a named base, a
// standard font's default, or Differences.
void SimpleFont::buildEncoding(CrossRefTable* xref, PdfDict* fontDict) {
    const char* const* base = nullptr;
    bool fromFile = false;
    ScopedValue enc, baseName;
    fontDict->lookup("Encoding", enc.get());
    // The base comes from the Encoding name itself or from a dictionary's BaseEncoding. Only three
    // names are recognised, and only MacRoman sets usesMacRoman_.
    if (enc->isDict()) {
        enc->u.dict->lookup("BaseEncoding", baseName.get());
    } else if (enc->isName()) {
        enc->copy(baseName.get());
    }
    if (baseName->isName("MacRomanEncoding")) {
        base = macRomanEncoding;
        usesMacRoman_ = true;
        hasEncoding_ = true;
    } else if (baseName->isName("MacExpertEncoding")) {
        base = macExpertEncoding;
        hasEncoding_ = true;
    } else if (baseName->isName("WinAnsiEncoding")) {
        base = winAnsiEncoding;
        hasEncoding_ = true;
    }
    std::array<const char*, 256> fileNames{};
    bool isType1 = type_ == FontResourceType::Type1, isCff = type_ == FontResourceType::Type1C;
    // Only Type1 and Type1C fonts with an embedded file consult the program. Its name replaces
    // embeddedName_, and its encoding is used only when no named base was given.
    if ((isType1 || isCff) && embeddedFile_.num >= 0) {
        std::vector<unsigned char> bytes = readEmbeddedFile(xref);
        const char* const* fileEncoding = nullptr;
        const char* fileName = nullptr;
        std::unique_ptr<Type1FontProgram> t1;
        std::unique_ptr<CffFontProgram> cff;
        if (!bytes.empty() && isType1) {
            t1 = Type1FontProgram::make(bytes.data(), static_cast<int64_t>(bytes.size()));
            if (t1) {
                fileName = t1->getName();
                fileEncoding = t1->getEncoding();
            }
        } else if (!bytes.empty()) {
            cff = CffFontProgram::make(bytes.data(), static_cast<int64_t>(bytes.size()));
            if (cff) {
                fileName = cff->getName();
                fileEncoding = cff->getEncoding();
            }
        }
        if (fileName) embeddedName_ = fileName;
        if (!base && fileEncoding) {
            // The program goes away here, so its names are copied.
            for (size_t i = 0; i < 256; ++i) {
                if (fileEncoding[i]) fileNames[i] = ownName(fileEncoding[i]);
            }
            base = fileNames.data();
            fromFile = true;
        }
    }
    // A non-embedded standard font uses its table's default, TrueType uses WinAnsi, and anything
    // else uses the standard encoding. Because readEmbeddedFile clears embeddedFile_ on failure, a
    // standard font whose file cannot be read takes its table's default.
    if (!base) {
        if (standard_ && embeddedFile_.num < 0) {
            base = standard_->defaultBaseEnc;
            hasEncoding_ = true;
        } else if (type_ == FontResourceType::TrueType ||
                   type_ == FontResourceType::TrueTypeOpenType) {
            base = winAnsiEncoding;
        } else {
            base = pdfStandardEncoding;
        }
    }
    for (size_t i = 0; i < 256; ++i) encoding_[i] = base[i];
    if (isCff && embeddedFile_.num >= 0 && fromFile) {
        for (size_t i = 0; i < 256; ++i) {
            if (!encoding_[i]) encoding_[i] = pdfStandardEncoding[i];
        }
    }
    ScopedValue diffs;
    // In Differences, an integer sets the current code, and each name is stored at the current
    // code, which then advances. For example, [32 /space /exclam 65 /A] names codes 32, 33 and 65.
    // Codes outside 0..255 are skipped but still advance.
    if (enc->isDict() && enc->u.dict->lookup("Differences", diffs.get())->isArray()) {
        hasEncoding_ = true;
        int64_t code = 0;
        PdfArray* array = diffs->u.array;
        for (int i = 0; i < array->getLength(); ++i) {
            ScopedValue e;
            array->get(i, e.get());
            if (e->isInt()) {
                code = whole(e.value);
            } else if (e->isName()) {
                if (code >= 0 && code < 256)
                    encoding_[static_cast<size_t>(code)] = ownName(e->u.name);
                code = step_code(code);
            } else {
                report_error(ErrorCategory::SyntaxError, -1,
                             "Wrong type in font encoding resource differences (%s)",
                             e->typeName());
            }
        }
    }
}

// Starts each code from its glyph name's entry in the engine's name table. If any named code other
// than .notdef got nothing, numeric names are decoded when that setting is on; failing that, the
// identity setting maps still-zero entries to their own code. ToUnicode is then merged in, and a
// per-font remap may rebuild the map.
void SimpleFont::buildUnicode(PdfDict* fontDict) {
    uint32_t table[256] = {};
    bool missing = false, hexNamed = false;
    for (size_t code = 0; code < 256; ++code) {
        const char* name = encoding_[code];
        if (!name) continue;
        int u = unicode_for_name(name);
        table[code] = static_cast<uint32_t>(u);
        if (u == 0 && std::strcmp(name, ".notdef") != 0) {
            missing = true;
            size_t n = std::strlen(name);
            // hexNamed is set when some unmapped name looks like a hex code with at least one hex
            // letter, such as "Cab" or "1f"; "C65" has no letter and does not count. Once set, it
            // makes numeric_glyph_value read 2- and 3-char names as hex for every code.
            bool hex3 = n == 3 && std::isalpha(static_cast<unsigned char>(name[0])) &&
                        hex_digit(name[1]) >= 0 && hex_digit(name[2]) >= 0 &&
                        (is_hex_letter(name[1]) || is_hex_letter(name[2]));
            bool hex2 = n == 2 && hex_digit(name[0]) >= 0 && hex_digit(name[1]) >= 0 &&
                        (is_hex_letter(name[0]) || is_hex_letter(name[1]));
            if (hex3 || hex2) hexNamed = true;
        }
    }
    if (missing) {
        if (params() && params()->decodeNumericGlyphNames()) {
            for (size_t code = 0; code < 256; ++code) {
                const char* name = encoding_[code];
                if (table[code] || !name || std::strcmp(name, ".notdef") == 0) continue;
                int v = numeric_glyph_value(name, hexNamed);
                if (v >= 0) table[code] = static_cast<uint32_t>(v);
            }
        } else if (identity_for_unknown()) {
            for (size_t code = 0; code < 256; ++code) {
                // The identity fill also covers codes without a name and .notdef.
                if (!table[code]) table[code] = static_cast<uint32_t>(code);
            }
        }
    }
    unicode_ = CodeToUnicodeMap::make8Bit(table);
    unicode_ = readToUnicode(fontDict, 8, unicode_);
    // Each code's first Unicode value is passed through the font's remap. Codes without a result
    // become 0, and further values of a code are dropped, since the map is rebuilt from single
    // values.
    if (hasName_ && params()) {
        if (CodeToUnicodeMap* uu = params()->getUnicodeToUnicode(name_.c_str())) {
            std::unique_ptr<CodeToUnicodeMap, MapReleaser> release(uu);
            uint32_t mapped[256] = {};
            for (uint32_t code = 0; code < 256; ++code) {
                uint32_t u[CodeToUnicodeMap::kMaxValues];
                uint32_t v[CodeToUnicodeMap::kMaxValues];
                if (unicode_->mapToUnicode(code, u, CodeToUnicodeMap::kMaxValues) > 0 &&
                    uu->mapToUnicode(u[0], v, CodeToUnicodeMap::kMaxValues) > 0) {
                    mapped[code] = v[0];
                }
            }
            unicode_->release();
            unicode_ = CodeToUnicodeMap::make8Bit(mapped);
        }
    }
}

void SimpleFont::buildWidths(PdfDict* fontDict) {
    // Every code starts at MissingWidth in thousandths.
    widths_.fill(missingWidth_ * 0.001);
    ScopedValue v;
    int first = 0, last = 255;
    // FirstChar and LastChar are used only when they are integers in 0..255; otherwise 0 and 255
    // apply.
    if (fontDict->lookup("FirstChar", v.get())->isInt() && whole(v.value) >= 0 &&
        whole(v.value) <= 255) {
        first = v->u.integer;
    }
    v->free();
    if (fontDict->lookup("LastChar", v.get())->isInt() && whole(v.value) >= 0 &&
        whole(v.value) <= 255) {
        last = v->u.integer;
    }
    v->free();
    // Type 3 widths are in glyph space and scaled by the FontMatrix's first entry; other types use
    // thousandths.
    double scale = type_ == FontResourceType::Type3 ? fontMatrix_[0] : 0.001;
    if (fontDict->lookup("Widths", v.get())->isArray()) {
        PdfArray* array = v->u.array;
        // Fixed pitch is assumed first, then cleared once any numeric width differs from the width
        // at FirstChar by more than 0.00001.
        flags_ |= kFontFixedPitch;
        // A short array shortens the range: FirstChar 32, LastChar 126 and 50 entries give last
        // 81. An empty array makes last first-1, which skips the loop.
        if (array->getLength() < last - first + 1) last = first + array->getLength() - 1;
        for (int code = first; code <= last; ++code) {
            ScopedValue w;
            if (array->get(code - first, w.get())->isNum()) {
                widths_[static_cast<size_t>(code)] = w->num() * scale;
                if (std::fabs(widths_[static_cast<size_t>(code)] -
                              widths_[static_cast<size_t>(first)]) > 0.00001) {
                    flags_ &= ~kFontFixedPitch;
                }
            }
        }
        // A Widths array, even a partial one, rules out the builtin tables; codes it does not
        // cover keep MissingWidth.
        return;
    }
    const BuiltinFontTable* table = standard_;
    if (!table) {
        // Without a standard table, a substitute is picked from the flags: base 0 for fixed pitch,
        // 8 for serif, 4 otherwise, plus 2 for bold and 1 for italic. A serif bold italic font
        // therefore takes entry 11.
        int index = (flags_ & kFontFixedPitch) ? 0 : (flags_ & kFontSerif) ? 8 : 4;
        if (flags_ & kFontForceBold) index += 2;
        if (flags_ & kFontItalic) index += 1;
        table = builtinFontSubst[index];
    }
    if (!table || !table->widths) return;
    uint16_t w;
    // The space width goes to code 32 first; a width found for the encoding's name at 32 replaces
    // it.
    if (table->widths->getWidth("space", &w)) widths_[32] = w * 0.001;
    for (size_t code = 0; code < 256; ++code) {
        if (encoding_[code] && table->widths->getWidth(encoding_[code], &w)) {
            widths_[code] = w * 0.001;
        }
    }
}

// Each code is one byte, and its advance is the width table entry, with no vertical motion or
// origin shift. The length argument is unused, so the caller must supply at least one byte.
int SimpleFont::nextChar(const unsigned char* bytes, int, unsigned* code, uint32_t* unicode,
                         int capacity, int* unicodeCount, double* dx, double* dy, double* originX,
                         double* originY) const {
    unsigned c = bytes[0];
    *code = c;
    *unicodeCount = unicode_ ? unicode_->mapToUnicode(c, unicode, capacity) : 0;
    *dx = widths_[c];
    *dy = *originX = *originY = 0;
    return 1;
}

// lookupRaw gives the entry as written, which may be a reference. Returns false when there are no
// CharProcs, the code has no name, or the name's entry is null.
bool SimpleFont::getCharProc(int code, PdfValue* out) const {
    const char* name = glyphName(code);
    if (!charProcs_.value.isDict() || !name) {
        out->initNull();
        return false;
    }
    return !charProcs_.value.u.dict->lookupRaw(name, out)->isNull();
}

// Builds in this order: descriptor, collection, Unicode map, CMap, CID-to-GID table, widths and
// vertical metrics. Each early return leaves ok_ unset, so FontResourceDict drops the font.
CompositeFont::CompositeFont(CrossRefTable*, const char* tag, PdfRef id, PdfDict* fontDict,
                             FontResourceType type, PdfRef embedded)
    : FontResource(tag, id, fontDict) {
    type_ = type;
    embeddedFile_ = embedded;
    ScopedValue descendants, descendant;
    if (!fontDict->lookup("DescendantFonts", descendants.get())->isArray() ||
        descendants->u.array->getLength() < 1 ||
        !descendants->u.array->get(0, descendant.get())->isDict()) {
        report_error(ErrorCategory::SyntaxError, -1,
                     "Missing or empty DescendantFonts entry in Type 0 font");
        return;
    }
    PdfDict* desc = descendant->u.dict;
    readDescriptor(desc);
    ScopedValue info, reg, ord;
    if (!desc->lookup("CIDSystemInfo", info.get())->isDict() ||
        !info->u.dict->lookup("Registry", reg.get())->isString() ||
        !info->u.dict->lookup("Ordering", ord.get())->isString()) {
        report_error(ErrorCategory::SyntaxError, -1,
                     "Invalid CIDSystemInfo dictionary in Type 0 font");
        return;
    }
    // Registry and Ordering are joined with a hyphen, using the strings' stored lengths.
    collection_ =
        std::string(reg->u.string->getCString(), static_cast<size_t>(reg->u.string->getLength())) +
        "-" +
        std::string(ord->u.string->getCString(), static_cast<size_t>(ord->u.string->getLength()));
    unicode_ = readToUnicode(fontDict, 16, nullptr);
    // Without a ToUnicode stream, the maps come by collection and are indexed by CID;
    // usesCharCode_ false tells nextChar to look up by CID.
    if (!unicode_) {
        usesCharCode_ = false;
        if (collection_ == "Adobe-Identity" || collection_ == "Adobe-UCS") {
            unicode_ = CodeToUnicodeMap::makeIdentity();
        } else if (params()) {
            unicode_ = params()->getCidToUnicode(collection_.c_str());
            if (!unicode_) {
                report_error(ErrorCategory::SyntaxError, -1,
                             "Could not find a mapping to Unicode for font '%s'",
                             hasName_ ? name_.c_str() : "?");
            }
        }
    }
    // When a map exists, the per-font remap rewrites each mapped code in place. When there is
    // none, the remap itself becomes unicode_ and is released by the destructor instead of here.
    if (hasName_ && params()) {
        if (CodeToUnicodeMap* uu = params()->getUnicodeToUnicode(name_.c_str())) {
            if (unicode_) {
                std::unique_ptr<CodeToUnicodeMap, MapReleaser> release(uu);
                for (uint32_t c = 0; c < unicode_->getLength(); ++c) {
                    uint32_t u[CodeToUnicodeMap::kMaxValues];
                    uint32_t v[CodeToUnicodeMap::kMaxValues];
                    if (unicode_->mapToUnicode(c, u, CodeToUnicodeMap::kMaxValues) > 0 &&
                        uu->mapToUnicode(u[0], v, CodeToUnicodeMap::kMaxValues) > 0) {
                        unicode_->setMapping(c, v, 1);
                    }
                }
            } else {
                unicode_ = uu;
            }
        }
    }
    ScopedValue enc;
    if (fontDict->lookup("Encoding", enc.get())->isNull()) {
        report_error(ErrorCategory::SyntaxError, -1, "Missing Encoding entry in Type 0 font");
        return;
    }
    // load_cmap receives the collection and the Encoding value, which may be a name or a stream.
    cmap_ = load_cmap(params(), collection_.c_str(), enc.get());
    if (!cmap_) return;
    // Records whether code 32 is a single-byte code in this CMap.
    spaceIsOneByte_ = cmap_->holdsOneByteCode(32);
    // Only TrueType-flavoured CID fonts read a CIDToGIDMap.
    if (type_ == FontResourceType::CidTrueType || type_ == FontResourceType::CidTrueTypeOpenType) {
        readCidToGid(desc);
    }
    readWidths(desc);
    readVerticalMetrics(desc);
    ok_ = true;
}

CompositeFont::~CompositeFont() {
    if (cmap_) cmap_->release();
    if (unicode_) unicode_->release();
}

int CompositeFont::writingMode() const {
    // Horizontal (0) when no CMap was loaded.
    return cmap_ ? cmap_->getWMode() : 0;
}

// A stream holds big-endian 16-bit glyph ids indexed by CID, so bytes 00 05 01 02 map CID 0 to 5
// and CID 1 to 258. The stream is capped at kMaxCidToGid entries, and an odd trailing byte is
// dropped. Identity or an absent entry leaves the table empty.
void CompositeFont::readCidToGid(PdfDict* desc) {
    ScopedValue v;
    desc->lookup("CIDToGIDMap", v.get());
    if (v->isStream()) {
        std::vector<unsigned char> bytes;
        if (!read_stream(v.value, bytes, 2 * static_cast<size_t>(kMaxCidToGid))) {
            report_error(ErrorCategory::SyntaxError, -1, "CIDToGIDMap cut at %d entries",
                         kMaxCidToGid);
        }
        cidToGid_.resize(bytes.size() / 2);
        for (size_t i = 0; i < cidToGid_.size(); ++i) {
            cidToGid_[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
        }
    } else if (!v->isName("Identity") && !v->isNull()) {
        report_error(ErrorCategory::SyntaxError, -1, "Invalid CIDToGIDMap entry in CID font");
    }
}

void CompositeFont::readWidths(PdfDict* desc) {
    ScopedValue v;
    // DW is taken only when it is an integer.
    if (desc->lookup("DW", v.get())->isInt()) defaultWidth_ = v->u.integer * 0.001;
    v->free();
    if (!desc->lookup("W", v.get())->isArray()) return;
    PdfArray* array = v->u.array;
    int n = array->getLength();
    // The array has two forms, "first last width" and "first [w w ...]". For example, [1 [500 600]
    // 10 20 300] yields (1,1,0.5), (2,2,0.6) and (10,20,0.3). A malformed item is reported and
    // skipped one element at a time until a form fits.
    for (int i = 0; i + 1 < n;) {
        ScopedValue a, b;
        array->get(i, a.get());
        array->get(i + 1, b.get());
        if (a->isInt() && b->isInt() && i + 2 < n) {
            ScopedValue w;
            // A range with a negative end or a non-numeric width is reported and dropped, but
            // still consumes three elements.
            if (array->get(i + 2, w.get())->isNum() && whole(a.value) >= 0 && whole(b.value) >= 0) {
                widths_.push_back({static_cast<unsigned>(whole(a.value)),
                                   static_cast<unsigned>(whole(b.value)), w->num() * 0.001});
            } else {
                report_error(ErrorCategory::SyntaxError, -1, "Bad widths array in Type 0 font");
            }
            i += 3;
        } else if (a->isInt() && whole(a.value) >= 0 && b->isArray()) {
            int64_t cid = whole(a.value);
            for (int j = 0; j < b->u.array->getLength(); ++j) {
                ScopedValue w;
                if (b->u.array->get(j, w.get())->isNum()) {
                    widths_.push_back(
                        {static_cast<unsigned>(cid), static_cast<unsigned>(cid), w->num() * 0.001});
                } else {
                    report_error(ErrorCategory::SyntaxError, -1, "Bad widths array in Type 0 font");
                }
                cid = step_code(cid);
            }
            i += 2;
        } else {
            report_error(ErrorCategory::SyntaxError, -1, "Bad widths array in Type 0 font");
            ++i;
        }
    }
    // Sorted by first CID for find_range. The sort is stable, so ranges with the same first CID
    // keep array order and the later one is found.
    std::stable_sort(widths_.begin(), widths_.end(),
                     [](const WidthRange& x, const WidthRange& y) { return x.first < y.first; });
}

void CompositeFont::readVerticalMetrics(PdfDict* desc) {
    ScopedValue v;
    // DW2 must have exactly two entries, the origin's vertical position then the height;
    // non-numbers count as 0.
    if (desc->lookup("DW2", v.get())->isArray() && v->u.array->getLength() == 2) {
        ScopedValue a, b;
        v->u.array->get(0, a.get());
        v->u.array->get(1, b.get());
        defaultOriginY_ = num_or_zero(a.value) * 0.001;
        defaultHeight_ = num_or_zero(b.value) * 0.001;
    }
    v->free();
    if (!desc->lookup("W2", v.get())->isArray()) return;
    PdfArray* array = v->u.array;
    int n = array->getLength();
    auto number = [&](int index) {
        ScopedValue e;
        array->get(index, e.get());
        return num_or_zero(e.value) * 0.001;
    };
    for (int i = 0; i + 1 < n;) {
        ScopedValue a, b;
        array->get(i, a.get());
        array->get(i + 1, b.get());
        // In the five-element form, ranges with negative CIDs are dropped silently but still skip
        // five elements, and non-numbers become 0.
        if (a->isInt() && b->isInt() && i + 4 < n) {
            if (whole(a.value) >= 0 && whole(b.value) >= 0) {
                vertical_.push_back({static_cast<unsigned>(whole(a.value)),
                                     static_cast<unsigned>(whole(b.value)), number(i + 2),
                                     number(i + 3), number(i + 4)});
            }
            i += 5;
        } else if (a->isInt() && whole(a.value) >= 0 && b->isArray()) {
            int64_t cid = whole(a.value);
            PdfArray* triples = b->u.array;
            // In the triples form, each three numbers cover one CID, and an incomplete trailing
            // triple is ignored.
            for (int j = 0; j + 2 < triples->getLength(); j += 3) {
                double m[3];
                for (int k = 0; k < 3; ++k) {
                    ScopedValue e;
                    triples->get(j + k, e.get());
                    m[k] = num_or_zero(e.value) * 0.001;
                }
                vertical_.push_back(
                    {static_cast<unsigned>(cid), static_cast<unsigned>(cid), m[0], m[1], m[2]});
                cid = step_code(cid);
            }
            i += 2;
        } else {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Bad vertical metrics array in Type 0 font");
            ++i;
        }
    }
    std::stable_sort(
        vertical_.begin(), vertical_.end(),
        [](const VerticalRange& x, const VerticalRange& y) { return x.first < y.first; });
}

namespace {

// The last range whose first CID is at most cid, when cid lies inside it.
template <typename Range>
const Range* find_range(const std::vector<Range>& ranges, unsigned cid) {
    // Only the range with the greatest first CID at or below cid is tested. With ranges (1,1) and
    // (10,20), cid 15 finds (10,20), while cid 5 steps back to (1,1) and gets null.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cid,
                               [](unsigned c, const Range& r) { return c < r.first; });
    if (it == ranges.begin()) return nullptr;
    --it;
    return cid <= it->last ? &*it : nullptr;
}

}  // namespace

int CompositeFont::nextChar(const unsigned char* bytes, int len, unsigned* code, uint32_t* unicode,
                            int capacity, int* unicodeCount, double* dx, double* dy,
                            double* originX, double* originY) const {
    *unicodeCount = 0;
    *dx = *dy = *originX = *originY = 0;
    // Without a CMap, each byte yields code 0 with no text and no advance.
    if (!cmap_) {
        *code = 0;
        return 1;
    }
    unsigned byteCode = 0;
    int used = 0;
    // getCid also reports the raw byte code and how many bytes the code used.
    unsigned cid = cmap_->getCid(bytes, len, &byteCode, &used);
    *code = cid;
    if (unicode_) {
        *unicodeCount = unicode_->mapToUnicode(usesCharCode_ ? byteCode : cid, unicode, capacity);
    }
    // When nothing maps and the engine uses identity for unknown glyphs, the CID itself is
    // reported as the text.
    if (*unicodeCount == 0 && capacity >= 1 && identity_for_unknown()) {
        unicode[0] = cid;
        *unicodeCount = 1;
    }
    double width = defaultWidth_;
    if (const WidthRange* r = find_range(widths_, cid)) width = r->width;
    // Horizontal mode advances by the width. Vertical mode advances by the height, with the origin
    // at half the width unless a W2 range overrides all three values.
    if (cmap_->getWMode() == 0) {
        *dx = width;
    } else {
        *dy = defaultHeight_;
        *originX = width / 2;
        *originY = defaultOriginY_;
        if (const VerticalRange* r = find_range(vertical_, cid)) {
            *dy = r->height;
            *originX = r->originX;
            *originY = r->originY;
        }
    }
    // At least one byte is consumed so the caller always moves on, and never more than len: used 0
    // gives 1, and used 3 with len 2 gives 2.
    return std::clamp(used, 1, std::max(len, 1));
}

FontResourceDict::FontResourceDict(CrossRefTable* xref, int fontDictRef, const PdfValue& fontDict)
    : xref_(xref), fontDictRef_(fontDictRef) {
    // The dictionary is copied, and one Unbuilt slot is made per key, indexed like the keys.
    fontDict.copy(dict_.get());
    int n = dict_->isDict() ? dict_->u.dict->getLength() : 0;
    slots_.assign(static_cast<size_t>(n), Slot::Unbuilt);
    fonts_.resize(static_cast<size_t>(n));
}

FontResourceDict::~FontResourceDict() = default;

// Builds a font lazily on the first lookup of its tag and returns it on later lookups. Returns
// null when the tag is absent or every entry under it failed.
FontResource* FontResourceDict::lookup(const char* tag) {
    if (!dict_->isDict()) return nullptr;
    PdfDict* dict = dict_->u.dict;
    for (int i = 0; i < dict->getLength(); ++i) {
        if (std::strcmp(dict->keyAt(i), tag) != 0) continue;
        size_t slot = static_cast<size_t>(i);
        if (slots_[slot] == Slot::Unbuilt) {
            // The slot is marked Failed before building, so a failure is never retried and a
            // lookup of the same tag during the build does not start a second one.
            slots_[slot] = Slot::Failed;
            ScopedValue raw, value;
            dict->valueRawAt(i, raw.get());
            raw->fetch(xref_, value.get());
            if (!value->isDict()) {
                report_error(ErrorCategory::SyntaxError, -1,
                             "Font resource '%s' is not a dictionary", tag);
                // Scanning continues, so a later duplicate key with the same tag can still supply
                // the font.
                continue;
            }
            // A font written directly in the resource dictionary gets an id made from the key
            // index and the dictionary's object number. For example, index 2 in object 40 gives
            // {2, 100040}, and gen is 999999 when fontDictRef_ is negative.
            PdfRef id = raw->isRef()
                            ? raw->u.ref
                            : PdfRef{i, fontDictRef_ >= 0 ? 100000 + fontDictRef_ : 999999};
            std::unique_ptr<FontResource> font = FontResource::make(xref_, tag, id, value->u.dict);
            // A font that is not ok is discarded here and its slot stays Failed.
            if (font->isOk()) {
                fonts_[slot] = std::move(font);
                slots_[slot] = Slot::Built;
            }
        }
        if (slots_[slot] == Slot::Built) return fonts_[slot].get();
    }
    return nullptr;
}
