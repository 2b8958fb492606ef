#include "interpreter/content_interpreter.h"

#include "support/report_error.h"

// Placeholders until the XObjects, inline images and marked content are drawn: each is reported and
// skipped.
namespace {

void not_drawn(const ContentInterpreter& interpreter, const char* what) {
    report_error(ErrorCategory::Unimplemented, interpreter.errorPosition(), "%s not drawn", what);
}

}  // namespace

void ContentInterpreter::opXObject(PdfValue*, int) {
    not_drawn(*this, "opXObject");
}

void ContentInterpreter::opBeginImage(PdfValue*, int) {
    not_drawn(*this, "opBeginImage");
}

void ContentInterpreter::opImageData(PdfValue*, int) {
    not_drawn(*this, "opImageData");
}

void ContentInterpreter::opEndImage(PdfValue*, int) {
    not_drawn(*this, "opEndImage");
}

void ContentInterpreter::opBeginMarkedContent(PdfValue*, int) {
    not_drawn(*this, "opBeginMarkedContent");
}

void ContentInterpreter::opEndMarkedContent(PdfValue*, int) {
    not_drawn(*this, "opEndMarkedContent");
}

void ContentInterpreter::opMarkPoint(PdfValue*, int) {
    not_drawn(*this, "opMarkPoint");
}

void ContentInterpreter::drawForm(const PdfValue&, const PdfValue&, const Matrix&,
                                  const std::array<double, 4>&, int, int, const ColorSpace*, int,
                                  int, int, Function*, const Color&) {
    not_drawn(*this, "form");
}
