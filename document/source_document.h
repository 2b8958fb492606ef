// An opened input PDF: its file, cross-reference table and catalog, with the
// password checked when it is encrypted. The writer reads pages through it and
// appends incremental updates to its file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/decode_budget.h"
#include "pdf/document_error.h"
#include "support/report_error.h"

class CrossRefTable;
class DocumentCatalog;
class LayerConfig;
class OutlineTree;
class DocumentUi;
class FileSource;
class GrowString;

class SourceDocument {
public:
    // Takes fileName; the passwords (may be null) stay the caller's.
    SourceDocument(GrowString* fileName, const GrowString* ownerPassword, const GrowString* userPassword,
                   DocumentUi* ui = nullptr, int mode = 0, int* progress = nullptr);
    SourceDocument(const SourceDocument&) = delete;
    SourceDocument& operator=(const SourceDocument&) = delete;
    ~SourceDocument();

    int isOk() const { return ok_; }
    DocumentError getError() const { return error_; }
    const GrowString* getFileName() const { return fileName_.get(); }
    FILE* getFile() const { return file_; }
    // False when the file could be opened for reading only.
    bool isWritable() const { return writable_; }
    FileSource* getFileSource() const { return fileSource_.get(); }
    CrossRefTable* getXRef() const { return xref_.get(); }
    DocumentCatalog* getCatalog() const { return catalog_.get(); }
    // Present once the catalog was read; empty when the document has none.
    OutlineTree* getOutline() const { return outline_.get(); }
    const LayerConfig* getLayers() const { return layers_.get(); }
    DocumentUi* getUi() const { return ui_; }
    // What was repaired or skipped while the document was opened and read.
    const WarningSink& getWarnings() const { return warnings_; }
    WarningSink* getWarningSink() { return &warnings_; }
    double getVersion() const { return version_; }
    int getNumPages() const;
    int isPageObject(int objNum) const;

    // An update writer that shares the file closes it itself; the document
    // then leaves it alone.
    void releaseFile() { file_ = nullptr; }
    const char* getTempPath() const { return tempPath_.empty() ? nullptr : tempPath_.c_str(); }
    void setTempPath(const char* path) { tempPath_ = path ? path : ""; }

private:
    bool openFile();
    int setup(const GrowString* owner, const GrowString* user);
    void checkHeader();
    int setupCrossRefAndCatalog(const GrowString* owner, const GrowString* user, bool reconstruct);
    int checkEncryption(const GrowString* owner, const GrowString* user);
    void setupOutlineAndLayers();
    void setProgress(int value) {
        if (progress_) *progress_ = value;
    }

    WarningSink warnings_;
    // The open's decode work, which a table rebuilt after the first failed
    // goes on spending.
    DecodeBudget decodeWork_;
    std::vector<int> pageObjects_;  // the numbers of the page objects, ascending
    int mode_;
    std::string tempPath_;
    int* progress_;
    std::unique_ptr<GrowString> fileName_;
    FILE* file_ = nullptr;
    bool writable_ = false;
    std::unique_ptr<FileSource> fileSource_;
    DocumentUi* ui_;
    double version_ = 0;
    std::unique_ptr<CrossRefTable> xref_;
    std::unique_ptr<DocumentCatalog> catalog_;
    std::unique_ptr<OutlineTree> outline_;
    std::unique_ptr<LayerConfig> layers_;
    int ok_ = 0;
    DocumentError error_ = DocumentError::None;
};
