/*
 * Turns a Type 0 font's Encoding value into a CMap: a name is looked up through the finder, or
 * parsed from file when there is none, and a stream is parsed on top of the CMap its UseCMap entry
 * names, loaded by the same function one level deeper. Any other value is reported and gives null.
 */
#include "pdf/cmap_loader.h"

#include "fonts/cmap_table.h"
#include "fonts/map_file_finder.h"
#include "pdf/scoped_value.h"
#include "support/report_error.h"

namespace {
// Embedded CMaps that name each other as their base stop here.
constexpr int kMaxUseDepth = 8;

CMapTable* load_at(MapFileFinder* finder, const char* collection, PdfValue* value, int depth) {
    if (value->isName()) {
        CMapTable* cmap = finder ? finder->getCMap(collection, value->u.name)
                                 : CMapTable::parseFile(nullptr, nullptr, collection, value->u.name);
        if (!cmap)
            report_error(ErrorCategory::SyntaxError, -1,
                         "Unknown CMap '%s' for character collection '%s'", value->u.name,
                         collection);
        return cmap;
    }
    if (value->isStream()) {
        CMapTable* base = nullptr;
        if (PdfDict* dict = stream_dict(value->u.stream)) {
            ScopedValue use;
            dict->lookup("UseCMap", &use.value);
            if (!use.value.isNull()) {
                // At kMaxUseDepth the chain is cut: the base stays null and is reported, and the
                // stream itself is still parsed without it.
                if (depth >= kMaxUseDepth)
                    report_error(ErrorCategory::SyntaxError, -1, "UseCMap chain too deep");
                else
                    base = load_at(finder, collection, &use.value, depth + 1);
                if (!base) report_error(ErrorCategory::SyntaxError, -1, "Couldn't find UseCMap");
            }
        }
        return CMapTable::parseStream(finder, collection, value->u.stream, base);
    }
    report_error(ErrorCategory::SyntaxError, -1, "Invalid Encoding in Type 0 font");
    return nullptr;
}
}  // namespace

CMapTable* load_cmap(MapFileFinder* finder, const char* collection, PdfValue* value) {
    return load_at(finder, collection, value, 0);
}
