/*
 * Implements the tagged value and its containers. The init methods set a tag and payload; copy
 * deep-copies strings, names and commands but shares arrays, dictionaries and streams by bumping
 * their counts, and free undoes exactly that. Containers take payloads on add and hand out copies
 * or fetched values into the caller's out, which the caller must free. fetch resolves references
 * through CrossRefTable. A stream's dictionary travels as an attachment on its ByteSource, from
 * which stream_dict recovers it.
 */
#include "pdf/object.h"

#include <cstring>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "support/grow_string.h"
#include "support/mem.h"

PdfValue* PdfValue::initBool(bool b) {
    type = PdfValueType::Bool;
    u.boolean = b ? 1 : 0;
    return this;
}

PdfValue* PdfValue::initInt(int i) {
    type = PdfValueType::Int;
    u.integer = i;
    // Sign-extends into the high word so wideInt returns i: -5 gives high -1 and wideInt -5.
    integerHigh = i < 0 ? -1 : 0;
    return this;
}

// 2^32+7 is stored as integer 7 with high 1; num() then sees 7, and wideInt gives back the full
// value.
PdfValue* PdfValue::initWideInt(int64_t i) {
    type = PdfValueType::Int;
    auto bits = static_cast<uint64_t>(i);
    u.integer = static_cast<int32_t>(static_cast<uint32_t>(bits));
    integerHigh = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
    return this;
}

PdfValue* PdfValue::initReal(double r) {
    type = PdfValueType::Real;
    u.real = r;
    return this;
}

PdfValue* PdfValue::initString(GrowString* s) {
    type = PdfValueType::String;
    u.string = s;
    return this;
}

PdfValue* PdfValue::initName(const char* text) {
    u.name = mem_strdup(text);
    type = PdfValueType::Name;
    return this;
}

PdfValue* PdfValue::initCommand(const char* text) {
    u.name = mem_strdup(text);
    type = PdfValueType::Command;
    return this;
}

PdfValue* PdfValue::initNull() {
    type = PdfValueType::Null;
    return this;
}

PdfValue* PdfValue::initError() {
    type = PdfValueType::Error;
    return this;
}

PdfValue* PdfValue::initEof() {
    type = PdfValueType::Eof;
    return this;
}

PdfValue* PdfValue::initRef(int num, int gen) {
    type = PdfValueType::Ref;
    u.ref = {num, gen};
    return this;
}

PdfValue* PdfValue::initArray(CrossRefTable* xref) {
    u.array = mem_new<PdfArray>(xref);
    type = PdfValueType::Array;
    return this;
}

PdfValue* PdfValue::initDict(CrossRefTable* xref) {
    u.dict = mem_new<PdfDict>(xref);
    type = PdfValueType::Dict;
    return this;
}

// The count goes up because this value and the dictionary's other holder will each free it once.
PdfValue* PdfValue::initDict(PdfDict* dict) {
    dict->incRef();
    u.dict = dict;
    type = PdfValueType::Dict;
    return this;
}

// No incRef: the caller's reference moves into the value, which frees it later.
PdfValue* PdfValue::initStream(ByteSource* source) {
    u.stream = source;
    type = PdfValueType::Stream;
    return this;
}

// A bitwise copy comes first, then owned payloads are duplicated or gain a reference. Whatever out
// held is overwritten without being freed.
PdfValue* PdfValue::copy(PdfValue* out) const {
    *out = *this;
    switch (type) {
        case PdfValueType::String:
            out->u.string = mem_new<GrowString>(*u.string);
            break;
        case PdfValueType::Name:
        case PdfValueType::Command:
            out->u.name = mem_strdup(u.name);
            break;
        case PdfValueType::Array:
            u.array->incRef();
            break;
        case PdfValueType::Dict:
            u.dict->incRef();
            break;
        case PdfValueType::Stream:
            u.stream->incRef();
            break;
        default:
            break;
    }
    return out;
}

// Without an xref a reference is copied as a Ref, not resolved; depth is passed on to the table's
// fetch.
PdfValue* PdfValue::fetch(CrossRefTable* xref, PdfValue* out, int depth) const {
    if (type == PdfValueType::Ref && xref) return xref->fetch(u.ref.num, u.ref.gen, out, depth);
    return copy(out);
}

// Shared payloads are deleted only when their count reaches zero. Setting the type to none makes a
// second free do nothing.
void PdfValue::free() {
    switch (type) {
        case PdfValueType::String:
            delete u.string;
            break;
        case PdfValueType::Name:
        case PdfValueType::Command:
            mem_free(u.name);
            break;
        case PdfValueType::Array:
            if (u.array->decRef() == 0) delete u.array;
            break;
        case PdfValueType::Dict:
            if (u.dict->decRef() == 0) delete u.dict;
            break;
        case PdfValueType::Stream:
            if (u.stream->decRef() == 0) ByteSource::destroyChain(u.stream);
            break;
        default:
            break;
    }
    type = PdfValueType::None;
}

bool PdfValue::isName(const char* text) const {
    return type == PdfValueType::Name && std::strcmp(u.name, text) == 0;
}

bool PdfValue::isCommand(const char* text) const {
    return type == PdfValueType::Command && std::strcmp(u.name, text) == 0;
}

// A stream gives null when its source carries no stream dictionary attachment.
PdfDict* PdfValue::dictOf() const {
    if (type == PdfValueType::Dict) return u.dict;
    if (type == PdfValueType::Stream) return stream_dict(u.stream);
    return nullptr;
}

// The table follows the enum order 0 to 13, so the numeric tag indexes it directly.
const char* PdfValue::typeName() const {
    static const char* const names[] = {"boolean", "integer", "real",    "string", "name",
                                        "null",    "array",   "dictionary", "stream", "ref",
                                        "cmd",     "error",   "eof",     "none"};
    auto i = static_cast<int>(type);
    return i >= 0 && i < 14 ? names[i] : "unknown";
}

// Containers print their raw elements, so references show as "n g R" and are not fetched; strings
// are written byte for byte, unescaped.
void PdfValue::print(FILE* file) const {
    PdfValue item;
    switch (type) {
        case PdfValueType::Bool:
            std::fputs(u.boolean ? "true" : "false", file);
            break;
        case PdfValueType::Int:
            // Only u.integer is printed, so a wide value shows wrapped to 32 bits.
            std::fprintf(file, "%d", u.integer);
            break;
        case PdfValueType::Real:
            std::fprintf(file, "%g", u.real);
            break;
        case PdfValueType::String:
            std::fputc('(', file);
            std::fwrite(u.string->getCString(), 1, static_cast<size_t>(u.string->getLength()), file);
            std::fputc(')', file);
            break;
        case PdfValueType::Name:
            std::fprintf(file, "/%s", u.name);
            break;
        case PdfValueType::Null:
            std::fputs("null", file);
            break;
        case PdfValueType::Array:
            std::fputc('[', file);
            for (int i = 0; i < u.array->getLength(); ++i) {
                if (i > 0) std::fputc(' ', file);
                u.array->getRaw(i, &item)->print(file);
                item.free();
            }
            std::fputc(']', file);
            break;
        case PdfValueType::Dict:
            std::fputs("<<", file);
            for (int i = 0; i < u.dict->getLength(); ++i) {
                std::fprintf(file, " /%s ", u.dict->keyAt(i));
                u.dict->valueRawAt(i, &item)->print(file);
                item.free();
            }
            std::fputs(" >>", file);
            break;
        case PdfValueType::Stream:
            std::fputs("<stream>", file);
            break;
        case PdfValueType::Ref:
            std::fprintf(file, "%d %d R", u.ref.num, u.ref.gen);
            break;
        case PdfValueType::Command:
            std::fputs(u.name, file);
            break;
        case PdfValueType::Error:
            std::fputs("<error>", file);
            break;
        case PdfValueType::Eof:
            std::fputs("<EOF>", file);
            break;
        case PdfValueType::None:
            std::fputs("<none>", file);
            break;
    }
}

PdfDict::PdfDict(CrossRefTable* xref) : xref_(xref) {}

// Frees every key and value without checking refCount_; holders delete the dictionary only once
// decRef reaches zero.
PdfDict::~PdfDict() {
    for (int i = 0; i < count_; ++i) {
        mem_free(entries_[i].key);
        entries_[i].value.free();
    }
    mem_free(entries_);
}

// Capacity goes 8, 16, 32 and so on; the grown <= capacity_ test catches a doubling that overflows
// int. A duplicate key is appended, and find still returns the first one.
void PdfDict::add(char* key, PdfValue* value) {
    if (count_ == capacity_) {
        int grown = capacity_ == 0 ? 8 : capacity_ * 2;
        if (grown <= capacity_) throw MemoryError();
        entries_ = static_cast<Entry*>(mem_realloc_array(entries_, grown, sizeof(Entry)));
        capacity_ = grown;
    }
    entries_[count_].key = key;
    entries_[count_].value = *value;
    ++count_;
    value->type = PdfValueType::None;
}

const PdfDict::Entry* PdfDict::find(const char* key) const {
    for (int i = 0; i < count_; ++i)
        if (std::strcmp(entries_[i].key, key) == 0) return &entries_[i];
    return nullptr;
}

// A missing key and an explicit null both give a null value.
PdfValue* PdfDict::lookup(const char* key, PdfValue* out, int depth) const {
    const Entry* e = find(key);
    return e ? e->value.fetch(xref_, out, depth) : out->initNull();
}

PdfValue* PdfDict::lookupRaw(const char* key, PdfValue* out) const {
    const Entry* e = find(key);
    return e ? e->value.copy(out) : out->initNull();
}

// Checks the stored value without fetching, so a Type given by reference gives 0.
int PdfDict::isType(const char* name) const {
    const Entry* e = find("Type");
    return e && e->value.isName(name) ? 1 : 0;
}

// No bounds check: i must be within [0, getLength()).
PdfValue* PdfDict::valueAt(int i, PdfValue* out) const { return entries_[i].value.fetch(xref_, out, 0); }

PdfValue* PdfDict::valueRawAt(int i, PdfValue* out) const { return entries_[i].value.copy(out); }

PdfArray::PdfArray(CrossRefTable* xref) : xref_(xref) {}

PdfArray::~PdfArray() {
    for (int i = 0; i < length_; ++i) elements_[i].free();
    mem_free(elements_);
}

void PdfArray::add(PdfValue* value) {
    if (length_ == capacity_) {
        int grown = capacity_ == 0 ? 8 : capacity_ * 2;
        if (grown <= capacity_) throw MemoryError();
        elements_ = static_cast<PdfValue*>(mem_realloc_array(elements_, grown, sizeof(PdfValue)));
        capacity_ = grown;
    }
    elements_[length_++] = *value;
    value->type = PdfValueType::None;
}

// An out-of-range index gives null, not a failure.
PdfValue* PdfArray::get(int i, PdfValue* out) const {
    if (i < 0 || i >= length_) return out->initNull();
    return elements_[i].fetch(xref_, out, 0);
}

PdfValue* PdfArray::getRaw(int i, PdfValue* out) const {
    if (i < 0 || i >= length_) return out->initNull();
    return elements_[i].copy(out);
}

namespace {
// Holds one reference to dict and drops it on destruction, deleting the dictionary when that was
// the last one.
struct StreamDictAttachment : SourceAttachment {
    StreamDictAttachment(PdfDict* d, int num) : dict(d), objectNum(num) {}
    ~StreamDictAttachment() override {
        if (dict->decRef() == 0) delete dict;
    }
    int objectNumber() const override { return objectNum; }
    PdfDict* dict;
    int objectNum;
};
}  // namespace

// Takes dictValue's reference either way: a non-dictionary is freed, and a dictionary moves into
// the attachment, leaving dictValue none so the caller's free does nothing.
SourceAttachment* stream_dict_attachment(PdfValue* dictValue, int objectNum) {
    if (!dictValue->isDict()) {
        dictValue->free();
        return nullptr;
    }
    auto* attachment = mem_new<StreamDictAttachment>(dictValue->u.dict, objectNum);
    dictValue->type = PdfValueType::None;
    return attachment;
}

// The dictionary is returned without a new reference, so the caller must not free it; a missing
// attachment or one of another kind gives null.
PdfDict* stream_dict(ByteSource* source) {
    auto* attachment = dynamic_cast<StreamDictAttachment*>(source->attachment());
    return attachment ? attachment->dict : nullptr;
}
