// The watermark pass: a finished output file is opened again, every page
// receives the page's watermark text, and the close appends the drawing to
// the file as an incremental update. The split, merge and delete jobs run it
// on each file they have written and closed.
#pragma once

#include <string>

#include "app/page_settings.h"

struct TextOverlay;

// The text sizes the pass draws. No page may be wider or taller than 14,400
// points, so a larger text could never be seen whole on one.
inline constexpr int kSmallestWatermarkSize = 1;
inline constexpr int kLargestWatermarkSize = 14400;

constexpr bool isWatermarkSize(int size) {
    return size >= kSmallestWatermarkSize && size <= kLargestWatermarkSize;
}

enum class WatermarkOutcome {
    Off,             // the watermark is switched off (or no path): the file was not opened
    SizeRefused,     // the size is not one the pass draws: the file was not opened
    TextRefused,     // the font lacks characters of the text: the file was not opened
    Stamped,         // every page carries the watermark
    StampedBroken,   // so, with a word wider than a page broken into lines there
    StampedOutside,  // so, with ink outside a page (too large, or offset off it)
    NotOpened,       // the file could not be opened again (or its password was refused)
    NotStamped,      // a page could not be stamped or the update not written
};

// The item the settings describe: Times-Roman, the anchor of the position
// index, the settings' text, size, colour, rotation, offsets and layer.
TextOverlay watermarkItem(const WatermarkSettings& settings);

// The watermark is drawn in Times-Roman in the default encoding, which holds
// Western European characters only: a text with any other character would be
// stamped with '?' in its place.
bool isWatermarkText(const std::string& text);

// Stamps every page of the file at path. A protected file is opened with
// password (as owner and user password) after an open without one is
// refused. Anything but the three Stamped outcomes leaves the file with
// exactly the bytes it had.
WatermarkOutcome stampWatermark(const WatermarkSettings& settings, const std::string& path,
                                const std::string& password);
