// Loads the CMap a font's Encoding entry gives: a predefined name, or an
// embedded stream that may build on the CMap of its own UseCMap entry.
#pragma once

#include "pdf/object.h"

class CMapTable;
class MapFileFinder;

// A new reference, or null (reported) when nothing usable is found.
CMapTable* load_cmap(MapFileFinder* finder, const char* collection, PdfValue* value);
