// The writer's own formatter, a subset of printf that writes PDF numbers the
// way every part of the writer expects them (reals with a fixed number of
// fraction digits and no trailing zeros), into growable texts.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "writer/pdf_writer.h"

// Makes room for n more bytes (and the NUL that always follows the text).
void writer_text_reserve(PdfWriter* ctx, WriterText& text, int64_t n);
void writer_text_append(PdfWriter* ctx, WriterText& text, const void* bytes, int64_t n);
void writer_text_append(PdfWriter* ctx, WriterText& text, const char* s);
void writer_text_free(PdfWriter* ctx, WriterText& text);

// Conversions: "%%"; %d and %ld (flag 0 and a width count digits only; 0 is
// written as width zeros); %X and %lX (unsigned, uppercase hexadecimal); %c;
// %s; %f (a real with ctx->decimals fraction digits, trailing zeros removed).
// Any other conversion is reported and dropped.
void pdfw_format(PdfWriter* ctx, WriterText& text, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void pdfw_vformat(PdfWriter* ctx, WriterText& text, const char* format, va_list args);
// One real as %f writes it.
void pdfw_format_real(PdfWriter* ctx, WriterText& text, double x);
