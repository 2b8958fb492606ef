// The writer's output stream: every byte a PdfWriter produces passes through
// its OutputBuffer, plain or deflated, and reaches the file when the buffer is
// flushed. On top of it sit the primitives that write PDF strings and names.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "writer/output_encryption.h"
#include "writer/pdf_writer.h"

class ByteSource;

// The growing output block of one writer. It starts at 64 KB per document and
// doubles whenever a write needs more room; it never shrinks.
struct OutputBuffer {
    uint8_t* start;
    uint8_t* pos;
    uint8_t* end;
    int64_t baseOffset;  // file offset of start
    bool compressing;    // a deflate stream is open
    // zs holds a deflate state at deflateLevel, kept from stream to stream and
    // reset at each begin: a fresh state costs a few hundred KB of allocation.
    bool deflateReady;
    int deflateLevel;
    z_stream zs;

    // The object whose key encrypts the strings written now (absolute
    // number; 0: none, strings stay in clear).
    int cryptNum;
    int cryptGen;

    // The stream body being written: it stays in the block until it ends,
    // when it is encrypted whole.
    bool bodyOpen;
    int64_t bodyStart;  // from start
    CryptMethod bodyMethod;
    int bodyNum;
    int bodyGen;
};

constexpr int64_t kInitialOutputSize = 64 * 1024;

void pdfw_create_output_buffer(PdfWriter* ctx);
// Frees the buffer with its deflate state.
void pdfw_free_output_buffer(PdfWriter* ctx);
// A fresh 64 KB block whose first byte stands at file offset base.
void pdfw_reset_output(PdfWriter* ctx, int64_t base);
// Frees the block and abandons an open deflate stream; the deflate state
// itself stays for the writer's next stream.
void pdfw_release_output(PdfWriter* ctx);

// Makes room for n more bytes; false (and the output marked failed) when the
// block cannot grow.
bool pdfw_reserve(PdfWriter* ctx, int64_t n);

// Appends n bytes (through deflate while a compressed stream is open); returns n.
int64_t pdfw_write(PdfWriter* ctx, const void* bytes, int64_t n);
void pdfw_puts(PdfWriter* ctx, const char* text);
void pdfw_putc(PdfWriter* ctx, int byte);
// Appends n bytes read from source (reset first, closed after) straight into
// the buffer: one copy from the stored bytes to the output. Returns the count
// read; when the source ends early the rest are written as zeros, so that the
// lengths already written still hold. With flag 1 long data are flushed in
// pieces as they come.
int64_t pdfw_write_source(PdfWriter* ctx, ByteSource* source, int64_t n);
// Formats with the writer's own formatter (pdfw_format) and writes the result.
void pdfw_printf(PdfWriter* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the buffered bytes through the write callback; nothing without one
// or while a stream body is open. After a failed write the output is
// marked failed and later bytes are dropped.
void pdfw_flush(PdfWriter* ctx);
// Output position: base offset plus the bytes in the buffer.
int64_t pdfw_tell(PdfWriter* ctx);
// Bytes waiting in the buffer.
int64_t pdfw_buffered(PdfWriter* ctx);
// Past this many buffered bytes copied pages flush the buffer (with flag 1),
// and stream data they copy go in pieces of kCopiedPieceBytes.
constexpr int64_t kCopiedFlushBytes = int64_t{512} << 10;
constexpr int64_t kCopiedPieceBytes = int64_t{256} << 10;

// Opens and closes a stream body of the current object (pdfw_begin_object):
// deflated unless the compression level is 0, and encrypted when it ends
// whenever the file is encrypted, whatever the compression level.
void pdfw_begin_compressed(PdfWriter* ctx);
// The same body, deflated only when deflate is set: data already compressed
// are copied as they are and still encrypted from the body's start.
void pdfw_begin_stream_body(PdfWriter* ctx, bool deflate);
void pdfw_end_compressed(PdfWriter* ctx);

// The two-byte escape of c inside a literal string, or null when c stands as it is.
const char* pdf_string_escape(uint8_t c);
// True for a byte that a written name holds as #hh: '#' itself, delimiters,
// white space and bytes outside 33..126, so that it reads back the same.
bool pdf_name_byte_escaped(uint8_t c);
// "(" + bytes with line feed, carriage return, parentheses and backslash
// escaped + ")".
void pdfw_put_literal_string(PdfWriter* ctx, const uint8_t* bytes, int64_t n);
// "<" + bytes as hexadecimal digits + ">".
void pdfw_put_hex_bytes(PdfWriter* ctx, const uint8_t* bytes, int64_t n, bool upperCase);
// A PDF string with the bytes of value: UTF-16BE values (starting FE FF) as
// lowercase hexadecimal, any other as a literal string.
void pdfw_put_pdf_string(PdfWriter* ctx, const uint8_t* bytes, int64_t n);
// A string of the current object: encrypted for it in hexadecimal when the
// file's strings are encrypted, else as pdfw_put_pdf_string.
void pdfw_put_string(PdfWriter* ctx, const uint8_t* bytes, int64_t n);
// The name's bytes after the caller's "/": bytes below 33, above 126, the
// delimiters and "#" written as "#" and two uppercase hexadecimal digits.
void pdfw_put_name(PdfWriter* ctx, const uint8_t* bytes, int64_t n);
