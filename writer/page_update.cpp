#include "writer/page_update.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "document/document_catalog.h"
#include "support/grow_string.h"
#include "pdf/scoped_value.h"
#include "document/source_document.h"
#include "writer/doc_info.h"
#include "writer/formatter.h"
#include "writer/new_file.h"
#include "writer/output_encryption.h"
#include "writer/output_stream.h"
#include "writer/page_import.h"
#include "writer/page_tree.h"
#include "writer/page_writer.h"

namespace {

constexpr int kPagesPerLeaf = 10;
// Ten digits is all a cross-reference entry holds.
constexpr int64_t kLargestXrefOffset = 9999999999;

// An existing object that the update writes again, under its own number and
// generation.
struct ModifiedObject {
    int num;
    int gen;
    int64_t offset;
};

// A page stamped by this update: the entries of its new dictionary but
// Parent, kept so that a later re-parenting keeps the new content.
struct StampedPage {
    int num;
    int gen;
    int writtenParent;  // absolute number of the node its written object names
    WriterText body;
};

// A new page to be moved from the end of the page list to position at.
struct Insertion {
    int page;  // relative number
    int at;
};

// A resource that the drawing on the stamped page uses.
struct ResourceAddition {
    char* category;
    char* name;
    int num;  // relative
};

}  // namespace

// The update state of a writer made on an opened source.
struct PageUpdate {
    SourceDocument* source;
    FILE* file;              // shared with the source document; null without write access
    int64_t originalLength;  // bytes of the file when the writer was made
    bool pageChanged;
    // The source trailer's Encrypt entry, repeated by the update's trailer:
    // a reference, or the text of a direct dictionary.
    bool hasEncrypt;
    bool encryptionFollowed;  // the writer encrypts as the source's handler does
    PdfRef encryptRef;
    WriterText encryptText;
    int sourcePageCount;
    PdfRef root;
    PdfRef info;  // num 0 = none
    int64_t prevOffset;
    int trailerSize;
    // The trailer's ID elements: of an unencrypted source cut or filled to 16
    // bytes; of an encrypted one whole, since its key was made with the
    // first, and absent when it had none.
    WriterText id[2];
    bool hasId;

    ModifiedObject* modified;
    int modifiedCapacity;
    int modifiedCount;

    StampedPage* stamped;
    int stampedCapacity;
    int stampedCount;

    // A page keeps its place at the end of the list while it is drawn (its
    // number is the last one there until it ends); it moves at the close.
    Insertion* insertions;
    int insertionCapacity;
    int insertionCount;

    // The page being stamped (0 = none) and its geometry.
    int stampPage;
    PdfRef stampRef;
    StampGeometry geometry;
    int* background;  // per content stream of the open page: 1 = before the page's content
    int backgroundCapacity;
    ResourceAddition* additions;
    int additionCapacity;
    int additionCount;
    int* annots;  // relative numbers of the stamped page's new annotations
    int annotCapacity;
    int annotCount;
};

namespace {

int64_t update_write(PdfWriter* ctx, const uint8_t* bytes, int64_t n) {
    FILE* file = ctx->update->file;
    // The source document reads through the same file and moves its position.
    if (!file || fseeko(file, 0, SEEK_END) != 0) return 0;
    return static_cast<int64_t>(std::fwrite(bytes, 1, static_cast<size_t>(n), file));
}

// The generation under which the source's table lists num.
int source_gen(CrossRefTable* xref, int num) {
    const CrossRefEntry e = xref->getEntry(num);
    return e.type == CrossRefType::InFile ? e.gen : 0;
}

// An object written again later in the update supersedes the earlier write;
// the cross-reference section keeps the last one.
void mark_modified(PdfWriter* ctx, int num, int gen, int64_t offset) {
    PageUpdate* u = ctx->update;
    pdfw_grow(ctx, u->modified, u->modifiedCapacity, int64_t{u->modifiedCount} + 1,
              ModifiedObject{0, 0, 0}, "modified objects");
    u->modified[u->modifiedCount++] = ModifiedObject{num, gen, offset};
}

// Writes "num gen obj " + body + "endobj " for an existing object.
void write_existing(PdfWriter* ctx, int num, int gen, const WriterText& body) {
    mark_modified(ctx, num, gen, pdfw_tell(ctx));
    pdfw_printf(ctx, "%d %d obj ", num, gen);
    pdfw_write(ctx, body.data, body.length);
    pdfw_puts(ctx, "endobj ");
}

void free_additions(PdfWriter* ctx) {
    PageUpdate* u = ctx->update;
    for (int i = 0; i < u->additionCount; ++i) {
        pdfw_free(ctx, u->additions[i].category);
        pdfw_free(ctx, u->additions[i].name);
    }
    u->additionCount = 0;
    u->annotCount = 0;
}

void append_ref(PdfWriter* ctx, WriterText& text, int num) {
    pdfw_format(ctx, text, "%d 0 R ", num);
}

// The new contents array: the background streams, the page's own content
// streams, then the other new streams, each group in creation order.
void write_contents(PdfWriter* ctx, WriterText& text, CrossRefTable* xref, const PdfValue* own) {
    PageUpdate* u = ctx->update;
    writer_text_append(ctx, text, "/Contents [ ");
    for (int i = 0; i < ctx->streamCount; ++i)
        if (u->background[i]) append_ref(ctx, text, ctx->streams[i] + ctx->numberBase);
    if (own) {
        bool listed;
        for (PdfRef ref : pdfw_content_streams(xref, *own, &listed))
            pdfw_format(ctx, text, "%d %d R ", ref.num, ref.gen);
    }
    for (int i = 0; i < ctx->streamCount; ++i)
        if (!u->background[i]) append_ref(ctx, text, ctx->streams[i] + ctx->numberBase);
    writer_text_append(ctx, text, "] ");
}

// The procedure sets named by the page's drawing, the PDF set first.
void procset_names(const PdfWriter* ctx, const char** names, int* count) {
    static const char* const kSets[] = {"Text", "ImageB", "ImageC", "ImageI"};
    *count = 0;
    names[(*count)++] = "PDF";
    for (int bit = 0; bit < 4; ++bit)
        if (ctx->procsetBits & (1 << bit)) names[(*count)++] = kSets[bit];
}

void write_procset(PdfWriter* ctx, WriterText& text, CrossRefTable* xref, const PdfValue* own) {
    const char* names[5];
    int count;
    procset_names(ctx, names, &count);
    writer_text_append(ctx, text, "/ProcSet [ ");
    bool present[5] = {};
    ScopedValue resolved;
    if (own) own->fetch(xref, &resolved.value);
    auto keep = [&](const PdfValue& v) {
        if (!v.isName()) return;
        pdfw_write_value(ctx, text, v, ReferenceMode::Keep);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(v.u.name, names[i]) == 0) present[i] = true;
    };
    if (resolved.value.isArray()) {
        for (int i = 0; i < resolved.value.u.array->getLength(); ++i) {
            ScopedValue element;
            resolved.value.u.array->get(i, &element.value);
            keep(element.value);
        }
    } else {
        keep(resolved.value);
    }
    for (int i = 0; i < count; ++i)
        if (!present[i]) pdfw_write_name(ctx, text, names[i]);
    writer_text_append(ctx, text, "] ");
}

// One category of resources: the entries it had (own may be null) and the
// drawing's new ones.
void write_category(PdfWriter* ctx, WriterText& text, CrossRefTable* xref, const char* category,
                    const PdfValue* own) {
    PageUpdate* u = ctx->update;
    pdfw_write_name(ctx, text, category);
    writer_text_append(ctx, text, "<< ");
    if (own) {
        ScopedValue resolved;
        own->fetch(xref, &resolved.value);
        if (resolved.value.isDict())
            pdfw_write_dict_entries(ctx, text, resolved.value.u.dict, ReferenceMode::Keep, nullptr);
    }
    for (int i = 0; i < u->additionCount; ++i) {
        const ResourceAddition& a = u->additions[i];
        if (std::strcmp(a.category, category) != 0) continue;
        pdfw_write_name(ctx, text, a.name);
        append_ref(ctx, text, a.num + ctx->numberBase);
    }
    writer_text_append(ctx, text, ">> ");
}

bool has_addition(const PageUpdate* u, const char* category, int before) {
    for (int i = 0; i < before; ++i)
        if (std::strcmp(u->additions[i].category, category) == 0) return true;
    return false;
}

// The page's resources as a direct dictionary with the drawing's resources
// merged in; the source's own resources objects stay as they are.
void write_resources(PdfWriter* ctx, WriterText& text, CrossRefTable* xref, const PdfValue* own) {
    PageUpdate* u = ctx->update;
    ScopedValue resolved;
    if (own) own->fetch(xref, &resolved.value);
    const PdfDict* dict = resolved.value.isDict() ? resolved.value.u.dict : nullptr;
    writer_text_append(ctx, text, "/Resources << ");
    bool hadProcset = false;
    if (dict) {
        for (int i = 0; i < dict->getLength(); ++i) {
            const char* key = dict->keyAt(i);
            ScopedValue v;
            dict->valueRawAt(i, &v.value);
            if (std::strcmp(key, "ProcSet") == 0) {
                if (!hadProcset) write_procset(ctx, text, xref, &v.value);
                hadProcset = true;
            } else if (has_addition(u, key, u->additionCount)) {
                write_category(ctx, text, xref, key, &v.value);
            } else {
                pdfw_write_name(ctx, text, key);
                pdfw_write_value(ctx, text, v.value, ReferenceMode::Keep);
            }
        }
    }
    if (!hadProcset) write_procset(ctx, text, xref, nullptr);
    for (int i = 0; i < u->additionCount; ++i) {
        const char* category = u->additions[i].category;
        if (has_addition(u, category, i)) continue;
        ScopedValue present;
        if (dict && !dict->lookupRaw(category, &present.value)->isNull() && !present.value.isNone())
            continue;
        write_category(ctx, text, xref, category, nullptr);
    }
    writer_text_append(ctx, text, ">> ");
}

// The page's annotations (own may be null) and the drawing's new ones; an
// indirect array is copied in, so that the source's object stays as it is.
void write_annots(PdfWriter* ctx, WriterText& text, CrossRefTable* xref, const PdfValue* own) {
    PageUpdate* u = ctx->update;
    writer_text_append(ctx, text, "/Annots [ ");
    if (own) {
        ScopedValue resolved;
        own->fetch(xref, &resolved.value);
        if (resolved.value.isArray()) {
            for (int i = 0; i < resolved.value.u.array->getLength(); ++i) {
                ScopedValue element;
                resolved.value.u.array->getRaw(i, &element.value);
                pdfw_write_value(ctx, text, element.value, ReferenceMode::Keep);
            }
        } else if (own->isRef()) {
            pdfw_write_value(ctx, text, *own, ReferenceMode::Keep);
        }
    }
    for (int i = 0; i < u->annotCount; ++i) append_ref(ctx, text, u->annots[i] + ctx->numberBase);
    writer_text_append(ctx, text, "] ");
}

// "<< " + the entries of the page object ref but Parent + ">> ", with the
// inherited attributes made its own (the page may be moved under another
// node). For the page being stamped, its contents and resources carry the new
// drawing.
void page_body(PdfWriter* ctx, CrossRefTable* xref, PdfRef ref, const PdfDict* page,
               bool stamping, WriterText& body) {
    pdfw_set_crypt_object(ctx, ref.num, ref.gen);
    ScopedValue inherited[kInheritedCount];
    PdfValue found[kInheritedCount];
    pdfw_find_inherited(xref, page, found);
    for (int k = 0; k < kInheritedCount; ++k) inherited[k].value = found[k];
    ScopedValue& inheritedResources = inherited[0];

    writer_text_append(ctx, body, "<< ");
    bool hadContents = false;
    bool hadResources = false;
    bool mergeAnnots = stamping && ctx->update->annotCount > 0;
    bool hadAnnots = false;
    for (int i = 0; i < page->getLength(); ++i) {
        const char* key = page->keyAt(i);
        if (std::strcmp(key, "Parent") == 0 || pdfw_inherited_here(inherited, key)) continue;
        ScopedValue v;
        page->valueRawAt(i, &v.value);
        if (stamping && std::strcmp(key, "Contents") == 0) {
            if (!hadContents) write_contents(ctx, body, xref, &v.value);
            hadContents = true;
        } else if (stamping && std::strcmp(key, "Resources") == 0) {
            if (!hadResources) write_resources(ctx, body, xref, &v.value);
            hadResources = true;
        } else if (mergeAnnots && std::strcmp(key, "Annots") == 0) {
            if (!hadAnnots) write_annots(ctx, body, xref, &v.value);
            hadAnnots = true;
        } else {
            pdfw_write_name(ctx, body, key);
            pdfw_write_value(ctx, body, v.value, ReferenceMode::Keep);
        }
    }
    if (stamping && !hadContents) write_contents(ctx, body, xref, nullptr);
    if (mergeAnnots && !hadAnnots) write_annots(ctx, body, xref, nullptr);
    if (stamping && !hadResources) {
        write_resources(ctx, body, xref,
                        inheritedResources.value.isNone() ? nullptr : &inheritedResources.value);
        inheritedResources.value.free();
    }
    for (int k = 0; k < kInheritedCount; ++k) {
        if (inherited[k].value.isNone()) continue;
        pdfw_write_name(ctx, body, kInheritedKeys[k]);
        pdfw_write_value(ctx, body, inherited[k].value, ReferenceMode::Keep);
    }
    writer_text_append(ctx, body, ">> ");
}

// Writes an existing page under its own number with parent (absolute) as its
// Parent; body as made by page_body.
void write_page(PdfWriter* ctx, int num, int gen, int parent, const WriterText& body) {
    mark_modified(ctx, num, gen, pdfw_tell(ctx));
    pdfw_printf(ctx, "%d %d obj << /Parent %d 0 R ", num, gen, parent);
    pdfw_write(ctx, body.data + 3, body.length - 3);  // after its "<< "
    pdfw_puts(ctx, "endobj ");
}

int leaf_of_position(const PdfWriter* ctx, int position) {
    return ctx->leafNodes[(position - 1) / kPagesPerLeaf] + ctx->numberBase;
}

// The position of the existing page num in the page list (hint first), or 0.
int position_of(const PdfWriter* ctx, int num, int hint) {
    int rel = num - ctx->numberBase;
    if (hint >= 1 && hint <= ctx->pageCount && ctx->pageList[hint] == rel) return hint;
    for (int p = 1; p <= ctx->pageCount; ++p)
        if (ctx->pageList[p] == rel) return p;
    return 0;
}

void write_tree_node(PdfWriter* ctx, CrossRefTable* xref, int node, int parent, const int* kids,
                     int kidCount, int count) {
    pdfw_begin_object(ctx, node);
    pdfw_puts(ctx, "<< ");
    if (parent != -1) pdfw_printf(ctx, "/Parent %d 0 R ", parent + ctx->numberBase);
    pdfw_printf(ctx, "/Type /Pages /Count %d /Kids [ ", count);
    for (int i = 0; i < kidCount; ++i) {
        int num = kids[i] + ctx->numberBase;
        pdfw_printf(ctx, "%d %d R ", num, kids[i] > 0 ? 0 : source_gen(xref, num));
    }
    pdfw_puts(ctx, "] >> endobj ");
}

// The balanced tree over n pages of the update: leaves of at most ten pages,
// grouped by powers of ten; existing pages are named with their own
// generation. Returns the (relative) number of the top node.
int write_update_tree(PdfWriter* ctx, CrossRefTable* xref, int parent, const int* leafNodes,
                      const int* kids, int n) {
    if (n <= kPagesPerLeaf) {
        write_tree_node(ctx, xref, leafNodes[0], parent, kids, n, n);
        return leafNodes[0];
    }
    int d = kPagesPerLeaf;
    while (static_cast<int64_t>(d) * 10 < n) d *= 10;
    int node = pdfw_alloc_object(ctx);
    int groups[10];
    int groupCount = 0;
    for (int first = 0; first < n; first += d) {
        int size = std::min(n - first, d);
        groups[groupCount++] = write_update_tree(ctx, xref, node, leafNodes + first / kPagesPerLeaf,
                                                 kids + first, size);
    }
    write_tree_node(ctx, xref, node, parent, groups, groupCount, n);
    return node;
}

// Moves each inserted page to its place, in the order the pages were made:
// each position counts in the list as it was when its page was begun.
void apply_insertions(PdfWriter* ctx) {
    PageUpdate* u = ctx->update;
    for (int k = 0; k < u->insertionCount; ++k) {
        const Insertion& insertion = u->insertions[k];
        int from = position_of(ctx, insertion.page + ctx->numberBase, 0);
        if (from < insertion.at) continue;
        std::memmove(ctx->pageList + insertion.at + 1, ctx->pageList + insertion.at,
                     sizeof(int) * static_cast<size_t>(from - insertion.at));
        ctx->pageList[insertion.at] = insertion.page;
    }
    u->insertionCount = 0;
}

const StampedPage* find_stamped(const PageUpdate* u, int num) {
    const StampedPage* begin = u->stamped;
    const StampedPage* end = begin + u->stampedCount;
    const StampedPage* it =
        std::lower_bound(begin, end, num, [](const StampedPage& s, int n) { return s.num < n; });
    return it != end && it->num == num ? it : nullptr;
}

// Every page of the new tree names its own leaf as parent: new pages get their
// kept text with the parent patched, existing pages are written again (the
// stamped ones with their new content) unless they name it already.
void write_pages_under_tree(PdfWriter* ctx, CrossRefTable* xref) {
    PageUpdate* u = ctx->update;
    std::sort(u->stamped, u->stamped + u->stampedCount,
              [](const StampedPage& a, const StampedPage& b) { return a.num < b.num; });
    for (int p = 1; p <= ctx->pageCount; ++p) {
        int rel = ctx->pageList[p];
        int leaf = leaf_of_position(ctx, p);
        if (rel > 0) {
            for (int k = 0; k < ctx->keptCount; ++k) {
                KeptPage& kept = ctx->keptPages[k];
                if (kept.num != rel + ctx->numberBase) continue;
                const char* at = std::strstr(kept.text.data, "/Parent ");
                const char* after = at ? std::strstr(at, " 0 R") : nullptr;
                ctx->offsets[rel] = pdfw_tell(ctx);
                if (!after) {
                    pdfw_write(ctx, kept.text.data, kept.text.length);
                    break;
                }
                pdfw_write(ctx, kept.text.data, at - kept.text.data);
                pdfw_printf(ctx, "/Parent %d", leaf);
                pdfw_write(ctx, after, kept.text.data + kept.text.length - after);
                break;
            }
            continue;
        }
        int num = rel + ctx->numberBase;
        int gen = source_gen(xref, num);
        if (const StampedPage* stamped = find_stamped(u, num)) {
            if (stamped->writtenParent != leaf)
                write_page(ctx, stamped->num, stamped->gen, leaf, stamped->body);
            continue;
        }
        ScopedValue page;
        xref->fetch(num, gen, &page.value);
        if (!page.value.isDict()) {
            pdfw_report(ctx, kReportError, "page object %d %d cannot be read", num, gen);
            continue;
        }
        WriterText body{nullptr, 0, 0};
        try {
            page_body(ctx, xref, PdfRef{num, gen}, page.value.u.dict, false, body);
            write_page(ctx, num, gen, leaf, body);
        } catch (...) {
            writer_text_free(ctx, body);
            throw;
        }
        writer_text_free(ctx, body);
        if (ctx->flags & kFlushAfterPage) pdfw_flush(ctx);
    }
}

bool same_bytes(const InfoValue& a, const InfoValue& b) {
    return a.length == b.length &&
           (a.length == 0 || std::memcmp(a.bytes, b.bytes, static_cast<size_t>(a.length)) == 0);
}

int info_key_index(const char* key) {
    for (int k = 0; k < kInfoKeyCount; ++k)
        if (std::strcmp(key, pdfw_info_key_name(static_cast<InfoKey>(k))) == 0) return k;
    return -1;
}

// The information dictionary: the source's entries as they were (keys of
// every kind, values byte for byte) except those the writer was given new
// values for; a source without one gets a new object. Returns its reference.
PdfRef write_update_info(PdfWriter* ctx, CrossRefTable* xref) {
    PageUpdate* u = ctx->update;
    ScopedValue info;
    if (u->info.num > 0) xref->fetch(u->info.num, u->info.gen, &info.value);
    if (!info.value.isDict()) {
        pdfw_write_info(ctx);
        return PdfRef{ctx->infoNum + ctx->numberBase, 0};
    }
    PdfDict* dict = info.value.u.dict;
    WriterText body{nullptr, 0, 0};
    try {
        pdfw_set_crypt_object(ctx, u->info.num, u->info.gen);
        writer_text_append(ctx, body, "<< ");
        bool written[kInfoKeyCount] = {};
        for (int i = 0; i < dict->getLength(); ++i) {
            const char* key = dict->keyAt(i);
            int k = info_key_index(key);
            pdfw_write_name(ctx, body, key);
            InfoValue given = k >= 0 ? ctx->info[k] : InfoValue{nullptr, 0};
            InfoValue had =
                given.bytes ? pdfw_info_bytes_from_source(ctx, dict, key) : InfoValue{nullptr, 0};
            bool replaced = given.bytes && !(had.bytes && same_bytes(given, had));
            pdfw_free(ctx, had.bytes);
            if (replaced) {
                pdfw_write_string(ctx, body, given.bytes, given.length);
            } else {
                ScopedValue v;
                dict->valueRawAt(i, &v.value);
                pdfw_write_value(ctx, body, v.value, ReferenceMode::Keep);
            }
            if (k >= 0) written[k] = true;
        }
        for (int k = 0; k < kInfoKeyCount; ++k) {
            if (written[k] || !ctx->info[k].bytes) continue;
            pdfw_write_name(ctx, body, pdfw_info_key_name(static_cast<InfoKey>(k)));
            pdfw_write_string(ctx, body, ctx->info[k].bytes, ctx->info[k].length);
        }
        writer_text_append(ctx, body, ">> ");
        write_existing(ctx, u->info.num, u->info.gen, body);
    } catch (...) {
        writer_text_free(ctx, body);
        throw;
    }
    writer_text_free(ctx, body);
    return u->info;
}

// The catalog under its own number, its Pages entry naming the new tree.
void write_update_catalog(PdfWriter* ctx, CrossRefTable* xref, int treeRoot) {
    PageUpdate* u = ctx->update;
    ScopedValue catalog;
    xref->fetch(u->root.num, u->root.gen, &catalog.value);
    if (!catalog.value.isDict()) {
        pdfw_fail(ctx, "the catalog %d %d cannot be read", u->root.num, u->root.gen);
        return;
    }
    const PdfDict* dict = catalog.value.u.dict;
    WriterText body{nullptr, 0, 0};
    try {
        pdfw_set_crypt_object(ctx, u->root.num, u->root.gen);
        pdfw_format(ctx, body, "<< /Pages %d 0 R ", treeRoot + ctx->numberBase);
        pdfw_write_dict_entries(ctx, body, dict, ReferenceMode::Keep, "Pages");
        writer_text_append(ctx, body, ">> ");
        write_existing(ctx, u->root.num, u->root.gen, body);
    } catch (...) {
        writer_text_free(ctx, body);
        throw;
    }
    writer_text_free(ctx, body);
}

bool check_offset(PdfWriter* ctx, int64_t offset, int num) {
    if (offset <= kLargestXrefOffset) return true;
    pdfw_fail(ctx, "object %d lies beyond what a cross-reference table can hold", num);
    return false;
}

// The section for the rewritten objects (by number, consecutive numbers
// sharing a subsection) and the new ones.
void write_update_xref(PdfWriter* ctx) {
    PageUpdate* u = ctx->update;
    std::stable_sort(
        u->modified, u->modified + u->modifiedCount,
        [](const ModifiedObject& a, const ModifiedObject& b) { return a.num < b.num; });
    int kept = 0;
    for (int i = 0; i < u->modifiedCount; ++i) {
        if (kept > 0 && u->modified[kept - 1].num == u->modified[i].num) --kept;
        u->modified[kept++] = u->modified[i];
    }
    u->modifiedCount = kept;
    pdfw_puts(ctx, "xref\r0 1\r0000000000 65535 f\r\n");
    for (int i = 0; i < u->modifiedCount;) {
        int run = 1;
        while (i + run < u->modifiedCount && u->modified[i + run].num == u->modified[i].num + run)
            ++run;
        pdfw_printf(ctx, "%d %d\r", u->modified[i].num, run);
        for (int j = i; j < i + run; ++j) {
            if (!check_offset(ctx, u->modified[j].offset, u->modified[j].num)) return;
            pdfw_printf(ctx, "%010ld %05d n\r\n", static_cast<long>(u->modified[j].offset),
                        u->modified[j].gen);
        }
        i += run;
    }
    if (ctx->objectCount < 1) return;
    pdfw_printf(ctx, "%d %d\r", ctx->numberBase + 1, ctx->objectCount);
    for (int n = 1; n <= ctx->objectCount; ++n) {
        int64_t offset = ctx->offsets[n];
        if (offset <= 0) {
            pdfw_puts(ctx, "0000000000 00000 f\r\n");
            continue;
        }
        if (!check_offset(ctx, offset, n + ctx->numberBase)) return;
        pdfw_printf(ctx, "%010ld 00000 n\r\n", static_cast<long>(offset));
    }
}

void write_update_trailer(PdfWriter* ctx, PdfRef info, int64_t xrefOffset) {
    PageUpdate* u = ctx->update;
    int size = std::max(ctx->numberBase + ctx->objectCount + 1, u->trailerSize);
    pdfw_printf(ctx, "trailer\r<< /Size %d ", size);
    if (info.num > 0) pdfw_printf(ctx, "/Info %d %d R ", info.num, info.gen);
    if (u->root.num > 0) pdfw_printf(ctx, "/Root %d %d R ", u->root.num, u->root.gen);
    if (u->prevOffset > 0) pdfw_printf(ctx, "/Prev %ld ", static_cast<long>(u->prevOffset));
    if (u->hasEncrypt && u->encryptRef.num > 0) {
        pdfw_printf(ctx, "/Encrypt %d %d R ", u->encryptRef.num, u->encryptRef.gen);
    } else if (u->hasEncrypt) {
        pdfw_puts(ctx, "/Encrypt ");
        pdfw_write(ctx, u->encryptText.data, u->encryptText.length);
    }
    if (u->hasId) {
        pdfw_puts(ctx, "/ID [");
        for (const WriterText& id : u->id)
            pdfw_put_hex_bytes(ctx, reinterpret_cast<const uint8_t*>(id.data), id.length, true);
        pdfw_puts(ctx, "] ");
    }
    pdfw_puts(ctx, ">> ");
    pdfw_printf(ctx, "\rstartxref\r%ld\r", static_cast<long>(xrefOffset));
    pdfw_puts(ctx, "%%EOF\r\n");
}

void read_ids(PdfWriter* ctx, CrossRefTable* xref) {
    PageUpdate* u = ctx->update;
    PdfDict* trailer = xref->getTrailerDict();
    ScopedValue ids;
    bool present = trailer && trailer->lookup("ID", &ids.value)->isArray();
    u->hasId = present || !u->hasEncrypt;
    for (int i = 0; i < 2; ++i) {
        ScopedValue s;
        if (present && i < ids.value.u.array->getLength())
            ids.value.u.array->get(i, &s.value);
        const GrowString* bytes = s.value.isString() ? s.value.u.string : nullptr;
        int n = bytes ? bytes->getLength() : 0;
        if (u->hasEncrypt) {
            if (n > 0) writer_text_append(ctx, u->id[i], bytes->getCString(), n);
            continue;
        }
        const char zeros[16] = {};
        n = std::min(n, 16);
        if (n > 0) writer_text_append(ctx, u->id[i], bytes->getCString(), n);
        writer_text_append(ctx, u->id[i], zeros, 16 - n);
    }
}

// The Encrypt entry of the source's trailer, and the writer set to encrypt
// as its handler does.
void read_encryption(PdfWriter* ctx, SourceDocument* source) {
    PageUpdate* u = ctx->update;
    u->hasEncrypt = pdfw_has_encrypt_entry(source);
    if (!u->hasEncrypt) return;
    ScopedValue entry;
    source->getXRef()->getTrailerDict()->lookupRaw("Encrypt", &entry.value);
    if (entry.value.isRef()) {
        u->encryptRef = entry.value.u.ref;
    } else {
        // The dictionary's strings are never encrypted.
        pdfw_set_crypt_object(ctx, 0, 0);
        pdfw_write_value(ctx, u->encryptText, entry.value, ReferenceMode::Keep);
    }
    u->encryptionFollowed = pdfw_follow_source_encryption(ctx, source);
}

// The source's information values, byte for byte, as the writer's values.
void read_info(PdfWriter* ctx, CrossRefTable* xref) {
    PageUpdate* u = ctx->update;
    ScopedValue info;
    if (u->info.num <= 0 || !xref->fetch(u->info.num, u->info.gen, &info.value)->isDict()) return;
    for (int k = 0; k < kInfoKeyCount; ++k) {
        auto key = static_cast<InfoKey>(k);
        InfoValue value =
            pdfw_info_bytes_from_source(ctx, info.value.u.dict, pdfw_info_key_name(key));
        if (value.bytes) pdfw_set_info_value(ctx, key, value);
    }
}

void set_progress(int* progress, int value) {
    if (progress) *progress = value;
}

// Opens the writer's side of the shared file: its length, and a line end put
// first when the file does not end with one, so that the first new object
// does not run into the old end-of-file marker.
bool share_file(PdfWriter* ctx, SourceDocument* source) {
    PageUpdate* u = ctx->update;
    FILE* file = source->getFile();
    if (!file || !source->isWritable() || fseeko(file, 0, SEEK_END) != 0) return false;
    off_t length = ftello(file);
    if (length < 0) return false;
    int last = -1;
    if (length > 0 && fseeko(file, -1, SEEK_END) == 0) last = std::fgetc(file);
    u->file = file;
    u->originalLength = length;
    ctx->write = update_write;
    const GrowString* name = source->getFileName();
    ctx->fileName = pdfw_strdup(ctx, name ? name->getCString() : "");
    int64_t headerStart = source->getFileSource() ? source->getFileSource()->startOffset() : 0;
    pdfw_reset_output(ctx, length - headerStart);
    if (last != '\n' && last != '\r') pdfw_puts(ctx, "\r\n");
    return true;
}

void build_update(PdfWriter* ctx, SourceDocument* source, int* progress) {
    CrossRefTable* xref = source->getXRef();
    DocumentCatalog* catalog = source->getCatalog();
    PageUpdate* u = ctx->update;
    u->source = source;
    share_file(ctx, source);
    set_progress(progress, 17);

    PdfDict* trailer = xref->getTrailerDict();
    ScopedValue size;
    if (trailer && trailer->lookup("Size", &size.value)->isInt())
        u->trailerSize = size.value.u.integer;
    ctx->numberBase = std::max(xref->getHighestNum(), u->trailerSize - 1);
    if (ctx->numberBase < 0) ctx->numberBase = 0;
    u->root = xref->getRoot();
    u->prevOffset = xref->getLastSectionPos();
    read_encryption(ctx, source);
    set_progress(progress, 18);

    ScopedValue info;
    if (trailer && trailer->lookupRaw("Info", &info.value)->isRef()) u->info = info.value.u.ref;
    read_ids(ctx, xref);
    read_info(ctx, xref);
    set_progress(progress, 19);

    int pages = catalog ? catalog->getNumPages() : 0;
    for (int i = 1; i <= pages; ++i) {
        PdfRef ref = catalog->getPageRef(i);
        if (ref.num < 1) {
            pdfw_report(ctx, kReportError, "page %d has no page object", i);
            continue;
        }
        int index = ctx->pageCount + 1;
        pdfw_grow(ctx, ctx->pageList, ctx->pageCapacity, int64_t{index} + 1, -1, "pages");
        ctx->pageCount = index;
        ctx->pageList[index] = ref.num - ctx->numberBase;
        pdfw_page_tree_node(ctx);
    }
    u->sourcePageCount = ctx->pageCount;
    set_progress(progress, 20);
}

// False (reported) when the file cannot take an update: opened for reading
// only, or encrypted by a handler the writer cannot follow.
bool updatable(PdfWriter* ctx) {
    const PageUpdate* u = ctx->update;
    if (u->file && (!u->hasEncrypt || u->encryptionFollowed)) return true;
    pdfw_report(ctx, kReportError, "this document cannot be updated");
    return false;
}

// Ends the page being stamped or drawn, if any.
void end_open_page(PdfWriter* ctx, SourceDocument* source) {
    pdfw_abandon_path(ctx);
    if (ctx->state != WriterState::PageOpen) return;
    if (ctx->update->stampPage)
        pdfw_end_page_update(ctx, source, ctx->update->stampPage);
    else
        pdfw_end_page(ctx);
}

void report_memory(PdfWriter* ctx, const char* call) {
    pdfw_fail(ctx, "%s: out of memory", call);
}

}  // namespace

PdfWriter* pdfw_from_source_document(SourceDocument* source, int* progress) {
    if (!source || !source->getXRef()) return nullptr;
    PdfWriter* ctx = pdfw_create_default();
    if (!ctx) return nullptr;
    try {
        pdfw_init_document(ctx);
        ctx->update =
            static_cast<PageUpdate*>(pdfw_alloc_zeroed(ctx, sizeof(PageUpdate), "update"));
        build_update(ctx, source, progress);
    } catch (const MemoryError&) {
        pdfw_report(ctx, kReportFatal, "out of memory while reading the source");
        pdfw_delete(ctx);
        return nullptr;
    }
    return ctx;
}

bool pdfw_is_update(const PdfWriter* ctx) {
    return pdfw_valid(ctx) && ctx->update;
}

void pdfw_set_page_changed(PdfWriter* ctx) {
    if (pdfw_is_update(ctx)) ctx->update->pageChanged = true;
}

bool pdfw_page_changed(const PdfWriter* ctx) {
    return pdfw_is_update(ctx) && ctx->update->pageChanged;
}

int pdfw_drawn_page_number(const PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return 0;
    if (ctx->update && ctx->update->stampPage) return ctx->update->stampPage;
    if (ctx->state != WriterState::PageOpen && ctx->state != WriterState::PathOpen) return 0;
    if (const PageUpdate* u = ctx->update) {
        // An inserted page is numbered where it will stand.
        for (int i = 0; i < u->insertionCount; ++i)
            if (u->insertions[i].page == ctx->pageList[ctx->pageCount]) return u->insertions[i].at;
    }
    return ctx->pageCount;
}

bool pdfw_stamp_geometry(const PdfWriter* ctx, StampGeometry* geometry) {
    if (!pdfw_is_update(ctx) || ctx->update->stampPage == 0) return false;
    *geometry = ctx->update->geometry;
    return true;
}

int pdfw_begin_page_update(PdfWriter* ctx, SourceDocument* source, int pageNo) {
    if (!pdfw_is_update(ctx)) return -1;
    PageUpdate* u = ctx->update;
    if (!source) source = u->source;
    if (!updatable(ctx)) return -1;
    DocumentCatalog* catalog = source->getCatalog();
    if (!catalog || pageNo < 1 || pageNo > catalog->getNumPages()) {
        pdfw_report(ctx, kReportError, "there is no page %d to stamp", pageNo);
        return -1;
    }
    PdfRef ref = catalog->getPageRef(pageNo);
    PageEntry* entry = catalog->getPage(pageNo);
    if (ref.num < 1 || !entry || !entry->isOk()) {
        pdfw_report(ctx, kReportError, "page %d cannot be read", pageNo);
        return -1;
    }
    try {
        end_open_page(ctx, source);
        const PageAttributes* attrs = entry->getAttrs();
        const PageRect& box = attrs->getCropBox();
        u->geometry =
            StampGeometry{box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1, attrs->getRotate()};
        ctx->pageWidth = u->geometry.width;
        ctx->pageHeight = u->geometry.height;
        ctx->streamCount = 0;
        ctx->procsetBits = 0;
        std::memset(ctx->boxes, 0, sizeof ctx->boxes);
        free_additions(ctx);
        u->stampPage = pageNo;
        u->stampRef = ref;
        u->pageChanged = true;
        ctx->state = WriterState::PageOpen;
        pdfw_reset_drawing_state(ctx);

        pdfw_begin_content_stream(ctx);
        pdfw_puts(ctx, "q\n");
        pdfw_end_content_stream(ctx);
        pdfw_mark_stream_background(ctx, 0);
        pdfw_begin_content_stream(ctx);
        pdfw_puts(ctx, "Q\n");
        pdfw_end_content_stream(ctx);
        pdfw_begin_content_stream(ctx);
    } catch (const MemoryError&) {
        report_memory(ctx, "pdfw_begin_page_update");
        return -1;
    }
    return ctx->streamCount;
}

void pdfw_mark_stream_background(PdfWriter* ctx, int streamIndex) {
    if (!pdfw_is_update(ctx) || streamIndex < 0 || streamIndex >= ctx->streamCount) return;
    PageUpdate* u = ctx->update;
    pdfw_grow(ctx, u->background, u->backgroundCapacity, int64_t{ctx->streamCount}, 0,
              "background streams");
    u->background[streamIndex] = 1;
}

void pdfw_add_page_resource(PdfWriter* ctx, const char* category, const char* name, int num) {
    if (!pdfw_is_update(ctx) || !category || !name) return;
    PageUpdate* u = ctx->update;
    if (u->stampPage == 0) {
        pdfw_report(ctx, kReportError, "pdfw_add_page_resource: no page is being stamped");
        return;
    }
    pdfw_grow(ctx, u->additions, u->additionCapacity, int64_t{u->additionCount} + 1,
              ResourceAddition{nullptr, nullptr, 0}, "page resources");
    ResourceAddition& a = u->additions[u->additionCount];
    a.category = pdfw_strdup(ctx, category);
    a.name = pdfw_strdup(ctx, name);
    a.num = num;
    ++u->additionCount;
}

void pdfw_add_page_annotation(PdfWriter* ctx, int num) {
    if (!pdfw_is_update(ctx)) return;
    PageUpdate* u = ctx->update;
    if (u->stampPage == 0) {
        pdfw_report(ctx, kReportError, "pdfw_add_page_annotation: no page is being stamped");
        return;
    }
    pdfw_grow(ctx, u->annots, u->annotCapacity, int64_t{u->annotCount} + 1, 0, "annotations");
    u->annots[u->annotCount++] = num;
}

void pdfw_end_page_update(PdfWriter* ctx, SourceDocument* source, int pageNo) {
    if (!pdfw_is_update(ctx)) return;
    PageUpdate* u = ctx->update;
    if (!source) source = u->source;
    pdfw_abandon_path(ctx);
    if (u->stampPage == 0 || ctx->state != WriterState::PageOpen) {
        pdfw_report(ctx, kReportError, "pdfw_end_page_update: page %d is not being stamped",
                    pageNo);
        return;
    }
    CrossRefTable* xref = source->getXRef();
    WriterText body{nullptr, 0, 0};
    try {
        pdfw_end_content_stream(ctx);
        pdfw_add_drawing_page_resources(ctx);
        pdfw_add_drawing_page_annots(ctx);
        // Streams beyond the marks' table were never marked.
        pdfw_grow(ctx, u->background, u->backgroundCapacity, int64_t{ctx->streamCount}, 0,
                  "background streams");
        ScopedValue page;
        xref->fetch(u->stampRef.num, u->stampRef.gen, &page.value);
        if (!page.value.isDict()) {
            pdfw_fail(ctx, "page object %d %d cannot be read", u->stampRef.num, u->stampRef.gen);
        } else {
            page_body(ctx, xref, u->stampRef, page.value.u.dict, true, body);
            int position = position_of(ctx, u->stampRef.num, pageNo);
            int parent = position > 0 ? leaf_of_position(ctx, position) : 0;
            write_page(ctx, u->stampRef.num, u->stampRef.gen, parent, body);
            pdfw_grow(ctx, u->stamped, u->stampedCapacity, int64_t{u->stampedCount} + 1,
                      StampedPage{0, 0, 0, WriterText{nullptr, 0, 0}}, "stamped pages");
            u->stamped[u->stampedCount++] =
                StampedPage{u->stampRef.num, u->stampRef.gen, parent, body};
            body = WriterText{nullptr, 0, 0};
        }
    } catch (const MemoryError&) {
        writer_text_free(ctx, body);
        report_memory(ctx, "pdfw_end_page_update");
    }
    free_additions(ctx);
    std::memset(u->background, 0, sizeof(int) * static_cast<size_t>(u->backgroundCapacity));
    u->stampPage = 0;
    ctx->state = WriterState::DocumentOpen;
    pdfw_reset_text_state(ctx);
    pdfw_reset_color_state(ctx);
    if (ctx->flags & kFlushAfterPage) pdfw_flush(ctx);
}

void pdfw_begin_page(PdfWriter* ctx, double width, double height, int insertAt) {
    if (!pdfw_valid(ctx)) return;
    PageUpdate* u = ctx->update;
    if (u && u->stampPage && ctx->state == WriterState::PageOpen)
        pdfw_end_page_update(ctx, nullptr, u->stampPage);
    pdfw_begin_page(ctx, width, height);
    if (!u) return;
    u->pageChanged = true;
    if (insertAt < 1 || insertAt > u->sourcePageCount) return;
    pdfw_grow(ctx, u->insertions, u->insertionCapacity, int64_t{u->insertionCount} + 1,
              Insertion{0, 0}, "inserted pages");
    u->insertions[u->insertionCount++] = Insertion{ctx->pageList[ctx->pageCount], insertAt};
}

int pdfw_write_update(PdfWriter* ctx, SourceDocument* source) {
    if (!pdfw_is_update(ctx)) return -1;
    PageUpdate* u = ctx->update;
    if (!source) source = u->source;
    if (!updatable(ctx)) return -1;
    CrossRefTable* xref = source->getXRef();
    end_open_page(ctx, source);
    apply_insertions(ctx);
    pdfw_write_drawing_document_end(ctx);
    if (ctx->pageCount >= 1) {
        int root =
            write_update_tree(ctx, xref, -1, ctx->leafNodes, ctx->pageList + 1, ctx->pageCount);
        write_pages_under_tree(ctx, xref);
        write_update_catalog(ctx, xref, root);
    }
    PdfRef info = write_update_info(ctx, xref);
    pdfw_putc(ctx, '\r');
    int64_t xrefOffset = pdfw_tell(ctx);
    write_update_xref(ctx);
    write_update_trailer(ctx, info, xrefOffset);
    pdfw_flush(ctx);
    return ctx->outputFailed ? -1 : 1;
}

int pdfw_close_from_source(PdfWriter* ctx, SourceDocument* source) {
    if (!pdfw_valid(ctx)) return -1;
    PageUpdate* u = ctx->update;
    int result = 1;
    if (u && u->pageChanged) {
        try {
            result = pdfw_write_update(ctx, source);
        } catch (const MemoryError&) {
            report_memory(ctx, "pdfw_close_from_source");
            result = -1;
        }
    }
    if (ctx->outputFailed) result = -1;
    if (u && u->file) {
        FILE* file = u->file;
        if (std::fflush(file) != 0) result = -1;
        // A failed update, or bytes written without a changed page, must not
        // stay behind: the file goes back to exactly its old bytes.
        if (result < 0 || !u->pageChanged) {
            // Bytes a failed flush left in the file's buffer must not reach it later.
            __fpurge(file);
            if (fseeko(file, 0, SEEK_END) == 0 && ftello(file) != u->originalLength &&
                ftruncate(fileno(file), u->originalLength) != 0)
                pdfw_report(ctx, kReportError, "cannot restore the length of the source file");
        }
        // The document's byte sources still use the file when they go, so
        // the document closes it.
        u->file = nullptr;
    }
    pdfw_free_document(ctx);
    ctx->state = WriterState::NoDocument;
    pdfw_delete(ctx);
    return result;
}

void pdfw_free_update(PdfWriter* ctx) {
    if (!pdfw_valid(ctx) || !ctx->update) return;
    PageUpdate* u = ctx->update;
    pdfw_free(ctx, u->modified);
    for (int i = 0; i < u->stampedCount; ++i) writer_text_free(ctx, u->stamped[i].body);
    pdfw_free(ctx, u->stamped);
    pdfw_free(ctx, u->insertions);
    free_additions(ctx);
    pdfw_free(ctx, u->additions);
    pdfw_free(ctx, u->annots);
    pdfw_free(ctx, u->background);
    writer_text_free(ctx, u->encryptText);
    for (WriterText& id : u->id) writer_text_free(ctx, id);
    pdfw_free(ctx, u);
    ctx->update = nullptr;
}
