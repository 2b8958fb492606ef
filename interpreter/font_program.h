// Embedded font programs: which kind a stream holds, told from its first
// bytes read forward only, and the in-memory reader the parsers build on.
#pragma once

#include <cstdint>

enum class FontProgramKind {
    Type1Ascii = 0,
    Type1Pfb = 1,
    Cff8Bit = 2,
    CffCid = 3,
    TrueType = 4,
    TrueTypeCollection = 5,
    OpenTypeCff8Bit = 6,
    OpenTypeCffCid = 7,
    Unknown = 8,
    NoReader = 9,
};

// Returns the stream's next byte, or a negative value at its end.
using FontReadByte = int (*)(void* data);

class FontProgramReader {
public:
    virtual ~FontProgramReader() = default;
    // 0..255, or -1 when the byte cannot be read.
    virtual int byteAt(int64_t pos) = 0;
    // 1 with the value, or 0.
    virtual int u16At(int64_t pos, uint32_t* out) = 0;
    virtual int u32At(int64_t pos, uint32_t* out) = 0;
    virtual int u32LeAt(int64_t pos, uint32_t* out) = 0;
    virtual int uintAt(int64_t pos, int size, uint32_t* out) = 0;
    virtual int matchesAt(int64_t pos, const char* text) = 0;
};

// Reads through a callback into a fixed window that only moves forward, so
// skipping to a table far into a file stores none of the bytes skipped.
class CallbackFontProgramReader : public FontProgramReader {
public:
    static constexpr int kWindow = 1024;

    CallbackFontProgramReader(FontReadByte readByte, void* data)
        : readByte_(readByte), data_(data) {}

    int byteAt(int64_t pos) override;
    int u16At(int64_t pos, uint32_t* out) override;
    int u32At(int64_t pos, uint32_t* out) override;
    int u32LeAt(int64_t pos, uint32_t* out) override;
    int uintAt(int64_t pos, int size, uint32_t* out) override;
    int matchesAt(int64_t pos, const char* text) override;

private:
    bool fillWindow(int64_t pos, int n);

    FontReadByte readByte_;
    void* data_;
    uint8_t window_[kWindow] = {};
    int64_t start_ = 0;
    int count_ = 0;
};

class FontProgramIdentifier {
public:
    static FontProgramKind identify(FontReadByte readByte, void* data);

private:
    static FontProgramKind identify(FontProgramReader& reader);
    static FontProgramKind identifyOpenType(FontProgramReader& reader);
    static FontProgramKind identifyCff(FontProgramReader& reader, int64_t start);
};

// A whole font program in memory; reads outside it give 0 and clear the
// caller's ok flag, which no read ever sets.
class FontProgramBase {
public:
    FontProgramBase(const uint8_t* bytes, int64_t length, bool ownsBytes)
        : bytes_(bytes), length_(length), ownsBytes_(ownsBytes) {}
    FontProgramBase(const FontProgramBase&) = delete;
    FontProgramBase& operator=(const FontProgramBase&) = delete;
    virtual ~FontProgramBase();

    int byteAt(int64_t pos, bool* ok) const;
    int u16At(int64_t pos, bool* ok) const;
    uint32_t u32LeAt(int64_t pos, bool* ok) const;
    uint32_t uintAt(int64_t pos, int size, bool* ok) const;
    bool holds(int64_t pos, int64_t n) const;

protected:
    const uint8_t* bytes_;
    int64_t length_;
    bool ownsBytes_;
};
