// The interpreter's view of the fonts of a resource dictionary: kind,
// descriptor metrics, how byte codes become characters (codes, Unicode
// values, CIDs) and how far each character advances. Simple fonts take one
// byte per code through a 256-entry encoding; composite fonts take byte
// sequences through a CMap.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/object.h"
#include "pdf/scoped_value.h"

class CMapTable;
class CodeToUnicodeMap;
class CrossRefTable;
struct BuiltinFontTable;

enum class FontResourceType {
    Unknown = 0,
    Type1 = 1,
    Type1C = 2,
    Type1COpenType = 3,
    Type3 = 4,
    TrueType = 5,
    TrueTypeOpenType = 6,
    CidType0 = 7,
    CidType0C = 8,
    CidType0COpenType = 9,
    CidTrueType = 10,
    CidTrueTypeOpenType = 11,
};

// Descriptor flag bits the fonts read.
inline constexpr int kFontFixedPitch = 1;
inline constexpr int kFontSerif = 2;
inline constexpr int kFontItalic = 0x40;
inline constexpr int kFontForceBold = 0x40000;

class FontResource {
public:
    // Embedded font files and ToUnicode streams longer than this are cut.
    static constexpr int64_t kMaxStreamBytes = 64 << 20;

    // A simple or composite font; check isOk (the dictionary drops fonts
    // that are not).
    static std::unique_ptr<FontResource> make(CrossRefTable* xref, const char* tag, PdfRef id,
                                              PdfDict* fontDict);
    // The kind from the subtype, descendant and descriptor entries, and what
    // an embedded file turns out to hold; the file's reference goes to
    // embedded ({-1, -1} when none).
    static FontResourceType classify(CrossRefTable* xref, PdfDict* fontDict, PdfRef* embedded);

    FontResource(const FontResource&) = delete;
    FontResource& operator=(const FontResource&) = delete;
    virtual ~FontResource();

    virtual bool isComposite() const = 0;
    virtual int writingMode() const = 0;
    // Reads the character at the start of bytes (len >= 1): its code (a CID
    // for composite fonts), up to capacity Unicode values, the advance in text
    // space and the vertical origin. Returns the bytes used, at least 1.
    virtual int nextChar(const unsigned char* bytes, int len, unsigned* code, uint32_t* unicode,
                         int capacity, int* unicodeCount, double* dx, double* dy, double* originX,
                         double* originY) const = 0;
    // Whether word spacing applies to the character of `used` bytes at the
    // start of bytes: the single-byte code 32, whatever it maps to.
    virtual bool isWordSpace(const unsigned char* bytes, int used) const {
        return used == 1 && bytes[0] == 32;
    }

    bool isOk() const { return ok_; }
    const std::string& tag() const { return tag_; }
    PdfRef id() const { return id_; }
    bool hasName() const { return hasName_; }
    const std::string& name() const { return name_; }
    FontResourceType type() const { return type_; }
    PdfRef embeddedFile() const { return embeddedFile_; }
    const std::string& embeddedName() const { return embeddedName_; }
    int flags() const { return flags_; }
    const std::array<double, 6>& fontMatrix() const { return fontMatrix_; }
    const std::array<double, 4>& bbox() const { return bbox_; }
    double missingWidth() const { return missingWidth_; }
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }

    // The embedded font file's bytes, at most kMaxStreamBytes; empty (and the
    // file forgotten) when it is not a stream.
    std::vector<unsigned char> readEmbeddedFile(CrossRefTable* xref);

protected:
    FontResource(const char* tag, PdfRef id, PdfDict* fontDict);
    void readDescriptor(PdfDict* fontDict);
    // Adds the ToUnicode stream's mappings to map (made when null); returns
    // the map, null when there is neither.
    static CodeToUnicodeMap* readToUnicode(PdfDict* fontDict, int codeBits, CodeToUnicodeMap* map);

    bool ok_ = false;
    std::string tag_;
    PdfRef id_;
    bool hasName_ = false;
    std::string name_;
    FontResourceType type_ = FontResourceType::Unknown;
    PdfRef embeddedFile_{-1, -1};
    std::string embeddedName_;
    int flags_ = kFontSerif;
    std::array<double, 6> fontMatrix_{1, 0, 0, 1, 0, 0};
    std::array<double, 4> bbox_{0, 0, 0, 0};
    double missingWidth_ = 0;
    double ascent_ = 0.95;
    double descent_ = -0.35;
};

class SimpleFont : public FontResource {
public:
    SimpleFont(CrossRefTable* xref, const char* tag, PdfRef id, PdfDict* fontDict,
               FontResourceType type, PdfRef embedded);
    ~SimpleFont() override;

    bool isComposite() const override { return false; }
    int writingMode() const override { return 0; }
    int nextChar(const unsigned char* bytes, int len, unsigned* code, uint32_t* unicode,
                 int capacity, int* unicodeCount, double* dx, double* dy, double* originX,
                 double* originY) const override;

    // The glyph name of a code, null when it has none.
    const char* glyphName(int code) const;
    double width(int code) const { return widths_[code & 0xFF]; }
    bool usesMacRoman() const { return usesMacRoman_; }
    bool hasEncoding() const { return hasEncoding_; }
    // The standard font whose metrics stand in, or null.
    const BuiltinFontTable* standardFont() const { return standard_; }
    // Type 3: the glyph procedure of a code, its reference kept (false when
    // there is none), and the font's resources (null when none).
    bool getCharProc(int code, PdfValue* out) const;
    const PdfValue& resources() const { return resources_.value; }
    const PdfValue& charProcs() const { return charProcs_.value; }

private:
    void buildEncoding(CrossRefTable* xref, PdfDict* fontDict);
    // A copy of name kept with the font.
    const char* ownName(const char* name);
    void buildUnicode(PdfDict* fontDict);
    void buildWidths(PdfDict* fontDict);

    const BuiltinFontTable* standard_ = nullptr;
    std::array<const char*, 256> encoding_{};
    // Names not from static tables (Differences, font files) live here.
    std::vector<std::unique_ptr<char[]>> ownedNames_;
    CodeToUnicodeMap* unicode_ = nullptr;
    bool usesMacRoman_ = false;
    bool hasEncoding_ = false;
    std::array<double, 256> widths_{};
    ScopedValue charProcs_;
    ScopedValue resources_;
};

class CompositeFont : public FontResource {
public:
    // The CID-to-glyph maps longer than this are cut.
    static constexpr int kMaxCidToGid = 65536;

    struct WidthRange {
        unsigned first, last;
        double width;
    };
    struct VerticalRange {
        unsigned first, last;
        double height, originX, originY;
    };

    CompositeFont(CrossRefTable* xref, const char* tag, PdfRef id, PdfDict* fontDict,
                  FontResourceType type, PdfRef embedded);
    ~CompositeFont() override;

    bool isComposite() const override { return true; }
    int writingMode() const override;
    int nextChar(const unsigned char* bytes, int len, unsigned* code, uint32_t* unicode,
                 int capacity, int* unicodeCount, double* dx, double* dy, double* originX,
                 double* originY) const override;
    // Only when the CMap reads code 32 as one byte; a multi-byte code never.
    bool isWordSpace(const unsigned char* bytes, int used) const override {
        return spaceIsOneByte_ && FontResource::isWordSpace(bytes, used);
    }

    const std::string& collection() const { return collection_; }
    const std::vector<int>& cidToGid() const { return cidToGid_; }
    const std::vector<WidthRange>& widths() const { return widths_; }
    const std::vector<VerticalRange>& verticalMetrics() const { return vertical_; }

private:
    void readWidths(PdfDict* descendant);
    void readVerticalMetrics(PdfDict* descendant);
    void readCidToGid(PdfDict* descendant);

    std::string collection_;
    CMapTable* cmap_ = nullptr;
    CodeToUnicodeMap* unicode_ = nullptr;
    bool usesCharCode_ = true;
    bool spaceIsOneByte_ = false;
    double defaultWidth_ = 1.0;
    double defaultHeight_ = -1.0;
    double defaultOriginY_ = 0.88;
    std::vector<WidthRange> widths_;
    std::vector<VerticalRange> vertical_;
    std::vector<int> cidToGid_;
};

// The fonts of one resource dictionary's font entry, each built on its first
// lookup; a font that cannot be built is looked up as missing.
class FontResourceDict {
public:
    // fontDict is a dictionary value; fontDictRef its object number, or -1.
    FontResourceDict(CrossRefTable* xref, int fontDictRef, const PdfValue& fontDict);
    FontResourceDict(const FontResourceDict&) = delete;
    FontResourceDict& operator=(const FontResourceDict&) = delete;
    ~FontResourceDict();

    FontResource* lookup(const char* tag);

private:
    enum class Slot { Unbuilt, Built, Failed };

    CrossRefTable* xref_;
    int fontDictRef_;
    ScopedValue dict_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<FontResource>> fonts_;
};

// The standard font an alternative font name stands for (blanks removed
// first), or null.
const BuiltinFontTable* standard_font_for_name(const char* name);
