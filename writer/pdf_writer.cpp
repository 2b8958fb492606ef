/*
 * Creates, sets up and deletes writer contexts and provides the helpers the other writer code
 * uses. Allocation goes through the context's callbacks and throws MemoryError instead of
 * returning null; reports go through the context's handler; pdfw_check_state compares the state
 * with a mask. pdfw_create makes a context, and pdfw_open_file starts a document:
 * pdfw_init_document builds the tables, then the output opens and the header is written.
 * pdfw_free_document and pdfw_delete release the tables and then the context, clearing the magic
 * number before the context memory goes.
 */
#include "writer/pdf_writer.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/md5.h"
#include "writer/bookmarks.h"
#include "writer/doc_info.h"
#include "writer/formatter.h"
#include "writer/new_file.h"
#include "writer/output_file.h"
#include "writer/output_stream.h"
#include "writer/page_import.h"
#include "writer/page_update.h"
#include "writer/resource_file.h"
#include "crypto/random_bytes.h"

namespace {

// Used when no handler is given, so reports are dropped.
void silent_error_handler(PdfWriter*, int, const char*) {}

// Initial table sizes; every table doubles when full.
constexpr int kInitialObjects = 2048;
constexpr int kInitialPages = 512;
constexpr int kInitialLeafNodes = 64;
constexpr int kInitialStreams = 64;
constexpr int kInitialKeptPages = 512;

constexpr char kTagLetters[] = "XVUTEQYONMLGIHJZFSDCBARKWP";

}  // namespace

void* pdfw_default_alloc(PdfWriter* ctx, size_t size, const char*) {
    // A zero-size request asks malloc for 1 byte, so a non-null result means success.
    void* block = std::malloc(size > 0 ? size : 1);
    if (block && ctx) std::memset(block, 0, size);
    return block;
}

void* pdfw_default_realloc(PdfWriter*, void* block, size_t size, const char*) {
    return std::realloc(block, size > 0 ? size : 1);
}

void pdfw_default_free(PdfWriter*, void* block) {
    std::free(block);
}

PdfWriter* pdfw_create(WriterErrorHandler errorHandler, WriterAlloc alloc, WriterRealloc realloc,
                       WriterFree free, void* opaque) {
    if (!errorHandler) errorHandler = silent_error_handler;
    // Without an allocator all three defaults are taken together; any realloc and free passed in
    // are then ignored.
    if (!alloc) {
        alloc = pdfw_default_alloc;
        realloc = pdfw_default_realloc;
        free = pdfw_default_free;
    }
    auto* ctx = static_cast<PdfWriter*>(alloc(nullptr, sizeof(PdfWriter), "pdfw_create"));
    if (!ctx) {
        errorHandler(nullptr, kReportFatal, "cannot allocate the writer context");
        return nullptr;
    }
    // The block starts zeroed, whatever allocator made it; the lines after set only non-zero
    // defaults: version code 14, flushing after each page, 4 decimals, compression 6 and no file
    // descriptor.
    std::memset(static_cast<void*>(ctx), 0, sizeof(PdfWriter));
    ctx->magic = kWriterMagic;
    ctx->errorHandler = errorHandler;
    ctx->alloc = alloc;
    ctx->realloc = realloc;
    ctx->free = free;
    ctx->opaque = opaque;
    ctx->versionCode = 14;
    ctx->flags = kFlushAfterPage;
    ctx->decimals = 4;
    ctx->compression = 6;
    ctx->state = WriterState::NoDocument;
    ctx->fd = -1;
    try {
        pdfw_create_output_buffer(ctx);
    } catch (const MemoryError&) {
        errorHandler(ctx, kReportFatal, "cannot allocate the output buffer");
        // Clearing magic before the free makes pdfw_valid reject the pointer if anyone still holds
        // it.
        ctx->magic = 0;
        free(ctx, ctx);
        return nullptr;
    }
    return ctx;
}

PdfWriter* pdfw_create_default() {
    return pdfw_create(nullptr, nullptr, nullptr, nullptr, nullptr);
}

PdfWriter* pdfw_new_writer(const char* path, int versionCode) {
    PdfWriter* ctx = pdfw_create_default();
    if (!ctx) return nullptr;
    ctx->versionCode = versionCode;
    try {
        // Only a result of 1 counts as success; any other outcome, including a memory error while
        // opening, deletes the context and returns null.
        if (pdfw_open_file(ctx, path) == 1) return ctx;
    } catch (const MemoryError&) {
        pdfw_report(ctx, kReportFatal, "out of memory while starting a document");
    }
    pdfw_delete(ctx);
    return nullptr;
}

int pdfw_open_file(PdfWriter* ctx, const char* path) {
    if (!pdfw_valid(ctx)) return -1;
    if (ctx->state != WriterState::NoDocument) {
        pdfw_report(ctx, kReportError, "pdfw_open_file: a document is already open");
        return -1;
    }
    pdfw_init_document(ctx);
    // When the output cannot open, the tables just made are freed and the state returns to
    // NoDocument, so the same context can try again.
    if (!pdfw_open_output(ctx, path)) {
        pdfw_free_document(ctx);
        ctx->state = WriterState::NoDocument;
        return -1;
    }
    pdfw_write_header(ctx);
    return 1;
}

void pdfw_init_document(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    // The state changes first, so that a failed allocation below still leaves
    // the tables to pdfw_free_document.
    ctx->state = WriterState::DocumentOpen;
    ctx->outputFailed = false;
    pdfw_make_table<int64_t>(ctx, ctx->offsets, ctx->objectCapacity, kInitialObjects, -1,
                             "objects");
    int genCapacity = 0;
    pdfw_make_table<int>(ctx, ctx->generations, genCapacity, kInitialObjects, 0, "generations");
    ctx->objectCount = 0;
    pdfw_make_table<int>(ctx, ctx->streams, ctx->streamCapacity, kInitialStreams, 0,
                         "content streams");
    ctx->streamCount = 0;
    ctx->streamOpen = false;
    pdfw_make_table<int>(ctx, ctx->pageList, ctx->pageCapacity, kInitialPages, -1, "pages");
    ctx->pageCount = 0;
    pdfw_make_table<int>(ctx, ctx->leafNodes, ctx->leafCapacity, kInitialLeafNodes, 0,
                         "leaf nodes");
    ctx->leafIndex = 0;
    ctx->leafFill = 0;
    pdfw_make_table<KeptPage>(ctx, ctx->keptPages, ctx->keptCapacity, kInitialKeptPages,
                              KeptPage{0, WriterText{nullptr, 0, 0}}, "kept pages");
    ctx->keptCount = 0;

    ctx->numberBase = 0;
    ctx->catalogNum = 0;
    ctx->pageMode = PageMode::None;
    ctx->newPageRotation = 0;
    ctx->procsetBits = 0;
    std::memset(ctx->boxes, 0, sizeof ctx->boxes);

    pdfw_clear_info(ctx);
    pdfw_free_bookmarks(ctx);
    ctx->duration = 0;
    ctx->transition = 0;
    pdfw_reset_output(ctx, 0);
    pdfw_reset_drawing_state(ctx);
    // Each document gets a random file identifier and a fresh resource tag.
    random_bytes(ctx->fileId, sizeof ctx->fileId);
    pdfw_make_resource_tag(ctx);
}

// Releases every per-document table and the output but leaves ctx->state unchanged; callers reset
// it where needed.
void pdfw_free_document(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    pdfw_abandon_output(ctx);
    // Each kept page text owns its own buffer, so they are freed one by one before their table.
    for (int i = 0; i < ctx->keptCount; ++i) writer_text_free(ctx, ctx->keptPages[i].text);
    pdfw_free(ctx, ctx->keptPages);
    ctx->keptPages = nullptr;
    ctx->keptCount = ctx->keptCapacity = 0;
    pdfw_free(ctx, ctx->offsets);
    pdfw_free(ctx, ctx->generations);
    ctx->offsets = nullptr;
    ctx->generations = nullptr;
    ctx->objectCount = ctx->objectCapacity = 0;
    pdfw_free(ctx, ctx->streams);
    ctx->streams = nullptr;
    ctx->streamCount = ctx->streamCapacity = 0;
    pdfw_free(ctx, ctx->pageList);
    ctx->pageList = nullptr;
    ctx->pageCount = ctx->pageCapacity = 0;
    pdfw_free(ctx, ctx->leafNodes);
    ctx->leafNodes = nullptr;
    ctx->leafCapacity = 0;
    pdfw_free_bookmarks(ctx);
    pdfw_free_info(ctx);
    pdfw_free_import(ctx);
    pdfw_free_update(ctx);
    pdfw_free_drawing_tables(ctx);
    pdfw_release_output(ctx);
}

void pdfw_delete(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    if (ctx->state != WriterState::NoDocument) pdfw_free_document(ctx);
    // Font lookups may make the drawing tables before any document is open.
    pdfw_free_drawing_tables(ctx);
    pdfw_free_output_buffer(ctx);
    writer_text_free(ctx, ctx->scratch);
    pdfw_free_resources(ctx);
    pdfw_free(ctx, ctx->resourceFilePath);
    pdfw_free(ctx, ctx->resourceDir);
    // The free callback is copied out first because the context holding it is the block being
    // freed.
    WriterFree free = ctx->free;
    ctx->magic = 0;
    free(ctx, ctx);
}

uint32_t pdfw_tick_count() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Milliseconds of the steady clock cut to 32 bits, so the value wraps about every 49.7 days.
    return static_cast<uint32_t>(ms.count());
}

void pdfw_make_resource_tag(PdfWriter* ctx) {
    pdfw_make_resource_tag_at(ctx, pdfw_tick_count());
}

void pdfw_make_resource_tag_at(PdfWriter* ctx, uint32_t tickCount) {
    if (!pdfw_valid(ctx)) return;
    // The decimal text sits in a zeroed 16-byte buffer and all 16 bytes are hashed, so equal tick
    // counts give equal tags; e.g. 1234 hashes "1234" followed by twelve zero bytes.
    char text[16] = {};
    std::snprintf(text, sizeof text, "%u", tickCount);
    uint8_t digest[16];
    md5_digest(reinterpret_cast<const uint8_t*>(text), sizeof text, digest);
    // Each of the first five digest bytes, modulo 26, picks one of the 26 letters, giving a
    // five-letter tag with a NUL after it.
    for (int i = 0; i < 5; ++i) ctx->resourceTag[i] = kTagLetters[digest[i] % 26];
    ctx->resourceTag[5] = '\0';
}

void pdfw_check_state(PdfWriter* ctx, int mask, const char* call) {
    // States are bit values, so one mask can allow several; a mismatch only warns and the caller
    // carries on.
    if ((static_cast<int>(ctx->state) & mask) == 0)
        pdfw_report(ctx, kReportWarning, "%s: called in state %d", call,
                    static_cast<int>(ctx->state));
}

static void vreport(PdfWriter* ctx, int level, const char* format, va_list args) {
    char message[512];
    // Messages longer than 511 bytes are cut short.
    std::vsnprintf(message, sizeof message, format, args);
    ctx->errorHandler(ctx, level, message);
}

void pdfw_report(PdfWriter* ctx, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(ctx, level, format, args);
    va_end(args);
}

void pdfw_fail(PdfWriter* ctx, const char* format, ...) {
    // The failure flag is set before the handler runs, so the handler already sees it.
    ctx->outputFailed = true;
    va_list args;
    va_start(args, format);
    vreport(ctx, kReportError, format, args);
    va_end(args);
}

void* pdfw_alloc(PdfWriter* ctx, size_t size, const char* caller) {
    void* block = ctx->alloc(ctx, size, caller);
    // A null from the allocator becomes a MemoryError, so callers need not test for null; code
    // holding partial work catches it, cleans up and rethrows, as pdfw_end_page does.
    if (!block) throw MemoryError();
    return block;
}

void* pdfw_alloc_zeroed(PdfWriter* ctx, size_t size, const char* caller) {
    void* block = pdfw_alloc(ctx, size, caller);
    std::memset(block, 0, size);
    return block;
}

void* pdfw_realloc(PdfWriter* ctx, void* block, size_t size, const char* caller) {
    void* grown = ctx->realloc(ctx, block, size, caller);
    // On failure the caller's pointer is not replaced, because the throw comes before any
    // assignment.
    if (!grown) throw MemoryError();
    return grown;
}

void pdfw_free(PdfWriter* ctx, void* block) {
    if (block) ctx->free(ctx, block);
}

char* pdfw_strdup(PdfWriter* ctx, const char* text) {
    // text must not be null; the copy includes the terminating NUL.
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(pdfw_alloc(ctx, n + 1, "pdfw_strdup"));
    std::memcpy(copy, text, n + 1);
    return copy;
}
