/*
 * Wraps the PdfDocument calls the jobs share. A source is opened by openWithPassword and its six
 * information texts read into strings. outputInformation picks those or the page's own texts, and
 * finishOutput writes them into the output before copying the source's data and closing it.
 * decimalValue parses a digit field by hand, clamping instead of overflowing.
 */
#include "app/job_documents.h"

#include <cctype>
#include <climits>
#include <cstddef>

#include "app/page_settings.h"
#include "facade/pdf_document.h"

int openWithPassword(PdfDocument& document, const std::string& path, const std::string& password) {
    const int result = document.open(path.c_str(), nullptr, nullptr);
    if (result != -2) return result;
    return document.open(path.c_str(), password.c_str(), password.c_str());
}

DocumentInformation readInformation(const PdfDocument& source) {
    // Zero-filled, so a text that getInfo leaves untouched reads as empty; each copy below stops
    // at the first NUL.
    std::array<std::array<char, kInfoBufferSize>, 6> buffers{};
    source.getInfo(buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data(),
                   buffers[4].data(), buffers[5].data(), kInfoBufferSize);
    DocumentInformation information;
    for (std::size_t i = 0; i < information.size(); ++i) information[i] = buffers[i].data();
    return information;
}

DocumentInformation outputInformation(const InformationSettings& page,
                                      const DocumentInformation& source) {
    return page.useInfo ? page.texts : source;
}

void setInformation(PdfDocument& output, const DocumentInformation& information) {
    output.setInfo(information[0].c_str(), information[1].c_str(), information[2].c_str(),
                   information[3].c_str(), information[4].c_str(), information[5].c_str());
}

int finishOutput(PdfDocument& output, PdfDocument& source, const DocumentInformation& information) {
    setInformation(output, information);
    output.copyDocumentData(&source);
    return output.close();
}

int decimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // Example: " -42x" skips the blank, takes the minus, reads 42 and stops at x, giving -42.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // A run of digits past 2147483647 returns INT_MAX, or INT_MIN when negative, at the first
        // digit that crosses it.
        if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}
