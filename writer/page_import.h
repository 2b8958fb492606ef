// Page import: a page of an opened source document is copied into the output
// with every object it reaches, under new object numbers. Objects are numbered
// per source-registry entry, so that fonts, images and other resources shared
// by several pages of one source are written once per output.
#pragma once

#include <cstdint>
#include <vector>

#include "document/document_catalog.h"
#include "pdf/object.h"
#include "writer/pdf_writer.h"

class ByteSource;
class CrossRefTable;
class SourceDocument;
struct PageImport;
struct ScopedValue;

// Keep-flags: catalog entries (and page entries) that are left behind unless
// their flag is set.
enum class KeepFlag : int {
    Outlines = 301,
    Threads = 302,   // also the pages' bead entry "B"
    AcroForm = 303,  // also form-field (Widget) annotations of copied pages
    Metadata = 304,
    ViewerPreferences = 305,
    StructTreeRoot = 306,
    Annotations = 307,  // annotations of copied pages other than form fields
};

// Sets or clears a keep-flag (codes 301..307); false for any other code.
bool pdfw_set_keep_flag(PdfWriter* ctx, int code, bool keep);
bool pdfw_keep_flag(const PdfWriter* ctx, KeepFlag flag);

// The index (from 1) of the registry entry for fileName (names compared byte
// for byte), which becomes the current entry; with forceNew, or when no entry
// has the name, a new entry with an empty number map is appended.
int pdfw_register_source(PdfWriter* ctx, const char* fileName, int forceNew);
// A new entry for fileName becomes current and stays current, whatever later
// pages register, until the next call: merging one file twice this way gives
// two independent sets of objects.
int pdfw_fix_source(PdfWriter* ctx, const char* fileName);
bool pdfw_source_fixed(const PdfWriter* ctx);

// The output number of source object srcNum in the current entry, allocated
// on first sight (*seen = 0) or the earlier one (*seen = 1); gen is returned
// as given. num is 0 when no entry is current.
PdfRef pdfw_map_object_number(PdfWriter* ctx, int srcNum, int gen, int* seen);

enum class CopiedKind : int { Head = -1, Other = 10, Stream = 11, Page = 12 };

// One collected object: its complete text from "num gen obj" to "endobj ",
// under its output number. A page's text lacks its Parent entry, which is
// inserted at parentAt when the page joins the output's page tree. The stored
// data of a stream that is copied unchanged are not in the text either: they
// go from the source straight into the output at dataAt when the object is
// written, from data (a reference the node holds), dataLength bytes.
struct CopiedObject {
    CopiedKind kind;
    int num;  // output number, without the number base
    int gen;
    WriterText text;
    int64_t parentAt;
    ByteSource* data;
    int64_t dataLength;
    int64_t dataAt;
    CopiedObject* next;
};

// Collects the page object at page of source, with the attributes it inherits
// from the page tree (Resources, MediaBox, CropBox, Rotate) made its own, and
// every object it reaches that is not another page, each once per output and
// registry entry. Registers the source by its file name when no entry is
// current. Returns the list (its head node first), or null when the object
// cannot be fetched as a dictionary or is typed as something other than a
// page: nothing is collected then.
CopiedObject* pdfw_copy_object_tree(PdfWriter* ctx, SourceDocument* source, PdfRef page);

// Collects the objects reached from the source catalog's entries, except
// Pages and the entries whose keep-flag is clear; the catalog itself is held
// by the writer and written at the close in place of its own. Returns the
// list of the other objects (at least its head), to be written and freed.
CopiedObject* pdfw_copy_catalog_entries(PdfWriter* ctx, SourceDocument* source);

// Writes the held source catalog with its Pages entry naming pageTreeRoot
// (relative number); false when no catalog is held.
bool pdfw_write_copied_catalog(PdfWriter* ctx, int pageTreeRoot);

// Writes the nodes in list order, recording their offsets; each page node
// joins the page list. Returns the number of pages added.
int pdfw_write_copied_objects(PdfWriter* ctx, CopiedObject* head);
void pdfw_free_copy_list(PdfWriter* ctx, CopiedObject* head);

// How pdfw_write_value writes references.
enum class ReferenceMode : int {
    Keep = 0,      // source numbers as they are
    Renumber = 1,  // output numbers of the current registry entry
};

// Appends value as PDF text, every token followed by one blank.
void pdfw_write_value(PdfWriter* ctx, WriterText& text, const PdfValue& value, ReferenceMode mode);

// "<< " is the caller's: each entry of dict but skipKey (may be null) as
// "/key value ".
void pdfw_write_dict_entries(PdfWriter* ctx, WriterText& text, const PdfDict* dict,
                             ReferenceMode mode, const char* skipKey);
// "/" and the name's bytes, every byte but 0-9, A-Z and a-z as "#" and two
// lowercase hexadecimal digits; then a blank.
void pdfw_write_name(PdfWriter* ctx, WriterText& text, const char* name);
// A literal string with line ends, parentheses and backslashes escaped, or
// lowercase hexadecimal when the bytes hold a NUL; then a blank.
void pdfw_write_string(PdfWriter* ctx, WriterText& text, const uint8_t* bytes, int64_t n);

// For each inherited key (kInheritedKeys) that page lacks (or has as null or
// as a reference to nothing, which stand for none), the raw value of the
// nearest node above it that has one, as passed_down_values finds it
// (inherited[k] stays as it was when none has); the caller frees the values.
void pdfw_find_inherited(CrossRefTable* xref, const PdfDict* page, PdfValue* inherited);
// The streams of a page's content entry, in order: a reference to an array
// stands for the array, and the parts that are no stream (missing objects,
// nulls), which readers would have to skip, are left out. *listed: the entry
// is an array (directly or through a reference).
std::vector<PdfRef> pdfw_content_streams(CrossRefTable* xref, const PdfValue& value, bool* listed);
// True when inherited (as found above) holds a value for key: the page's own
// entry of that key stands for none and gives way to it.
bool pdfw_inherited_here(const ScopedValue* inherited, const char* key);

// Frees the registry, keep-flags and held catalog (with the document).
void pdfw_free_import(PdfWriter* ctx);
