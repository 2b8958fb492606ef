/*
 * Keeps the outline tree as a flat table: slot 0 is the root and slots 1..bookmarkCount hold
 * entries in the order they were added. Entries link to their parent and their first and last
 * child by table index, but to their siblings by object number. pdfw_add_bookmark creates the
 * table on first use and keeps the visible-descendant counts up to date. At the close,
 * pdfw_write_outlines writes the root and every entry, and pdfw_write_outlines_entry names the
 * root in the catalog. Stored numbers are relative and get ctx->numberBase added when written.
 */
#include "writer/bookmarks.h"

#include <cstring>

#include "writer/new_file.h"
#include "writer/output_stream.h"
#include "writer/pdf_text.h"

namespace {

constexpr int kInitialBookmarks = 256;

// Fills new table slots and resets an entry before it is filled; a zero first, last, prevNum or
// nextNum means there is no such link.
const BookmarkEntry kEmptyEntry{0, 0, 0, 0, 0, 0, InfoValue{nullptr, 0}, 0, 0, 0};

// Only called with at least one entry. The first entry ever added must have parent 0, so
// root.first and root.last are always set here.
void write_root(PdfWriter* ctx) {
    const BookmarkEntry& root = ctx->bookmarks[0];
    pdfw_begin_object(ctx, root.num);
    pdfw_puts(ctx, " <<");
    // The root's count is written unsigned because the root is always marked open.
    if (root.count != 0) pdfw_printf(ctx, "/Count %d ", root.count);
    pdfw_printf(ctx, "/First %d 0 R /Last %d 0 R ",
                ctx->bookmarks[root.first].num + ctx->numberBase,
                ctx->bookmarks[root.last].num + ctx->numberBase);
    pdfw_puts(ctx, ">> endobj ");
}

void write_entry(PdfWriter* ctx, const BookmarkEntry& entry) {
    int base = ctx->numberBase;
    pdfw_begin_object(ctx, entry.num);
    pdfw_printf(ctx, " <</Parent %d 0 R ", ctx->bookmarks[entry.parent].num + base);
    // Page 0 means the entry was added with no page open, so it gets no destination; pageList is
    // indexed from 1.
    if (entry.page > 0 && entry.page <= ctx->pageCount)
        pdfw_printf(ctx, "/Dest [%d 0 R /XYZ null null 0] ", ctx->pageList[entry.page] + base);
    pdfw_puts(ctx, "/Title ");
    pdfw_put_string(ctx, entry.title.bytes, entry.title.length);
    pdfw_putc(ctx, ' ');
    if (entry.prevNum) pdfw_printf(ctx, "/Prev %d 0 R ", entry.prevNum + base);
    if (entry.nextNum) pdfw_printf(ctx, "/Next %d 0 R ", entry.nextNum + base);
    if (entry.first)
        pdfw_printf(ctx, "/First %d 0 R /Last %d 0 R ", ctx->bookmarks[entry.first].num + base,
                    ctx->bookmarks[entry.last].num + base);
    // A closed entry writes its visible-descendant count negated: three descendants give /Count
    // -3.
    if (entry.count != 0) pdfw_printf(ctx, "/Count %d ", entry.open ? entry.count : -entry.count);
    pdfw_puts(ctx, ">> endobj ");
}

}  // namespace

// Slot 0, the root, has no title to free. After the reset, the next add rebuilds the table and
// allocates a new root object.
void pdfw_free_bookmarks(PdfWriter* ctx) {
    for (int i = 1; i <= ctx->bookmarkCount; ++i) pdfw_free(ctx, ctx->bookmarks[i].title.bytes);
    pdfw_free(ctx, ctx->bookmarks);
    ctx->bookmarks = nullptr;
    ctx->bookmarkCapacity = 0;
    ctx->bookmarkCount = 0;
}

int pdfw_add_bookmark(PdfWriter* ctx, const char* title, int parentIndex, int open) {
    if (!pdfw_valid(ctx)) return 0;
    pdfw_check_state(ctx, kInPage, "pdfw_add_bookmark");
    // First bookmark: the table gets 256 empty slots, the root gets an object number, and outlines
    // are shown unless a page mode is already set.
    if (!ctx->bookmarks) {
        pdfw_make_table(ctx, ctx->bookmarks, ctx->bookmarkCapacity, kInitialBookmarks, kEmptyEntry,
                        "bookmarks");
        ctx->bookmarkCount = 0;
        BookmarkEntry& root = ctx->bookmarks[0];
        root.num = pdfw_alloc_object(ctx);
        root.open = 1;
        if (ctx->pageMode == PageMode::None) ctx->pageMode = PageMode::UseOutlines;
    }
    // Only the root or an existing entry can be a parent; before any entry exists, only 0 passes.
    if (parentIndex < 0 || parentIndex > ctx->bookmarkCount) {
        pdfw_report(ctx, kReportError, "pdfw_add_bookmark: no entry %d", parentIndex);
        return 0;
    }
    if (!title || !*title) pdfw_report(ctx, kReportWarning, "pdfw_add_bookmark: empty title");
    // Index bookmarkCount + 1 must fit next to slot 0, hence a count + 2 minimum.
    pdfw_grow(ctx, ctx->bookmarks, ctx->bookmarkCapacity, ctx->bookmarkCount + 2, kEmptyEntry,
              "bookmarks");
    InfoValue titleBytes = pdf_text_from_utf8(ctx, title ? title : "",
                                              title ? static_cast<int64_t>(std::strlen(title)) : 0);
    int index = ++ctx->bookmarkCount;
    BookmarkEntry& entry = ctx->bookmarks[index];
    entry = kEmptyEntry;
    entry.title = titleBytes;
    // The entry points at the page being drawn, which is the last one counted.
    entry.page = ctx->state == WriterState::PageOpen ? ctx->pageCount : 0;
    entry.num = pdfw_alloc_object(ctx);
    entry.open = open;
    entry.parent = parentIndex;

    BookmarkEntry& parent = ctx->bookmarks[parentIndex];
    // The previous last child, if any, is chained to the new entry in both directions by object
    // number.
    if (parent.last) {
        entry.prevNum = ctx->bookmarks[parent.last].num;
        ctx->bookmarks[parent.last].nextNum = entry.num;
    } else {
        parent.first = index;
    }
    parent.last = index;

    // Visible descendants: the count climbs while the entry that grew is open.
    int k = parentIndex;
    // The parent always gains one. Then each ancestor gains one while the entry below it is open.
    // Example: root > A (open) > B (closed). Adding under B raises only B. Adding under A raises A
    // and then the root.
    ++ctx->bookmarks[k].count;
    while (k != 0 && ctx->bookmarks[k].open) {
        k = ctx->bookmarks[k].parent;
        ++ctx->bookmarks[k].count;
    }
    return index;
}

void pdfw_write_outlines(PdfWriter* ctx) {
    // Without bookmarks, neither the outline objects nor the catalog's /Outlines entry are
    // written.
    if (!pdfw_valid(ctx) || ctx->bookmarkCount == 0) return;
    write_root(ctx);
    for (int i = 1; i <= ctx->bookmarkCount; ++i) write_entry(ctx, ctx->bookmarks[i]);
}

void pdfw_write_outlines_entry(PdfWriter* ctx) {
    if (!pdfw_valid(ctx) || ctx->bookmarkCount == 0) return;
    pdfw_printf(ctx, "/Outlines %d 0 R ", ctx->bookmarks[0].num + ctx->numberBase);
}
