// A writer keeps one deflate state from stream to stream and resets it at
// each begin: every stream body must come out as a writer with a fresh state
// writes it, whatever came before it on the same writer (an empty body,
// another level, a body cut off by a failure, a document closed with a body
// open).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "writer/new_file.h"
#include "writer/output_encryption.h"
#include "writer/output_stream.h"
#include "writer/pdf_writer.h"

namespace {

// Allocations the test can refuse: growth of the output block beyond a size,
// or every block zlib asks for.
size_t g_growthLimit = SIZE_MAX;
bool g_refuseZlib = false;
void* test_alloc(PdfWriter* ctx, size_t size, const char* caller) {
    if (g_refuseZlib && std::strcmp(caller, "zlib") == 0) return nullptr;
    return pdfw_default_alloc(ctx, size, caller);
}
void* test_realloc(PdfWriter* ctx, void* block, size_t size, const char* caller) {
    return size > g_growthLimit ? nullptr : pdfw_default_realloc(ctx, block, size, caller);
}
void quiet(PdfWriter*, int, const char*) {}

PdfWriter* memory_writer() {
    PdfWriter* ctx = pdfw_create(quiet, test_alloc, test_realloc, pdfw_default_free, nullptr);
    EXPECT_EQ(pdfw_open_file(ctx, nullptr), 1);
    return ctx;
}

// The body of one stream object holding data, written in pieces of 1000
// bytes, as it stands in the writer's buffer.
std::string stream_body(PdfWriter* ctx, const std::string& data) {
    pdfw_begin_object(ctx, 0);
    const int64_t start = pdfw_tell(ctx);
    pdfw_begin_compressed(ctx);
    for (size_t at = 0; at < data.size(); at += 1000)
        pdfw_write(ctx, data.data() + at,
                   static_cast<int64_t>(std::min<size_t>(1000, data.size() - at)));
    pdfw_end_compressed(ctx);
    const uint8_t* body = ctx->out->start + (start - ctx->out->baseOffset);
    return std::string(reinterpret_cast<const char*>(body),
                       static_cast<size_t>(pdfw_tell(ctx) - start));
}

// The same body from a writer of its own, whose deflate state is new.
std::string fresh_body(const std::string& data, int level) {
    PdfWriter* ctx = memory_writer();
    ctx->compression = level;
    std::string body = stream_body(ctx, data);
    pdfw_delete(ctx);
    return body;
}

std::string inflated(const std::string& body) {
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    zs.avail_in = static_cast<uInt>(body.size());
    std::string out;
    char piece[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(piece);
        zs.avail_out = sizeof piece;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(piece, sizeof piece - zs.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

// Text that deflates well, and bytes that hardly do: together they fill the
// window and make deflate emit several blocks.
std::string page_text(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += "BT /F1 12 Tf 72 " + std::to_string(700 - i % 600) + " Td (line " + std::to_string(i) +
             ") Tj ET\n";
    return s;
}
std::string noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

struct Case {
    const char* name;
    int level;
    std::string data;
};

const Case kCases[] = {
    {"text", 6, page_text(200)},
    {"empty", 6, ""},
    {"one byte", 6, "q"},
    {"large mixed", 6, noise(150000) + page_text(6000) + noise(70000)},
    {"another level", 9, page_text(3000)},
    {"fastest", 1, noise(5000) + page_text(300)},
    {"text again", 6, page_text(200)},
};

// Every case, one after the other, through the writer's current document.
void expect_cases_match_fresh_states(PdfWriter* ctx, const std::string& after) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " after " + after);
        ctx->compression = c.level;
        const std::string body = stream_body(ctx, c.data);
        EXPECT_FALSE(ctx->outputFailed);
        EXPECT_TRUE(body == fresh_body(c.data, c.level));
        EXPECT_TRUE(inflated(body) == c.data);
    }
}

}  // namespace

TEST(DeflateReuse, StreamsThroughOneWriterMatchFreshStates) {
    PdfWriter* ctx = memory_writer();
    expect_cases_match_fresh_states(ctx, "nothing");
    // Twice: the second round starts from the state the first one left.
    expect_cases_match_fresh_states(ctx, "a first round");
    pdfw_delete(ctx);
}

TEST(DeflateReuse, StateIsSoundAfterAnInterruptedStream) {
    const std::string half = noise(40000) + page_text(2000);
    struct Interruption {
        const char* name;
        std::function<void(PdfWriter*)> run;
    } interruptions[] = {
        {"a block that cannot grow mid-stream",
         [&](PdfWriter* ctx) {
             g_growthLimit = 64 * 1024;
             stream_body(ctx, half + half);
             g_growthLimit = SIZE_MAX;
             EXPECT_TRUE(ctx->outputFailed);
         }},
        {"zlib refused its memory",
         [&](PdfWriter* ctx) {
             g_refuseZlib = true;
             ctx->compression = 5;  // another level: a new state is made
             stream_body(ctx, half);
             g_refuseZlib = false;
             EXPECT_TRUE(ctx->outputFailed);
         }},
        {"a document ended with a body open",
         [&](PdfWriter* ctx) {
             pdfw_begin_object(ctx, 0);
             pdfw_begin_compressed(ctx);
             pdfw_write(ctx, half.data(), static_cast<int64_t>(half.size()));
         }},
    };
    for (const Interruption& i : interruptions) {
        SCOPED_TRACE(i.name);
        PdfWriter* ctx = memory_writer();
        stream_body(ctx, page_text(100));
        i.run(ctx);
        pdfw_end_document(ctx);
        ASSERT_EQ(pdfw_open_file(ctx, nullptr), 1);
        expect_cases_match_fresh_states(ctx, i.name);
        pdfw_delete(ctx);
    }
}

TEST(DeflateReuse, EncryptedBodiesDecryptToFreshStateOutput) {
    PdfWriter* ctx = memory_writer();
    pdfw_set_encryption(ctx, EncryptionMode::Rc4V2, 0, 16, "owner", "user");
    ASSERT_EQ(pdfw_stream_method(ctx, false), CryptMethod::Rc4);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ctx->compression = c.level;
        std::string body = stream_body(ctx, c.data);
        const int num = ctx->out->cryptNum;
        // RC4 is its own inverse.
        body.resize(body.size() + 32);
        const int64_t n = pdfw_encrypt_in_place(ctx, pdfw_stream_method(ctx, false), num, 0,
                                                reinterpret_cast<uint8_t*>(body.data()),
                                                static_cast<int64_t>(body.size() - 32));
        body.resize(static_cast<size_t>(n));
        EXPECT_TRUE(body == fresh_body(c.data, c.level));
    }
    pdfw_delete(ctx);
}
