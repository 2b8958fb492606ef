// The clear-text part of a Type 1 font program (PFA, or PFB joined into one
// run of bytes): its name, built-in encoding and font matrix.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/font_program.h"

class Type1FontProgram : public FontProgramBase {
public:
    // Never fails; the bytes are not owned (PFB data are joined into a copy).
    static std::unique_ptr<Type1FontProgram> make(const uint8_t* bytes, int64_t length);

    // Parse on first use; either may be none.
    const char* getName();
    const char* const* getEncoding();
    const double* getFontMatrix();

    // Start of the line after pos, or -1 at the end of the data.
    int64_t nextLine(int64_t pos) const;

private:
    Type1FontProgram(const uint8_t* bytes, int64_t length)
        : FontProgramBase(bytes, length, false) {}

    void unwrapPfb();
    void parse();
    void readClearText();
    std::string lineAt(int64_t pos) const;
    void readEncodingLine(const std::string& line);

    bool parsed_ = false;
    std::vector<uint8_t> joined_;
    std::string name_;
    bool hasName_ = false;
    const char* const* encoding_ = nullptr;
    const char* owned_[256] = {};
    std::array<std::string, 256> ownedNames_;
    bool hasOwned_[256] = {};
    double fontMatrix_[6] = {0.001, 0, 0, 0.001, 0, 0};
};
