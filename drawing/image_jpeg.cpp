// JPEG images without decoding: the markers give size, components and
// resolution, and the file from its start-of-image marker on becomes the
// DCT stream.
#include <cstdio>
#include <cstring>
#include <vector>

#include "drawing/images.h"

namespace {

// The start-of-image marker must begin within the first 768 bytes; pdfw_open_jpeg refuses a file
// whose marker lies further in.
constexpr long kMaxSoiOffset = 768;
// The number of bytes asked of each read while the XObject is written. The last read of the file
// may return fewer.
constexpr int kJpegBlock = 1024;

// Two bytes, high byte first: 0x01 0x2C gives 300. Returns -1 if either byte lies past the end, so
// callers only need to test for a negative result.
int read_be16(FILE* fp) {
    int hi = std::fgetc(fp);
    int lo = std::fgetc(fp);
    if (hi == EOF || lo == EOF) return -1;
    return (hi << 8) | lo;
}

// The next marker code after any fill bytes, or -1 at the end of the file.
int next_marker(FILE* fp) {
    int c;
    do {
        c = std::fgetc(fp);
        if (c == EOF) return -1;
    } while (c != 0xFF);
    // The first loop stops on a 0xFF byte and this loop skips any further 0xFF fill bytes. So FF
    // FF FF D8 yields 0xD8, and a 0xFF at the very end of the file gives -1.
    do {
        c = std::fgetc(fp);
        if (c == EOF) return -1;
    } while (c == 0xFF);
    return c;
}

// Shared with the source callbacks through source.user. It lives on pdfw_open_jpeg's stack only
// while the XObject is written.
struct JpegState {
    FILE* fp;
    long start;
};

// The marker scan leaves the file positioned somewhere past the frame header, so the stream must
// seek back here. A failed seek marks the whole source failed.
void jpeg_source_init(PdfWriter*, DataSource& source) {
    auto* s = static_cast<JpegState*>(source.user);
    if (std::fseek(s->fp, s->start, SEEK_SET) != 0) source.failed = true;
}

// Returns 1 with up to 1024 bytes, or 0 at the end. Reaching the end marks failure only when the
// stream reports a read error. A stream of 2500 bytes from the start-of-image marker comes out as
// 1024, 1024 and 452 bytes.
int jpeg_source_fill(PdfWriter*, DataSource& source) {
    auto* s = static_cast<JpegState*>(source.user);
    source.buffer.resize(kJpegBlock);
    size_t n = std::fread(source.buffer.data(), 1, kJpegBlock, s->fp);
    if (n == 0) {
        if (std::ferror(s->fp)) source.failed = true;
        return 0;
    }
    source.data = source.buffer.data();
    source.count = static_cast<int64_t>(n);
    return 1;
}

// Each field stays 0 until read_frame fills it, so an unread frame fails the size checks in
// pdfw_open_jpeg.
struct Frame {
    int precision = 0;
    int height = 0;
    int width = 0;
    int components = 0;
};

// Reads, in order: a segment length of at least 8, the precision byte, the height, the width and
// the component count. It returns false when the length is short or any read runs past the end.
// The rest of the segment is left unread, because scanning stops after a frame.
bool read_frame(FILE* fp, Frame& f) {
    if (read_be16(fp) < 8) return false;
    f.precision = std::fgetc(fp);
    f.height = read_be16(fp);
    f.width = read_be16(fp);
    f.components = std::fgetc(fp);
    return f.precision != EOF && f.height >= 0 && f.width >= 0 && f.components != EOF;
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Photoshop resource blocks of an APP13 segment: the resolution block gives
// 16.16 fixed-point resolutions. Every read stays inside the segment.
bool walk_app13(const std::vector<uint8_t>& seg, ImageEntry& e) {
    // Only the first 9 bytes of the identifier are compared. A segment without it, or one shorter
    // than 14 bytes, is left alone. The resource blocks begin at byte 14.
    static const char kId[] = "Photoshop";
    if (seg.size() < 14 || std::memcmp(seg.data(), kId, 9) != 0) return true;
    size_t at = 14;
    const size_t end = seg.size();
    // Each block holds "8BIM", a 2-byte id, a name padded to even length, a 4-byte size and the
    // data, which is also padded to even length. The walk ends at the first block that breaks this
    // layout.
    while (at + 7 <= end) {
        if (std::memcmp(seg.data() + at, "8BIM", 4) != 0) break;
        int id = (seg[at + 4] << 8) | seg[at + 5];
        size_t nameLength = seg[at + 6];
        // A name length of 0 gives 2 bytes: the length byte plus one pad byte. A name length of 3
        // gives (3 + 2) & ~1 = 4 bytes.
        size_t nameBytes = (nameLength + 2) & ~size_t{1};  // length byte and name, to even
        at += 6 + nameBytes;
        if (at + 4 > end) break;
        uint64_t size = be32(seg.data() + at);
        at += 4;
        // The size is compared with the bytes remaining rather than added to at, so a huge size
        // cannot wrap the offset.
        if (size > end - at) break;
        // The horizontal value sits at offset 0 and the vertical value at offset 8. Requiring more
        // than 15 bytes keeps both 4-byte reads inside the block. For example, 0x00480000 / 65536
        // = 72.0.
        if (id == 0x03ED && size > 15) {
            e.resolutionX = be32(seg.data() + at) / 65536.0;
            e.resolutionY = be32(seg.data() + at + 8) / 65536.0;
        }
        // Odd sizes are padded, so a 5-byte block advances 6 bytes.
        at += static_cast<size_t>(size + (size & 1));
    }
    return true;
}

}  // namespace

// Returns slot once the XObject is written, or -1. The data go out unchanged and are decoded by
// the reader with DCT.
int pdfw_open_jpeg(PdfWriter* ctx, int slot, const char* file, ImageOption option, int value) {
    // Only None, Colorize and Masked are accepted for JPEG.
    switch (option) {
        case ImageOption::None:
        case ImageOption::Colorize:
        case ImageOption::Masked:
            break;
        default:
            return -1;
    }
    FILE* fp = std::fopen(file, "rb");
    if (!fp) return -1;
    // The file is closed on every return, including after the XObject has been written from it.
    struct Closer {
        FILE* fp;
        ~Closer() { std::fclose(fp); }
    } closer{fp};
    ImageEntry& e = *pdfw_image_entry(ctx, slot);
    e.filter = ImageFilter::Dct;
    e.passThrough = 1;

    long soi = -1;
    // next_marker has consumed the 0xFF and 0xD8 bytes, hence the minus 2. A file that opens with
    // FF D8 gives soi = 0, and 100 leading bytes before it give 100.
    for (;;) {
        int code = next_marker(fp);
        if (code < 0) return -1;
        if (code == 0xD8) {
            soi = std::ftell(fp) - 2;
            break;
        }
    }
    if (soi > kMaxSoiOffset) return -1;
    Frame frame;
    bool haveFrame = false;
    bool adobe = false;
    // Scanning stops at the first accepted frame marker or at the end-of-image marker. Segments
    // met before that can set resolution and the Adobe flag.
    for (bool scanning = true; scanning;) {
        int code = next_marker(fp);
        switch (code) {
            case 0xC0:
            case 0xC1:
                if (!read_frame(fp, frame)) return -1;
                haveFrame = true;
                scanning = false;
                break;
            // These two frame markers are accepted only when ctx->versionCode is above 12.
            case 0xC2:
            case 0xCA:
                if (ctx->versionCode <= 12) return -1;
                if (!read_frame(fp, frame)) return -1;
                haveFrame = true;
                scanning = false;
                break;
            // -1 means the end of the file. The other listed frame markers are refused.
            case -1:
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xC9:
            case 0xCB:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                return -1;
            // These markers carry no length field, so nothing follows them to skip.
            case 0x01:
            case 0xD0:
            case 0xD1:
            case 0xD2:
            case 0xD3:
            case 0xD4:
            case 0xD5:
            case 0xD6:
            case 0xD7:
            case 0xD8:
                break;
            // An end-of-image marker before any frame leaves haveFrame false, and the check after
            // the loop refuses it.
            case 0xD9:
                scanning = false;
                break;
            default: {
                // The length counts its own two bytes, so 2 means an empty segment. The whole
                // segment is read so that the next scan starts after it.
                int length = read_be16(fp);
                if (length < 2) return -1;
                std::vector<uint8_t> seg(static_cast<size_t>(length - 2));
                if (!seg.empty() && std::fread(seg.data(), 1, seg.size(), fp) != seg.size())
                    return -1;
                // The units byte is at offset 7 and the two densities are at offsets 8 to 11. Unit
                // 0 gives a negative value, unit 2 is per centimetre (118 × 2.54 = 299.72), and
                // any other unit is taken as is. A zero density clears both values.
                if (code == 0xE0 && seg.size() >= 12 && std::memcmp(seg.data(), "JFIF\0", 5) == 0) {
                    int unit = seg[7];
                    int dx = (seg[8] << 8) | seg[9];
                    int dy = (seg[10] << 8) | seg[11];
                    if (dx > 0 && dy > 0) {
                        double scale = unit == 0 ? -1 : unit == 2 ? 2.54 : 1;
                        e.resolutionX = dx * scale;
                        e.resolutionY = dy * scale;
                    } else {
                        e.resolutionX = e.resolutionY = 0;
                    }
                } else if (code == 0xED) {
                    walk_app13(seg, e);
                } else if (code == 0xEE && seg.size() > 9 &&
                           std::memcmp(seg.data(), "Adobe", 5) == 0) {
                    // Only the presence of this segment is recorded. It matters only for
                    // four-component frames.
                    adobe = true;
                }
                break;
            }
        }
    }
    // Only 8-bit precision frames with positive dimensions and components pass.
    if (!haveFrame || frame.height <= 0 || frame.width <= 0 || frame.components <= 0 ||
        frame.precision != 8)
        return -1;
    e.width = frame.width;
    e.height = frame.height;
    e.components = frame.components;
    e.bitsPerComponent = 8;
    // Both options run after the size and component fields are set.
    if (!apply_colour_option(ctx, e, option, value)) return -1;
    if (!apply_masked_option(ctx, e, option, value)) return -1;
    switch (frame.components) {
        case 1:
            // For Colorize, colorSpace is left as apply_colour_option set it.
            if (option != ImageOption::Colorize) e.colorSpace = kImageGray;
            break;
        case 3:
            e.colorSpace = kImageRgb;
            break;
        case 4:
            e.colorSpace = kImageCmyk;
            // For four components, the presence of an Adobe segment is what turns invert on.
            if (adobe) e.invert = 1;
            break;
        default:
            return -1;
    }
    // state is on this stack frame and is reached through e.source only during the write below.
    JpegState state{fp, soi};
    e.source.init = jpeg_source_init;
    e.source.fill = jpeg_source_fill;
    e.source.user = &state;
    e.inUse = 1;
    e.fileName = file;
    pdfw_write_image_xobject(ctx, slot, 1);
    bool ok = !e.source.failed;
    // Resetting the source drops the pointer to state before it goes out of scope. failed is read
    // just before this.
    e.source = DataSource();
    return ok ? slot : -1;
}
