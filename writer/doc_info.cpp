/*
 * Holds the document information in ctx->info as PDF string bytes, one slot per InfoKey, which the
 * writer owns and frees on replacement. Values come from UTF-8 text, from ready PDF bytes, or are
 * copied from a source file's Info dictionary. At the close, pdfw_write_info writes the set text
 * entries, a Producer that falls back to the built-in one, the creation date (stored, or the
 * current time), and a ModDate that is always the current time. pdf_date_text formats a local time
 * with its zone offset.
 */
#include "writer/doc_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "support/grow_string.h"
#include "pdf/object.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"
#include "writer/pdf_text.h"

const char kBuiltInProducer[] = "Pellwyn Sheafwright 1.00";

namespace {

// pdfw_info_key_name indexes this table by the numeric InfoKey, so the order must follow the
// enumerator values.
const char* const kKeyNames[kInfoKeyCount] = {
    "Keywords", "Subject",      "Title",   "Creator", "Author",
    "Producer", "CreationDate", "ModDate", "Trapped",
};

InfoValue& value_of(PdfWriter* ctx, InfoKey key) {
    return ctx->info[static_cast<int>(key)];
}

}  // namespace

const char* pdfw_info_key_name(InfoKey key) {
    return kKeyNames[static_cast<int>(key)];
}

// Takes ownership of value.bytes: the old bytes are freed first, and the caller must not free the
// new ones.
void pdfw_set_info_value(PdfWriter* ctx, InfoKey key, InfoValue value) {
    if (!pdfw_valid(ctx)) return;
    InfoValue& slot = value_of(ctx, key);
    pdfw_free(ctx, slot.bytes);
    slot = value;
}

void pdfw_set_info(PdfWriter* ctx, InfoKey key, const char* utf8) {
    if (!pdfw_valid(ctx)) return;
    InfoValue value{nullptr, 0};
    // A null utf8 leaves the value empty, which unsets the key.
    if (utf8) value = pdf_text_from_utf8(ctx, utf8, static_cast<int64_t>(std::strlen(utf8)));
    pdfw_set_info_value(ctx, key, value);
}

InfoValue pdfw_info_bytes_from_source(PdfWriter* ctx, PdfDict* info, const char* key) {
    InfoValue value{nullptr, 0};
    if (!pdfw_valid(ctx) || !info) return value;
    PdfValue entry;
    // The looked-up value is freed below whatever its type, so a non-string entry leaves nothing
    // behind.
    info->lookup(key, &entry);
    if (entry.isString()) {
        const GrowString* s = entry.u.string;
        value.length = s->getLength();
        // The copy includes the terminating NUL, so the bytes stay NUL-terminated while length
        // excludes it.
        value.bytes = static_cast<uint8_t*>(
            pdfw_alloc(ctx, static_cast<size_t>(value.length) + 1, "information"));
        std::memcpy(value.bytes, s->getCString(), static_cast<size_t>(value.length) + 1);
    }
    entry.free();
    return value;
}

char* pdfw_info_text_from_source(PdfWriter* ctx, PdfDict* info, const char* key) {
    InfoValue bytes = pdfw_info_bytes_from_source(ctx, info, key);
    if (!bytes.bytes) return nullptr;
    char* text = utf8_from_pdf_text(ctx, bytes.bytes, bytes.length);
    // The intermediate PDF bytes are freed once converted; only the UTF-8 text is returned.
    pdfw_free(ctx, bytes.bytes);
    return text;
}

void pdfw_write_info_entry(PdfWriter* ctx, InfoKey key, const InfoValue& value) {
    pdfw_putc(ctx, '/');
    pdfw_puts(ctx, pdfw_info_key_name(key));
    pdfw_putc(ctx, ' ');
    pdfw_put_string(ctx, value.bytes, value.length);
    pdfw_putc(ctx, ' ');
}

void pdf_date_text(time_t t, char* out) {
    struct tm local;
    localtime_r(&t, &local);
    int n =
        std::snprintf(out, 32, "D:%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Example: an offset of -19800 seconds gives 330 minutes, written as "-05'30'". The date part
    // has already used n of the 32 bytes.
    long offset = local.tm_gmtoff;
    if (offset == 0) {
        std::snprintf(out + n, static_cast<size_t>(32 - n), "Z");
        return;
    }
    long minutes = std::labs(offset) / 60;
    std::snprintf(out + n, static_cast<size_t>(32 - n), "%c%02ld'%02ld'", offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
}

void pdfw_write_date(PdfWriter* ctx, const InfoValue* stored, DateEntry which) {
    pdfw_puts(ctx, which == DateEntry::CreationDate ? "/CreationDate " : "/ModDate ");
    // A stored value is written verbatim; otherwise the current time is formatted.
    if (stored && stored->bytes) {
        pdfw_put_string(ctx, stored->bytes, stored->length);
    } else {
        char date[32];
        pdf_date_text(std::time(nullptr), date);
        pdfw_put_string(ctx, reinterpret_cast<const uint8_t*>(date),
                        static_cast<int64_t>(std::strlen(date)));
    }
    pdfw_putc(ctx, ' ');
}

void pdfw_write_info(PdfWriter* ctx) {
    // Reuses a number reserved earlier, or allocates one when infoNum is still 0.
    ctx->infoNum = pdfw_begin_object(ctx, ctx->infoNum);
    pdfw_puts(ctx, " <<");
    // Only these five text keys are written, in this order, and only when set.
    for (InfoKey key :
         {InfoKey::Title, InfoKey::Author, InfoKey::Subject, InfoKey::Keywords, InfoKey::Creator}) {
        const InfoValue& value = value_of(ctx, key);
        if (value.bytes) pdfw_write_info_entry(ctx, key, value);
    }
    InfoValue producer = value_of(ctx, InfoKey::Producer);
    // The built-in producer is borrowed for writing and is never freed; the const_cast only fits
    // it into InfoValue.
    if (!producer.bytes)
        producer = InfoValue{reinterpret_cast<uint8_t*>(const_cast<char*>(kBuiltInProducer)),
                             sizeof kBuiltInProducer - 1};
    pdfw_write_info_entry(ctx, InfoKey::Producer, producer);
    pdfw_write_date(ctx, &value_of(ctx, InfoKey::CreationDate), DateEntry::CreationDate);
    // ModDate ignores any stored value and is always the time of writing.
    pdfw_write_date(ctx, nullptr, DateEntry::ModDate);
    pdfw_puts(ctx, ">> endobj ");
}

void pdfw_clear_info(PdfWriter* ctx) {
    pdfw_free_info(ctx);
    // Forgetting the number makes the next write allocate a fresh object.
    ctx->infoNum = 0;
}

void pdfw_free_info(PdfWriter* ctx) {
    for (InfoValue& value : ctx->info) {
        pdfw_free(ctx, value.bytes);
        value = InfoValue{nullptr, 0};
    }
}
