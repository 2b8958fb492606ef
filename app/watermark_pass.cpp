/*
 * Builds one text overlay from the watermark settings and stamps it on every page of a file that
 * is already written, reopening it through the document facade and closing it again.
 * stampWatermark checks the switch, the size and the text before touching the file, records the
 * file's size, then adds the overlay page by page; if a page or the close fails, it cuts the file
 * back to that recorded size.
 */
#include "app/watermark_pass.h"

#include <filesystem>
#include <system_error>

#include "app/job_documents.h"
#include "facade/pdf_document.h"

TextOverlay watermarkItem(const WatermarkSettings& settings) {
    TextOverlay item;
    item.fontName = "Times-Roman";
    item.text = settings.text;
    // The position index becomes a negative anchor shared by x and y: index 0 gives -1, index 3
    // gives -4.
    item.x = item.y = -(settings.position + 1);
    item.color = settings.color;
    item.size = settings.size;
    item.outline = 0;
    item.rotation = settings.rotation;
    item.background = settings.background ? 1 : 0;
    item.boxWidth = item.boxHeight = 0;
    item.reservedWord = -1;
    item.alignment = 1;
    item.offsetX = settings.offsetX;
    item.offsetY = settings.offsetY;
    item.linkKind = 0;
    item.linkText.clear();
    item.linkPage = 0;
    return item;
}

bool isWatermarkText(const std::string& text) {
    return standard_font_draws(text);
}

WatermarkOutcome stampWatermark(const WatermarkSettings& settings, const std::string& path,
                                const std::string& password) {
    if (!settings.on || path.empty()) return WatermarkOutcome::Off;
    if (!isWatermarkSize(settings.size)) return WatermarkOutcome::SizeRefused;
    if (!isWatermarkText(settings.text)) return WatermarkOutcome::TextRefused;
    std::error_code error;
    // This size is the length the file is cut back to on failure; a file whose size cannot be read
    // counts as NotOpened.
    const std::uintmax_t written = std::filesystem::file_size(path, error);
    if (error) return WatermarkOutcome::NotOpened;
    PdfDocument document;
    if (openWithPassword(document, path, password) != 1) return WatermarkOutcome::NotOpened;
    const TextOverlay item = watermarkItem(settings);
    bool stamped = true;
    const int pageCount = document.pageCount();
    // The loop stops at the first page whose addPage does not return 1, so later pages are never
    // tried.
    for (int page = 1; page <= pageCount && stamped; ++page) {
        PageSpec spec;
        spec.setGeometryDefaults();
        spec.addTextOverlay(item);
        stamped = document.addPage(spec, kStampPages, page) == 1;
    }
    if (document.close() != 1) stamped = false;
    if (stamped) {
        // Outside is checked first, so a file with both kinds of problem reports StampedOutside.
        if (document.outsideTextItems() > 0) return WatermarkOutcome::StampedOutside;
        if (document.brokenTextItems() > 0) return WatermarkOutcome::StampedBroken;
        return WatermarkOutcome::Stamped;
    }
    // Pages stamped before the failure must not stay behind: the update only
    // appended, so the job's bytes are the file's first ones.
    std::filesystem::resize_file(path, written, error);
    return WatermarkOutcome::NotStamped;
}
