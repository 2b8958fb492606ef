/*
 * Copies pages and the catalog of a source document into the writer's output and renumbers every
 * source object it reaches. Each source file has a registry entry in PageImport with a hash map
 * from source numbers to output numbers; pdfw_register_source picks the current entry, and every
 * lookup uses that one, so an object reached from several pages of one source is collected once.
 * pdfw_copy_object_tree and pdfw_copy_catalog_entries run a Collector, which serialises the page
 * or catalog and the objects it reaches into a linked CopiedObject list, writing part of it early
 * when held memory grows. pdfw_write_copied_objects writes the list and gives each page a Parent,
 * and pdfw_write_copied_catalog writes the held catalog.
 */
#include "writer/page_import.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "pdf/decrypting_source.h"
#include "support/grow_string.h"
#include "pdf/scoped_value.h"
#include "document/source_document.h"
#include "writer/formatter.h"
#include "writer/new_file.h"
#include "writer/output_encryption.h"
#include "writer/output_stream.h"
#include "writer/page_tree.h"
#include "writer/page_writer.h"
#include "writer/writer_allocator.h"

namespace {

// Flags of a number-map slot.
constexpr uint8_t kCollected = 1;    // in a copy list of this output already
constexpr uint8_t kPageWritten = 2;  // copied as a page: another copy needs a new number

constexpr int kInitialMapSlots = 64;
constexpr int kInitialRegistry = 8;

// One source object number and the output number it received.
struct MapSlot {
    int src;  // -1 = empty
    // out has no numberBase in it; every written number adds ctx->numberBase.
    int out;
    uint8_t flags;
};

// Source-to-output numbers of one registry entry: an open-addressing hash
// table that grows with the objects an output copies, never with the size of
// the source, so that thousands of outputs of one large file stay cheap.
struct NumberMap {
    MapSlot* slots;
    // Being a power of two lets hashing and probing wrap with a mask; count is the number of
    // occupied slots, kept at 70% of capacity or less.
    int capacity;  // a power of two
    int count;
};

struct RegistryEntry {
    // The key that pdfw_register_source compares with strcmp; a source with no name is registered
    // under the empty string.
    char* fileName;
    NumberMap map;
};

}  // namespace

// The page-import state of one writer.
struct PageImport {
    RegistryEntry* entries;  // entries[0] unused: indexes count from 1
    int capacity;
    int count;
    // Index of the entry that every map lookup uses.
    int current;  // 0 = none
    // Set by pdfw_fix_source and reported by pdfw_source_fixed.
    bool fixed;
    unsigned keepFlags;  // bit (code - 301)

    // The source catalog held for the close: its output number and the text of
    // its entries without Pages.
    bool hasCatalog;
    int catalogNum;
    // Held until the close; a later catalog copy replaces it.
    WriterText catalogBody;
};

namespace {

// Made zeroed at first use: no entries, no current entry, every keep-flag clear and no catalog
// held.
PageImport* import_state(PdfWriter* ctx) {
    if (!ctx->import)
        ctx->import =
            static_cast<PageImport*>(pdfw_alloc_zeroed(ctx, sizeof(PageImport), "page import"));
    return ctx->import;
}

// The product wraps in 32 bits and is masked to the low bits, which works only because capacity is
// a power of two.
uint32_t slot_hash(int src, int capacity) {
    return (static_cast<uint32_t>(src) * 2654435761u) & static_cast<uint32_t>(capacity - 1);
}

MapSlot* probe(MapSlot* slots, int capacity, int src) {
    uint32_t i = slot_hash(src, capacity);
    // Linear probing ends at the slot holding src or at the first empty one; the load limit in
    // map_slot makes sure an empty slot exists.
    while (slots[i].src != -1 && slots[i].src != src)
        i = (i + 1) & static_cast<uint32_t>(capacity - 1);
    return &slots[i];
}

MapSlot* make_slots(PdfWriter* ctx, int capacity) {
    auto* slots = static_cast<MapSlot*>(
        pdfw_alloc(ctx, static_cast<size_t>(capacity) * sizeof(MapSlot), "number map"));
    // Every slot starts empty, src -1.
    for (int i = 0; i < capacity; ++i) slots[i] = MapSlot{-1, 0, 0};
    return slots;
}

// The slot of src, made (with a new output number) when missing.
MapSlot* map_slot(PdfWriter* ctx, NumberMap& map, int src, bool* made) {
    // A map gets its 64 slots at its first lookup.
    if (!map.slots) {
        map.slots = make_slots(ctx, kInitialMapSlots);
        map.capacity = kInitialMapSlots;
    }
    MapSlot* slot = probe(map.slots, map.capacity, src);
    *made = slot->src == -1;
    if (!*made) return slot;
    // The table grows before the insert that would pass 70%: with 64 slots, the 45th insert (450 >
    // 448) doubles it to 128; the products are int64_t so they cannot overflow.
    if (static_cast<int64_t>(map.count + 1) * 10 > static_cast<int64_t>(map.capacity) * 7) {
        // Caps the table at 2^30 slots, so doubling never overflows int.
        if (map.capacity > (1 << 29)) throw MemoryError();
        int capacity = map.capacity * 2;
        MapSlot* slots = make_slots(ctx, capacity);
        // Slot positions depend on capacity, so every occupied slot is probed into the new table,
        // and src has to be probed again too.
        for (int i = 0; i < map.capacity; ++i)
            if (map.slots[i].src != -1) *probe(slots, capacity, map.slots[i].src) = map.slots[i];
        pdfw_free(ctx, map.slots);
        map.slots = slots;
        map.capacity = capacity;
        slot = probe(slots, capacity, src);
    }
    *slot = MapSlot{src, pdfw_alloc_object(ctx), 0};
    ++map.count;
    return slot;
}

RegistryEntry* current_entry(PdfWriter* ctx) {
    PageImport* state = ctx->import;
    // current below 1 means no source is registered yet.
    if (!state || state->current < 1) return nullptr;
    return &state->entries[state->current];
}

void ensure_entry(PdfWriter* ctx, SourceDocument* source) {
    // A source with no current entry takes or reuses the entry of its file name, or of the empty
    // name when it has none.
    if (current_entry(ctx)) return;
    const GrowString* name = source->getFileName();
    pdfw_register_source(ctx, name ? name->getCString() : "", 0);
}

// Value serialisation.

void append(PdfWriter* ctx, WriterText& text, const char* s) {
    writer_text_append(ctx, text, s);
}

void write_int(PdfWriter* ctx, WriterText& text, long long v) {
    char buf[32];
    // Each written token ends in a space, so the next token can follow it directly.
    int n = std::snprintf(buf, sizeof buf, "%lld ", v);
    writer_text_append(ctx, text, buf, n);
}

// Up to 12 decimal places, trailing zeros removed but one kept after the point.
void write_real(PdfWriter* ctx, WriterText& text, double r) {
    // %.12f of a large double prints every integer digit, about 309 for the largest; a result that
    // still does not fit is written as 0.
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.12f", r);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) {
        append(ctx, text, "0 ");
        return;
    }
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') buf[n++] = '0';
    buf[n++] = ' ';
    writer_text_append(ctx, text, buf, n);
}

void write_ref(PdfWriter* ctx, WriterText& text, PdfRef ref, ReferenceMode mode) {
    // Renumbered objects are new objects of the output: generation 0, as
    // their object headers, the page tree and the cross-reference table say.
    int num = ref.num;
    int gen = ref.gen;
    if (mode == ReferenceMode::Renumber) {
        // A negative source number is written as null, not as a reference.
        if (ref.num < 0) {
            writer_text_append(ctx, text, "null ");
            return;
        }
        int seen;
        // Maps through the current entry: a number seen for the first time gets an output number
        // here, before any object is collected under it.
        num = pdfw_map_object_number(ctx, ref.num, ref.gen, &seen).num + ctx->numberBase;
        gen = 0;
    }
    pdfw_format(ctx, text, "%d %d R ", num, gen);
}

// The source of a stream's data as stored in the source, decrypted when the
// source is encrypted; the filters stay, so the dictionary still describes
// the bytes.
ByteSource* stored_source(ByteSource* stream) {
    // Walks the chain through nextSource: the first DecryptingSource gives decrypted but still
    // filtered bytes; without one, the stream's undecoded source is used.
    for (ByteSource* s = stream; s; s = s->nextSource())
        if (dynamic_cast<DecryptingSource*>(s)) return s;
    return stream->undecodedSource();
}

CopiedObject* new_node(PdfWriter* ctx, CopiedKind kind, int num) {
    auto* node =
        static_cast<CopiedObject*>(pdfw_alloc_zeroed(ctx, sizeof(CopiedObject), "copied object"));
    node->kind = kind;
    node->num = num;
    node->parentAt = -1;
    return node;
}

bool absent(const PdfValue& v) {
    // A key that is missing or null counts as absent.
    return v.isNone() || v.isNull();
}

// Writes a collected object that is no page at the output's position.
void write_copied_object(PdfWriter* ctx, const CopiedObject* node) {
    // Records where the object starts and its generation, indexed by its number without
    // numberBase.
    ctx->offsets[node->num] = pdfw_tell(ctx);
    ctx->generations[node->num] = node->gen;
    // Without a data source, text holds the whole object.
    if (!node->data) {
        pdfw_write(ctx, node->text.data, node->text.length);
        return;
    }
    // text is split at dataAt, just after stream\r\n; the stored bytes are copied in between, and
    // zeros fill any shortfall, so the Length in text still holds.
    pdfw_write(ctx, node->text.data, node->dataAt);
    int64_t copied = pdfw_write_source(ctx, node->data->rootSource(), node->dataLength);
    // The shortfall is reported with the written object number.
    if (copied < node->dataLength)
        pdfw_report(ctx, kReportError, "stream data of object %d cut short at %lld bytes",
                    node->num + ctx->numberBase, static_cast<long long>(copied));
    pdfw_write(ctx, node->text.data + node->dataAt, node->text.length - node->dataAt);
}

// Collected objects holding more memory than this go to the output while the
// copy goes on, so that a page reaching millions of objects needs no more.
constexpr int64_t kCollectedBytes = int64_t{4} << 20;

// Collects the object graph of a page or of the catalog: a work list of values
// still to be scanned, so that long chains and deep trees need no recursion.
class Collector {
public:
    Collector(PdfWriter* ctx, SourceDocument* source, int pageNum)
        : ctx_(ctx),
          source_(source),
          xref_(source->getXRef()),
          pageNum_(pageNum),
          work_(WriterAllocator<Item>(ctx)) {
        // The head node, number 0, is a sentinel: collected objects follow from head_->next, and
        // tail_ starts at it.
        head_ = tail_ = new_node(ctx, CopiedKind::Head, 0);
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    // Frees the values still queued and any list that release did not hand over; release leaves
    // head_ null.
    ~Collector() {
        for (Item& item : work_) item.value.free();
        pdfw_free_copy_list(ctx_, head_);
    }

    // Hands over the collected list.
    CopiedObject* release() {
        CopiedObject* head = head_;
        head_ = nullptr;
        return head;
    }

    void append(CopiedObject* node) {
        tail_->next = node;
        tail_ = node;
    }

    // Queues a copy of value; filter applies to the elements of an array. A
    // reference marked collected stands for the object collected under it,
    // whose contents are scanned when its turn comes: queued parsed objects
    // would all be held at once behind an array of millions of references.
    void push(const PdfValue& value, int filter, bool collected = false) {
        Item item{PdfValue(), filter, collected};
        // The item owns a copy of value; if push_back throws, that copy is freed before the
        // rethrow.
        value.copy(&item.value);
        try {
            work_.push_back(item);
        } catch (...) {
            item.value.free();
            throw;
        }
    }

    void run() {
        while (!work_.empty()) {
            // Taken from the back, so the walk goes depth first; held owns the popped value and
            // frees it at the end of the round.
            Item item = work_.back();
            work_.pop_back();
            ScopedValue held, object;
            held.value = item.value;
            // A collected item is a reference whose object is fetched again only now, by number
            // and generation.
            if (item.collected)
                xref_->fetchUndecoded(held.value.u.ref.num, held.value.u.ref.gen, &object.value);
            scan(item.collected ? object.value : held.value, item.filter);
        }
    }

    // A value of an entry: references are followed, containers queued.
    void take(const PdfValue& value, int filter) {
        // References are followed at once; arrays and dictionaries are queued; scalars reach
        // nothing and are dropped.
        if (value.isRef())
            follow(value.u.ref, filter);
        else if (value.isArray() || value.isDict())
            push(value, filter);
    }

    void follow(PdfRef ref, int filter) {
        // A negative number names no object.
        if (ref.num < 0) return;
        // Other pages are renumbered where they are named, never copied.
        if (ref.num == pageNum_ || source_->isPageObject(ref.num)) return;
        RegistryEntry* entry = current_entry(ctx_);
        bool made;
        // The map belongs to the registry entry, so kCollected holds across every page and the
        // catalog copied from one source: each source object is collected once.
        MapSlot* slot = map_slot(ctx_, entry->map, ref.num, &made);
        if (slot->flags & kCollected) return;
        slot->flags |= kCollected;
        int num = slot->out;
        ScopedValue object;
        xref_->fetch(ref.num, ref.gen, &object.value);
        // An object that is none, null or an error is not written; its slot stays marked, so it is
        // not fetched again.
        if (object.value.isNone() || object.value.isNull() || object.value.isError()) return;
        collect(serialise(object.value, num));
        // Only objects that reach further are queued, as a marked reference, so the parsed object
        // is freed here and fetched again when its turn comes.
        if (reachesFurther(object.value)) {
            PdfValue collected;
            push(*collected.initRef(ref.num, ref.gen), filter, true);
        }
    }

    // Annotation filter 1 skips form fields (Widget annotations), filter 2
    // keeps only them.
    bool annotationWanted(const PdfValue& element, int filter) {
        // Filter 0 keeps every element, annotations or not.
        if (filter == 0) return true;
        ScopedValue annot;
        // The element is resolved, so a reference to an annotation gives its dictionary.
        element.fetch(xref_, &annot.value);
        bool widget = false;
        if (PdfDict* dict = annot.value.dictOf()) {
            ScopedValue subtype;
            widget = dict->lookup("Subtype", &subtype.value)->isName("Widget");
        }
        // Example: with filter 1 a Widget is dropped and a Link kept; with filter 2 it is the
        // other way round.
        return filter == 1 ? !widget : widget;
    }

private:
    struct Item {
        PdfValue value;
        int filter;
        bool collected;
    };

    // True when scanning value would find something to follow or queue: a
    // container among its elements or entries (a stream's length aside), or
    // a reference to an object that is to be collected yet.
    bool reachesFurther(const PdfValue& value) const {
        const RegistryEntry* entry = current_entry(ctx_);
        // Mirrors what scan and follow would do: containers are queued; references to pages,
        // negative numbers or objects already collected lead nowhere.
        auto further = [&](const PdfValue& v) {
            if (v.isArray() || v.isDict()) return true;
            if (!v.isRef() || v.u.ref.num < 0 || v.u.ref.num == pageNum_ ||
                source_->isPageObject(v.u.ref.num))
                return false;
            // A map without slots has seen nothing yet, so any reference may still be collected.
            if (!entry->map.slots) return true;
            const MapSlot* slot = probe(entry->map.slots, entry->map.capacity, v.u.ref.num);
            // A slot holding another number means src is not in the map, so it is not collected
            // yet.
            return slot->src != v.u.ref.num || !(slot->flags & kCollected);
        };
        if (value.isArray()) {
            const PdfArray* array = value.u.array;
            for (int i = 0; i < array->getLength(); ++i)
                if (further(array->rawAt(i))) return true;
        } else if (const PdfDict* dict = value.dictOf()) {
            // A stream's Length is never followed, so a reference there does not count.
            for (int i = 0; i < dict->getLength(); ++i)
                if (further(dict->rawValueAt(i)) &&
                    !(value.isStream() && std::strcmp(dict->keyAt(i), "Length") == 0))
                    return true;
        }
        return false;
    }

    // Appends an object that is no page; past kCollectedBytes, writes out
    // those collected so far.
    void collect(CopiedObject* node) {
        append(node);
        // Counts the node and its text, stream bytes encrypted into it included; bytes copied
        // later from the source are not counted.
        held_ += static_cast<int64_t>(sizeof(CopiedObject)) + node->text.capacity;
        // Past 4 MB everything collected so far is written at once.
        if (held_ > kCollectedBytes) writeCollected();
    }

    // Writes the objects collected so far but the page, which the caller
    // writes with the rest, and lets them go.
    void writeCollected() {
        // An open page is ended first, so the objects do not land inside its content stream.
        if (ctx_->state == WriterState::PageOpen) pdfw_end_page(ctx_);
        CopiedObject* kept = head_;
        // Page nodes stay linked after kept, starting from the head; the others are written and
        // freed one by one, next being cleared so only that node is freed; head, A, page, B
        // becomes head, page.
        for (CopiedObject* node = head_->next; node;) {
            CopiedObject* next = node->next;
            if (node->kind == CopiedKind::Page) {
                kept->next = node;
                kept = node;
            } else {
                write_copied_object(ctx_, node);
                node->next = nullptr;
                pdfw_free_copy_list(ctx_, node);
                if ((ctx_->flags & kFlushAfterPage) && pdfw_buffered(ctx_) >= kCopiedFlushBytes)
                    pdfw_flush(ctx_);
            }
            node = next;
        }
        // tail_ moves to the last kept node, so later appends follow it.
        kept->next = nullptr;
        tail_ = kept;
        held_ = 0;
    }

    void scan(const PdfValue& value, int filter) {
        // The annotation filter applies only to the elements of the array it was given; what they
        // reach is scanned with filter 0.
        if (value.isRef()) {
            follow(value.u.ref, filter);
        } else if (value.isArray()) {
            const PdfArray* array = value.u.array;
            for (int i = 0; i < array->getLength(); ++i) {
                ScopedValue element;
                array->getRaw(i, &element.value);
                if (annotationWanted(element.value, filter)) take(element.value, 0);
            }
        } else if (value.isDict() || value.isStream()) {
            const PdfDict* dict = value.dictOf();
            if (!dict) return;
            for (int i = 0; i < dict->getLength(); ++i) {
                // A stream's length is written as a direct number.
                if (value.isStream() && std::strcmp(dict->keyAt(i), "Length") == 0) continue;
                ScopedValue entry;
                // Raw values keep references as references, so they are followed and not copied
                // inline.
                dict->valueRawAt(i, &entry.value);
                take(entry.value, 0);
            }
        }
    }

    CopiedObject* serialise(const PdfValue& value, int num) {
        CopiedObject* node =
            new_node(ctx_, value.isStream() ? CopiedKind::Stream : CopiedKind::Other, num);
        try {
            // The object is written under generation 0, whatever its generation in the source.
            const int outputNum = num + ctx_->numberBase;
            pdfw_format(ctx_, node->text, "%d 0 obj ", outputNum);
            // Strings in this object's text are encrypted for its output number.
            pdfw_set_crypt_object(ctx_, outputNum, 0);
            if (value.isStream()) {
                const PdfDict* dict = value.dictOf();
                ScopedValue type;
                // Metadata streams may get a method of their own from pdfw_stream_method.
                bool metadata = dict && dict->lookup("Type", &type.value)->isName("Metadata");
                CryptMethod method = pdfw_stream_method(ctx_, metadata);
                // direct, set below, holds the stored length only without encryption and when the
                // stored source is the stream's root source, with no decryption layer; then the
                // bytes are copied when the object is written, otherwise direct is -1 and they are
                // read now.
                ByteSource* stored = stored_source(value.u.stream);
                // Bytes stored as they are, in a window known to lie within
                // the file, are copied when the object is written; encrypted
                // output needs them in hand now.
                int64_t direct = method == CryptMethod::None && stored &&
                                         stored == value.u.stream->rootSource()
                                     ? value.u.stream->rootSource()->storedLength()
                                     : -1;
                // If there is no stored source or reading fails, data stay empty, and the stream
                // is written with the length of 0 bytes, as pdfw_encrypted_length gives it.
                std::vector<unsigned char> data;
                // The bytes are stored in the file, so they cannot outgrow it.
                if (direct < 0 &&
                    !(stored && read_all(stored, data, std::numeric_limits<size_t>::max())))
                    data.clear();
                writer_text_append(ctx_, node->text, "<< ");
                // Length is left out and written after the other entries, as a direct number.
                if (dict)
                    pdfw_write_dict_entries(ctx_, node->text, dict, ReferenceMode::Renumber,
                                            "Length");
                auto n = static_cast<int64_t>(data.size());
                // The direct case writes no bytes into text: Length is the stored length, and the
                // data follow at write time.
                if (direct >= 0) {
                    pdfw_format(ctx_, node->text, "/Length %ld >> stream\r\n",
                                static_cast<long>(direct));
                    // The node holds a counted reference to the stream, so its source stays alive
                    // until pdfw_free_copy_list releases it; dataAt marks the split point.
                    node->data = value.u.stream;
                    node->data->incRef();
                    node->dataLength = direct;
                    node->dataAt = node->text.length;
                } else {
                    // Length is the encrypted size, since the bytes in text are already encrypted
                    // for this object and generation 0.
                    pdfw_format(ctx_, node->text, "/Length %ld >> stream\r\n",
                                static_cast<long>(pdfw_encrypted_length(method, n)));
                    pdfw_encrypt_append(ctx_, method, outputNum, 0, data.data(), n, node->text);
                }
                // In the direct case this is the part written after the copied bytes.
                writer_text_append(ctx_, node->text, "\rendstream endobj ");
            } else {
                pdfw_write_value(ctx_, node->text, value, ReferenceMode::Renumber);
                writer_text_append(ctx_, node->text, "endobj ");
            }
        } catch (...) {
            pdfw_free_copy_list(ctx_, node);
            throw;
        }
        return node;
    }

    PdfWriter* ctx_;
    SourceDocument* source_;
    CrossRefTable* xref_;
    int pageNum_;
    WriterVector<Item> work_;
    CopiedObject* head_;
    CopiedObject* tail_;
    int64_t held_ = 0;  // memory of the objects collected and not yet written
};

// The entries of a page object that are copied but not followed.
bool page_entry_followed(PdfWriter* ctx, const char* key, int* filter) {
    *filter = 0;
    // Parent is never followed: each page gets its Parent from the page tree when it is written.
    if (std::strcmp(key, "Parent") == 0) return false;
    // B is followed only with the threads keep-flag; the entry stays in the page text either way.
    if (std::strcmp(key, "B") == 0) return pdfw_keep_flag(ctx, KeepFlag::Threads);
    // Annots: with both flags filter 0, with annotations only filter 1 (skip widgets), with forms
    // only filter 2 (widgets only).
    if (std::strcmp(key, "Annots") == 0) {
        bool forms = pdfw_keep_flag(ctx, KeepFlag::AcroForm);
        bool others = pdfw_keep_flag(ctx, KeepFlag::Annotations);
        // With neither flag the annotations are not collected, though the page text still names
        // them.
        if (!forms && !others) return false;
        *filter = forms == others ? 0 : (others ? 1 : 2);
    }
    // Every other key is followed.
    return true;
}

// A catalog entry that stays behind unless its keep-flag is set.
bool catalog_entry_followed(PdfWriter* ctx, const char* key) {
    static const struct {
        const char* key;
        KeepFlag flag;
    } kKept[] = {
        {"Outlines", KeepFlag::Outlines},
        {"Threads", KeepFlag::Threads},
        {"AcroForm", KeepFlag::AcroForm},
        {"Metadata", KeepFlag::Metadata},
        {"ViewerPreferences", KeepFlag::ViewerPreferences},
        {"StructTreeRoot", KeepFlag::StructTreeRoot},
    };
    // A listed key follows only with its keep-flag; the catalog text written by
    // pdfw_copy_catalog_entries still names it either way.
    for (const auto& kept : kKept)
        if (std::strcmp(key, kept.key) == 0) return pdfw_keep_flag(ctx, kept.flag);
    // Keys not listed are always followed.
    return true;
}

}  // namespace

std::vector<PdfRef> pdfw_content_streams(CrossRefTable* xref, const PdfValue& value,
                                         bool* listed) {
    // True only for a reference whose object is a stream; direct elements and references to
    // anything else are dropped.
    auto is_stream = [xref](const PdfValue& v) {
        ScopedValue target;
        return v.isRef() && xref->fetch(v.u.ref.num, v.u.ref.gen, &target.value)->isStream();
    };
    std::vector<PdfRef> streams;
    ScopedValue resolved;
    // A reference may name an array of streams; for a direct value, resolved stays none and the
    // value itself is the list.
    if (value.isRef()) xref->fetch(value.u.ref.num, value.u.ref.gen, &resolved.value);
    // Example: Contents 5 0 R with object 5 [6 0 R 7 0 R] gives streams 6 and 7, with listed true;
    // 6 0 R naming a stream gives 6, with listed false.
    const PdfValue& list = resolved.value.isArray() ? resolved.value : value;
    *listed = list.isArray();
    // A direct value that is no array counts only if it is a reference to a stream.
    if (!*listed) {
        if (is_stream(value)) streams.push_back(value.u.ref);
        return streams;
    }
    // Array elements keep their order; elements that are not stream references are skipped.
    for (int i = 0; i < list.u.array->getLength(); ++i) {
        ScopedValue element;
        if (is_stream(*list.u.array->getRaw(i, &element.value)))
            streams.push_back(element.value.u.ref);
    }
    return streams;
}

namespace {

void write_contents(PdfWriter* ctx, WriterText& text, const std::vector<PdfRef>& streams,
                    bool listed) {
    // With no streams left, the page gets no Contents entry.
    if (streams.empty()) return;
    pdfw_write_name(ctx, text, "Contents");
    // An array, even one held in its own object, is written in place with the streams renumbered:
    // [ 6' 7' ].
    if (listed) append(ctx, text, "[ ");
    for (PdfRef ref : streams) write_ref(ctx, text, ref, ReferenceMode::Renumber);
    if (listed) append(ctx, text, "] ");
}

}  // namespace

bool pdfw_inherited_here(const ScopedValue* inherited, const char* key) {
    // True for a key with an inherited value found; the page's own entry was then missing or null,
    // and the inherited value is written instead.
    for (int k = 0; k < kInheritedCount; ++k)
        if (!inherited[k].value.isNone() && std::strcmp(key, kInheritedKeys[k]) == 0) return true;
    return false;
}

void pdfw_find_inherited(CrossRefTable* xref, const PdfDict* page, PdfValue* inherited) {
    // need[k] is true where the page lacks key k or holds null there.
    bool needed = false;
    bool need[kInheritedCount];
    for (int k = 0; k < kInheritedCount; ++k) {
        ScopedValue own;
        need[k] = absent(*page->lookup(kInheritedKeys[k], &own.value));
        needed = needed || need[k];
    }
    // With every key present, the parents are not read.
    if (!needed) return;
    ScopedValue parent, passed;
    page->lookupRaw("Parent", &parent.value);
    passed_down_values(xref, parent.value, &passed.value);
    // passed_down_values gives an array indexed like kInheritedKeys, with null where no parent had
    // the key.
    if (!passed.value.isArray()) return;
    for (int k = 0; k < kInheritedCount; ++k) {
        if (!need[k]) continue;
        ScopedValue v;
        // Only keys the page lacks are taken; a value a parent passes down for a key the page has
        // is left.
        if (!passed.value.u.array->getRaw(k, &v.value)->isNull()) {
            inherited[k] = v.value;
            // Marking the element none hands its value to inherited[k], so the ScopedValue does
            // not free it; the caller owns the values found.
            v.value.type = PdfValueType::None;
        }
    }
}

bool pdfw_set_keep_flag(PdfWriter* ctx, int code, bool keep) {
    if (!pdfw_valid(ctx)) return false;
    // Codes outside Outlines..Annotations are refused with false.
    if (code < static_cast<int>(KeepFlag::Outlines) ||
        code > static_cast<int>(KeepFlag::Annotations))
        return false;
    PageImport* state = import_state(ctx);
    // Outlines takes bit 0 and each later code the next bit.
    unsigned bit = 1u << (code - static_cast<int>(KeepFlag::Outlines));
    state->keepFlags = keep ? (state->keepFlags | bit) : (state->keepFlags & ~bit);
    return true;
}

bool pdfw_keep_flag(const PdfWriter* ctx, KeepFlag flag) {
    // Without import state every flag reads clear.
    if (!pdfw_valid(ctx) || !ctx->import) return false;
    return ctx->import->keepFlags &
           (1u << (static_cast<int>(flag) - static_cast<int>(KeepFlag::Outlines)));
}

int pdfw_register_source(PdfWriter* ctx, const char* fileName, int forceNew) {
    if (!pdfw_valid(ctx)) return 0;
    if (!fileName) fileName = "";
    PageImport* state = import_state(ctx);
    // Without forceNew, an entry of the same name becomes current again, and its map keeps the
    // output numbers already given.
    if (!forceNew)
        for (int i = 1; i <= state->count; ++i)
            if (std::strcmp(state->entries[i].fileName, fileName) == 0) {
                state->current = i;
                return i;
            }
    // forceNew always makes a new entry, even for a known name, so the same source objects get new
    // output numbers.
    int index = state->count + 1;
    // Slot 0 stays unused, so entries must hold index + 1 slots; new slots start with no name and
    // an empty map.
    pdfw_grow(ctx, state->entries, state->capacity, int64_t{index} + 1,
              RegistryEntry{nullptr, NumberMap{nullptr, 0, 0}}, "source registry");
    // Grows to at least kInitialRegistry slots.
    if (state->capacity < kInitialRegistry)
        pdfw_grow(ctx, state->entries, state->capacity, kInitialRegistry,
                  RegistryEntry{nullptr, NumberMap{nullptr, 0, 0}}, "source registry");
    // The name is copied, so the caller's string need not outlive the entry.
    state->entries[index].fileName = pdfw_strdup(ctx, fileName);
    state->count = index;
    state->current = index;
    return index;
}

int pdfw_fix_source(PdfWriter* ctx, const char* fileName) {
    if (!pdfw_valid(ctx)) return 0;
    // Always a new entry, which is then marked fixed.
    int index = pdfw_register_source(ctx, fileName, 1);
    ctx->import->fixed = true;
    return index;
}

bool pdfw_source_fixed(const PdfWriter* ctx) {
    return pdfw_valid(ctx) && ctx->import && ctx->import->fixed;
}

PdfRef pdfw_map_object_number(PdfWriter* ctx, int srcNum, int gen, int* seen) {
    *seen = 0;
    // Number 0 is returned, with seen 0, for an invalid writer, a negative number or no current
    // entry.
    if (!pdfw_valid(ctx) || srcNum < 0) return PdfRef{0, gen};
    RegistryEntry* entry = current_entry(ctx);
    if (!entry) return PdfRef{0, gen};
    bool made;
    // A first lookup allocates the output number: for source 12 met first, seen is 0 and the new
    // number is returned; the next lookup of 12 gives the same number with seen 1.
    MapSlot* slot = map_slot(ctx, entry->map, srcNum, &made);
    *seen = made ? 0 : 1;
    return PdfRef{slot->out, gen};
}

void pdfw_write_name(PdfWriter* ctx, WriterText& text, const char* name) {
    static const char kHex[] = "0123456789abcdef";
    // Escaped bytes take lowercase hex here: A B becomes /A#20B followed by a space.
    writer_text_append(ctx, text, "/", 1);
    for (const char* p = name; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        // Bytes go as unsigned char, so bytes above 127 are escaped, not read as negative.
        if (!pdf_name_byte_escaped(c)) {
            writer_text_append(ctx, text, p, 1);
        } else {
            char escaped[3] = {'#', kHex[c >> 4], kHex[c & 15]};
            writer_text_append(ctx, text, escaped, 3);
        }
    }
    writer_text_append(ctx, text, " ", 1);
}

void pdfw_write_string(PdfWriter* ctx, WriterText& text, const uint8_t* data, int64_t n) {
    static const char kHex[] = "0123456789abcdef";
    // Encrypted strings come back as hexadecimal text from pdfw_encrypted_string_text.
    if (pdfw_string_method(ctx) != CryptMethod::None) {
        pdfw_encrypted_string_text(ctx, data, n, text);
        writer_text_append(ctx, text, " ", 1);
        return;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    // A string holding a zero byte goes as lowercase hex: a followed by a zero byte gives <6100>.
    if (n > 0 && std::memchr(bytes, 0, static_cast<size_t>(n))) {
        writer_text_append(ctx, text, "<", 1);
        for (int64_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(bytes[i]);
            char digits[2] = {kHex[c >> 4], kHex[c & 15]};
            writer_text_append(ctx, text, digits, 2);
        }
        writer_text_append(ctx, text, "> ", 2);
        return;
    }
    // Any other string is literal, with the same escapes as pdfw_put_literal_string.
    writer_text_append(ctx, text, "(", 1);
    int64_t from = 0;
    for (int64_t i = 0; i < n; ++i) {
        const char* escape = pdf_string_escape(bytes[i]);
        if (!escape) continue;
        writer_text_append(ctx, text, bytes + from, i - from);
        writer_text_append(ctx, text, escape, 2);
        from = i + 1;
    }
    writer_text_append(ctx, text, bytes + from, n - from);
    writer_text_append(ctx, text, ") ", 2);
}

void pdfw_write_dict_entries(PdfWriter* ctx, WriterText& text, const PdfDict* dict,
                             ReferenceMode mode, const char* skipKey) {
    for (int i = 0; i < dict->getLength(); ++i) {
        // skipKey drops one key, Length for streams or Pages for the catalog; null drops none.
        if (skipKey && std::strcmp(dict->keyAt(i), skipKey) == 0) continue;
        ScopedValue v;
        // Raw values keep references, so mode decides how they are written.
        dict->valueRawAt(i, &v.value);
        pdfw_write_name(ctx, text, dict->keyAt(i));
        pdfw_write_value(ctx, text, v.value, mode);
    }
}

void pdfw_write_value(PdfWriter* ctx, WriterText& text, const PdfValue& value, ReferenceMode mode) {
    // Arrays and dictionaries recurse with the same mode.
    switch (value.type) {
        case PdfValueType::Bool:
            append(ctx, text, value.u.boolean ? "true " : "false ");
            break;
        case PdfValueType::Int:
            write_int(ctx, text, value.wideInt());
            break;
        case PdfValueType::Real:
            write_real(ctx, text, value.u.real);
            break;
        case PdfValueType::String:
            pdfw_write_string(ctx, text,
                              reinterpret_cast<const uint8_t*>(value.u.string->getCString()),
                              value.u.string->getLength());
            break;
        case PdfValueType::Name:
            pdfw_write_name(ctx, text, value.u.name);
            break;
        case PdfValueType::Array: {
            append(ctx, text, "[ ");
            const PdfArray* array = value.u.array;
            for (int i = 0; i < array->getLength(); ++i) {
                ScopedValue element;
                array->getRaw(i, &element.value);
                pdfw_write_value(ctx, text, element.value, mode);
            }
            append(ctx, text, "] ");
            break;
        }
        // A stream value writes only its dictionary here; serialise writes whole stream objects.
        case PdfValueType::Dict:
        case PdfValueType::Stream:
            append(ctx, text, "<< ");
            if (const PdfDict* dict = value.dictOf())
                pdfw_write_dict_entries(ctx, text, dict, mode, nullptr);
            append(ctx, text, ">> ");
            break;
        case PdfValueType::Ref:
            write_ref(ctx, text, value.u.ref, mode);
            break;
        default:
            // Keeps a dictionary's keys and values paired.
            append(ctx, text, "null ");
            break;
    }
}

CopiedObject* pdfw_copy_object_tree(PdfWriter* ctx, SourceDocument* source, PdfRef page) {
    // Returns null when nothing can be copied; other failures are reported as well.
    if (!pdfw_valid(ctx) || !source || !source->getXRef()) return nullptr;
    CrossRefTable* xref = source->getXRef();
    ScopedValue pageObject;
    xref->fetch(page.num, page.gen, &pageObject.value);
    ScopedValue type;
    // A page needs a dictionary whose Type is Page or missing.
    if (!pageObject.value.isDict() ||
        !(absent(*pageObject.value.u.dict->lookup("Type", &type.value)) ||
          type.value.isName("Page"))) {
        pdfw_report(ctx, kReportError, "object %d %d is not a page", page.num, page.gen);
        return nullptr;
    }
    // The current entry must exist before any number is mapped.
    ensure_entry(ctx, source);
    const PdfDict* dict = pageObject.value.u.dict;

    // The ScopedValues own the inherited values found, so they are freed on every way out.
    ScopedValue inherited[kInheritedCount];
    PdfValue found[kInheritedCount];
    pdfw_find_inherited(xref, dict, found);
    for (int k = 0; k < kInheritedCount; ++k) inherited[k].value = found[k];

    // A page copied again becomes a page object of its own.
    bool made;
    // A first copy keeps the mapped number and marks the page collected, so follow never copies it
    // as an ordinary object.
    MapSlot* slot = map_slot(ctx, current_entry(ctx)->map, page.num, &made);
    int num = slot->out;
    // Copying the same page again gives a new number from pdfw_alloc_object; the map keeps
    // pointing at the first one.
    if (slot->flags & kPageWritten)
        num = pdfw_alloc_object(ctx);
    else
        slot->flags |= kPageWritten | kCollected;

    Collector collector(ctx, source, page.num);
    CopiedObject* node = new_node(ctx, CopiedKind::Page, num);
    collector.append(node);
    // Strings in the page text are encrypted for the page's output number.
    pdfw_format(ctx, node->text, "%d 0 obj << ", num + ctx->numberBase);
    pdfw_set_crypt_object(ctx, num + ctx->numberBase, 0);
    // parentAt lies just after << and is where Parent goes when the page is written.
    node->parentAt = node->text.length;
    std::vector<PdfRef> contents;
    bool listed = false;
    for (int i = 0; i < dict->getLength(); ++i) {
        const char* key = dict->keyAt(i);
        // Parent is dropped, and keys with an inherited value are written below, from that value.
        if (std::strcmp(key, "Parent") == 0 || pdfw_inherited_here(inherited, key)) continue;
        ScopedValue v;
        dict->valueRawAt(i, &v.value);
        // Contents is written from the stream list, so only streams are renumbered into it.
        if (std::strcmp(key, "Contents") == 0) {
            contents = pdfw_content_streams(xref, v.value, &listed);
            write_contents(ctx, node->text, contents, listed);
            continue;
        }
        pdfw_write_name(ctx, node->text, key);
        pdfw_write_value(ctx, node->text, v.value, ReferenceMode::Renumber);
    }
    for (int k = 0; k < kInheritedCount; ++k) {
        if (inherited[k].value.isNone()) continue;
        pdfw_write_name(ctx, node->text, kInheritedKeys[k]);
        pdfw_write_value(ctx, node->text, inherited[k].value, ReferenceMode::Renumber);
    }
    writer_text_append(ctx, node->text, ">> endobj ");

    // Only the streams the page names: an array object its entry refers to
    // is written in place, and what was left out is not copied.
    for (PdfRef ref : contents) collector.follow(ref, 0);
    // The same keys that were written are followed, except Contents, Parent and entries
    // page_entry_followed turns down.
    for (int i = 0; i < dict->getLength(); ++i) {
        int filter;
        const char* key = dict->keyAt(i);
        if (std::strcmp(key, "Contents") == 0 || !page_entry_followed(ctx, key, &filter)) continue;
        ScopedValue v;
        dict->valueRawAt(i, &v.value);
        collector.take(v.value, filter);
    }
    // Inherited values such as shared resources are collected like the page's own.
    for (auto& value : inherited) collector.take(value.value, 0);
    // The queue is drained, and the list comes back as the head, the page, then the objects not
    // yet written.
    collector.run();
    return collector.release();
}

CopiedObject* pdfw_copy_catalog_entries(PdfWriter* ctx, SourceDocument* source) {
    if (!pdfw_valid(ctx) || !source || !source->getXRef()) return nullptr;
    CrossRefTable* xref = source->getXRef();
    ensure_entry(ctx, source);
    // -1 matches no page number; page objects are still skipped through isPageObject.
    Collector collector(ctx, source, -1);
    PdfRef root = xref->getRoot();
    ScopedValue catalog;
    xref->fetch(root.num, root.gen, &catalog.value);
    // A root that is no dictionary gives a list with only the head, and no catalog is held.
    if (!catalog.value.isDict()) return collector.release();
    const PdfDict* dict = catalog.value.u.dict;

    bool made;
    // Marking the root collected keeps a reference back to the catalog from being copied as an
    // object.
    MapSlot* slot = map_slot(ctx, current_entry(ctx)->map, root.num, &made);
    slot->flags |= kCollected;
    int num = slot->out;

    // The body is freed if collection throws; only a finished body is kept.
    WriterText body{nullptr, 0, 0};
    try {
        pdfw_set_crypt_object(ctx, num + ctx->numberBase, 0);
        // The body holds every entry but Pages, those not followed included.
        pdfw_write_dict_entries(ctx, body, dict, ReferenceMode::Renumber, "Pages");
        for (int i = 0; i < dict->getLength(); ++i) {
            const char* key = dict->keyAt(i);
            // Only followed entries have their objects collected.
            if (std::strcmp(key, "Pages") == 0 || !catalog_entry_followed(ctx, key)) continue;
            ScopedValue v;
            dict->valueRawAt(i, &v.value);
            collector.take(v.value, 0);
        }
        collector.run();
    } catch (...) {
        writer_text_free(ctx, body);
        throw;
    }
    // The last catalog copied replaces any earlier one.
    PageImport* state = import_state(ctx);
    writer_text_free(ctx, state->catalogBody);
    state->catalogBody = body;
    state->catalogNum = num;
    state->hasCatalog = true;
    return collector.release();
}

int pdfw_write_copied_objects(PdfWriter* ctx, CopiedObject* head) {
    if (!pdfw_valid(ctx) || !head) return 0;
    // Objects written into a page's open content stream would be compressed
    // along with it.
    if (ctx->state == WriterState::PageOpen) pdfw_end_page(ctx);
    // Counts the pages written, which is the return value.
    int pages = 0;
    for (CopiedObject* node = head->next; node; node = node->next) {
        if (node->kind != CopiedKind::Page) {
            write_copied_object(ctx, node);
            continue;
        }
        // Each page offset is taken before the Parent is spliced in, so it points at the object
        // header.
        ctx->offsets[node->num] = pdfw_tell(ctx);
        ctx->generations[node->num] = node->gen;
        int index = ctx->pageCount + 1;
        // pageList counts from 1; new slots are filled with -1.
        pdfw_grow(ctx, ctx->pageList, ctx->pageCapacity, int64_t{index} + 1, -1, "pages");
        ctx->pageCount = index;
        // A slot that already holds a number keeps it.
        if (ctx->pageList[index] == -1) ctx->pageList[index] = node->num;
        // The parent comes from the page tree before the page text is written.
        int parent = pdfw_page_tree_node(ctx);
        // /Parent is spliced in at parentAt: 12 0 obj << /Type /Page becomes 12 0 obj << /Parent 3
        // 0 R /Type /Page, with numberBase 0 and parent 3.
        pdfw_write(ctx, node->text.data, node->parentAt);
        pdfw_printf(ctx, "/Parent %d 0 R ", parent + ctx->numberBase);
        pdfw_write(ctx, node->text.data + node->parentAt, node->text.length - node->parentAt);
        ++pages;
    }
    // Outputs go out in few large writes, yet long ones do not pile up in
    // memory.
    if ((ctx->flags & kFlushAfterPage) && pdfw_buffered(ctx) >= kCopiedFlushBytes) pdfw_flush(ctx);
    return pages;
}

void pdfw_free_copy_list(PdfWriter* ctx, CopiedObject* head) {
    // Frees each node from head to the end of the chain, including the sentinel head.
    while (head) {
        CopiedObject* next = head->next;
        // Drops the node's hold on a stream; the source chain is destroyed with its last
        // reference.
        if (head->data && head->data->decRef() == 0) ByteSource::destroyChain(head->data);
        writer_text_free(ctx, head->text);
        pdfw_free(ctx, head);
        head = next;
    }
}

bool pdfw_write_copied_catalog(PdfWriter* ctx, int pageTreeRoot) {
    PageImport* state = ctx->import;
    // False when no catalog was collected, which leaves the catalog to other code.
    if (!state || !state->hasCatalog) return false;
    // The catalog object is begun under the number kept for it, and Pages comes before the held
    // entries.
    ctx->catalogNum = pdfw_begin_object(ctx, state->catalogNum);
    pdfw_printf(ctx, "<< /Pages %d 0 R ", pageTreeRoot + ctx->numberBase);
    pdfw_write(ctx, state->catalogBody.data, state->catalogBody.length);
    pdfw_puts(ctx, ">> endobj ");
    return true;
}

void pdfw_free_import(PdfWriter* ctx) {
    // Frees every entry's name and map, the held catalog text and the state itself, then clears
    // ctx->import so later calls see no state.
    if (!pdfw_valid(ctx) || !ctx->import) return;
    PageImport* state = ctx->import;
    for (int i = 1; i <= state->count; ++i) {
        pdfw_free(ctx, state->entries[i].fileName);
        pdfw_free(ctx, state->entries[i].map.slots);
    }
    pdfw_free(ctx, state->entries);
    writer_text_free(ctx, state->catalogBody);
    pdfw_free(ctx, state);
    ctx->import = nullptr;
}
