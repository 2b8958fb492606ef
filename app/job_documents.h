// What the split, merge and delete jobs do alike with their documents:
// opening a source with the stored password as the fallback, carrying the
// document information over, finishing an output, and reading the numbers
// typed into the pages' digit fields.
#pragma once

#include <array>
#include <string>
#include <string_view>

class PdfDocument;
struct InformationSettings;

// Title, author, subject, keywords, creator, producer.
using DocumentInformation = std::array<std::string, 6>;

// Opens path with no password and, when that is refused (-2), again with
// password as both owner and user password. Gives the last open result.
int openWithPassword(PdfDocument& document, const std::string& path, const std::string& password);

// The information texts of an opened source; unset ones are empty.
DocumentInformation readInformation(const PdfDocument& source);

// The texts an output of a split or delete job receives: the page's own when
// its information option is on, else the source's.
DocumentInformation outputInformation(const InformationSettings& page,
                                      const DocumentInformation& source);

void setInformation(PdfDocument& output, const DocumentInformation& information);

// The finishing steps of a split or delete output: its information, the
// source's catalog data and the remaining information, then the write.
// Returns close's result (1 written, -1 not written).
int finishOutput(PdfDocument& output, PdfDocument& source, const DocumentInformation& information);

// The decimal number at the start of text after leading blanks, with an
// optional sign, held to the int range; 0 when there is none.
int decimalValue(std::string_view text);
