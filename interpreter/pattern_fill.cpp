#include "interpreter/content_interpreter.h"

#include "support/report_error.h"

// Placeholders until the pattern and shading fills are drawn: each is reported and skipped.
namespace {

void not_drawn(const ContentInterpreter& interpreter, const char* what) {
    report_error(ErrorCategory::Unimplemented, interpreter.errorPosition(), "%s not drawn", what);
}

}  // namespace

void ContentInterpreter::opShadingFill(PdfValue*, int) {
    not_drawn(*this, "opShadingFill");
}

void ContentInterpreter::fillWithPattern(bool) {
    not_drawn(*this, "pattern fill");
}

void ContentInterpreter::strokeWithPattern() {
    not_drawn(*this, "pattern stroke");
}
