/*
 * Reads CMaps, which turn a string's code bytes into CIDs, from map files or streams into a tree
 * of 256-entry vectors, one level per code byte, and decodes bytes through it. parseFile and
 * parseStream make a table and run parseBody, which fills codespace ranges and CID ranges; a
 * usecmap line merges a base table got from the cache, the finder or parseFile. Tables are
 * reference-counted: release deletes at the last reference, and mergeBase consumes the reference
 * it is handed. CMapCache keeps parsed tables by collection and name.
 */
#include "fonts/cmap_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/byte_source.h"
#include "support/grow_string.h"
#include "fonts/map_file_finder.h"
#include "fonts/map_file_text.h"
#include "support/mem.h"
#include "fonts/ps_tokenizer.h"
#include "support/report_error.h"

// One entry of the code tree: a CID, or (isVector) the 256 entries of the
// next code byte.
struct CMapVectorEntry {
    // Says which union member is live; new_vector clears it with cid 0, and it is set true only
    // together with storing a vector.
    bool isVector;
    union {
        CMapVectorEntry* vector;
        unsigned cid;
    };
};

namespace {
// Codes are 32-bit values, so a code of more bytes cannot be stored; refusing
// them also keeps the tree at most four levels deep.
constexpr int kMaxCodeBytes = 4;
// Base CMaps nest this deep at most; a CMap that names itself as its own base
// (directly or through others) stops here instead of recursing without end.
constexpr int kMaxUseDepth = 8;
constexpr int kTokenSize = 256;

// Kept per thread, so parses running on other threads do not count towards each other's nesting
// depth.
thread_local int useDepth = 0;

// Counts one level of nesting for the rest of useCMap, including the base's own parse, and undoes
// it on every way out.
struct UseDepthGuard {
    UseDepthGuard() { ++useDepth; }
    ~UseDepthGuard() { --useDepth; }
};

// Drops one reference instead of deleting, so the table goes only when its last reference does.
struct CMapReleaser {
    void operator()(CMapTable* cmap) const { cmap->release(); }
};
using CMapHolder = std::unique_ptr<CMapTable, CMapReleaser>;

CMapVectorEntry* new_vector() {
    auto* vector = static_cast<CMapVectorEntry*>(mem_alloc_array(256, sizeof(CMapVectorEntry)));
    for (int i = 0; i < 256; ++i) {
        vector[i].isVector = false;
        vector[i].cid = 0;
    }
    return vector;
}

void free_vector(CMapVectorEntry* vector) {
    if (!vector) return;
    for (int i = 0; i < 256; ++i)
        if (vector[i].isVector) free_vector(vector[i].vector);
    mem_free(vector);
}

// Merges src into dest: a src subtree is copied under dest's, replacing a dest leaf; a src leaf
// overwrites a dest leaf; a src leaf where dest has a subtree is reported and dest's subtree kept.
void copy_vector(CMapVectorEntry* dest, const CMapVectorEntry* src) {
    for (int i = 0; i < 256; ++i) {
        if (src[i].isVector) {
            if (!dest[i].isVector) {
                dest[i].isVector = true;
                dest[i].vector = new_vector();
            }
            copy_vector(dest[i].vector, src[i].vector);
        } else if (dest[i].isVector) {
            report_error(ErrorCategory::SyntaxError, -1, "Collision in usecmap");
        } else {
            dest[i].cid = src[i].cid;
        }
    }
}

// A code token <hh..> of 1 to 4 bytes.
bool read_code(const char* token, int length, unsigned* code, int* nBytes) {
    // The length counts the brackets: <8140> has length 6 and gives 2 bytes, while <>, <h> and odd
    // digit counts are refused.
    if (length < 4 || length % 2 != 0 || token[0] != '<' || token[length - 1] != '>') return false;
    uint32_t value;
    if (!parse_hex(token + 1, length - 2, &value)) return false;
    *code = value;
    *nBytes = (length - 2) / 2;
    return *nBytes <= kMaxCodeBytes;
}

unsigned read_cid(const char* token) {
    // Parsed in base 10 with strtol, so a token that is not a number gives CID 0.
    return static_cast<unsigned>(std::strtol(token, nullptr, 10));
}

bool is_identity_name(const char* name) {
    return std::strcmp(name, "Identity") == 0 || std::strcmp(name, "Identity-H") == 0;
}
}  // namespace

// An identity table has no tree; getCid then takes the CID from the code bytes themselves.
CMapTable::CMapTable(const char* collection, const char* cmapName, bool identity, int wMode)
    : collection_(mem_new<GrowString>(collection)),
      cMapName_(cmapName ? mem_new<GrowString>(cmapName) : nullptr),
      isIdent_(identity),
      wMode_(wMode),
      vector_(identity ? nullptr : new_vector()) {}

CMapTable::~CMapTable() {
    free_vector(vector_);
}

// The thread that drops the last reference deletes, and acq_rel makes the other holders' earlier
// writes visible to that delete.
void CMapTable::release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// A table without a name, as parseStream makes, matches no lookup.
bool CMapTable::matches(const char* collection, const char* cmapName) const {
    return cMapName_ && collection_->compare(collection) == 0 && cMapName_->compare(cmapName) == 0;
}

CMapTable* CMapTable::parseFile(MapFileFinder* finder, CMapCache* cache, const char* collection,
                                const char* cmapName) {
    // The identity CMaps need no file: a file of one would map each of the
    // 65,536 codes through a table of its own.
    if (is_identity_name(cmapName)) return mem_new<CMapTable>(collection, cmapName, true, 0);
    // The same mapping as Identity-H, with vertical writing mode 1.
    if (std::strcmp(cmapName, "Identity-V") == 0)
        return mem_new<CMapTable>(collection, cmapName, true, 1);
    // Without a finder no file can be found, so only the identity names above succeed.
    FileHolder file(finder ? finder->findCMapFile(collection, cmapName) : nullptr);
    if (file) {
        CMapHolder cmap(mem_new<CMapTable>(collection, cmapName, false, 0));
        PsTokenizer tokenizer(file_read_char, file.get());
        // The cache is passed on so usecmap lines in the file resolve through it; if parseBody
        // leaves by an exception, the holder releases the new table.
        cmap->parseBody(finder, cache, &tokenizer);
        return cmap.release();
    }
    report_error(ErrorCategory::SyntaxError, -1, "Couldn't find '%s' CMap file for '%s' collection",
                 cmapName, collection);
    return nullptr;
}

CMapTable* CMapTable::parseStream(MapFileFinder* finder, const char* collection, ByteSource* stream,
                                  CMapTable* base) {
    CMapHolder cmap(mem_new<CMapTable>(collection, nullptr, false, 0));
    // The base goes in before the body so the stream's own entries overwrite its leaves; mergeBase
    // consumes the caller's reference to base.
    if (base) cmap->mergeBase(base);
    stream->reset();
    PsTokenizer tokenizer(source_read_char, stream);
    // Without a cache, usecmap in a stream resolves through the finder, or through parseFile
    // alone, which then finds only identity names.
    cmap->parseBody(finder, nullptr, &tokenizer);
    stream->close();
    return cmap.release();
}

// Scans with a two-token window, tok1 before tok2: usecmap in tok2 acts on the /Name in tok1,
// /WMode in tok1 takes tok2 as its value, and a begin operator in tok2 opens a block read in pairs
// or triples up to its end operator. After each of these tok1 is reloaded with the next token; any
// other pair slides the window by one.
void CMapTable::parseBody(MapFileFinder* finder, CMapCache* cache, PsTokenizer* tokenizer) {
    char tok1[kTokenSize], tok2[kTokenSize], tok3[kTokenSize];
    int n1, n2, n3;
    auto next = [tokenizer](char* buf, int* n) { return tokenizer->getToken(buf, kTokenSize, n); };

    // An empty input leaves the table empty.
    if (!next(tok1, &n1)) return;
    while (next(tok2, &n2)) {
        if (std::strcmp(tok2, "usecmap") == 0) {
            // An operand without a slash is not a name and is ignored.
            if (tok1[0] == '/') useCMap(finder, cache, tok1 + 1);
            next(tok1, &n1);
        } else if (std::strcmp(tok1, "/WMode") == 0) {
            wMode_ = static_cast<int>(std::strtol(tok2, nullptr, 10));
            next(tok1, &n1);
        } else if (std::strcmp(tok2, "begincodespacerange") == 0) {
            while (next(tok1, &n1) && std::strcmp(tok1, "endcodespacerange") != 0) {
                // End of input, or an end token where the high code belongs, ends the block early.
                if (!next(tok2, &n2) || std::strcmp(tok2, "endcodespacerange") == 0) break;
                unsigned low, high;
                int nBytes, highBytes;
                // Low and high must have the same digit count, so a range has one byte count: <00>
                // <80> is a 1-byte range 00..80.
                if (n1 == n2 && read_code(tok1, n1, &low, &nBytes) &&
                    read_code(tok2, n2, &high, &highBytes)) {
                    CodespaceRange range{nBytes, {}, {}};
                    for (int i = 0; i < nBytes; ++i) {
                        // Bytes are stored first to last: for <8140>, shift 8 gives 0x81 and shift
                        // 0 gives 0x40.
                        int shift = 8 * (nBytes - 1 - i);
                        range.low[i] = static_cast<unsigned char>(low >> shift);
                        range.high[i] = static_cast<unsigned char>(high >> shift);
                    }
                    codespace_.push_back(range);
                } else {
                    report_error(ErrorCategory::SyntaxError, -1,
                                 "Illegal entry in codespacerange block in CMap");
                }
            }
            next(tok1, &n1);
        } else if (std::strcmp(tok2, "begincidchar") == 0) {
            // Each entry is a code and a decimal CID, and is stored as a range of one code.
            while (next(tok1, &n1) && std::strcmp(tok1, "endcidchar") != 0) {
                if (!next(tok2, &n2) || std::strcmp(tok2, "endcidchar") == 0) break;
                unsigned code;
                int nBytes;
                if (read_code(tok1, n1, &code, &nBytes))
                    addCids(code, code, nBytes, read_cid(tok2));
                else
                    report_error(ErrorCategory::SyntaxError, -1,
                                 "Illegal entry in cidchar block in CMap");
            }
            next(tok1, &n1);
        } else if (std::strcmp(tok2, "begincidrange") == 0) {
            while (next(tok1, &n1) && std::strcmp(tok1, "endcidrange") != 0) {
                if (!next(tok2, &n2) || std::strcmp(tok2, "endcidrange") == 0) break;
                if (!next(tok3, &n3) || std::strcmp(tok3, "endcidrange") == 0) break;
                unsigned low, high;
                int nBytes, highBytes;
                // Each entry is low code, high code and first CID: <8140> <817e> 633 maps 0x8140
                // to 633 up to 0x817e to 695.
                if (n1 == n2 && read_code(tok1, n1, &low, &nBytes) &&
                    read_code(tok2, n2, &high, &highBytes))
                    addCids(low, high, nBytes, read_cid(tok3));
                else
                    report_error(ErrorCategory::SyntaxError, -1,
                                 "Illegal entry in cidrange block in CMap");
            }
            next(tok1, &n1);
        } else {
            // Slides the window; n2 + 1 copies the token's terminating NUL with it.
            std::memcpy(tok1, tok2, static_cast<size_t>(n2) + 1);
            n1 = n2;
        }
    }
}

void CMapTable::useCMap(MapFileFinder* finder, CMapCache* cache, const char* cmapName) {
    // A base chain that names the table itself would otherwise recurse without end; the ninth
    // nested usecmap is reported and skipped.
    if (useDepth >= kMaxUseDepth) {
        report_error(ErrorCategory::SyntaxError, -1, "usecmap chain too deep at '%s'", cmapName);
        return;
    }
    UseDepthGuard guard;
    const char* collection = collection_->getCString();
    // The cache comes first, so every lookup of a name gets the table it parsed once; without a
    // cache the finder, and without either parseFile, which then finds only identity names.
    CMapTable* base = cache    ? cache->getCMap(collection, cmapName)
                      : finder ? finder->getCMap(collection, cmapName)
                               : parseFile(nullptr, nullptr, collection, cmapName);
    if (!base) {
        report_error(ErrorCategory::SyntaxError, -1, "Couldn't find CMap '%s'", cmapName);
        return;
    }
    mergeBase(base);
}

// Takes over base's identity flag, tree entries and codespace ranges, then releases base,
// consuming the reference the caller passed.
void CMapTable::mergeBase(CMapTable* base) {
    CMapHolder holder(base);
    isIdent_ = base->isIdent_;
    if (base->vector_) copy_vector(vector_, base->vector_);
    codespace_.insert(codespace_.end(), base->codespace_.begin(), base->codespace_.end());
}

// Only the last byte varies over the range: the higher bytes of start choose the subtree, made on
// the way as needed, and CIDs count up from firstCid. A last byte already holding a subtree is
// reported and keeps it; when end's last byte is below start's nothing is stored.
void CMapTable::addCids(unsigned start, unsigned end, int nBytes, unsigned firstCid) {
    CMapVectorEntry* vector = vector_;
    for (int i = nBytes - 1; i >= 1; --i) {
        unsigned byte = (start >> (8 * i)) & 0xff;
        if (!vector[byte].isVector) {
            vector[byte].vector = new_vector();
            vector[byte].isVector = true;
        }
        vector = vector[byte].vector;
    }
    unsigned cid = firstCid;
    for (unsigned byte = start & 0xff; byte <= (end & 0xff); ++byte, ++cid) {
        if (vector[byte].isVector)
            report_error(ErrorCategory::SyntaxError, -1, "Invalid CID (%0*x - %0*x) in CMap",
                         2 * nBytes, start, 2 * nBytes, end);
        else
            vector[byte].cid = cid;
    }
}

// Byte count of the shortest codespace range whose bytes each lie within their own bounds, 0 when
// none does. With ranges <00>-<80> and <8140>-<9ffc>, bytes 81 40 fail the first since 0x81 > 0x80
// and match the second, giving 2.
int CMapTable::codespaceLength(const unsigned char* bytes, int len) const {
    int best = 0;
    for (const CodespaceRange& range : codespace_) {
        // Ranges longer than the input, or not shorter than the best so far, are skipped, so the
        // first shortest match wins.
        if (range.nBytes > len || (best && range.nBytes >= best)) continue;
        bool inside = true;
        for (int i = 0; i < range.nBytes && inside; ++i)
            inside = bytes[i] >= range.low[i] && bytes[i] <= range.high[i];
        if (inside) best = range.nBytes;
    }
    return best;
}

// Decodes one code from the front of bytes: *code gets its value, *used its byte count, and the
// result is its CID, 0 when unmapped.
unsigned CMapTable::getCid(const unsigned char* bytes, int len, unsigned* code, int* used) const {
    if (len <= 0) {
        *code = 0;
        *used = 0;
        return 0;
    }
    // Inside a codespace range the code has exactly n bytes, and the tree must end in a leaf at
    // the nth byte or the CID is 0. An identity table without a tree maps a 2-byte code to itself:
    // 01 23 gives CID 0x123, that is 291.
    if (int n = codespaceLength(bytes, len)) {
        unsigned c = 0;
        for (int i = 0; i < n; ++i) c = (c << 8) | bytes[i];
        *code = c;
        *used = n;
        const CMapVectorEntry* vector = vector_;
        for (int i = 0; vector && i < n; ++i) {
            const CMapVectorEntry& entry = vector[bytes[i]];
            if (!entry.isVector) return i == n - 1 ? entry.cid : 0;
            vector = entry.vector;
        }
        return isIdent_ && n == 2 ? c : 0;
    }
    // With no codespace match, bytes are taken until the tree reaches a leaf, so an unmapped first
    // byte consumes one byte with CID 0.
    const CMapVectorEntry* vector = vector_;
    unsigned c = 0;
    for (int i = 0; vector && i < len; ++i) {
        c = (c << 8) | bytes[i];
        if (!vector[bytes[i]].isVector) {
            *code = c;
            *used = i + 1;
            return vector[bytes[i]].cid;
        }
        vector = vector[bytes[i]].vector;
    }
    // The tree ran out of bytes or is absent: an identity table still reads two bytes as code and
    // CID, and anything else consumes one byte with CID 0, so a caller always moves forward.
    if (isIdent_ && len >= 2) {
        *code = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
        *used = 2;
        return *code;
    }
    *code = bytes[0];
    *used = 1;
    return 0;
}

// Returns the cached table for the collection and name, else parses the file and keeps a table
// only when parsing gave one, so a failed name is tried again on the next lookup.
CMapTable* CMapCache::getCMap(const char* collection, const char* cmapName) {
    auto matches = [&](CMapTable* cmap) { return cmap->matches(collection, cmapName); };
    if (CMapTable* cmap = slots_.find(matches)) return cmap;
    CMapTable* cmap = CMapTable::parseFile(finder_, this, collection, cmapName);
    if (cmap) slots_.add(cmap);
    return cmap;
}
