/*
 * Parses a comma-separated page list into one PageRangeItem per non-empty piece, then expands the
 * items in order into pages_ and, when asked, marks repeated pages with -1. nextPage hands out the
 * positive entries that are left, one by one. Each number is clamped into 1..documentPageCount as
 * it is read, and its item records that. parsePageList turns that record into NumberOutside when
 * the caller refuses such numbers. parse must come before nextPage, because a cleared list has
 * cursor -1 and yields 0.
 */
#include "app/page_range_list.h"

#include <algorithm>
#include <climits>

namespace {

constexpr std::string_view kInvalidRangeMessage = "Invalid custom pages range!";

// Only spaces are trimmed. A piece of nothing but blanks becomes empty, and classifyItem then
// refuses it because isAllDigits needs at least one digit.
std::string_view trimBlanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool isAllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal value of a digit string; a value beyond the int range reads as
// the largest int, which every clamp then brings down to the page count.
int digitsValue(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        int digit = c - '0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return value;
}

int clampPage(int value, int documentPageCount, bool& clamped) {
    // In a 10-page document "0" becomes 1 and "12" becomes 10, and both mark the item clamped.
    const int page = std::max(1, std::min(value, documentPageCount));
    if (page != value) clamped = true;
    return page;
}

std::string syntaxError(std::string_view itemText) {
    std::string message = "Analysis syntax error,near by '" + std::string(itemText) + "'";
    // The message is cut to kTextMax bytes, whatever the length of the quoted item.
    if (message.size() > PageRangeList::kTextMax) message.resize(PageRangeList::kTextMax);
    return message;
}

}  // namespace

void PageRangeList::clear() {
    pages_.clear();
    items_.clear();
    pageCount_ = 0;
    cursor_ = -1;
}

bool PageRangeList::parse(std::string_view text, int documentPageCount, bool keepDuplicates) {
    clear();
    if (text.empty()) {
        lastError_ = kInvalidRangeMessage;
        return false;
    }
    bool anyItem = false;
    std::size_t start = 0;
    // The "<=" bound lets the piece after the last comma be read, even when it is empty.
    while (start <= text.size()) {
        // When no comma is left, find gives npos and min turns it into the text's end. start then
        // passes the end and the loop stops.
        std::size_t comma = std::min(text.find(',', start), text.size());
        std::string_view piece = text.substr(start, comma - start);
        start = comma + 1;
        // Empty pieces, as in "1,,3" or a trailing comma, are skipped without error.
        if (piece.empty()) continue;
        anyItem = true;
        PageRangeItem item;
        item.text = trimBlanks(piece);
        // The length limit applies to the untrimmed piece, so blanks count toward kItemTextMax.
        if (piece.size() > kItemTextMax || !classifyItem(item.text, documentPageCount, item)) {
            lastError_ = syntaxError(item.text);
            return false;
        }
        appendItem(std::move(item));
    }
    // This is reached when the text is only commas, such as ",,".
    if (!anyItem) {
        lastError_ = syntaxError(text);
        return false;
    }
    expand(documentPageCount);
    if (!keepDuplicates) removeDuplicates(documentPageCount);
    return true;
}

int PageRangeList::nextPage() {
    if (cursor_ < 0) return 0;
    while (static_cast<std::size_t>(cursor_) < pages_.size()) {
        int page = pages_[static_cast<std::size_t>(cursor_++)];
        if (page > 0) return page;
    }
    return 0;
}

bool PageRangeList::classifyItem(std::string_view text, int documentPageCount,
                                 PageRangeItem& item) const {
    auto page = [documentPageCount, &item](std::string_view digits) {
        return clampPage(digitsValue(digits), documentPageCount, item.clamped);
    };
    if (isAllDigits(text)) {
        item.kind = PageRangeKind::Single;
        item.firstPage = item.lastPage = page(text);
        return true;
    }
    // "-5" gives pages 1..5. A lone "-" fails every form.
    if (text.size() > 1 && text.front() == '-' && isAllDigits(text.substr(1))) {
        item.kind = PageRangeKind::UpTo;
        item.firstPage = 1;
        item.lastPage = page(text.substr(1));
        return true;
    }
    if (text.size() > 1 && text.back() == '-' && isAllDigits(text.substr(0, text.size() - 1))) {
        item.kind = PageRangeKind::From;
        item.firstPage = page(text.substr(0, text.size() - 1));
        // The end of a "N-" item is the page count itself, so only its start can be clamped.
        item.lastPage = documentPageCount;
        return true;
    }
    // Only the first dash splits the item, so "1-2-3" fails because "2-3" is not all digits. A
    // reversed "9-8" is accepted here and dropped in expand.
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos && dash != 0 && dash != text.size() - 1 &&
        isAllDigits(text.substr(0, dash)) && isAllDigits(text.substr(dash + 1))) {
        item.kind = PageRangeKind::Between;
        item.firstPage = page(text.substr(0, dash));
        item.lastPage = page(text.substr(dash + 1));
        return true;
    }
    return false;
}

bool PageRangeList::anyNumberClamped() const {
    return std::any_of(items_.begin(), items_.end(),
                       [](const PageRangeItem& item) { return item.clamped; });
}

void PageRangeList::appendItem(PageRangeItem item) {
    items_.push_back(std::move(item));
}

void PageRangeList::expand(int documentPageCount) {
    // A reversed item ("9-8") gives nothing, and so does every item of a
    // document without pages, whose clamped page 1 does not exist.
    auto contributes = [documentPageCount](const PageRangeItem& item) {
        return item.firstPage <= item.lastPage && item.lastPage <= documentPageCount;
    };
    // The entries are counted first so that pages_ is reserved once before it is filled.
    std::size_t entries = 0;
    for (const PageRangeItem& item : items_) {
        if (contributes(item))
            entries += static_cast<std::size_t>(item.lastPage - item.firstPage) + 1;
    }
    pages_.reserve(entries);
    for (const PageRangeItem& item : items_) {
        if (!contributes(item)) continue;
        for (int page = item.firstPage; page <= item.lastPage; ++page) pages_.push_back(page);
    }
    pageCount_ = static_cast<int>(std::min<std::size_t>(entries, INT_MAX));
    cursor_ = 0;
}

void PageRangeList::removeDuplicates(int documentPageCount) {
    // Every page lies in 1..documentPageCount, so one mark per page finds the
    // earlier occurrences in a single pass; the first one stays in its place.
    std::vector<bool> seen(static_cast<std::size_t>(std::max(documentPageCount, 0)) + 1);
    for (int& page : pages_) {
        if (seen[static_cast<std::size_t>(page)]) {
            // The repeat is marked rather than erased, so later pages keep their order. nextPage
            // skips the mark.
            page = -1;
            --pageCount_;
        } else {
            seen[static_cast<std::size_t>(page)] = true;
        }
    }
}

PageListResult parsePageList(std::string_view text, int documentPageCount, std::vector<int>& pages,
                             OutsideNumbers outside) {
    pages.clear();
    PageRangeList list;
    // The text is cut to kTextMax before parsing, and duplicates are always removed.
    if (!list.parse(text.substr(0, PageRangeList::kTextMax), documentPageCount, false)) {
        return PageListResult::NoPage;
    }
    if (outside == OutsideNumbers::Refused && list.anyNumberClamped()) {
        return PageListResult::NumberOutside;
    }
    const int count = list.pageCount();
    // A list such as "3-1" parses but yields no entries.
    if (count == 0) return PageListResult::NoPage;
    pages.reserve(static_cast<std::size_t>(count));
    // pageCount equals the number of positive entries left, so each of these calls returns a page.
    for (int i = 0; i < count; ++i) pages.push_back(list.nextPage());
    return PageListResult::Pages;
}
