// The document facade: the one door through which the application reaches
// the engine. A PdfDocument is either a new output file that receives pages,
// information and catalog data and is written whole when it is closed, or an
// opened source whose pages can be handed to an output and on which pages can
// be stamped or added, appended to that same file as an incremental update
// when it is closed. Beside it live the page description PageSpec with its
// overlay items and the paper-size table.
//
// Results: 1 success; 0 a call that makes no sense in the present state or
// with the given arguments (nothing is changed); -1 failure; -2 the file is
// encrypted and neither password was accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drawing/overlays_extra.h"

class CrossRefTable;
class PdfDocument;
class SourceDocument;
class WarningSink;
struct PdfWriter;

// A paper format in points.
struct PaperSize {
    int width;
    int height;
};

// The size of paper code 1..12, or null for any other code (0 is custom).
const PaperSize* paper_size(int code);

// Five letters for a temporary file name from a millisecond tick count: the
// decimal digits of the count from the last towards the first, a missing
// digit counting as the byte 0, each mapped through the writer's letter table.
// out receives the letters and a NUL (6 bytes).
void make_temp_name(uint32_t tickCount, char* out);

enum class OverlayKind : int { Text = 0, Image = 1, Line = 2, TextFlow = 3 };
// The kinds the facade can draw; a page holding another is refused.
bool overlay_kind_drawable(OverlayKind kind);
// True when Times-Roman, Helvetica or Courier in the default encoding draws
// every character of a UTF-8 text; any other character would come out as '?'.
bool standard_font_draws(const std::string& text);

// A text item on a page (the watermark is one). x and y below 0 are anchor
// codes (-1 top-left clockwise to -8 left-centre, -9 centre).
struct TextOverlay {
    std::string fontName = "Courier";
    std::string text;
    int x = 64;
    int y = 64;
    int color = 255;  // 0x00BBGGRR
    int size = 16;
    int outline = 0;
    int rotation = 0;    // degrees
    int background = 0;  // drawn behind the page content
    int reserved = 1;
    int wrap = 1;
    int boxWidth = -1;  // 0 or less: taken from the text
    int boxHeight = -1;
    int reservedWord = -1;
    int alignment = 0;  // 17 centred, 18 right, anything else left
    int offsetX = 0;
    int offsetY = 0;   // downwards
    int linkKind = 0;  // 0 none, 1 URI, 2 page, 3 launch a file, 4 page of another file
    std::string linkText;
    int linkPage = 0;

    void setDefaults() { *this = TextOverlay(); }
};

// One item of a page description's overlay list.
// One item of a page description's overlay list; kind says which member
// holds it.
struct OverlayItem {
    OverlayKind kind = OverlayKind::Text;
    TextOverlay text;
    ImageOverlay image;
    LineOverlay line;
    TextFlowOverlay flow;
};

// A page description: its paper and geometry and the items to draw on it. A
// bare one describes a new page; the one a facade holds after getPage stands
// for that facade's selected source page.
class PageSpec {
public:
    static constexpr int kDefaultMargin = 64;
    static constexpr int kDefaultNinth = 4;

    // Paper code 1 (594 x 792), rotation 0, margins 64, ninth value 4.
    PageSpec() = default;
    PageSpec(int paper, int width, int height, int rotation, int m1, int m2, int m3, int m4,
             int ninth);

    void setGeometryDefaults();
    // Stores the nine values and empties the overlay list.
    void setGeometry(int paper, int width, int height, int rotation, int m1, int m2, int m3, int m4,
                     int ninth);

    // Append a copy of the item (of any kind for addOverlay); return 1.
    int addTextOverlay(const TextOverlay& item);
    int addOverlay(const OverlayItem& item);
    void freeOverlays() { overlays_.clear(); }
    const std::vector<OverlayItem>& overlays() const { return overlays_; }

    // With w 0 or less: width(). With w above 0: stores it (a height of 0 or
    // less is filled from the old paper code first), switches to code 0 and
    // returns w. height(h) likewise.
    int width(int w);
    int height(int h);
    // The paper table's size for the paper code, or the stored one for code
    // 0 (and for a code without an entry).
    int width() const;
    int height() const;
    // r above 0 is stored first; the stored value is brought into 0..359 and
    // snapped to the nearest quarter turn, stored and returned.
    int rotation(int r);

    int paper() const { return paper_; }
    int margin(int i) const { return margins_[i]; }
    int ninth() const { return ninth_; }
    // The facade whose page this is, null for a bare description.
    PdfDocument* source() const { return source_; }
    int pageNumber() const { return pageNumber_; }

private:
    friend class PdfDocument;

    int paper_ = 1;
    int width_ = 594;
    int height_ = 792;
    int rotation_ = 0;
    int margins_[4] = {kDefaultMargin, kDefaultMargin, kDefaultMargin, kDefaultMargin};
    int ninth_ = kDefaultNinth;
    std::vector<OverlayItem> overlays_;
    PdfDocument* source_ = nullptr;
    int pageNumber_ = 0;
};

// What addPage receives: a facade after getPage (its selected page) or a
// bare page description.
class PageHandle {
public:
    PageHandle(PdfDocument* selected);
    PageHandle(const PageSpec* spec) : spec_(spec) {}
    PageHandle(const PageSpec& spec) : spec_(&spec) {}
    const PageSpec* spec() const { return spec_; }

private:
    const PageSpec* spec_;
};

enum class FacadeState : int { Idle = 0, Output = 1, Source = 2 };

// Codes of PdfDocument::setOption; 301..307 are the keep-flags.
enum class DocumentOption : int {
    CopyEncryption = 177,
    KeepOutlines = 301,
    KeepThreads = 302,
    KeepAcroForm = 303,
    KeepMetadata = 304,
    KeepViewerPreferences = 305,
    KeepStructTreeRoot = 306,
    KeepAnnotations = 307,
    RegisterSource = 311,
    PageMask = 312,
    OutputEncryption = 313,
};

// addPage's kind for stamping the PageSpec's overlays on existing pages.
constexpr int kStampPages = 1;
// The page number of a rewrite that stamps every page of the page mask.
constexpr int kStampAllMasked = -888;
// Size of each getInfo buffer unless the caller gives another.
constexpr size_t kInfoBufferSize = 256;

class PdfDocument {
public:
    // The first facade alive creates the shared engine parameters.
    PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
    ~PdfDocument();

    // A new output file at path (versionCode 10..18 = PDF 1.0..1.8). 0 when
    // the path is empty, the facade is not idle or the file cannot be created.
    int newOutput(const char* path, int versionCode);
    // Opens a source; either password may be null. progress (may be null)
    // follows the opening and later work on the source. mode 1 stops after
    // the catalog and gives the update writer no file access.
    int open(const char* path, const char* ownerPassword, const char* userPassword,
             int* progress = nullptr, int mode = 0);

    int pageCount() const;
    // Selects page i (1-based) of the source and returns this facade as its
    // page handle, or null.
    PdfDocument* getPage(int i);
    const PageSpec& selectedPage() const { return page_; }

    // Output: copies a selected source page, or adds a new page of the size
    // a bare PageSpec gives. Source: kind kStampPages stamps page pageNo (or,
    // with a page mask, every masked page); any other kind inserts a new page
    // before source page pageNo (appended when pageNo is out of range). The
    // PageSpec's overlay items are drawn on the page; one holding an item of a
    // kind that cannot be drawn is refused with 0 and nothing is written. -1
    // when the page could not be written or an item could not be drawn on it.
    int addPage(PageHandle page, int kind, int pageNo);

    // Draw on the page that the facade's writer has open (while addPage
    // makes or stamps one). drawOverlays draws every item of spec in order:
    // 0 for a null spec, 1 when every item was drawn, else -1.
    // drawTextOverlay gives 1 when the item was drawn, 0 when it was not (no
    // page open, a size of 0 or less, no font, no memory).
    int drawOverlays(const PageSpec* spec);
    int drawTextOverlay(const TextOverlay& item);
    // The text items this facade has drawn in which a word wider than the
    // page had to be broken into lines.
    int brokenTextItems() const { return brokenTextItems_; }
    // The text items this facade has drawn with part of their glyphs' ink
    // outside the page: too large for any breaking into lines to make room,
    // or moved off it by their offsets or coordinates.
    int outsideTextItems() const { return outsideTextItems_; }

    // Each non-null UTF-8 text replaces the writer's value.
    int setInfo(const char* title, const char* author, const char* subject, const char* keywords,
                const char* creator, const char* producer);
    // Copies the values as UTF-8 into the non-null buffers, at most
    // bufferSize - 1 bytes (never part of a character) and a NUL each; an
    // unset value leaves its buffer unchanged.
    int getInfo(char* title, char* author, char* subject, char* keywords, char* creator,
                char* producer, size_t bufferSize = kInfoBufferSize) const;
    // Takes over source's catalog entries (under the keep-flags) and fills
    // every information value still unset from source's Info dictionary.
    int copyDocumentData(PdfDocument* source);
    // The keep-flags take a (nonzero keeps), RegisterSource the file name
    // text1, PageMask one byte per source page in text1 (on an opened source
    // only). OutputEncryption (new outputs only, before anything is written):
    // a is the EncryptionCode (1, 5 or 40: RC4 with a 40-bit key; 3: AES-128;
    // any other: RC4 with a 128-bit key), b the permission bits (1 printing, 2
    // copying, 4 changing), text1 the owner and text2 the user password; all
    // four 0 or null switch encryption off. 1 when taken; 0 without a writer,
    // in a state where the option makes no sense, and for a code outside the
    // list (CopyEncryption takes its source through the overload below).
    int setOption(DocumentOption code, int a, int b, const char* text1, const char* text2);
    // CopyEncryption: a new output takes the encryption of the opened source
    // a (its handler, key and passwords; none for an unencrypted source) when
    // b is nonzero or the output has none yet. 1 when taken or nothing was to
    // be done (a null); 0 for another code or state, or when the output holds
    // objects already; -1 when the source's protection cannot be reproduced:
    // the output is then never written.
    int setOption(DocumentOption code, PdfDocument* a, int b);
    // The cipher of an encrypted source: 1 RC4 of encryption version 1, 2 any
    // other RC4, 3 AES-128, 4 AES-256; 0 without one.
    int sourceEncryptionMode() const;

    // Writes what the facade holds and makes it idle: 1, or -1 when the file
    // could not be written (a new output leaves no file then, an opened
    // source keeps its old bytes); 0 when it was idle.
    int close();
    // Ends a new output without writing it: no file is left at its path, and
    // a file that was there keeps its bytes. 1, or 0 when no new output is
    // open (the facade then stays as it was).
    int discard();

    FacadeState state() const { return state_; }
    // What was repaired or skipped in the opened source; null otherwise.
    const WarningSink* warnings() const;
    // The opened source's object reader, whose counts of fetches, parses and
    // decode work tests of bounds read; null otherwise.
    CrossRefTable* sourceReader() const;

private:
    int addOutputPage(const PageSpec& page);
    int copyPage(const PageSpec& page);
    int addSourcePage(const PageSpec& spec, int kind, int pageNo);
    int stampPage(PdfWriter* writer, SourceDocument* source, const PageSpec& spec, int pageNo);
    int stampMasked(PdfWriter* writer, SourceDocument* source, const PageSpec& spec,
                    int progressBase, int progressSteps);
    int insertPage(PdfWriter* writer, SourceDocument* source, const PageSpec& spec, int pageNo);
    // Writes the source to a temporary copy that takes its place at the
    // close, and stamps (kind kStampPages: page pageNo, or the masked pages
    // for kStampAllMasked) or inserts a page on the copy.
    int stampThroughCopy(const PageSpec& spec, int kind, int pageNo);
    int writeTemporaryCopy(const std::string& tempPath);
    // Encryption can be set on a new output until its first object.
    bool encryptionChangeable() const;
    int closeSource();
    int drawOverlaysOn(PdfWriter* ctx, const PageSpec& spec);
    int drawTextOverlayOn(PdfWriter* ctx, const TextOverlay& item);
    // Image and line items, each into content pieces of its own.
    static int drawShapeOverlayOn(PdfWriter* ctx, const OverlayItem& item);
    void setProgress(int value) {
        if (progress_) *progress_ = value;
    }
    const char* ownerPassword() const { return ownerPassword_ ? ownerPassword_->c_str() : nullptr; }
    const char* userPassword() const { return userPassword_ ? userPassword_->c_str() : nullptr; }

    PageSpec page_;  // the selected source page
    FacadeState state_ = FacadeState::Idle;
    int* progress_ = nullptr;
    // A rewrite of the source through a temporary copy, open until the close.
    std::unique_ptr<PdfDocument> rewrite_;
    PdfWriter* writer_ = nullptr;
    std::unique_ptr<SourceDocument> source_;
    // The passwords the source was opened with, for opening its rewrite.
    std::optional<std::string> ownerPassword_;
    std::optional<std::string> userPassword_;
    std::vector<char> pageMask_;
    int brokenTextItems_ = 0;
    int outsideTextItems_ = 0;
};
