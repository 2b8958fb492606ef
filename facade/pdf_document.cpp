/*
 * Wraps one PDF writer and, optionally, one opened source document behind a facade with three
 * states: idle, writing a new output, or updating an opened source. newOutput or open leaves Idle.
 * addPage then does one of three things: draws a fresh page, copies a page selected by getPage on
 * another facade, or stamps and inserts pages into the source as an appended update. When
 * appending is unsuitable, stampThroughCopy first rewrites the whole source into a temporary file
 * and opens it as a second facade, which takes all later pages. closeSource finishes both and
 * renames the rewrite over the source, and close returns any state to Idle so the object can be
 * reused.
 */
#include "facade/pdf_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pdf/cross_ref_table.h"
#include "document/document_catalog.h"
#include "pdf/engine_params.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "support/report_error.h"
#include "pdf/scoped_value.h"
#include "document/source_document.h"
#include "writer/doc_info.h"
#include "writer/new_file.h"
#include "writer/output_encryption.h"
#include "writer/page_import.h"
#include "writer/page_update.h"
#include "writer/page_writer.h"
#include "writer/pdf_text.h"
#include "writer/pdf_writer.h"

namespace {

// Paper sizes looked up by paper_size, with code 1 at index 0. Code 1's 594 by 792 is also the
// default geometry of setGeometryDefaults.
constexpr PaperSize kPaperSizeTable[] = {
    {594, 792}, {2380, 3368}, {1684, 2380}, {1190, 1684}, {842, 1190}, {421, 595},
    {297, 421}, {501, 709},   {612, 792},   {612, 1008},  {1224, 792}, {792, 1224},
};

// Indexed by a character code modulo 26 in make_temp_name.
constexpr char kTempLetters[] = "XVUTEQYONMLGIHJZFSDCBARKWP";

// The version code every temporary rewrite is written with.
constexpr int kRewriteVersion = 14;

// Progress of the stages that work on an opened source.
constexpr int kProgressMaskedStamping = 21;
// Copying pages into a rewrite climbs from here by at most kRewriteCopySteps, so it ends at 49 at
// most, before the close marks 51 and 52.
constexpr int kProgressRewriteCopy = 21;
constexpr int kMaskedStampingSteps = 59;
constexpr int kProgressBeforeRewriteClose = 51;
constexpr int kProgressAfterRewriteClose = 52;
constexpr int kProgressRewriteOpened = 53;
constexpr int kRewriteCopySteps = 28;
// 53 + 27 and 21 + 59 both end at 80, so masked stamping finishes at the same value whether or not
// it runs through a rewrite.
constexpr int kRewriteStampingSteps = 27;
constexpr int kProgressSourceClosed = 99;

// Tries of a temporary name before giving up on a folder full of them.
constexpr int kTempNameTries = 1000;

// The information keys in the order of setInfo's and getInfo's arguments.
constexpr InfoKey kInfoArgumentOrder[] = {InfoKey::Title,    InfoKey::Author,  InfoKey::Subject,
                                          InfoKey::Keywords, InfoKey::Creator, InfoKey::Producer};

// The entries copyDocumentData fills from the source's Info dictionary.
constexpr InfoKey kCopiedInfoKeys[] = {
    InfoKey::Title,    InfoKey::Author,       InfoKey::Subject, InfoKey::Keywords, InfoKey::Creator,
    InfoKey::Producer, InfoKey::CreationDate, InfoKey::ModDate, InfoKey::Trapped,
};

// At most limit bytes of utf8, never ending inside a character.
size_t utf8_prefix_length(const char* utf8, size_t limit) {
    size_t n = std::strlen(utf8);
    if (n <= limit) return n;
    // Backs off while the byte at n is a continuation byte (10xxxxxx), so the cut falls before the
    // lead byte of a split character. For "aé" (61 C3 A9) with limit 2, utf8[2] is A9, so n drops
    // to 1 and only "a" is kept.
    n = limit;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Steps a progress value from base by about steps in all over total items.
int progress_step(int base, int done, int total, int steps) {
    // With no more items than steps, each item advances by one. Otherwise done is scaled by
    // steps/total in 64 bits, so the product cannot overflow int. For base 21, 100 items and 28
    // steps, item 50 gives 21 + 1400/100 = 35.
    if (total <= steps) return base + done;
    return base + static_cast<int>(static_cast<int64_t>(done) * steps / total);
}

// Frees a collected copy list however its writing ends.
struct CopyListDeleter {
    // The writer the collected list belongs to, needed again to free it.
    PdfWriter* ctx;
    void operator()(CopiedObject* head) const { pdfw_free_copy_list(ctx, head); }
};
using CopyList = std::unique_ptr<CopiedObject, CopyListDeleter>;

// An update can be appended only to a file open for writing.
bool updatable(const SourceDocument* source) {
    return source->isWritable();
}

// The key lengths in bytes and the cipher that the codes of the output
// encryption option stand for.
int encryption_key_length(int code) {
    // Codes 1, 5 and 40 give a 5-byte key and every other code 16 bytes. For example, code 3,
    // which setOption pairs with AES-128, gets 16.
    return code == 1 || code == 5 || code == 40 ? 5 : 16;
}

// The P bits that the option's permission bits grant: 1 printing (P bits 3
// and 12), 2 copying (5 and 10), 4 changing (4, 6, 9 and 11), P bits
// counted from 1.
int permission_bits(int granted) {
    auto bit = [](int n) { return 1 << (n - 1); };
    // P bit n is 1 << (n - 1). Granting printing and copying (3) gives 4 | 2048 | 16 | 512 = 2580.
    int p = 0;
    if (granted & 1) p |= bit(3) | bit(12);
    if (granted & 2) p |= bit(5) | bit(10);
    if (granted & 4) p |= bit(4) | bit(6) | bit(9) | bit(11);
    return p;
}

bool file_exists(const std::string& path) {
    // Any successful stat counts, whatever the entry is, so a directory with a candidate's name
    // also makes it taken.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Renames temp over target with target's permission bits, so the rewritten
// file keeps who may read and write it.
bool replace_file(const std::string& temp, const std::string& target) {
    struct stat st;
    // Without the target's mode nothing is renamed, and stampThroughCopy's caller path deletes the
    // temporary file.
    if (::stat(target.c_str(), &st) != 0) return false;
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits that st_mode also carries.
    if (::chmod(temp.c_str(), st.st_mode & 07777) != 0) return false;
    return std::rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace

// Codes 1 to 12 index the table. Zero, negative and larger codes return null, which PageSpec
// treats as a custom size held in its own fields.
const PaperSize* paper_size(int code) {
    if (code < 1 || code > static_cast<int>(std::size(kPaperSizeTable))) return nullptr;
    return &kPaperSizeTable[code - 1];
}

// Reads the last five decimal characters of tickCount from the right and maps each character's
// code modulo 26 to a letter. Missing positions use code 0. out must hold six chars. For tick 7, n
// is 1, so out[0] is kTempLetters['7' % 26] = kTempLetters[3] and out[1..4] are kTempLetters[0].
// Digit '4' (52) also maps to index 0.
void make_temp_name(uint32_t tickCount, char* out) {
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%u", tickCount);
    for (int i = 0; i < 5; ++i) {
        int at = n - 1 - i;
        unsigned char c = at >= 0 ? static_cast<unsigned char>(digits[at]) : 0;
        out[i] = kTempLetters[c % 26];
    }
    out[5] = '\0';
}

// ---------------------------------------------------------------------------
// PageSpec

PageSpec::PageSpec(int paper, int width, int height, int rotation, int m1, int m2, int m3, int m4,
                   int ninth) {
    setGeometry(paper, width, height, rotation, m1, m2, m3, m4, ninth);
}

// Paper code 1 wins over the width and height given here, but they match its table entry anyway.
void PageSpec::setGeometryDefaults() {
    setGeometry(1, 594, 792, 0, kDefaultMargin, kDefaultMargin, kDefaultMargin, kDefaultMargin,
                kDefaultNinth);
}

// Clearing the overlays means each new geometry, including each getPage selection, starts with no
// items.
void PageSpec::setGeometry(int paper, int width, int height, int rotation, int m1, int m2, int m3,
                           int m4, int ninth) {
    paper_ = paper;
    width_ = width;
    height_ = height;
    rotation_ = rotation;
    margins_[0] = m1;
    margins_[1] = m2;
    margins_[2] = m3;
    margins_[3] = m4;
    ninth_ = ninth;
    overlays_.clear();
}

// The item's other fields keep OverlayItem's defaults. Adding never fails, so the result is always
// 1.
int PageSpec::addTextOverlay(const TextOverlay& item) {
    OverlayItem entry;
    entry.text = item;
    overlays_.push_back(std::move(entry));
    return 1;
}

int PageSpec::addOverlay(const OverlayItem& item) {
    overlays_.push_back(item);
    return 1;
}

// A table paper code overrides width_. Only code 0 or an unknown code falls back to the stored
// width.
int PageSpec::width() const {
    const PaperSize* paper = paper_size(paper_);
    return paper ? paper->width : width_;
}

int PageSpec::height() const {
    const PaperSize* paper = paper_size(paper_);
    return paper ? paper->height : height_;
}

// A non-positive w only reads the width. Before switching to a custom size (paper_ 0), an unset
// height_ takes the paper's height, so the other side stays the same. For paper 1 with height_ 0,
// width(600) leaves 600 by 792.
int PageSpec::width(int w) {
    if (w <= 0) return width();
    if (height_ <= 0) {
        if (const PaperSize* paper = paper_size(paper_)) height_ = paper->height;
    }
    width_ = w;
    paper_ = 0;
    return w;
}

// Mirror of width(int): an unset width_ takes the paper's width before the custom height replaces
// the paper code.
int PageSpec::height(int h) {
    if (h <= 0) return height();
    if (width_ <= 0) {
        if (const PaperSize* paper = paper_size(paper_)) width_ = paper->width;
    }
    height_ = h;
    paper_ = 0;
    return h;
}

// Only a positive r is stored, so 0 or less re-snaps the current value. The angle is brought into
// 0..359 and snapped to the nearest right angle, with ties going down. So 45 gives 0, 100 gives
// 90, 136 gives 180, and both 316 and a stored -30 (330) give 0.
int PageSpec::rotation(int r) {
    if (r > 0) rotation_ = r;
    int degrees = ((rotation_ % 360) + 360) % 360;
    if (degrees <= 45)
        rotation_ = 0;
    else if (degrees <= 135)
        rotation_ = 90;
    else if (degrees <= 225)
        rotation_ = 180;
    else if (degrees <= 315)
        rotation_ = 270;
    else
        rotation_ = 0;
    return rotation_;
}

// The handle refers to the selected page only after getPage tied it to a source. Otherwise, or for
// a null document, spec stays null and addPage refuses it with 0.
PageHandle::PageHandle(PdfDocument* selected)
    : spec_(selected && selected->selectedPage().source() ? &selected->selectedPage() : nullptr) {}

// ---------------------------------------------------------------------------
// PdfDocument

PdfDocument::PdfDocument() {
    engine_params_attach();
}

// Closing first finishes any output, update or pending rewrite rename before the engine parameters
// are detached.
PdfDocument::~PdfDocument() {
    close();
    engine_params_detach();
}

// Allowed only from Idle with a non-empty path. If the writer cannot be created, the facade stays
// Idle.
int PdfDocument::newOutput(const char* path, int versionCode) {
    if (!path || !*path || state_ != FacadeState::Idle) return 0;
    writer_ = pdfw_new_writer(path, versionCode);
    if (!writer_) return 0;
    state_ = FacadeState::Output;
    return 1;
}

// Returns 1 on success, 0 for a bad path or a facade that is not Idle, -2 when the document
// reports a missing password, and -1 for other failures.
int PdfDocument::open(const char* path, const char* ownerPassword, const char* userPassword,
                      int* progress, int mode) {
    if (!path || !*path || state_ != FacadeState::Idle) return 0;
    try {
        std::unique_ptr<GrowString> owner(ownerPassword ? mem_new<GrowString>(ownerPassword)
                                                        : nullptr);
        std::unique_ptr<GrowString> user(userPassword ? mem_new<GrowString>(userPassword)
                                                      : nullptr);
        auto document = std::make_unique<SourceDocument>(mem_new<GrowString>(path), owner.get(),
                                                         user.get(), nullptr, mode, progress);
        if (!document->isOk()) return document->getError() == DocumentError::NoPassword ? -2 : -1;
        PdfWriter* writer = pdfw_from_source_document(document.get(), progress);
        if (!writer) return -1;
        // State is committed only after both the document and its writer exist. Any earlier return
        // destroys the document and leaves the facade Idle.
        writer_ = writer;
        source_ = std::move(document);
        progress_ = progress;
        // Kept so that stampThroughCopy can reopen the encrypted rewrite with the same passwords.
        if (ownerPassword) ownerPassword_ = ownerPassword;
        if (userPassword) userPassword_ = userPassword;
        state_ = FacadeState::Source;
        return 1;
    } catch (const MemoryError&) {
        return -1;
    }
}

const WarningSink* PdfDocument::warnings() const {
    return state_ == FacadeState::Source ? &source_->getWarnings() : nullptr;
}

CrossRefTable* PdfDocument::sourceReader() const {
    return state_ == FacadeState::Source ? source_->getXRef() : nullptr;
}

int PdfDocument::pageCount() const {
    return state_ == FacadeState::Source ? source_->getNumPages() : 0;
}

// Selects source page i (1-based) as this facade's page and returns this, for wrapping in a
// PageHandle. The size is the crop box rounded with floor(x + 0.5), swapped for a rotation of 90
// or 270, so a 612 by 792 box rotated 90 gives 792 by 612. Each call replaces the previous
// selection.
PdfDocument* PdfDocument::getPage(int i) {
    if (state_ != FacadeState::Source || i < 1 || i > pageCount()) return nullptr;
    int width = 0;
    int height = 0;
    try {
        const PageAttributes* attrs = source_->getCatalog()->getPage(i)->getAttrs();
        const PageRect& box = attrs->getCropBox();
        width = static_cast<int>(std::floor((box.x2 - box.x1) + 0.5));
        height = static_cast<int>(std::floor((box.y2 - box.y1) + 0.5));
        if (attrs->getRotate() == 90 || attrs->getRotate() == 270) std::swap(width, height);
    } catch (const MemoryError&) {
        return nullptr;
    }
    page_.setGeometry(0, width, height, 0, PageSpec::kDefaultMargin, PageSpec::kDefaultMargin,
                      PageSpec::kDefaultMargin, PageSpec::kDefaultMargin, PageSpec::kDefaultNinth);
    page_.source_ = this;
    page_.pageNumber_ = i;
    return this;
}

// Returns 1 when written, 0 when refused, and -1 on failure. kind and pageNo matter only while a
// source is open.
int PdfDocument::addPage(PageHandle page, int kind, int pageNo) {
    const PageSpec* spec = page.spec();
    if (!spec || state_ == FacadeState::Idle) return 0;
    // A page that should carry an item this engine cannot draw is refused
    // before anything is written, so that no page goes out without it.
    for (const OverlayItem& item : spec->overlays())
        if (!overlay_kind_drawable(item.kind)) return 0;
    try {
        if (state_ == FacadeState::Output) return addOutputPage(*spec);
        return addSourcePage(*spec, kind, pageNo);
    } catch (const MemoryError&) {
        return -1;
    }
}

// A page tied to a source is copied and its overlays are not drawn. Any other page becomes a new
// page of the spec's size carrying its overlays.
int PdfDocument::addOutputPage(const PageSpec& page) {
    if (page.source()) return copyPage(page);
    pdfw_begin_page(writer_, page.width(), page.height());
    int drawn = drawOverlaysOn(writer_, page);
    pdfw_end_page(writer_);
    return drawn == 1 && !writer_->outputFailed ? 1 : -1;
}

int PdfDocument::copyPage(const PageSpec& page) {
    const PdfDocument* from = page.source();
    // The facade that selected the page must still have its source open.
    if (from->state_ != FacadeState::Source) return 0;
    SourceDocument* source = from->source_.get();
    WarningScope scope(source->getWarningSink());
    if (page.pageNumber() < 1 || page.pageNumber() > source->getNumPages()) return 0;
    PdfRef ref = source->getCatalog()->getPageRef(page.pageNumber());
    if (ref.num < 0) return -1;
    // Versions are kept in tenths, so 1.7 becomes 17. The output's version is raised to at least
    // the source's and never lowered.
    int sourceVersion = static_cast<int>(std::lround(source->getVersion() * 10));
    if (sourceVersion > writer_->versionCode) writer_->versionCode = sourceVersion;
    // The copied objects are attributed to the source file unless RegisterSource already fixed a
    // name.
    if (!pdfw_source_fixed(writer_))
        pdfw_register_source(writer_, source->getFileName()->getCString(), 0);
    // The deleter frees the list on every return below.
    CopyList list(pdfw_copy_object_tree(writer_, source, ref), CopyListDeleter{writer_});
    if (!list) return -1;
    int added = pdfw_write_copied_objects(writer_, list.get());
    return added == 1 && !writer_->outputFailed ? 1 : -1;
}

int PdfDocument::addSourcePage(const PageSpec& spec, int kind, int pageNo) {
    WarningScope scope(source_->getWarningSink());
    const bool streamSection = source_->getXRef()->isXRefStream();
    // An update names only the objects it writes and leaves the rest to the
    // file's own table; a table that had to be rebuilt names them wrongly or
    // not at all, so such a file is rewritten whole.
    const bool rebuilt = source_->getXRef()->isRebuilt();
    // Single-page stamping appends to the file unless its table was rebuilt. Masked stamping and
    // inserted pages also avoid appending to a cross-reference stream. Once a rewrite exists,
    // every later page goes to it instead.
    if (kind == kStampPages) {
        // With no mask set, only page pageNo is stamped, and it must exist.
        if (pageMask_.empty()) {
            if (pageNo < 1 || pageNo > pageCount()) return 0;
            if (rewrite_)
                return stampPage(rewrite_->writer_, rewrite_->source_.get(), spec, pageNo);
            if (!rebuilt) return stampPage(writer_, source_.get(), spec, pageNo);
            return stampThroughCopy(spec, kind, pageNo);
        }
        setProgress(kProgressMaskedStamping);
        if (rewrite_) {
            return stampMasked(rewrite_->writer_, rewrite_->source_.get(), spec,
                               kProgressMaskedStamping, kMaskedStampingSteps);
        }
        if (!streamSection && !rebuilt) {
            return stampMasked(writer_, source_.get(), spec, kProgressMaskedStamping,
                               kMaskedStampingSteps);
        }
        // kStampAllMasked in place of a page number tells stampThroughCopy to apply the mask to
        // the rewrite.
        return stampThroughCopy(spec, kind, kStampAllMasked);
    }
    if (rewrite_) return insertPage(rewrite_->writer_, rewrite_->source_.get(), spec, pageNo);
    if (!streamSection && !rebuilt) return insertPage(writer_, source_.get(), spec, pageNo);
    int result = stampThroughCopy(spec, kind, pageNo);
    return result <= 0 ? result : 1;
}

int PdfDocument::stampPage(PdfWriter* writer, SourceDocument* source, const PageSpec& spec,
                           int pageNo) {
    // If the update cannot begin, nothing is drawn. Once begun, the page update is always ended
    // and marked changed, even when drawing failed.
    if (pdfw_begin_page_update(writer, source, pageNo) < 0) return -1;
    int drawn = drawOverlaysOn(writer, spec);
    pdfw_end_page_update(writer, source, pageNo);
    pdfw_set_page_changed(writer);
    return drawn == 1 && !writer->outputFailed ? 1 : -1;
}

int PdfDocument::stampMasked(PdfWriter* writer, SourceDocument* source, const PageSpec& spec,
                             int progressBase, int progressSteps) {
    // Even a mask that selects no page makes the close write an update.
    pdfw_set_page_changed(writer);
    // Mask bytes past the page count are ignored, and a zero byte skips its page. For 100 pages,
    // all selected, base 21 and 59 steps, the 50th stamped page reports 21 + 2950/100 = 50.
    // Progress is measured against n, so a sparser mask stops short of base + steps.
    int n = std::min(static_cast<int>(pageMask_.size()), source->getNumPages());
    int stamped = 0;
    for (int i = 1; i <= n; ++i) {
        if (!pageMask_[i - 1]) continue;
        // The first failure stops the loop. Pages already stamped stay in the writer.
        if (stampPage(writer, source, spec, i) != 1) return -1;
        setProgress(progress_step(progressBase, ++stamped, n, progressSteps));
    }
    return 1;
}

int PdfDocument::insertPage(PdfWriter* writer, SourceDocument* source, const PageSpec& spec,
                            int pageNo) {
    // The update is appended to the file itself, so a file not open for writing is refused with
    // -1.
    if (!updatable(source)) return -1;
    pdfw_begin_page(writer, spec.width(), spec.height(), pageNo);
    int drawn = drawOverlaysOn(writer, spec);
    pdfw_end_page(writer);
    pdfw_set_page_changed(writer);
    return drawn == 1 && !writer->outputFailed ? 1 : -1;
}

int PdfDocument::stampThroughCopy(const PageSpec& spec, int kind, int pageNo) {
    // A rewrite must not replace a file that may not be written.
    if (!updatable(source_.get())) return -1;
    const std::string sourcePath = source_->getFileName()->getCString();
    std::string tempPath;
    // Candidates are sourcePath plus five letters plus ".pdf", in the source's folder, so the
    // final rename stays within one directory. The first unused name wins, and if all tries are
    // taken the call returns -1.
    uint32_t tick = pdfw_tick_count();
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        char letters[6];
        make_temp_name(tick + static_cast<uint32_t>(attempt), letters);
        std::string candidate = sourcePath + letters + ".pdf";
        if (!file_exists(candidate)) {
            tempPath = std::move(candidate);
            break;
        }
    }
    if (tempPath.empty()) return -1;

    // Any incomplete rewrite is deleted, and its result is passed on.
    int result = writeTemporaryCopy(tempPath);
    if (result != 1) {
        ::unlink(tempPath.c_str());
        return result;
    }
    auto copy = std::make_unique<PdfDocument>();
    // The rewrite copies the source's encryption, so it opens with the source's passwords.
    result = copy->open(tempPath.c_str(), ownerPassword(), userPassword());
    if (result != 1) {
        copy.reset();
        ::unlink(tempPath.c_str());
        return result;
    }
    setProgress(kProgressRewriteOpened);
    // Repeats the original request on the rewrite: an insertion, the whole mask, or one stamped
    // page.
    if (kind != kStampPages)
        result = insertPage(copy->writer_, copy->source_.get(), spec, pageNo);
    else if (pageNo == kStampAllMasked)
        result = stampMasked(copy->writer_, copy->source_.get(), spec, kProgressRewriteOpened,
                             kRewriteStampingSteps);
    else
        result = stampPage(copy->writer_, copy->source_.get(), spec, pageNo);
    if (result != 1) {
        copy.reset();
        ::unlink(tempPath.c_str());
        return result;
    }
    // The copy stays open until this facade closes, so that later stamping
    // and new pages build on it instead of starting again from the source.
    rewrite_ = std::move(copy);
    // Recording the path is what makes closeSource rename the rewrite over the source.
    source_->setTempPath(tempPath.c_str());
    return 1;
}

int PdfDocument::writeTemporaryCopy(const std::string& tempPath) {
    PdfDocument copy;
    // Every rewrite starts as a new output at kRewriteVersion, which copied pages may raise.
    int result = copy.newOutput(tempPath.c_str(), kRewriteVersion);
    if (result != 1) return result;
    // The rewrite takes the source's place, so it keeps its protection.
    if (copy.setOption(DocumentOption::CopyEncryption, this, 1) != 1) return -1;
    // Turns on each keep option whose code lies from KeepOutlines to KeepAnnotations, so the
    // catalog parts they name are carried over.
    for (int code = static_cast<int>(DocumentOption::KeepOutlines);
         code <= static_cast<int>(DocumentOption::KeepAnnotations); ++code) {
        copy.setOption(static_cast<DocumentOption>(code), 1, 0, nullptr, nullptr);
    }
    const int n = pageCount();
    bool complete = true;
    // Stops at the first page that fails. Progress is still reported for that page.
    for (int i = 1; i <= n && complete; ++i) {
        complete = copy.addPage(getPage(i), -1, -1) == 1;
        setProgress(progress_step(kProgressRewriteCopy, i, n, kRewriteCopySteps));
    }
    // Catalog entries and Info are copied only after every page succeeded.
    if (complete) complete = copy.copyDocumentData(this) == 1;
    setProgress(kProgressBeforeRewriteClose);
    // The close always runs so the writer is finished, and a failed close also makes the copy
    // incomplete.
    if (copy.close() != 1) complete = false;
    setProgress(kProgressAfterRewriteClose);
    return complete ? 1 : -1;
}

// A null argument leaves that entry unchanged. Any state with a writer is accepted, including an
// opened source.
int PdfDocument::setInfo(const char* title, const char* author, const char* subject,
                         const char* keywords, const char* creator, const char* producer) {
    if (!writer_) return 0;
    const char* texts[] = {title, author, subject, keywords, creator, producer};
    try {
        for (size_t i = 0; i < std::size(texts); ++i) {
            if (texts[i]) pdfw_set_info(writer_, kInfoArgumentOrder[i], texts[i]);
        }
    } catch (const MemoryError&) {
        return -1;
    }
    return 1;
}

int PdfDocument::getInfo(char* title, char* author, char* subject, char* keywords, char* creator,
                         char* producer, size_t bufferSize) const {
    // Zero capacity leaves no room for the terminator, so nothing is written.
    if (!writer_ || bufferSize == 0) return 0;
    char* buffers[] = {title, author, subject, keywords, creator, producer};
    try {
        for (size_t i = 0; i < std::size(buffers); ++i) {
            const InfoValue& value = writer_->info[static_cast<int>(kInfoArgumentOrder[i])];
            // A buffer whose entry is unset is left untouched, not emptied.
            if (!buffers[i] || !value.bytes) continue;
            char* utf8 = utf8_from_pdf_text(writer_, value.bytes, value.length);
            // Each buffer receives at most bufferSize - 1 bytes, cut on a character boundary, and
            // is always terminated. With bufferSize 5, "Café" (43 61 66 C3 A9) is cut at 4, then
            // backed off to 3, giving "Caf".
            size_t n = utf8_prefix_length(utf8, bufferSize - 1);
            std::memcpy(buffers[i], utf8, n);
            buffers[i][n] = '\0';
            pdfw_free(writer_, utf8);
        }
    } catch (const MemoryError&) {
        return -1;
    }
    return 1;
}

// Needs an opened source facade and a writer here. Copies the source's catalog entries, then fills
// only the Info entries that are still unset, so values given to setInfo beforehand win.
int PdfDocument::copyDocumentData(PdfDocument* source) {
    if (!source || source->state_ != FacadeState::Source || !writer_) return 0;
    SourceDocument* from = source->source_.get();
    try {
        if (!pdfw_source_fixed(writer_))
            pdfw_register_source(writer_, from->getFileName()->getCString(), 0);
        CopyList list(pdfw_copy_catalog_entries(writer_, from), CopyListDeleter{writer_});
        // The write result is not checked here. A failed write shows through outputFailed at the
        // end.
        if (list) pdfw_write_copied_objects(writer_, list.get());
        if (PdfDict* trailer = from->getXRef()->getTrailerDict()) {
            ScopedValue info;
            trailer->lookup("Info", info.get());
            if (info->isDict()) {
                for (InfoKey key : kCopiedInfoKeys) {
                    if (writer_->info[static_cast<int>(key)].bytes) continue;
                    InfoValue value =
                        pdfw_info_bytes_from_source(writer_, info->u.dict, pdfw_info_key_name(key));
                    if (value.bytes) pdfw_set_info_value(writer_, key, value);
                }
            }
        }
    } catch (const MemoryError&) {
        return -1;
    }
    return writer_->outputFailed ? -1 : 1;
}

int PdfDocument::setOption(DocumentOption code, int a, int b, const char* text1,
                           const char* text2) {
    if (!writer_) return 0;
    switch (code) {
        case DocumentOption::KeepOutlines:
        case DocumentOption::KeepThreads:
        case DocumentOption::KeepAcroForm:
        case DocumentOption::KeepMetadata:
        case DocumentOption::KeepViewerPreferences:
        case DocumentOption::KeepStructTreeRoot:
        case DocumentOption::KeepAnnotations:
            // Each keep flag is on for any non-zero a.
            return pdfw_set_keep_flag(writer_, static_cast<int>(code), a != 0) ? 1 : 0;
        case DocumentOption::RegisterSource:
            if (!text1 || !*text1) return 0;
            try {
                pdfw_fix_source(writer_, text1);
            } catch (const MemoryError&) {
                return -1;
            }
            return 1;
        case DocumentOption::PageMask:
            if (state_ != FacadeState::Source || !text1) return 0;
            // Copies exactly pageCount bytes, one per page, so text1 must hold at least that many.
            // Changing the page count later does not resize the mask.
            pageMask_.assign(text1, text1 + pageCount());
            return 1;
        case DocumentOption::OutputEncryption: {
            // Allowed only before any object is written, since those objects could not be
            // re-encrypted.
            if (!encryptionChangeable()) return 0;
            // All four arguments empty means switching encryption off. Otherwise a selects the
            // cipher and key length and b the permissions: a 2 with b 1 gives RC4 with a 16-byte
            // key and P = 4 | 2048 = 2052.
            const bool off = a == 0 && b == 0 && !text1 && !text2;
            try {
                if (off) {
                    pdfw_set_encryption(writer_, EncryptionMode::None, 0, 0, nullptr, nullptr);
                } else {
                    pdfw_set_encryption(
                        writer_, a == 3 ? EncryptionMode::Aes128 : EncryptionMode::Rc4,
                        permission_bits(b), encryption_key_length(a), text1, text2);
                }
            } catch (const MemoryError&) {
                return -1;
            }
            return 1;
        }
        case DocumentOption::CopyEncryption:
            // Needs a document rather than numbers, so only the other overload handles it.
            break;
    }
    return 0;
}

// A null source succeeds without change. With b 0, an encryption already set on the writer is
// kept. Otherwise the source's encryption is copied onto the writer.
int PdfDocument::setOption(DocumentOption code, PdfDocument* a, int b) {
    if (code != DocumentOption::CopyEncryption || !writer_) return 0;
    if (!a) return 1;
    if (a->state_ != FacadeState::Source || !encryptionChangeable()) return 0;
    if (b == 0 && pdfw_encrypted(writer_)) return 1;
    try {
        return pdfw_copy_source_encryption(writer_, a->source_.get());
    } catch (const MemoryError&) {
        // The failure is recorded on the writer as well as returned.
        pdfw_fail(writer_, "out of memory while copying the encryption");
        return -1;
    }
}

// A source facade always answers false.
bool PdfDocument::encryptionChangeable() const {
    // Objects written so far would stand in clear, or under another key.
    return state_ == FacadeState::Output && writer_->objectCount == 0;
}

// Codes 1 and 2 are RC4 (1 for encryption version 1), 3 is AES-128 and 4 is AES-256. Unencrypted
// files and facades without a source give 0.
int PdfDocument::sourceEncryptionMode() const {
    if (!writer_ || state_ != FacadeState::Source) return 0;
    const CrossRefTable* xref = source_->getXRef();
    if (!xref->isEncrypted()) return 0;
    switch (xref->getAlgorithm()) {
        case CryptAlgorithm::Rc4:
            return xref->getEncryptionVersion() == 1 ? 1 : 2;
        case CryptAlgorithm::Aes128:
            return 3;
        case CryptAlgorithm::Aes256:
            return 4;
    }
    return 0;
}

// Returns 0 when already Idle, otherwise 1 or -1 from finishing the output or source. Every
// per-document setting is reset either way, so the facade can open again.
int PdfDocument::close() {
    int result = 0;
    if (state_ == FacadeState::Output) {
        result = pdfw_close(writer_) == 1 ? 1 : -1;
        writer_ = nullptr;
    } else if (state_ == FacadeState::Source) {
        result = closeSource();
    }
    ownerPassword_.reset();
    userPassword_.reset();
    pageMask_.clear();
    page_.setGeometryDefaults();
    page_.source_ = nullptr;
    page_.pageNumber_ = 0;
    progress_ = nullptr;
    state_ = FacadeState::Idle;
    return result;
}

// Only an output can be discarded. The writer is marked failed before closing, so its file does
// not replace the path.
int PdfDocument::discard() {
    if (state_ != FacadeState::Output) return 0;
    // A failed output is never renamed over its path.
    pdfw_fail(writer_, "the output was discarded");
    close();
    return 1;
}

// The order matters: the update is finished first, then the rewrite's own writer and source are
// closed, then this source is released, and only then may the rewrite be renamed.
int PdfDocument::closeSource() {
    int result = 1;
    if (pdfw_close_from_source(writer_, source_.get()) != 1) result = -1;
    writer_ = nullptr;
    if (rewrite_) {
        if (rewrite_->close() != 1) result = -1;
        rewrite_.reset();
    }
    // Both paths are copied out because they belong to the source, which is destroyed next.
    const std::string sourcePath = source_->getFileName()->getCString();
    const char* temp = source_->getTempPath();
    const std::string tempPath = temp ? temp : "";
    // The source's file is closed before its rewrite takes its place.
    source_.reset();
    setProgress(kProgressSourceClosed);
    // The source is replaced only by a rewrite that was written completely;
    // until the rename it stays as it was.
    if (!tempPath.empty() && (result != 1 || !replace_file(tempPath, sourcePath))) {
        ::unlink(tempPath.c_str());
        // A leftover rewrite is deleted, and the failed rename makes the whole close fail.
        result = -1;
    }
    return result;
}
