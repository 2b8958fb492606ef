// Compact Font Format programs (bare Type1C or an OpenType CFF table): the
// structure is validated as a whole, and what the font resources need is
// kept: the name, the built-in encoding, the dictionaries' fields.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/font_program.h"

struct CffIndex {
    int64_t pos = 0;
    int count = 0;
    int offSize = 0;
    // The byte before the first item: offsets count from 1.
    int64_t dataStart = 0;
    int64_t dataEnd = 0;
};

struct CffTopDict {
    int firstOp = -1;
    int version = 0, notice = 0, copyright = 0, fullName = 0, familyName = 0, weight = 0;
    int isFixedPitch = 0;
    double italicAngle = 0.0;
    double underlinePosition = -100.0;
    double underlineThickness = 50.0;
    int paintType = 0;
    int charstringType = 2;
    double fontMatrix[6] = {0.001, 0, 0, 0.001, 0, 0};
    bool hasFontMatrix = false;
    int uniqueId = 0;
    double fontBBox[4] = {0, 0, 0, 0};
    double strokeWidth = 0.0;
    int charsetOffset = 0;
    int encodingOffset = 0;
    int charStringsOffset = 0;
    int privateSize = 0, privateOffset = 0;
    int registrySid = 0, orderingSid = 0, supplement = 0;
    int fdArrayOffset = 0;
    int fdSelectOffset = 0;
};

struct CffPrivateDict {
    double fontMatrix[6] = {0.001, 0, 0, 0.001, 0, 0};
    bool hasFontMatrix = false;
    int blueValues[14] = {};
    int nBlueValues = 0;
    int otherBlues[10] = {};
    int nOtherBlues = 0;
    int familyBlues[14] = {};
    int nFamilyBlues = 0;
    int familyOtherBlues[10] = {};
    int nFamilyOtherBlues = 0;
    double blueScale = 0.039625;
    int blueShift = 7;
    int blueFuzz = 1;
    double stdHW = 0, stdVW = 0;
    bool hasStdHW = false, hasStdVW = false;
    double stemSnapH[12] = {}, stemSnapV[12] = {};
    int nStemSnapH = 0, nStemSnapV = 0;
    bool forceBold = false, hasForceBold = false;
    double forceBoldThreshold = 0.0;
    int languageGroup = 0;
    double expansionFactor = 0.06;
    int initialRandomSeed = 0;
    int64_t subrsOffset = 0;
    double defaultWidthX = 0, nominalWidthX = 0;
    bool defaultWidthXReal = false, nominalWidthXReal = false;
};

class CffFontProgram : public FontProgramBase {
public:
    // None when the structure is inconsistent anywhere. The bytes are not
    // owned and must outlive the result.
    static std::unique_ptr<CffFontProgram> make(const uint8_t* bytes, int64_t length);

    const char* getName() const { return hasName_ ? name_.c_str() : nullptr; }
    // 256 glyph names; an entry may be none. All none for CID-keyed fonts.
    const char* const* getEncoding() const { return encoding_; }

    const CffTopDict& topDict() const { return top_; }
    int privateDictCount() const { return static_cast<int>(privateDicts_.size()); }
    const CffPrivateDict& privateDict(int i) const { return privateDicts_[i]; }
    int glyphCount() const { return charStrings_.count; }
    // 0 for a glyph past the charset's or the FDSelect's end.
    int charsetSid(int glyph) const;
    int fdIndex(int glyph) const;
    int globalSubrBias() const { return globalSubrBias_; }
    std::string stringForSid(int sid) const;

private:
    CffFontProgram(const uint8_t* bytes, int64_t length) : FontProgramBase(bytes, length, false) {}

    struct Operand {
        bool isReal;
        double value;
    };
    using OperatorFn = void (CffFontProgram::*)(int op, void* target);

    bool parse();
    CffIndex readIndex(int64_t pos);
    // Start and length of an item; clears *ok when it cannot be read.
    bool indexItem(const CffIndex& index, int i, int64_t* start, int64_t* length, bool* ok) const;
    // Returns the position after the operand or operator; an operator is
    // reported through *op (-1 for an operand, which is pushed).
    int64_t readOperand(int64_t pos, bool charstring, int* op);
    template <typename Fn>
    void readDict(int64_t start, int64_t length, Fn&& onOperator);
    void readTopDict();
    void readFontDict(int64_t offset, int64_t length, CffPrivateDict* out);
    void readPrivateDict(int64_t offset, int64_t size, CffPrivateDict* out);
    void readFdSelect();
    bool readCharset();
    void buildEncoding();

    bool has(int n) const { return stackCount_ >= n; }
    int intAt(int i) const;
    double realAt(int i) const { return stack_[i].value; }

    bool ok_ = true;
    std::string name_;
    bool hasName_ = false;
    CffIndex nameIndex_, topDictIndex_, stringIndex_, gsubrIndex_, charStrings_;
    CffTopDict top_;
    std::vector<CffPrivateDict> privateDicts_;
    std::vector<uint8_t> fdSelect_;
    std::vector<int> charset_;
    int globalSubrBias_ = 0;
    std::array<Operand, 49> stack_{};
    int stackCount_ = 0;
    const char* encoding_[256] = {};
    std::array<std::string, 256> ownedNames_;
};
