// Link annotations of the page being drawn: collected while the page is open,
// written as annotation objects and referenced from the page when it ends.
#pragma once

#include <string>

#include "writer/pdf_writer.h"

enum AnnotationKind : int { kLinkLocal = 1, kLinkPdf = 2, kLinkUri = 3, kLinkLaunch = 4 };
enum DestinationKind : int {
    kDestRetain = 0,
    kDestFitPage = 1,
    kDestFitWidth = 2,
    kDestFitHeight = 3,
    kDestFitBox = 4
};

struct BorderSettings {
    int style = 0;  // 0 solid, 1 dashed
    double width = 1;
    double color[3] = {0, 0, 0};
    double dash[2] = {3, 3};
};

struct AnnotationEntry {
    int kind = 0;
    double rect[4] = {0, 0, 0, 0};
    int objectNum = 0;  // relative
    std::string text;   // file name or URI
    int destination = kDestRetain;
    int page = 0;  // 1-based
    BorderSettings border;
};

// Each add call returns false (after a report) when nothing was added.
bool pdfw_add_locallink(PdfWriter* ctx, double llx, double lly, double urx, double ury, int page,
                        const char* destination);
bool pdfw_add_pdflink(PdfWriter* ctx, double llx, double lly, double urx, double ury,
                      const char* fileName, int page, const char* destination);
bool pdfw_add_weblink(PdfWriter* ctx, double llx, double lly, double urx, double ury,
                      const char* uri);
bool pdfw_add_launchlink(PdfWriter* ctx, double llx, double lly, double urx, double ury,
                         const char* fileName);
// style "solid", "dashed" or null (solid); the width is kept unless negative.
void pdfw_set_border_style(PdfWriter* ctx, const char* style, double width);

// The link of an overlay item over its box, without a border: kind 1 URI,
// 2 page of this file, 3 launch a file (backslashes made slashes), 4 page of
// another file; every kind but 2 needs a text. The page is held to the
// pages written so far.
void pdfw_add_overlay_link(PdfWriter* ctx, int kind, const std::string& text, int page, double llx,
                           double lly, double urx, double ury);

// New page: "/Annots [ n 0 R ... ] " appended to the page text and the
// annotation objects written; nothing without annotations. Empties the list.
void pdfw_append_annot_refs(PdfWriter* ctx, WriterText& pageText);
// Stamped page: the annotation objects written and each handed to
// pdfw_add_page_annotation. Empties the list.
void pdfw_add_stamped_annots(PdfWriter* ctx);
