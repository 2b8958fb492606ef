/*
 * Carries every byte the writer makes into the OutputBuffer block, either as it is or through a
 * deflate state that is kept from one stream to the next while a stream body is deflated.
 * pdfw_flush hands the block to the write callback and moves baseOffset forward, so pdfw_tell
 * keeps giving file offsets. A stream body opened by pdfw_begin_stream_body stays in the block,
 * since flushing is held off while it is open, until pdfw_end_compressed ends deflate and encrypts
 * the whole body in place. After a failure is recorded through pdfw_fail, writes still return
 * their full count but keep nothing. The string and name writers at the end all go through
 * pdfw_write.
 */
#include "writer/output_stream.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "codecs/byte_source.h"
#include "writer/formatter.h"

namespace {

// zlib allocates through the writer's callbacks; a failure is zlib's own
// Z_MEM_ERROR, so nothing may throw here.
voidpf zlib_alloc(voidpf opaque, uInt items, uInt size) {
    auto* ctx = static_cast<PdfWriter*>(opaque);
    // Rejects an items*size product that would overflow size_t; deflate then sees Z_NULL and
    // reports a memory error instead of getting a block that is too small.
    if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
    return ctx->alloc(ctx, static_cast<size_t>(items) * size, "zlib");
}

void zlib_free(voidpf opaque, voidpf address) {
    auto* ctx = static_cast<PdfWriter*>(opaque);
    // A null address is skipped, so the writer's free callback never receives one.
    if (address) ctx->free(ctx, address);
}

// Frees the deflate state (the writer's end, or a state zlib will not reset).
void drop_deflate(PdfWriter* ctx) {
    OutputBuffer* out = ctx->out;
    // deflateEnd runs only on a state that deflateInit accepted; clearing both flags makes the
    // next start_deflate build a new state.
    if (out->deflateReady) deflateEnd(&out->zs);
    out->deflateReady = false;
    out->compressing = false;
}

// A deflate state at the writer's level with no input seen: the kept one
// reset when it has that level, else a new one. False (output failed) when
// zlib cannot make one.
bool start_deflate(PdfWriter* ctx) {
    OutputBuffer* out = ctx->out;
    // Reuse needs the same level and a successful reset; a level change (a kept state at 6 while
    // ctx->compression is now 9) or a failed reset falls through to a new state.
    if (out->deflateReady && out->deflateLevel == ctx->compression &&
        deflateReset(&out->zs) == Z_OK)
        return true;
    drop_deflate(ctx);
    // Zeroing clears whatever the old state left in zs; the hooks send zlib's memory through the
    // writer, with ctx as the opaque pointer.
    std::memset(&out->zs, 0, sizeof out->zs);
    out->zs.zalloc = zlib_alloc;
    out->zs.zfree = zlib_free;
    out->zs.opaque = ctx;
    int rc = deflateInit(&out->zs, ctx->compression);
    if (rc != Z_OK) {
        pdfw_fail(ctx, "deflateInit failed (%d)", rc);
        return false;
    }
    out->deflateReady = true;
    out->deflateLevel = ctx->compression;
    return true;
}

// Hands the input to deflate, growing the block so that deflate always has
// room to write; any zlib error fails the output and stops the loop.
void deflate_bytes(PdfWriter* ctx, const uint8_t* bytes, int64_t n) {
    OutputBuffer* out = ctx->out;
    // avail_in is a uInt, so input goes to deflate 1 GiB at most at a time: 3.5 GiB goes as three
    // 1 GiB chunks and one of 0.5 GiB.
    constexpr int64_t kChunk = 1 << 30;
    while (n > 0) {
        int64_t chunk = std::min(n, kChunk);
        out->zs.next_in = const_cast<Bytef*>(bytes);
        out->zs.avail_in = static_cast<uInt>(chunk);
        while (out->zs.avail_in > 0) {
            // Each round makes sure of a quarter of the pending input plus 16 bytes of room, then
            // offers deflate all free space, capped at UINT_MAX; with Z_NO_FLUSH deflate may take
            // input without writing, so the loop goes on until the chunk is used up.
            if (!pdfw_reserve(ctx, out->zs.avail_in / 4 + 16)) return;
            out->zs.next_out = out->pos;
            out->zs.avail_out = static_cast<uInt>(std::min<int64_t>(out->end - out->pos, UINT_MAX));
            int rc = deflate(&out->zs, Z_NO_FLUSH);
            // next_out is where deflate stopped writing, which becomes the new end of the buffered
            // bytes.
            out->pos = out->zs.next_out;
            if (rc != Z_OK) {
                pdfw_fail(ctx, "deflate failed (%d)", rc);
                return;
            }
        }
        bytes += chunk;
        n -= chunk;
    }
}

// Ends the deflate stream, if one is open, with what deflate still holds.
void finish_deflate(PdfWriter* ctx) {
    OutputBuffer* out = ctx->out;
    if (!out->compressing) return;
    // Z_FINISH with no new input drains what deflate still holds; Z_OK means more output is
    // pending, so another round runs with at least 4096 free bytes.
    out->zs.next_in = nullptr;
    out->zs.avail_in = 0;
    // The loop also ends once the output is marked failed, whether by reserve or by deflate.
    while (!ctx->outputFailed) {
        if (!pdfw_reserve(ctx, 4096)) break;
        out->zs.next_out = out->pos;
        out->zs.avail_out = static_cast<uInt>(std::min<int64_t>(out->end - out->pos, UINT_MAX));
        int rc = deflate(&out->zs, Z_FINISH);
        out->pos = out->zs.next_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) {
            pdfw_fail(ctx, "deflate failed at the stream end (%d)", rc);
            break;
        }
    }
    // The state stays, whatever it holds: the next stream resets it.
    out->compressing = false;
}

// Two digits per byte, high nibble first: byte 0xA7 gives 'A' and '7' with the uppercase table;
// each pair goes through pdfw_write, so it is deflated too while a body is compressed.
void write_hex_digits(PdfWriter* ctx, const uint8_t* bytes, int64_t n, const char* digits) {
    char pair[2];
    for (int64_t i = 0; i < n; ++i) {
        pair[0] = digits[bytes[i] >> 4];
        pair[1] = digits[bytes[i] & 15];
        pdfw_write(ctx, pair, 2);
    }
}

}  // namespace

// Zeroed, so every flag starts false, every pointer null, and no deflate state counts as ready.
void pdfw_create_output_buffer(PdfWriter* ctx) {
    ctx->out =
        static_cast<OutputBuffer*>(pdfw_alloc_zeroed(ctx, sizeof(OutputBuffer), "output buffer"));
}

void pdfw_free_output_buffer(PdfWriter* ctx) {
    if (!ctx->out) return;
    // Release frees the block first; drop_deflate then ends the kept deflate state, which release
    // leaves in place.
    pdfw_release_output(ctx);
    drop_deflate(ctx);
    pdfw_free(ctx, ctx->out);
    ctx->out = nullptr;
}

void pdfw_release_output(PdfWriter* ctx) {
    OutputBuffer* out = ctx->out;
    if (!out) return;
    // Clearing compressing without deflateEnd leaves the state in zs for start_deflate to reset;
    // bodyOpen is cleared so a later flush is not held off, and cryptNum 0 leaves later strings in
    // clear.
    out->compressing = false;
    pdfw_free(ctx, out->start);
    out->start = out->pos = out->end = nullptr;
    out->bodyOpen = false;
    out->cryptNum = out->cryptGen = 0;
}

void pdfw_reset_output(PdfWriter* ctx, int64_t base) {
    pdfw_release_output(ctx);
    OutputBuffer* out = ctx->out;
    // Whatever the old block held is dropped unwritten; baseOffset gives the file offset of the
    // new block's first byte.
    out->start = static_cast<uint8_t*>(pdfw_alloc(ctx, kInitialOutputSize, "output block"));
    out->pos = out->start;
    out->end = out->start + kInitialOutputSize;
    out->baseOffset = base;
}

bool pdfw_reserve(PdfWriter* ctx, int64_t n) {
    OutputBuffer* out = ctx->out;
    // The size doubles until the free space fits n: with 64 KB used of a 64 KB block and n = 100
    // KB, size goes to 128 KB (64 KB free), then 256 KB (192 KB free).
    if (out->end - out->pos >= n) return true;
    int64_t used = out->pos - out->start;
    int64_t size = out->end - out->start;
    // A block that was never allocated starts the doubling from kInitialOutputSize.
    if (size <= 0) size = kInitialOutputSize;
    while (size - used < n) {
        // Stops before doubling could overflow int64_t.
        if (size > INT64_MAX / 2) {
            pdfw_fail(ctx, "output larger than memory allows");
            return false;
        }
        size *= 2;
    }
    void* grown = ctx->realloc(ctx, out->start, static_cast<size_t>(size), "output block");
    if (!grown) {
        pdfw_fail(ctx, "cannot grow the output buffer to %lld bytes", static_cast<long long>(size));
        return false;
    }
    out->start = static_cast<uint8_t*>(grown);
    // realloc may move the block, so pos and end are rebuilt from the offsets saved before it;
    // bodyStart is an offset for the same reason.
    out->pos = out->start + used;
    out->end = out->start + size;
    return true;
}

int64_t pdfw_write(PdfWriter* ctx, const void* bytes, int64_t n) {
    // Any valid call returns n, not the count kept; a failed reserve or deflate is recorded
    // through pdfw_fail instead.
    if (!pdfw_valid(ctx) || n <= 0) return 0;
    // A failed output is never kept, so its bytes need not be held either.
    if (ctx->outputFailed) return n;
    // While a body is deflated, raw bytes never enter the block; deflate_bytes writes only the
    // compressed output there.
    if (ctx->out->compressing) {
        deflate_bytes(ctx, static_cast<const uint8_t*>(bytes), n);
        return n;
    }
    if (!pdfw_reserve(ctx, n)) return n;
    std::memcpy(ctx->out->pos, bytes, static_cast<size_t>(n));
    ctx->out->pos += n;
    return n;
}

int64_t pdfw_write_source(PdfWriter* ctx, ByteSource* source, int64_t n) {
    if (!pdfw_valid(ctx) || n <= 0) return 0;
    OutputBuffer* out = ctx->out;
    // Deflate takes its input from elsewhere: a small staging block then.
    std::vector<uint8_t> staging;
    // The staging block is at most 64 KB, or n when that is smaller.
    if (out->compressing) staging.resize(static_cast<size_t>(std::min<int64_t>(n, 1 << 16)));
    // A writer that flushes as it goes takes long data in pieces, so that
    // they never sit in memory whole.
    const bool piecewise = (ctx->flags & kFlushAfterPage) && ctx->write && !out->compressing;
    // Piece size: the staging size when deflating, kCopiedPieceBytes when flushing piecewise, else
    // 1 GiB; every piece stays below INT_MAX, which the int length of readBlock needs.
    const int64_t piece = staging.empty() ? (piecewise ? kCopiedPieceBytes : int64_t{1} << 30)
                                          : static_cast<int64_t>(staging.size());
    int64_t done = 0, got = 0;
    // The source is rewound, so the copy always starts at its first byte.
    source->reset();
    while (done < n && !ctx->outputFailed) {
        const int64_t take = std::min(n - done, piece);
        uint8_t* into = staging.data();
        if (staging.empty()) {
            // Without staging, the source reads straight into the reserved room at pos, with no
            // copy in between.
            if (!pdfw_reserve(ctx, take)) break;
            into = out->pos;
        }
        int64_t read = 0;
        // readBlock may return fewer bytes than asked, so reading goes on until the piece is full
        // or the source returns 0 or less.
        for (int r; read < take && (r = source->readBlock(into + read, static_cast<int>(take - read))) > 0;)
            read += r;
        // The zero fill keeps the written length at n, so a Length already written still matches:
        // for n = 1000 and a source ending after 900 bytes, 100 zeros follow and got is 900.
        if (read < take) std::memset(into + read, 0, static_cast<size_t>(take - read));
        // pos moves past the whole piece, zeros included; a staged piece goes through pdfw_write
        // and so into deflate.
        if (staging.empty())
            out->pos += take;
        else
            pdfw_write(ctx, into, take);
        got += read;
        done += take;
        // About every other 256 KB piece reaches the 512 KB mark; pdfw_flush itself does nothing
        // while a stream body is open.
        if (piecewise && pdfw_buffered(ctx) >= kCopiedFlushBytes) pdfw_flush(ctx);
    }
    source->close();
    // A failed output drops its bytes: nothing was missing from them.
    return ctx->outputFailed ? n : got;
}

void pdfw_puts(PdfWriter* ctx, const char* text) {
    pdfw_write(ctx, text, static_cast<int64_t>(std::strlen(text)));
}

void pdfw_putc(PdfWriter* ctx, int byte) {
    char c = static_cast<char>(byte);
    pdfw_write(ctx, &c, 1);
}

void pdfw_printf(PdfWriter* ctx, const char* format, ...) {
    if (!pdfw_valid(ctx)) return;
    // scratch is shared, so its length goes back to 0 and each call formats from empty.
    ctx->scratch.length = 0;
    va_list args;
    va_start(args, format);
    pdfw_vformat(ctx, ctx->scratch, format, args);
    va_end(args);
    pdfw_write(ctx, ctx->scratch.data, ctx->scratch.length);
}

void pdfw_flush(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    OutputBuffer* out = ctx->out;
    // An open body has to stay in the block, because pdfw_end_compressed encrypts it from
    // bodyStart; without a block there is nothing to write.
    if (!ctx->write || out->bodyOpen || !out->start) return;
    int64_t n = out->pos - out->start;
    if (n > 0 && !ctx->outputFailed) {
        int64_t written = ctx->write(ctx, out->start, n);
        if (written != n)
            pdfw_fail(ctx, "short write: %lld of %lld bytes", static_cast<long long>(written),
                      static_cast<long long>(n));
    }
    // baseOffset moves forward even when the write failed or was skipped, so offsets keep
    // counting: after 70000 bytes are flushed from base 0, the next byte is at 70000.
    out->baseOffset += n;
    out->pos = out->start;
}

int64_t pdfw_buffered(PdfWriter* ctx) {
    if (!pdfw_valid(ctx) || !ctx->out->start) return 0;
    return ctx->out->pos - ctx->out->start;
}

int64_t pdfw_tell(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return 0;
    return ctx->out->baseOffset + (ctx->out->pos - ctx->out->start);
}

void pdfw_begin_compressed(PdfWriter* ctx) {
    // A null ctx gives false here and is then turned away by pdfw_valid; a compression level of 0
    // opens a plain body.
    pdfw_begin_stream_body(ctx, ctx && ctx->compression != 0);
}

void pdfw_begin_stream_body(PdfWriter* ctx, bool deflate) {
    if (!pdfw_valid(ctx)) return;
    OutputBuffer* out = ctx->out;
    // A second body would overwrite bodyStart and the crypt object of the first one.
    if (out->bodyOpen) {
        pdfw_report(ctx, kReportError, "pdfw_begin_compressed: a stream is already open");
        return;
    }
    out->bodyOpen = true;
    // The start is kept as an offset because pdfw_reserve may move the block; method and object
    // are fixed now, so strings written inside the body cannot change the key used when it ends.
    out->bodyStart = out->pos - out->start;
    out->bodyMethod = pdfw_stream_method(ctx, false);
    out->bodyNum = out->cryptNum;
    out->bodyGen = out->cryptGen;
    // When start_deflate fails, the body stays open uncompressed and the output is already marked
    // failed.
    if (deflate && start_deflate(ctx)) out->compressing = true;
}

void pdfw_end_compressed(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    OutputBuffer* out = ctx->out;
    if (!out->bodyOpen) return;
    // Deflate must put its tail into the block before encryption reads the body; bodyOpen is
    // cleared first, so the early returns still close the body.
    finish_deflate(ctx);
    out->bodyOpen = false;
    if (out->bodyMethod == CryptMethod::None || ctx->outputFailed) return;
    // Room for an AES vector and fill.
    if (!pdfw_reserve(ctx, 32)) return;
    // Encryption may lengthen the body, so the returned length sets the new pos.
    uint8_t* body = out->start + out->bodyStart;
    out->pos = body + pdfw_encrypt_in_place(ctx, out->bodyMethod, out->bodyNum, out->bodyGen, body,
                                            out->pos - body);
}

const char* pdf_string_escape(uint8_t c) {
    // Every other byte, control bytes and bytes above 127 included, is written as it is.
    switch (c) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '(':
            return "\\(";
        case ')':
            return "\\)";
        case '\\':
            return "\\\\";
        default:
            return nullptr;
    }
}

void pdfw_put_literal_string(PdfWriter* ctx, const uint8_t* bytes, int64_t n) {
    pdfw_putc(ctx, '(');
    // Bytes between escapes go out as one run: for a(b the writer sends a, then \(, then b.
    int64_t run = 0;  // start of the bytes not yet written
    for (int64_t i = 0; i < n; ++i) {
        const char* escape = pdf_string_escape(bytes[i]);
        if (!escape) continue;
        pdfw_write(ctx, bytes + run, i - run);
        pdfw_write(ctx, escape, 2);
        run = i + 1;
    }
    pdfw_write(ctx, bytes + run, n - run);
    pdfw_putc(ctx, ')');
}

void pdfw_put_hex_bytes(PdfWriter* ctx, const uint8_t* bytes, int64_t n, bool upperCase) {
    pdfw_putc(ctx, '<');
    write_hex_digits(ctx, bytes, n, upperCase ? "0123456789ABCDEF" : "0123456789abcdef");
    pdfw_putc(ctx, '>');
}

void pdfw_put_pdf_string(PdfWriter* ctx, const uint8_t* bytes, int64_t n) {
    // A value of one byte, or one not starting with FE FF, takes the literal form.
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        pdfw_put_hex_bytes(ctx, bytes, n, false);
    else
        pdfw_put_literal_string(ctx, bytes, n);
}

void pdfw_put_string(PdfWriter* ctx, const uint8_t* bytes, int64_t n) {
    // When strings are encrypted, the hexadecimal text is built in a WriterText first; the catch
    // frees it if building throws, then rethrows.
    if (pdfw_string_method(ctx) == CryptMethod::None) {
        pdfw_put_pdf_string(ctx, bytes, n);
        return;
    }
    WriterText text{nullptr, 0, 0};
    try {
        pdfw_encrypted_string_text(ctx, bytes, n, text);
    } catch (...) {
        writer_text_free(ctx, text);
        throw;
    }
    pdfw_write(ctx, text.data, text.length);
    writer_text_free(ctx, text);
}

bool pdf_name_byte_escaped(uint8_t c) {
    // strchr would also match the terminating zero, but byte 0 is already caught by c < 33;
    // examples: '#' becomes #23 and a space becomes #20.
    return c < 33 || c > 126 || std::strchr("()<>[]{}/%#", c);
}

void pdfw_put_name(PdfWriter* ctx, const uint8_t* bytes, int64_t n) {
    // A B is written as A#20B; the caller writes the leading slash.
    for (int64_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (pdf_name_byte_escaped(c)) {
            pdfw_putc(ctx, '#');
            write_hex_digits(ctx, &c, 1, "0123456789ABCDEF");
        } else {
            pdfw_putc(ctx, c);
        }
    }
}
