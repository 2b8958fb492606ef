// Backslash variables of overlay texts: the date, the time, page numbers, the
// page count, document information and parts of the file path, filled in for
// the page being drawn before the text is laid out.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "writer/pdf_writer.h"

// What the variables stand for on one page. Texts are UTF-8; an unset
// information value leaves its variable as it is written.
struct TextVariableValues {
    int page = 0;  // 1-based
    int pageCount = 0;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::string path;
    // The local time, read each time a date or time variable is met.
    std::function<std::tm()> now;
};

// The expansion of text with values. The result holds at most text.size() +
// 10240 bytes: a longer one is cut there.
std::string expand_text_variables(std::string_view text, const TextVariableValues& values);

// The values of the page the writer is drawing: the page being stamped or the
// new page, the document's page count and information, the writer's file.
TextVariableValues pdfw_text_variable_values(PdfWriter* ctx);
std::string pdfw_expand_text_vars(PdfWriter* ctx, std::string_view text);

// A bracket form after "\B" or "\b" whose letter stands at text[at]: base + k
// - 1 zero-padded to the width of the bracket text k. Sets *next to the index
// after the closing "]" and gives true; false when the form is not closed by
// "]" or its bracket text is longer than 127 characters.
bool pdfw_expand_bracket_number(std::string_view text, size_t at, int base, std::string& out,
                                size_t* next);
