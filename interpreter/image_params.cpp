/*
 * Works out image data sizes and work units in saturating 64-bit arithmetic, reads unwanted image
 * bytes off a stream, and pulls an image's mask decode, colour-key ranges and actual-text code
 * points out of parsed values. Both size helpers go through mul_sat, so a product too large for
 * int64_t becomes INT64_MAX instead of overflowing. discard_image_data wraps skip_bytes in the
 * stream's reset and close.
 */
#include "interpreter/image_params.h"

#include <algorithm>
#include <climits>

#include "codecs/byte_source.h"
#include "pdf/object.h"
#include "pdf/pdf_doc_encoding.h"
#include "support/grow_string.h"

namespace {

// a × b for non-negative values, saturated.
int64_t mul_sat(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    // Checking a against INT64_MAX / b before multiplying means the product itself can never
    // overflow.
    if (a > INT64_MAX / b) return INT64_MAX;
    return a * b;
}

}  // namespace

int64_t image_data_bytes(int64_t width, int64_t height, int64_t components, int64_t bits) {
    int64_t rowBits =
        mul_sat(mul_sat(width, std::max<int64_t>(components, 1)), std::max<int64_t>(bits, 1));
    // Rounds the row up to whole bytes: width 3, one component and 1 bit give 3 bits, so 1 byte
    // per row.
    int64_t rowBytes = rowBits / 8 + (rowBits % 8 != 0);
    return mul_sat(rowBytes, height);
}

int image_work_units(int64_t width, int64_t height) {
    // For example, 10 × 10 gives 100, while 40 × 40 gives 1600, which is cut to 1000.
    return static_cast<int>(std::min<int64_t>(mul_sat(width, height), 1000));
}

int64_t skip_bytes(ByteSource* stream, int64_t bytes) {
    unsigned char buf[4096];
    int64_t done = 0;
    while (done < bytes) {
        int want = static_cast<int>(std::min<int64_t>(bytes - done, sizeof buf));
        int got = stream->readBlock(buf, want);
        // A failed or empty read ends the loop, so the count returned can be below the amount
        // asked for.
        if (got <= 0) break;
        done += got;
    }
    return done;
}

int64_t discard_image_data(ByteSource* stream, int64_t bytes) {
    stream->reset();
    const int64_t done = skip_bytes(stream, bytes);
    stream->close();
    return done;
}

bool read_mask_decode(const PdfValue& decode, bool* invert) {
    *invert = false;
    if (decode.isNull() || decode.isNone()) return true;
    if (!decode.isArray()) return false;
    if (decode.u.array->getLength() < 1) return false;
    PdfValue first;
    decode.u.array->get(0, &first);
    bool ok = first.isNum();
    if (ok) *invert = first.num() == 1;
    first.free();
    return ok;
}

bool read_color_key_mask(const PdfValue& mask, int bits, std::vector<int>* ranges) {
    ranges->clear();
    if (!mask.isArray()) return false;
    PdfArray* array = mask.u.array;
    int64_t maxValue = bits >= 1 && bits <= 16 ? (int64_t{1} << bits) - 1 : -1;
    // A trailing odd element is ignored, so 5 elements give 2 pairs.
    int pairs = std::min(array->getLength() / 2, 32);
    for (int i = 0; i < pairs * 2; ++i) {
        PdfValue element;
        array->get(i, &element);
        bool ok = element.isInt() && element.u.integer >= 0 && element.u.integer <= maxValue &&
                  (i % 2 == 0 || element.u.integer >= ranges->back());
        int v = ok ? element.u.integer : 0;
        element.free();
        if (!ok) {
            ranges->clear();
            return false;
        }
        ranges->push_back(v);
    }
    return true;
}

std::vector<unsigned> actual_text_unicode(const GrowString* text) {
    std::vector<unsigned> out;
    if (!text) return out;
    int n = text->getLength();
    auto byte = [&](int i) { return static_cast<unsigned char>(text->getChar(i)); };
    if (n >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        for (int i = 2; i + 1 < n; i += 2)
            out.push_back(static_cast<unsigned>(byte(i) << 8 | byte(i + 1)));
    } else {
        for (int i = 0; i < n; ++i) out.push_back(pdf_doc_encoding[byte(i)]);
    }
    return out;
}
