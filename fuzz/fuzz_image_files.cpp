// Image files: byte 0 modulo 4 picks the reader (0 TIFF, 1 PNG, 2 GIF,
// 3 JPEG), byte 1 the option (0 none, then page, mask, colorize, masked,
// invert, ignoremask), the rest is the file. An image that opens is placed on
// a page of a document kept in memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drawing/images.h"
#include "writer/new_file.h"
#include "writer/page_writer.h"

namespace {

const char* const kTypes[] = {"tiff", "png", "gif", "jpeg"};
const char* const kOptions[] = {nullptr,  "page",   "mask",      "colorize",
                                "masked", "invert", "ignoremask"};

void quiet(PdfWriter*, int, const char*) {}

// The readers take a path: one scratch file, rewritten for every input.
const std::string& scratch_file() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_image_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string& path = scratch_file();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);
    PdfWriter* ctx = pdfw_create(quiet, nullptr, nullptr, nullptr, nullptr);
    if (!ctx) return 0;
    if (pdfw_open_file(ctx, nullptr) == 1) {
        pdfw_begin_page(ctx, 200, 200);
        int slot =
            pdfw_open_image_file(ctx, kTypes[data[0] % 4], path.c_str(), kOptions[data[1] % 7], 1);
        if (slot >= 0) {
            pdfw_place_image(ctx, slot, 10, 10, 0.5);
            pdfw_close_image(ctx, slot);
        }
        pdfw_end_page(ctx);
        pdfw_end_document(ctx);
    }
    pdfw_delete(ctx);
    return 0;
}
