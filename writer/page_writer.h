// Pages drawn by the writer: a page is begun with its size, receives content
// streams (deflated unless the compression level is 0), and when it ends its
// streams and resources are already written while its page object is kept
// until the close, when the page tree it points to is known.
#pragma once

#include "writer/pdf_writer.h"

// Procedure-set bits that page drawing sets; the PDF set is always named.
constexpr int kProcSetText = 1;
constexpr int kProcSetImageB = 2;
constexpr int kProcSetImageC = 4;
constexpr int kProcSetImageI = 8;

// Appends a page of width x height points and opens its first content stream.
// A page still open is ended first.
void pdfw_begin_page(PdfWriter* ctx, double width, double height);
void pdfw_end_page(PdfWriter* ctx);
// Opens a content stream of the open page; returns the page's stream count,
// or 1 when a stream is open already.
int pdfw_begin_content_stream(PdfWriter* ctx);
void pdfw_end_content_stream(PdfWriter* ctx);
// The procedure-set entry of the page resources.
void pdfw_write_procset(PdfWriter* ctx);

// Display duration (seconds, 0 = none) and transition style (0 none, 1..7:
// Split, Blinds, Box, Wipe, Dissolve, Glitter, R) of the pages ended from now on.
void pdfw_set_duration(PdfWriter* ctx, double seconds);
void pdfw_set_transition(PdfWriter* ctx, int index);
// The transition entry of a page object.
void pdfw_write_transition(PdfWriter* ctx, WriterText& text);
