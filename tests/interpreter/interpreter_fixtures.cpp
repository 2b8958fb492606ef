/*
 * Implements the interpreter test helpers. ParsedObject runs the object parser over its own copy
 * of the text. Document writes a PdfBuilder's output into a temporary directory and opens it so
 * objects can be fetched by number. The free functions give a builder holding a catalog and pages,
 * paths beside the tests, and script runs.
 */
#include "tests/interpreter/interpreter_fixtures.h"

#include <gtest/gtest.h>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "support/grow_string.h"

namespace interp_test {

using testing_support::PdfBuilder;

// The parser reads text_ in place, so the member copy, not the argument, backs the value.
ParsedObject::ParsedObject(std::string text) : text_(std::move(text)) {
    auto* source = new MemorySource(reinterpret_cast<const unsigned char*>(text_.data()), 0,
                                    static_cast<int64_t>(text_.size()), nullptr);
    ObjectParser parser(nullptr, new Tokenizer(nullptr, source), 1);
    parser.nextObject(value_.get());
}

Document::Document(const PdfBuilder& pdf) : path_(dir_.file("doc.pdf")) {
    testing_support::write_file(path_, pdf.build());
    doc_ = std::make_unique<SourceDocument>(new GrowString(path_.c_str()), nullptr, nullptr);
    EXPECT_TRUE(doc_->isOk());
}

// The holder is freed first, so fetching into a reused holder drops its earlier object; generation
// 0 is always asked for.
const PdfValue& Document::fetch(int num, ScopedValue& holder) {
    holder->free();
    doc_->getXRef()->fetch(num, 0, holder.get());
    return holder.value;
}

PdfBuilder document_builder() {
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    return pdf;
}

std::string beside_tests(const std::string& name) {
    return std::string(SHEAF_INTERPRETER_TESTS) + "/" + name;
}

std::string run_script(const std::string& script, const std::string& args) {
    std::string output;
    int status = testing_support::run_command(
        std::string(SHEAF_PYTHON) + " " + beside_tests(script) + " " + args, &output);
    EXPECT_EQ(status, 0) << output;
    return output;
}

}  // namespace interp_test
