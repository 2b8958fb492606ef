// Document information: the writer keeps each value as the bytes of a PDF
// string and writes the Info dictionary at the close, with the creation and
// modification dates in the machine's local time and zone.
#pragma once

#include <cstdint>
#include <ctime>

#include "writer/pdf_writer.h"

class PdfDict;

// The key text of an information entry ("Title", "CreationDate", ...).
const char* pdfw_info_key_name(InfoKey key);

// Replaces a value with the PDF text string for UTF-8 text; null unsets it.
void pdfw_set_info(PdfWriter* ctx, InfoKey key, const char* utf8);
// Replaces a value with one already in PDF string form; takes the bytes.
void pdfw_set_info_value(PdfWriter* ctx, InfoKey key, InfoValue value);

// The string entry key of a source's Info dictionary, byte for byte (bytes
// null when the entry is missing or not a string). Allocated through ctx.
InfoValue pdfw_info_bytes_from_source(PdfWriter* ctx, PdfDict* info, const char* key);
// The same entry as NUL-terminated UTF-8, or null when it is not a string.
char* pdfw_info_text_from_source(PdfWriter* ctx, PdfDict* info, const char* key);

// The Info object of a new file (its number allocated when still 0).
void pdfw_write_info(PdfWriter* ctx);
// "/Key value " for one entry.
void pdfw_write_info_entry(PdfWriter* ctx, InfoKey key, const InfoValue& value);
enum class DateEntry : int { CreationDate = 0, ModDate = 1 };
// The date entry: the stored text when given, else the current local time.
void pdfw_write_date(PdfWriter* ctx, const InfoValue* stored, DateEntry which);
// "D:YYYYMMDDHHmmSS" and the zone of the local time t: "Z" for universal
// time, else "+HH'mm'" or "-HH'mm'". out holds at least 32 bytes.
void pdf_date_text(time_t t, char* out);

void pdfw_clear_info(PdfWriter* ctx);
void pdfw_free_info(PdfWriter* ctx);

// The Producer written when none is set.
extern const char kBuiltInProducer[];
