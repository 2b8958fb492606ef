#include "interpreter/content_interpreter.h"

#include "support/report_error.h"

// Placeholders until the text operators are drawn: each is reported and skipped.
namespace {

void not_drawn(const ContentInterpreter& interpreter, const char* what) {
    report_error(ErrorCategory::Unimplemented, interpreter.errorPosition(), "%s not drawn", what);
}

}  // namespace

void ContentInterpreter::opBeginText(PdfValue*, int) {
    not_drawn(*this, "opBeginText");
}

void ContentInterpreter::opEndText(PdfValue*, int) {
    not_drawn(*this, "opEndText");
}

void ContentInterpreter::opSetCharSpacing(PdfValue*, int) {
    not_drawn(*this, "opSetCharSpacing");
}

void ContentInterpreter::opSetFont(PdfValue*, int) {
    not_drawn(*this, "opSetFont");
}

void ContentInterpreter::opSetTextLeading(PdfValue*, int) {
    not_drawn(*this, "opSetTextLeading");
}

void ContentInterpreter::opSetTextRender(PdfValue*, int) {
    not_drawn(*this, "opSetTextRender");
}

void ContentInterpreter::opSetTextRise(PdfValue*, int) {
    not_drawn(*this, "opSetTextRise");
}

void ContentInterpreter::opSetWordSpacing(PdfValue*, int) {
    not_drawn(*this, "opSetWordSpacing");
}

void ContentInterpreter::opSetHorizScaling(PdfValue*, int) {
    not_drawn(*this, "opSetHorizScaling");
}

void ContentInterpreter::opTextMove(PdfValue*, int) {
    not_drawn(*this, "opTextMove");
}

void ContentInterpreter::opTextMoveSet(PdfValue*, int) {
    not_drawn(*this, "opTextMoveSet");
}

void ContentInterpreter::opSetTextMatrix(PdfValue*, int) {
    not_drawn(*this, "opSetTextMatrix");
}

void ContentInterpreter::opTextNextLine(PdfValue*, int) {
    not_drawn(*this, "opTextNextLine");
}

void ContentInterpreter::opShowText(PdfValue*, int) {
    not_drawn(*this, "opShowText");
}

void ContentInterpreter::opMoveShowText(PdfValue*, int) {
    not_drawn(*this, "opMoveShowText");
}

void ContentInterpreter::opMoveSetShowText(PdfValue*, int) {
    not_drawn(*this, "opMoveSetShowText");
}

void ContentInterpreter::opShowSpaceText(PdfValue*, int) {
    not_drawn(*this, "opShowSpaceText");
}

void ContentInterpreter::opSetCharWidth(PdfValue*, int) {
    not_drawn(*this, "opSetCharWidth");
}

void ContentInterpreter::opSetCacheDevice(PdfValue*, int) {
    not_drawn(*this, "opSetCacheDevice");
}
