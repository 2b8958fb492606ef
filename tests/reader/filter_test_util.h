// Helpers of the decode-filter tests: memory sources over test bytes, reading
// a chain to its end in every way a caller can, and the scripts beside the
// tests that write oracle cases.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reader/byte_source.h"
#include "tests/support/pdf_builder.h"

namespace filter_test {

// A MemorySource over bytes, which must outlive it.
inline MemorySource* memory_source(const std::string& bytes) {
    PdfValue none;
    return new MemorySource(reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                            static_cast<int64_t>(bytes.size()), &none);
}

// Resets the chain and reads it byte by byte, checking that peekByte always
// announces the byte that getByte then delivers.
inline std::string read_bytes(ByteSource* s) {
    s->reset();
    std::string out;
    for (;;) {
        int peeked = s->peekByte();
        int c = s->getByte();
        EXPECT_EQ(peeked, c) << "at byte " << out.size();
        if (c < 0) break;
        out += static_cast<char>(c);
    }
    EXPECT_EQ(s->getByte(), -1);
    return out;
}

// Resets the chain and reads it in blocks of n bytes.
inline std::string read_blocks(ByteSource* s, int n) {
    s->reset();
    std::string out(static_cast<size_t>(n), '\0');
    std::string result;
    for (int got; (got = s->readBlock(reinterpret_cast<unsigned char*>(out.data()), n)) > 0;)
        result.append(out, 0, static_cast<size_t>(got));
    return result;
}

// Decodes through the chain both ways and returns the bytes when they agree.
inline std::string decode(ByteSource* s) {
    std::string bytes = read_bytes(s);
    EXPECT_EQ(read_blocks(s, 1000), bytes) << "block reads differ from byte reads";
    return bytes;
}

// Full path of a file beside these tests.
inline std::string beside_tests(const std::string& name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + name;
}

// Runs a case-writing script beside the tests into folder.
inline void write_cases(const std::string& script, const std::string& folder) {
    std::string output;
    ASSERT_EQ(
        testing_support::run_command("python3 " + beside_tests(script) + " " + folder, &output), 0)
        << output;
}

// Packs codes most significant bit first, as LZW data carry them.
class CodeWriter {
public:
    void put(int code, int width) {
        acc_ = (acc_ << width) | static_cast<uint32_t>(code);
        bits_ += width;
        while (bits_ >= 8) {
            out_ += static_cast<char>(acc_ >> (bits_ - 8));
            bits_ -= 8;
        }
    }
    std::string finish() {
        if (bits_ > 0) put(0, 8 - bits_);
        return out_;
    }

private:
    uint64_t acc_ = 0;
    int bits_ = 0;
    std::string out_;
};

// The width at which an LZW decoder reads its next code, given the next free
// code of its table: the width grows when next free + early change reaches
// 512, 1024 and 2048.
inline int lzw_width(int nextFree, int earlyChange) {
    int reach = nextFree + earlyChange;
    return reach < 512 ? 9 : reach < 1024 ? 10 : reach < 2048 ? 11 : 12;
}

// A dictionary LZW encoder. The decoder adds a table entry for every code but
// the first after a clear, so before the code of index k since the clear its
// next free code is 258 + max(0, k - 1). A clear code goes out once the
// encoder's own next entry reaches clearAt.
inline std::string lzw_encode(const std::string& data, int earlyChange, int clearAt = 4094) {
    CodeWriter w;
    int sinceClear = 0;
    auto emit = [&](int code) {
        w.put(code, lzw_width(258 + std::max(0, sinceClear - 1), earlyChange));
        ++sinceClear;
    };
    std::map<std::string, int> dict;
    int next = 258;
    auto codeOf = [&](const std::string& s) {
        return s.size() == 1 ? static_cast<unsigned char>(s[0]) : dict.at(s);
    };
    emit(256);
    sinceClear = 0;
    std::string current;
    for (char c : data) {
        std::string extended = current + c;
        if (current.empty() || dict.count(extended)) {
            current = extended;
            continue;
        }
        emit(codeOf(current));
        if (next < clearAt) {
            dict[extended] = next++;
        } else {
            emit(256);
            sinceClear = 0;
            dict.clear();
            next = 258;
        }
        current = std::string(1, c);
    }
    if (!current.empty()) emit(codeOf(current));
    emit(257);
    return w.finish();
}

// What qpdf decodes from a stream with these dictionary entries and data.
inline std::string qpdf_decode(const std::string& dictEntries, const std::string& data) {
    testing_support::TempDir dir;
    testing_support::PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    int stream = pdf.addStream(dictEntries, data);
    testing_support::write_file(dir.file("in.pdf"), pdf.build());
    std::string messages;
    int status = testing_support::run_command("qpdf --show-object=" + std::to_string(stream) +
                                                  " --filtered-stream-data " + dir.file("in.pdf") +
                                                  " > " + dir.file("out"),
                                              &messages);
    EXPECT_EQ(status, 0) << messages;
    return testing_support::read_file(dir.file("out"));
}

}  // namespace filter_test
