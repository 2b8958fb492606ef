// The drawing state that the writer keeps for the page being drawn: one copy
// of the graphics, text and colour state per save level, so that a value
// already in force is not written again, and what the content stream has open.
// The calls that change it live in drawing/; the writer resets it when a page
// begins and ends a text object left open when a content stream closes.
//
// The drawing tables (fonts, encodings, colour spaces, patterns) are defined
// by drawing/, which creates them on first use and installs the hooks below;
// the writer only calls the hooks, so it never depends on drawing/.
#pragma once

struct PdfWriter;
struct WriterText;

constexpr int kSaveLevels = 10;

struct GraphicsStateLevel {
    double ctm[6];          // a b c d e f
    double x, y;            // current point
    double startX, startY;  // start of the current subpath
    double lineWidth;
    int lineCap;
    int lineJoin;
    double miterLimit;
    double flatness;  // -1: none written on this page
    int dash;         // 1 while a dash pattern written by the drawing calls is in force
};

// Kinds of a colour selection.
enum class ColorKind : int { Gray = 0, Rgb = 1, Cmyk = 2, Pattern = 7, Tint = 8 };

// Gray uses values[0], RGB three, CMYK four; a pattern keeps its index in
// values[0]; a tint keeps the tint in values[0] and the colour-space index in values[1].
struct ColorSelection {
    ColorKind kind;
    double values[4];
};

struct ColorStateLevel {
    ColorSelection fill;
    ColorSelection stroke;
};

struct TextStateLevel {
    double charSpacing;
    double wordSpacing;
    double horizScaling;  // fraction, 1 = 100 percent
    double leading;
    int font;  // font-table index, -1 none
    double size;
    double a, b, c, d;  // text matrix without its translation
    double x, y;        // where the next show starts
    int render;         // rendering mode 0..7
    double rise;
    double lineX, lineY;  // where the next line starts
};

// What the open content stream has open.
enum class ContentState : int { None = 0, Page = 1, Path = 2, Text = 3 };

struct DrawingState {
    int level;  // save level in force, 0..kSaveLevels - 1
    GraphicsStateLevel graphics[kSaveLevels];
    TextStateLevel text[kSaveLevels];
    ColorStateLevel color[kSaveLevels];
    ContentState content;
    bool spacingWritten;  // leading and spacings written in the open text object
};

struct DrawingTables;

// Installed by drawing/ together with its tables.
struct DrawingHooks {
    // Writes the page's resource entries of drawn resources (inside the
    // resource dictionary of a new page) and clears their page marks.
    void (*writePageResources)(PdfWriter* ctx);
    // The same for a page stamped by an update: each entry is handed to
    // pdfw_add_page_resource.
    void (*addPageResources)(PdfWriter* ctx);
    // Writes the objects of the tables at the end of the document.
    void (*writeDocumentEnd)(PdfWriter* ctx);
    // Frees the tables; ctx->drawing is null afterwards.
    void (*freeTables)(PdfWriter* ctx);
    // New page: appends the page's annotation-array entry to its dictionary
    // text and writes the annotations.
    void (*appendPageAnnots)(PdfWriter* ctx, WriterText& pageText);
    // Stamped page: writes the annotations and hands each to
    // pdfw_add_page_annotation.
    void (*addPageAnnots)(PdfWriter* ctx);
};

// Level 0 of the graphics state to its page-begin values.
void pdfw_init_gstate(PdfWriter* ctx);
// The text state of the level in force to its reset values.
void pdfw_reset_text_state(PdfWriter* ctx);
// Fill and stroke of the level in force to device gray 0.
void pdfw_reset_color_state(PdfWriter* ctx);
// Page begin: save level 0, all three states reset, nothing open.
void pdfw_reset_drawing_state(PdfWriter* ctx);

// Ends an open text object ("ET"); otherwise nothing.
void pdfw_end_text(PdfWriter* ctx);
// A path never painted is dropped: the writer leaves the path state.
void pdfw_abandon_path(PdfWriter* ctx);
// Closing a content stream: ends an open text object, abandons an open path.
void pdfw_close_drawing_content(PdfWriter* ctx);

// The page end and document end calls of the hooks, when drawing/ installed them.
void pdfw_write_drawing_page_resources(PdfWriter* ctx);
void pdfw_add_drawing_page_resources(PdfWriter* ctx);
void pdfw_write_drawing_document_end(PdfWriter* ctx);
void pdfw_free_drawing_tables(PdfWriter* ctx);
void pdfw_append_drawing_page_annots(PdfWriter* ctx, WriterText& pageText);
void pdfw_add_drawing_page_annots(PdfWriter* ctx);
