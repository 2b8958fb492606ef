// The reader's value types: the tagged PdfValue and its reference-counted
// containers PdfDict and PdfArray. Values are plain records without a
// destructor: whoever holds one frees it explicitly with PdfValue::free.
#pragma once

#include <cstdint>
#include <cstdio>

class GrowString;
class ByteSource;
class SourceAttachment;
class CrossRefTable;
class PdfArray;
class PdfDict;

enum class PdfValueType : int32_t {
    Bool = 0,
    Int = 1,
    Real = 2,
    String = 3,
    Name = 4,
    Null = 5,
    Array = 6,
    Dict = 7,
    Stream = 8,
    Ref = 9,
    Command = 10,
    Error = 11,
    Eof = 12,
    None = 13,
};

struct PdfRef {
    int num;
    int gen;
};

struct PdfValue {
    PdfValueType type = PdfValueType::None;
    // The bits of an integer above the 32 that u.integer keeps, so that file
    // offsets and lengths beyond 2 GiB survive; see wideInt.
    int32_t integerHigh = 0;
    union {
        int boolean;
        int integer;
        double real;
        GrowString* string;
        char* name;  // also the text of a command
        PdfArray* array;
        PdfDict* dict;
        ByteSource* stream;
        PdfRef ref;
    } u{};

    PdfValue* initBool(bool b);
    PdfValue* initInt(int i);
    // An integer whose ordinary value is its low 32 bits, wrapped.
    PdfValue* initWideInt(int64_t i);
    PdfValue* initReal(double r);
    PdfValue* initString(GrowString* s);  // takes s
    PdfValue* initName(const char* text);     // copies text
    PdfValue* initCommand(const char* text);  // copies text
    PdfValue* initNull();
    PdfValue* initError();
    PdfValue* initEof();
    PdfValue* initRef(int num, int gen);
    PdfValue* initArray(CrossRefTable* xref);
    PdfValue* initDict(CrossRefTable* xref);
    PdfValue* initDict(PdfDict* dict);  // shares dict
    PdfValue* initStream(ByteSource* source);  // takes the caller's reference

    PdfValue* copy(PdfValue* out) const;
    // A reference is resolved through xref; anything else is copied.
    PdfValue* fetch(CrossRefTable* xref, PdfValue* out, int depth = 0) const;
    void free();

    bool isBool() const { return type == PdfValueType::Bool; }
    bool isInt() const { return type == PdfValueType::Int; }
    bool isReal() const { return type == PdfValueType::Real; }
    bool isNum() const { return isInt() || isReal(); }
    bool isString() const { return type == PdfValueType::String; }
    bool isName() const { return type == PdfValueType::Name; }
    bool isNull() const { return type == PdfValueType::Null; }
    bool isArray() const { return type == PdfValueType::Array; }
    bool isDict() const { return type == PdfValueType::Dict; }
    bool isStream() const { return type == PdfValueType::Stream; }
    bool isRef() const { return type == PdfValueType::Ref; }
    bool isCommand() const { return type == PdfValueType::Command; }
    bool isError() const { return type == PdfValueType::Error; }
    bool isEof() const { return type == PdfValueType::Eof; }
    bool isNone() const { return type == PdfValueType::None; }
    bool isName(const char* text) const;
    bool isCommand(const char* text) const;
    // The dictionary of a dictionary value, or of a stream value's root source.
    PdfDict* dictOf() const;
    double num() const { return isInt() ? u.integer : u.real; }
    // An integer as written (modulo 2^64), for file offsets and lengths;
    // u.integer is the same number wrapped to 32 bits.
    int64_t wideInt() const {
        return static_cast<int64_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(integerHigh)) << 32) |
            static_cast<uint32_t>(u.integer));
    }

    const char* typeName() const;
    void print(FILE* file) const;
};

// A dictionary in insertion order; keys need not be unique and the first
// match wins. Lookups resolve references through the table it came from.
class PdfDict {
public:
    explicit PdfDict(CrossRefTable* xref);
    PdfDict(const PdfDict&) = delete;
    PdfDict& operator=(const PdfDict&) = delete;
    ~PdfDict();

    // Takes key (from mem_alloc) and the value's payload; value becomes none.
    void add(char* key, PdfValue* value);
    PdfValue* lookup(const char* key, PdfValue* out, int depth = 0) const;
    PdfValue* lookupRaw(const char* key, PdfValue* out) const;
    int isType(const char* name) const;
    int getLength() const { return count_; }
    // Entries the storage has room for: 0 until the first add.
    int getCapacity() const { return capacity_; }
    const char* keyAt(int i) const { return entries_[i].key; }
    PdfValue* valueAt(int i, PdfValue* out) const;
    PdfValue* valueRawAt(int i, PdfValue* out) const;
    // The stored value itself, for reading without a copy.
    const PdfValue& rawValueAt(int i) const { return entries_[i].value; }

    CrossRefTable* getXRef() const { return xref_; }
    void setXRef(CrossRefTable* xref) { xref_ = xref; }
    int incRef() { return ++refCount_; }
    int decRef() { return --refCount_; }

private:
    struct Entry {
        char* key;
        PdfValue value;
    };
    const Entry* find(const char* key) const;

    CrossRefTable* xref_;
    Entry* entries_ = nullptr;
    int capacity_ = 0;
    int count_ = 0;
    int refCount_ = 1;
};

// An array of values; element access resolves references like PdfDict.
class PdfArray {
public:
    explicit PdfArray(CrossRefTable* xref);
    PdfArray(const PdfArray&) = delete;
    PdfArray& operator=(const PdfArray&) = delete;
    ~PdfArray();

    void add(PdfValue* value);  // takes the payload; value becomes none
    PdfValue* get(int i, PdfValue* out) const;
    PdfValue* getRaw(int i, PdfValue* out) const;
    // The stored element itself (0 <= i < length), for reading without a copy.
    const PdfValue& rawAt(int i) const { return elements_[i]; }
    int getLength() const { return length_; }
    // Elements the storage has room for: 0 until the first add.
    int getCapacity() const { return capacity_; }

    CrossRefTable* getXRef() const { return xref_; }
    int incRef() { return ++refCount_; }
    int decRef() { return --refCount_; }

private:
    CrossRefTable* xref_;
    PdfValue* elements_ = nullptr;
    int capacity_ = 0;
    int length_ = 0;
    int refCount_ = 1;
};

// A stream's dictionary, carried by the root source of its data.
// stream_dict_attachment takes dictValue (null when it holds no dictionary)
// and the number of the stream's object (-1 when it is none of a file);
// stream_dict gives the dictionary back from any source of the chain.
SourceAttachment* stream_dict_attachment(PdfValue* dictValue, int objectNum = -1);
PdfDict* stream_dict(ByteSource* source);
