/*
 * Opens an input PDF and builds, in order, its file source, cross-reference table, decryption,
 * catalog, outline and layers, then a sorted list of page object numbers. The constructor opens
 * the file and hands it to setup, whose result becomes ok_. If the name is missing, it retries
 * with the name's last component lowered, then raised. A failed table or catalog read is retried
 * once with a reconstructed table; a password failure is not. error_ records the stage that failed
 * last. progress_, when given, is raised to 3, 5 and 7 and then about once per eighth of the
 * pages.
 */
#include "document/source_document.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "document/document_catalog.h"
#include "document/layer_config.h"
#include "document/outline.h"
#include "support/file_helpers.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "support/report_error.h"
#include "pdf/security_handler.h"

namespace {
// Opens for reading and updating (stamping appends through the same file),
// else for reading only. Sets *writable accordingly.
FILE* open_pdf(const std::string& name, bool* writable) {
    // Any failure other than a missing file, such as no write permission, falls through to a
    // read-only open.
    FILE* f = open_file_utf8(name.c_str(), "r+b");
    if (f) {
        *writable = true;
        return f;
    }
    if (errno == ENOENT) return nullptr;
    *writable = false;
    return open_file_utf8(name.c_str(), "rb");
}

// Changes the case of ASCII letters after the last '/' only, so directories stay as given:
// "docs/Report.PDF" with upper false gives "docs/report.pdf".
std::string with_last_component(const std::string& path, bool upper) {
    size_t slash = path.rfind('/');
    size_t from = slash == std::string::npos ? 0 : slash + 1;
    std::string out = path;
    for (size_t i = from; i < out.size(); ++i) {
        char& c = out[i];
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}
}  // namespace

SourceDocument::SourceDocument(GrowString* fileName, const GrowString* ownerPassword,
                               const GrowString* userPassword, DocumentUi* ui, int mode, int* progress)
    : mode_(mode), progress_(progress), fileName_(fileName), ui_(ui) {
    WarningScope scope(&warnings_);
    setProgress(3);
    if (!openFile()) {
        report_error(ErrorCategory::Io, -1, "Couldn't open file '%s'", fileName_->getCString());
        // ok_ stays 0 and no source, table or catalog is built, so getNumPages gives 0 and their
        // getters give null.
        error_ = DocumentError::OpenFailed;
        return;
    }
    fileSource_.reset(mem_new<FileSource>(file_, 0, false, 0, nullptr));
    ok_ = setup(ownerPassword, userPassword);
}

// The case-changed retries run only when the name is missing, and change only
// the file's own name: on Linux another case can name a different file.
bool SourceDocument::openFile() {
    std::string name(fileName_->getCString(), static_cast<size_t>(fileName_->getLength()));
    file_ = open_pdf(name, &writable_);
    // Any outcome but a missing file ends the search, so a name that exists but can't be opened is
    // never replaced by another case of it.
    if (file_ || errno != ENOENT) return file_ != nullptr;
    for (bool upper : {false, true}) {
        std::string retry = with_last_component(name, upper);
        // A last component that is already all lower or all upper case skips that retry instead of
        // opening the same name twice.
        if (retry == name) continue;
        file_ = open_pdf(retry, &writable_);
        if (file_ || errno != ENOENT) return file_ != nullptr;
    }
    return false;
}

SourceDocument::~SourceDocument() {
    // Parts are released from the outline and layers back to the file source, with the FILE closed
    // last, so nothing is dropped before the parts built over it.
    layers_.reset();
    outline_.reset();
    catalog_.reset();
    xref_.reset();
    fileSource_.reset();
    // file_ is null here after releaseFile, once an update writer has taken over closing it.
    if (file_) std::fclose(file_);
}

int SourceDocument::getNumPages() const { return catalog_ ? catalog_->getNumPages() : 0; }

int SourceDocument::isPageObject(int objNum) const {
    // Relies on setup having sorted pageObjects_; in mode 1 the list is never filled, so every
    // number gives 0.
    return std::binary_search(pageObjects_.begin(), pageObjects_.end(), objNum) ? 1 : 0;
}

int SourceDocument::setup(const GrowString* owner, const GrowString* user) {
    fileSource_->reset();
    checkHeader();
    // Only a table or catalog failure is retried, now with a reconstructed table; a refused
    // password or any other error returns 0 at once.
    if (!setupCrossRefAndCatalog(owner, user, false)) {
        if (error_ != DocumentError::BadCatalog && error_ != DocumentError::BadCrossRef) return 0;
        if (!setupCrossRefAndCatalog(owner, user, true)) return 0;
    }
    setupOutlineAndLayers();
    // Mode 1 stops after the outline and layers, leaving the page list empty.
    if (mode_ == 1) return 1;
    int highest = xref_->getHighestNum();
    // The unsigned cast rejects a negative highest number as well as INT_MAX itself, so highest +
    // 1 below cannot overflow.
    if (static_cast<unsigned>(highest) > 0x7FFFFFFEu) return 0;
    int numPages = catalog_->getNumPages();
    try {
        pageObjects_.reserve(static_cast<size_t>(numPages));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // With more than eight pages, progress rises about eight times: for 40 pages step is 5 and it
    // rises at pages 5, 10, up to 40. With eight or fewer pages it rises once per page.
    double step = numPages / 8.0, next = step;
    int progress = progress_ ? *progress_ : 0;
    for (int i = 1; i <= numPages; ++i) {
        PdfRef ref = catalog_->getPageRef(i);
        // Page references with a negative number or one above highest + 1 are left out of the
        // list.
        if (ref.num >= 0 && ref.num <= highest + 1) pageObjects_.push_back(ref.num);
        if (step <= 1) {
            setProgress(++progress);
        } else if (i >= static_cast<int>(next)) {
            setProgress(++progress);
            next += step;
        }
    }
    // Sorted for the binary search in isPageObject; duplicate numbers are kept.
    std::sort(pageObjects_.begin(), pageObjects_.end());
    return 1;
}

// Bookmarks and layers are extras: whatever goes wrong with them is reported
// and leaves them empty, never the open itself.
void SourceDocument::setupOutlineAndLayers() {
    try {
        outline_ = std::make_unique<OutlineTree>(catalog_->getOutline(), xref_.get());
    } catch (const MemoryError&) {
        report_error(ErrorCategory::Internal, -1, "Out of memory reading the outline");
        outline_ = std::make_unique<OutlineTree>();
    } catch (const std::bad_alloc&) {
        report_error(ErrorCategory::Internal, -1, "Out of memory reading the outline");
        outline_ = std::make_unique<OutlineTree>();
    }
    try {
        layers_ = std::make_unique<LayerConfig>(catalog_->getOCProperties(), xref_.get());
    } catch (const MemoryError&) {
        report_error(ErrorCategory::Internal, -1, "Out of memory reading the layers");
        layers_ = std::make_unique<LayerConfig>();
    } catch (const std::bad_alloc&) {
        report_error(ErrorCategory::Internal, -1, "Out of memory reading the layers");
        layers_ = std::make_unique<LayerConfig>();
    }
}

void SourceDocument::checkHeader() {
    unsigned char head[1024];
    // Bytes past the end are stored as 0xFF, which matches neither the marker nor a version digit,
    // so a short file reads like one without a header.
    for (int i = 0; i < 1024; ++i) {
        int c = fileSource_->getByte();
        head[i] = c < 0 ? 0xFF : static_cast<unsigned char>(c);
    }
    int at = -1;
    // The first '%PDF-' found in the first kilobyte wins.
    for (int i = 0; i <= 1018; ++i) {
        if (std::memcmp(head + i, "%PDF-", 5) == 0) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        report_error(ErrorCategory::SyntaxWarning, -1, "May not be a PDF file (continuing anyway)");
        return;
    }
    // The source's start moves to the marker, so whatever precedes it is passed over.
    fileSource_->moveStart(at);
    // After the marker, blanks are skipped and up to 31 printable non-space bytes form the version
    // word, e.g. "1.7" from "%PDF-1.7\n".
    int p = at + 5;
    while (p < 1024 && (head[p] == ' ' || head[p] == '\t' || head[p] == '\r' || head[p] == '\n')) ++p;
    char word[32];
    int n = 0;
    while (p < 1024 && n < 31 && head[p] > ' ' && head[p] < 0x7F) word[n++] = static_cast<char>(head[p++]);
    word[n] = '\0';
    // A word that does not start with a digit warns and leaves version_ at 0.
    if (n == 0 || word[0] < '0' || word[0] > '9') {
        report_error(ErrorCategory::SyntaxWarning, -1, "May not be a PDF file (continuing anyway)");
        return;
    }
    version_ = std::atof(word);
    // The small margin above 1.7 means only a later version such as "2.0" warns; "1.7" itself does
    // not.
    if (version_ > 1.7001) report_error(ErrorCategory::SyntaxWarning, -1, "PDF version %s -- continuing anyway", word);
}

int SourceDocument::setupCrossRefAndCatalog(const GrowString* owner, const GrowString* user, bool reconstruct) {
    // The old catalog goes before its table is replaced, so no catalog outlives the table it was
    // read from.
    catalog_.reset();
    xref_.reset(mem_new<CrossRefTable>(fileSource_.get(), reconstruct ? 1 : 0, &decodeWork_));
    xref_->setWarningSink(&warnings_);
    if (!xref_->isOk()) {
        report_error(ErrorCategory::SyntaxError, -1, "Couldn't read xref table");
        error_ = DocumentError::BadCrossRef;
        xref_.reset();
        return 0;
    }
    setProgress(5);
    // setup never retries NoPassword, so a wrong password fails the open without reconstruction.
    if (!checkEncryption(owner, user)) {
        error_ = DocumentError::NoPassword;
        xref_.reset();
        return 0;
    }
    catalog_.reset(mem_new<DocumentCatalog>(this, mode_));
    setProgress(7);
    if (!catalog_->isOk()) {
        report_error(ErrorCategory::SyntaxError, -1, "Couldn't read page catalog");
        error_ = DocumentError::BadCatalog;
        catalog_.reset();
        xref_.reset();
        return 0;
    }
    // Clears the error left by a failed first attempt once the reconstructed one succeeds.
    error_ = DocumentError::None;
    return 1;
}

int SourceDocument::checkEncryption(const GrowString* owner, const GrowString* user) {
    PdfValue encrypt;
    // Without an /Encrypt dictionary no handler is made and the document opens as plain.
    if (!xref_->getTrailerDict()->lookup("Encrypt", &encrypt)->isDict()) {
        encrypt.free();
        return 1;
    }
    std::unique_ptr<EncryptionHandler> handler(EncryptionHandler::create(getUi(), xref_->getTrailerDict(), &encrypt));
    encrypt.free();
    // A handler that can't be created counts as a refused password (NoPassword in the caller).
    if (!handler) return 0;
    if (handler->isUnencrypted()) return 1;
    if (!handler->checkPasswords(owner, user)) return 0;
    // The handler's key, algorithm, permissions and password strings go to the table, along with
    // whether the owner password matched.
    xref_->setEncryption(handler->permissions(), handler->ownerPasswordOk(), handler->fileKey(),
                         handler->fileKeyLength(), handler->version(), handler->algorithm(),
                         handler->ownerString(), handler->userString(), handler->fileId());
    return 1;
}
