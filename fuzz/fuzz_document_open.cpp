// Fuzz target for opening a document: the input is a whole PDF file, opened
// in mode 0 (cross-reference data, catalog, page tree, outline and layers).
// The outline is then read to its leaves and every layer's visibility tested.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "document/layer_config.h"
#include "document/outline.h"
#include "document/source_document.h"
#include "support/grow_string.h"

namespace {
// Bounds on the work one input may cause.
constexpr int kMaxItems = 5000;

const std::string& input_path() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz-document-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { std::remove(input_path().c_str()); });
        return std::string(name);
    }();
    return path;
}

void read_outline(const std::vector<std::unique_ptr<OutlineItem>>& items, int depth, int* budget) {
    for (const auto& item : items) {
        if (--*budget < 0 || depth > 50) return;
        item->openKids();
        read_outline(*item->kids(), depth + 1, budget);
        item->closeKids();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = input_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk()) return 0;
    WarningScope scope(doc.getWarningSink());
    int budget = kMaxItems;
    read_outline(doc.getOutline()->items(), 0, &budget);
    const LayerConfig* layers = doc.getLayers();
    for (const auto& group : layers->groups()) {
        PdfValue ref;
        ref.initRef(group->ref().num, group->ref().gen);
        bool visible;
        layers->isVisible(ref, &visible);
    }
    for (int num = 0; num < 200; ++num) {
        PdfValue ref;
        ref.initRef(num, 0);
        bool visible;
        layers->isVisible(ref, &visible);
    }
    return 0;
}
