// The source built for a filter that cannot be decoded: it reads as empty
// while still owning the chain below it.
#pragma once

#include "codecs/byte_source.h"

class EmptySource : public FilterSource {
public:
    explicit EmptySource(ByteSource* inner) : FilterSource(inner) {}

    SourceKind kind() const override { return SourceKind::Other; }
    void reset() override {}
    int getByte() override { return -1; }
    int peekByte() override { return -1; }
    int readBlock(unsigned char*, int) override { return 0; }
    GrowString* filterText(int, const char*) override { return nullptr; }
    bool isBinary(bool) override { return false; }
};
