// The cross-reference table: where each object of a document lives, and the
// fetching of objects on demand.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "codecs/decode_budget.h"
#include "pdf/cross_ref_entries.h"
#include "pdf/crypt_algorithm.h"
#include "pdf/document_error.h"
#include "pdf/object.h"
#include "pdf/object_cache.h"
#include "support/report_error.h"

class GrowString;
class ObjectParser;
class ObjectStreamReader;
class RootSource;

// Reads the chain of cross-reference sections from the end of the file back
// (classic tables, cross-reference streams and hybrid files) or, when asked,
// rebuilds the table by scanning the file for object headers. Offsets count
// from the header marker. Holds the trailer and, once a password has been
// accepted, the values that decrypt the document's objects.
class CrossRefTable {
public:
    // Object numbers stay below this; a file's entries need not be dense.
    static constexpr int kMaxObjects = 8388607;
    // Fetches nested inside the reading of others (lengths, filter entries,
    // object streams) go this deep at most; legal files need a few levels.
    static constexpr int kMaxFetchNesting = 32;
    // What the object-stream readers kept for the document may hold of
    // decoded bytes as decoded; past that the least recently used readers
    // pack theirs.
    static constexpr int64_t kObjectStreamBudget = int64_t{64} << 20;
    // What they may hold besides: packed bytes, header tables and open
    // decoders, with what the decoded bytes leave of their bound; past that
    // the readers pack what they hold as decoded, and then the least
    // recently used ones are let go, to decode their streams again when
    // they are needed.
    static constexpr int64_t kPackedObjectStreamBudget = int64_t{64} << 20;

    // decodeWork: the budget of the document's open, when the document has
    // one that outlives this table (a table rebuilt after the first failed
    // shares it); null gives the table one of its own.
    CrossRefTable(RootSource* rootSource, int reconstruct, DecodeBudget* decodeWork = nullptr);
    CrossRefTable(const CrossRefTable&) = delete;
    CrossRefTable& operator=(const CrossRefTable&) = delete;
    ~CrossRefTable();

    int isOk() const { return ok_; }
    DocumentError getError() const { return error_; }
    // Where fetches report damage: the owning document's sink.
    void setWarningSink(WarningSink* sink) { warnings_ = sink; }

    // The object into out; null when it cannot be had. Every object is parsed
    // once and then comes from the document's cache: a stream as its
    // dictionary and the place of its bytes, opened anew (with a decoder of
    // its own) at each fetch. While a fetch reads, the fetches its reading
    // makes never enter an object being read (that reference counts as
    // missing, with a warning), nor nest deeper than kMaxFetchNesting.
    PdfValue* fetch(int num, int gen, PdfValue* out, int depth = 0);
    // As fetch, but a stream comes as its stored bytes without its filters:
    // for lookups that read a stream's dictionary, not its data.
    PdfValue* fetchUndecoded(int num, int gen, PdfValue* out, int depth = 0);
    ObjectCache& objectCache() { return cache_; }
    // The smallest stream end recorded by the rebuild that is not below pos.
    bool streamEnd(int64_t pos, int64_t* end) const;

    // Counts bytes decoded from cross-reference and object streams against
    // the document's decode budget. False, with a report, once the budget is
    // spent: that stream and every later one count as damaged.
    bool chargeDecode(int64_t bytes);
    // The same for object stream num, decoded from its start to from and
    // now on to to: only what lies past the furthest it was ever decoded
    // counts, so that decoding a stream again after its reader was let go,
    // which is the reader's own cost, never spends the budget.
    bool chargeObjectStream(int num, int64_t from, int64_t to);
    // How far object stream num may be decoded before the budget is spent.
    int64_t decodeAllowance(int num) const;
    void setDecodeBudget(int64_t bytes) { decodeBudget_ = bytes; }
    // The bounds on what the kept object-stream readers hold (by default
    // kObjectStreamBudget and kPackedObjectStreamBudget); tests lower them
    // to reach the paths past them with small files.
    void setObjectStreamBounds(int64_t unpacked, int64_t packed) {
        unpackedBound_ = unpacked;
        packedBound_ = packed;
    }
    // What may still be decoded before the budget is spent.
    int64_t decodeBudgetLeft() const {
        return decodedBytes_ < decodeBudget_ ? decodeBudget_ - decodedBytes_ : 0;
    }
    // Every decoded byte counted against the budget so far.
    int64_t getDecodedBytes() const { return decodedBytes_; }
    // What the reader has done so far: fetches asked, objects parsed from
    // the file or an object stream (a fetch the cache answers parses none),
    // object streams decoded (from their start, again after they were let
    // go) and the most times one of them was, the bytes decoded from them
    // (again too), kept readers packed because those kept held too much,
    // chunks of decoded bytes packed, and kept object-stream readers looked
    // at to find one, pack one or let one go. Bounds on hostile files are
    // tested on these, which do not depend on the machine's speed.
    struct ReadCounts {
        int64_t fetches = 0;
        int64_t parses = 0;
        int64_t objectStreamDecodes = 0;
        int64_t keptStreamSteps = 0;
        int64_t mostDecodesOfOneStream = 0;
        int64_t objectStreamBytes = 0;
        int64_t objectStreamPacks = 0;
        int64_t packedChunks = 0;
    };
    const ReadCounts& readCounts() const { return counts_; }
    // The decode work of the document's open, which its object and
    // cross-reference streams share whenever they are read.
    DecodeBudget& decodeWork() { return *decodeWork_; }

    // Stores the values of an accepted password (the key cut to 32 bytes).
    void setEncryption(int permissions, int ownerOk, const uint8_t* fileKey, int keyLength,
                       int version, CryptAlgorithm algorithm, const GrowString* ownerString,
                       const GrowString* userString, const GrowString* fileId);
    // Copies the file key into buffer (32 bytes); 0 when there is none.
    int getFileKey(uint8_t* buffer, int* length) const;

    PdfDict* getTrailerDict() const { return trailer_.isDict() ? trailer_.u.dict : nullptr; }
    PdfRef getRoot() const { return root_; }
    int getHighestNum() const { return highest_; }
    // The entry of num: offset -1 and free when no section has it in use.
    CrossRefEntry getEntry(int num) const { return entries_.get(num); }
    // Entries of objects in use, in the file or in object streams: no
    // document has more objects, however many free entries its table has.
    int64_t getInUseCount() const { return entries_.made(); }
    // Entries the table has room for: what its memory grows with.
    int64_t getEntrySlots() const { return entries_.slots(); }
    int64_t getLastSectionPos() const { return lastSectionPos_; }
    int isXRefStream() const { return xrefStream_; }
    // The table was rebuilt by scanning: the file is damaged, and counts it
    // states (of pages, say) are not to be trusted.
    bool isRebuilt() const { return rebuilt_; }
    int isEncrypted() const { return encrypted_; }
    int getPermissions() const { return permissions_; }
    int isOwnerOk() const { return ownerOk_; }
    // EncryptMetadata false: streams of /Type /Metadata are stored in clear.
    bool metadataInClear() const { return metadataInClear_; }
    int getEncryptionVersion() const { return version_; }
    CryptAlgorithm getAlgorithm() const { return algorithm_; }
    const GrowString* getOwnerString() const { return ownerString_.get(); }
    const GrowString* getUserString() const { return userString_.get(); }
    const GrowString* getFileId() const { return fileId_.get(); }

private:
    PdfValue* fetchAs(int num, int gen, PdfValue* out, int depth, bool decoded);
    // Parses object num; a stream comes without filters, its place in place.
    PdfValue* fetchUncached(int num, int gen, PdfValue* out, int depth, StreamPlace* place);
    // The stream kept as dict and place, opened anew.
    PdfValue* openStream(int num, int gen, const PdfValue& dict, const StreamPlace& place,
                         PdfValue* out);
    // The reader of object stream num, kept within the budget; null when
    // the stream is damaged or needs itself to be read.
    ObjectStreamReader* objectStream(int num, int depth);
    // Object index of object stream streamNum, decoding on as far as it
    // reaches; the readers kept are packed, or let go, past their bounds.
    PdfValue* objectStreamMember(int streamNum, int index, int num, PdfValue* out, int depth);
    // The kept reader of object stream num, or end(); each reader looked at
    // to find it counts a step.
    struct KeptStream;
    std::list<KeptStream>::iterator findKept(int num);
    // Counts the decoding of object stream num from its start.
    void countDecode(int num);
    // Counts again what kept's reader holds.
    void recount(KeptStream& kept);
    // Packs the least recently used readers' decoded bytes while those kept
    // hold more than the unpacked bound, or more than both bounds together,
    // and then lets the least recently used readers go while they still do;
    // the most recent one stays.
    void trimObjectStreams();
    void forget(std::list<KeptStream>::iterator kept);
    void dropObjectStreams();
    // Marks an object as being fetched for its lifetime.
    class FetchFrame {
    public:
        FetchFrame(CrossRefTable* xref, int num);
        FetchFrame(const FetchFrame&) = delete;
        FetchFrame& operator=(const FetchFrame&) = delete;
        ~FetchFrame();

    private:
        CrossRefTable* xref_;
    };
    void build(int reconstruct);
    int64_t findLastSectionOffset();
    // Reads the section at pos; true when the section before it is to be read
    // next, from *next. streamOnly accepts only a cross-reference stream.
    bool readSection(int64_t pos, int64_t* next, bool streamOnly);
    bool readTable(ObjectParser& parser, int64_t* next);
    void readHybridStream(int64_t pos, const std::vector<int64_t>& freedHere);
    bool readStream(PdfValue* stream, int64_t* next);
    class XRefRows;
    bool readStreamEntries(int64_t first, int64_t n, const int* widths, XRefRows& rows);
    bool reconstruct();
    // Rebuilds the entries by scanning, keeping the trailer, when an object
    // is not at the offset the table gives; false when that was done already.
    bool repairOffsets();
    // One line of the rebuild: an object header or the trailer keyword.
    void scanLine(const char* line, int64_t pos, bool* rootFound);
    void readReconstructedTrailer(int64_t pos, bool* rootFound);
    // The rebuild's use of the cross-reference streams (as the trailer when
    // newer than the last trailer keyword) and of the object streams found.
    void adoptRebuiltStreams(const std::vector<int64_t>& xrefMarks,
                             const std::vector<int64_t>& objStmMarks, bool* rootFound);
    // Without any trailer: a catalog found in the file becomes the root, and
    // a dictionary of document information the Info entry.
    void findRebuiltCatalog(const std::vector<int64_t>& catalogMarks,
                            const std::vector<int64_t>& infoMarks, bool* rootFound);
    // File positions of the objects read from the file, ascending, and the
    // object among them whose header comes last before pos (-1 for none).
    std::vector<std::pair<int64_t, int>> objectStarts() const;
    static int objectAround(const std::vector<std::pair<int64_t, int>>& starts, int64_t pos);
    // Enters the objects of the pending object streams that no object
    // header of the file gave.
    void indexObjectStreams();
    // Sets entry num (stored only when in use) unless a newer section
    // decided num already; false when not set.
    bool storeEntry(int64_t num, int64_t offset, int gen, CrossRefType type);
    // Decides the entries from..to-1 free, as storeEntry would one by one.
    void storeFreeRun(int64_t from, int64_t to);
    // Marks num as decided by the section being read; false when a newer
    // section decided it already.
    bool decide(int num);
    void setDecided(int num, bool decided);
    void freeEntries();
    // Fails the section (and so the table) with a report.
    bool fail(const char* message);

    RootSource* rootSource_;
    int64_t start_;
    int64_t fileLength_ = 0;  // bytes from the header marker to the end
    CrossRefEntries entries_;
    // While the sections are read, newest first: one bit a number, set once
    // a section has listed it in use or free, so that no older section's
    // entry takes a number a newer one freed. At most one bit for each
    // number below kMaxObjects, let go once the table is built.
    std::vector<uint64_t> decided_;
    WarningSink* warnings_ = nullptr;
    int highest_ = -1;
    PdfRef root_{-1, -1};
    int ok_ = 1;
    DocumentError error_ = DocumentError::None;
    PdfValue trailer_;
    int64_t lastSectionPos_ = 0;
    std::vector<int64_t> streamEnds_;  // ascending file positions
    int64_t rebuiltTrailerPos_ = -1;   // file position of the rebuild's trailer
    std::vector<int> pendingObjStreams_;  // found by the rebuild, not yet indexed
    std::set<int64_t> visitedSections_;
    int xrefStream_ = 0;
    bool rebuilt_ = false;
    bool offsetsRepaired_ = false;

    ObjectCache cache_;
    // The objects being fetched, innermost last; the objects reported as
    // needing themselves.
    std::vector<int> fetching_;
    std::set<int> reentered_;
    ReadCounts counts_;
    DecodeBudget ownWork_;
    DecodeBudget* decodeWork_;
    int64_t decodeBudget_ = 0;
    int64_t decodedBytes_ = 0;
    bool budgetReported_ = false;

    // The object-stream readers kept, most recently used first, each with
    // the bytes it held when last counted (as decoded, and the rest), found
    // by stream number; those holding decoded bytes as decoded, most
    // recently used first; and the streams found damaged, which are not read
    // again.
    struct KeptStream {
        std::unique_ptr<ObjectStreamReader> reader;
        int64_t unpacked = 0;
        int64_t packed = 0;
        int64_t chunks = 0;
        bool hot = false;
        std::list<int>::iterator hotAt;
    };
    std::list<KeptStream> objStreams_;
    std::unordered_map<int, std::list<KeptStream>::iterator> objStreamAt_;
    std::list<int> hotStreams_;
    int64_t unpackedBytes_ = 0;
    int64_t packedBytes_ = 0;
    int64_t unpackedBound_ = kObjectStreamBudget;
    int64_t packedBound_ = kPackedObjectStreamBudget;
    // The reader that read last (end() for none), which lets go of what it
    // unpacked when another reads.
    std::list<KeptStream>::iterator lastRead_ = objStreams_.end();
    // Per object stream ever decoded: the furthest it was, and how often
    // from its start.
    struct StreamRecord {
        int64_t furthest = 0;
        int64_t decodes = 0;
    };
    std::unordered_map<int, StreamRecord> streamRecords_;
    std::set<int> damagedObjStreams_;
    // Object streams whose reader is being built, so that a stream whose
    // length leads back into itself ends instead of recursing.
    std::vector<int> objStreamsBuilding_;

    int encrypted_ = 0;
    int encryptNum_ = -1;  // the Encrypt dictionary's object, read without decryption
    bool metadataInClear_ = false;
    int permissions_ = 0xFFFC;
    int ownerOk_ = 0;
    uint8_t fileKey_[32] = {};
    int keyLength_ = 0;
    int version_ = 0;
    CryptAlgorithm algorithm_ = CryptAlgorithm::Rc4;
    std::unique_ptr<GrowString> ownerString_, userString_, fileId_;
};
