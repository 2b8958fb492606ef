// The writer context: one PdfWriter per file being written. Every writer call
// is a plain pdfw_ function that takes the context first; the record carries
// the callbacks, the object-number and page tables, the open page and the
// document information. Everything it owns is allocated through its own
// allocator callbacks.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "support/mem.h"
#include "writer/drawing_state.h"

struct OutputBuffer;
struct PageImport;
struct PageUpdate;
struct ResourceConfigFile;
struct PdfWriter;

constexpr uint32_t kWriterMagic = 0x126960a1;

// Levels handed to the error handler.
constexpr int kReportFatal = 1;
constexpr int kReportError = 2;
constexpr int kReportWarning = 3;

using WriterErrorHandler = void (*)(PdfWriter* ctx, int level, const char* message);
using WriterAlloc = void* (*)(PdfWriter* ctx, size_t size, const char* caller);
using WriterRealloc = void* (*)(PdfWriter* ctx, void* block, size_t size, const char* caller);
using WriterFree = void (*)(PdfWriter* ctx, void* block);

// File callbacks; an absent write callback keeps the output in memory.
using WriterWrite = int64_t (*)(PdfWriter* ctx, const uint8_t* bytes, int64_t n);
// whence 0 start, 1 current, 2 end; 1 on success.
using WriterSeek = int (*)(PdfWriter* ctx, int64_t offset, int whence);

// The writer's states; calls accept a mask of them.
enum class WriterState : int {
    NoDocument = 1,
    DocumentOpen = 2,
    PageOpen = 4,
    PathOpen = 32,
};

// Masks of the states a call accepts.
constexpr int kInPage = 4;
constexpr int kInDocumentOrPage = 6;
constexpr int kInPath = 32;
constexpr int kInPageOrPath = 36;
constexpr int kInAnyDocumentState = 38;

// Flag bits of PdfWriter::flags.
constexpr int kFlushAfterPage = 1;

// The entries of the document information, in the order the context keeps them.
enum class InfoKey : int {
    Keywords,
    Subject,
    Title,
    Creator,
    Author,
    Producer,
    CreationDate,
    ModDate,
    Trapped,
};
constexpr int kInfoKeyCount = 9;

// One information value: the bytes of a PDF string (PDFDocEncoding, or UTF-16BE
// after the byte-order mark FE FF), owned; bytes is null when the value is unset.
struct InfoValue {
    uint8_t* bytes;
    int64_t length;
};

// Page mode written into the catalog.
enum class PageMode : int { None = 0, UseOutlines = 1 };

// A growable byte text allocated through the writer's callbacks: formatter
// output and page-object texts.
struct WriterText {
    char* data;
    int64_t length;
    int64_t capacity;
};

// The object text of a drawn page, kept until the close.
struct KeptPage {
    int num;  // with the number base added
    WriterText text;
};

// One entry of the outline; entry 0 is the outline root.
struct BookmarkEntry {
    int num;
    int prevNum;  // object numbers of the siblings, 0 = none
    int nextNum;
    int parent;  // indexes into the bookmark table, 0 = none
    int first;
    int last;
    InfoValue title;
    int count;  // visible descendants
    int open;
    int page;  // position of the page open when the entry was added, 0 = none
};

// The optional page boxes, in the order the page object writes them.
enum class PageBox : int { Crop, Bleed, Trim, Art };
constexpr int kPageBoxCount = 4;

struct PdfWriter {
    uint32_t magic;
    int versionCode;  // 10..18 = PDF 1.0..1.8, 20 = PDF 2.0
    WriterState state;

    InfoValue info[kInfoKeyCount];

    // The output file: a temporary file beside the target until the close,
    // standard output for "-", none for output kept in memory.
    int fd;
    bool ownsFile;
    char* fileName;  // the target as given
    char* tempName;  // the temporary file, null unless a target file is written
    OutputBuffer* out;
    int flags;
    WriterWrite write;
    WriterSeek seek;  // absent: the header cannot be rewritten once flushed
    // Set by the first failed write, short write, compression error or
    // unrepresentable offset; the close then reports failure and keeps no file.
    bool outputFailed;

    int decimals;  // fraction digits of formatted reals

    WriterErrorHandler errorHandler;
    WriterAlloc alloc;
    WriterRealloc realloc;
    WriterFree free;
    void* opaque;  // kept for the creator, handed to none of the callbacks

    int catalogNum;  // 0 until allocated
    int infoNum;
    PageMode pageMode;

    // Object table, indexed by object number (1..objectCount).
    int64_t* offsets;  // -1 = not written
    int* generations;
    int objectCapacity;
    int objectCount;

    // Page list, 1-based: pageList[i] is the object number of page i.
    int* pageList;
    int pageCapacity;
    int pageCount;

    // Page-tree leaf nodes: leafNodes[k] holds pages 10k+1..10k+10.
    int* leafNodes;
    int leafCapacity;
    int leafIndex;  // node receiving pages
    int leafFill;   // pages in that node

    int numberBase;  // added to every object number written

    KeptPage* keptPages;
    int keptCapacity;
    int keptCount;

    // The open page.
    int* streams;  // object numbers of its content streams
    int streamCapacity;
    int streamCount;
    bool streamOpen;
    int64_t streamStart;
    int lengthNum;    // length object of the open stream
    int transition;   // 0 none, 1..7 the transition styles
    double duration;  // display duration in seconds, 0 = none
    int procsetBits;
    double pageWidth;
    double pageHeight;
    double boxes[kPageBoxCount][4];  // all four 0 = absent
    int pageParent;                  // leaf node holding the open page
    int newPageRotation;             // 0, 90, 180 or 270

    int compression;  // 0..9, 0 = stored

    uint8_t fileId[16];  // random, made per document
    char resourceTag[6];

    BookmarkEntry* bookmarks;  // null until the first bookmark
    int bookmarkCapacity;
    int bookmarkCount;

    PageImport* import;  // source registry and keep-flags, null until used
    PageUpdate* update;  // the opened file of an incremental update, else null

    WriterText scratch;  // formatter output of pdfw_printf

    // States under the path state while a path is built (the state stack).
    WriterState pathSavedState[3];
    int pathSavedCount;

    // Page drawing: the state of the page being drawn, and the tables that
    // drawing/ creates on first use (freed through its hooks).
    DrawingState draw;
    DrawingTables* drawing;
    const DrawingHooks* drawingHooks;

    // The resource configuration file: its path setting (else the
    // SHEAF_RESOURCE_FILE environment variable names it), the directory that
    // single-"=" entries fall back to, and the entries once read.
    char* resourceFilePath;
    char* resourceDir;
    ResourceConfigFile* resourceConfig;
    bool resourcesLoaded;
};

// The default allocator: runtime-library blocks, zero-filled for a context.
void* pdfw_default_alloc(PdfWriter* ctx, size_t size, const char* caller);
void* pdfw_default_realloc(PdfWriter* ctx, void* block, size_t size, const char* caller);
void pdfw_default_free(PdfWriter* ctx, void* block);

// A new context, or null (after a fatal report) when the record cannot be allocated.
PdfWriter* pdfw_create(WriterErrorHandler errorHandler, WriterAlloc alloc, WriterRealloc realloc,
                       WriterFree free, void* opaque);
PdfWriter* pdfw_create_default();
// A context writing a new file at path (see pdfw_open_file), or null.
PdfWriter* pdfw_new_writer(const char* path, int versionCode);
// Starts a new document: path "-" writes to standard output, a null or empty
// path keeps the output in memory, any other path writes a temporary file in
// the target's folder that replaces the target only after a complete close.
// Returns 1, or -1 when the file cannot be created (the state stays 1).
int pdfw_open_file(PdfWriter* ctx, const char* path);
void pdfw_init_document(PdfWriter* ctx);
// Frees the per-document tables; an output file not finished by a successful
// close is removed.
void pdfw_free_document(PdfWriter* ctx);
void pdfw_delete(PdfWriter* ctx);

// Five letters for resource names on existing pages, from the millisecond tick.
void pdfw_make_resource_tag(PdfWriter* ctx);
void pdfw_make_resource_tag_at(PdfWriter* ctx, uint32_t tickCount);
// Milliseconds of a steady clock, wrapping at 32 bits.
uint32_t pdfw_tick_count();

// Entry checks: a null context or a bad magic makes every call return at once.
inline bool pdfw_valid(const PdfWriter* ctx) {
    return ctx && ctx->magic == kWriterMagic;
}
// Reports a call made in a state outside mask; the call goes on.
void pdfw_check_state(PdfWriter* ctx, int mask, const char* call);
void pdfw_report(PdfWriter* ctx, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Marks the output as failed (remembered until the close) and reports why.
void pdfw_fail(PdfWriter* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Allocation through the context's callbacks; failures throw MemoryError.
void* pdfw_alloc(PdfWriter* ctx, size_t size, const char* caller);
void* pdfw_alloc_zeroed(PdfWriter* ctx, size_t size, const char* caller);
void* pdfw_realloc(PdfWriter* ctx, void* block, size_t size, const char* caller);
void pdfw_free(PdfWriter* ctx, void* block);
char* pdfw_strdup(PdfWriter* ctx, const char* text);

// Makes items hold at least needed entries, doubling capacity; new slots get fill.
template <typename T>
void pdfw_grow(PdfWriter* ctx, T*& items, int& capacity, int64_t needed, T fill,
               const char* caller) {
    if (needed <= capacity) return;
    int64_t grown = capacity > 0 ? capacity : 1;
    while (grown < needed) grown *= 2;
    if (grown > INT_MAX || static_cast<uint64_t>(grown) > SIZE_MAX / sizeof(T)) throw MemoryError();
    items =
        static_cast<T*>(pdfw_realloc(ctx, items, static_cast<size_t>(grown) * sizeof(T), caller));
    for (int64_t i = capacity; i < grown; ++i) items[i] = fill;
    capacity = static_cast<int>(grown);
}

// The table's first allocation: initial entries of fill.
template <typename T>
void pdfw_make_table(PdfWriter* ctx, T*& items, int& capacity, int initial, T fill,
                     const char* caller) {
    pdfw_free(ctx, items);
    items = nullptr;
    capacity = 0;
    pdfw_grow(ctx, items, capacity, initial, fill, caller);
}
