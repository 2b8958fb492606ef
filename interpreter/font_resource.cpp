#include "interpreter/font_resource.h"

FontResourceDict::FontResourceDict(CrossRefTable* xref, int fontDictRef, const PdfValue& fontDict)
    : xref_(xref), fontDictRef_(fontDictRef) {
    fontDict.copy(dict_.get());
}

FontResourceDict::~FontResourceDict() = default;

FontResource* FontResourceDict::lookup(const char*) {
    return nullptr;
}
