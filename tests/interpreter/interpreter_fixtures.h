// Helpers of the interpreter tests: objects parsed from text, small PDF
// documents whose objects are fetched by number, and the scripts beside the
// tests that write reference cases.
#pragma once

#include <memory>
#include <string>

#include "document/source_document.h"
#include "pdf/scoped_value.h"
#include "tests/fixtures/pdf_builder.h"

namespace interp_test {

// One object read from text without a cross-reference table (references
// stay unresolved); the text backs the value's stream data.
class ParsedObject {
public:
    explicit ParsedObject(std::string text);
    const PdfValue& value() const { return value_.value; }

private:
    std::string text_;
    ScopedValue value_;
};

// A document built with a PdfBuilder (catalog and page tree added), opened
// for reading; its objects are fetched by number.
class Document {
public:
    explicit Document(const testing_support::PdfBuilder& pdf);
    SourceDocument& source() { return *doc_; }
    // The object resolved; the holder frees it.
    const PdfValue& fetch(int num, ScopedValue& holder);
    const std::string& path() const { return path_; }

private:
    testing_support::TempDir dir_;
    std::string path_;
    std::unique_ptr<SourceDocument> doc_;
};

// A builder whose objects 1 and 2 are the catalog and an empty page tree.
testing_support::PdfBuilder document_builder();

// Full path of a file beside these tests.
std::string beside_tests(const std::string& name);

// Runs a script beside the tests with the arguments; returns its output.
std::string run_script(const std::string& script, const std::string& args = "");

}  // namespace interp_test
