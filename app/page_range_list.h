// Page lists typed by the user, such as "1,5,7-10", "-5", "9-" or "20".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class PageRangeKind {
    Single = 1,   // "N"
    UpTo = 2,     // "-N"
    From = 3,     // "N-"
    Between = 4,  // "A-B"
};

// One comma-separated item of a page list, as typed and as understood.
struct PageRangeItem {
    std::string text;  // trimmed of blanks
    PageRangeKind kind = PageRangeKind::Single;
    int firstPage = 0;
    int lastPage = 0;
    bool clamped = false;  // one of its numbers lay outside the document
};

// Turns a page list and the page count of the document it applies to into an
// ordered list of distinct 1-based page numbers, each within the document. A
// job makes one, parses once and reads the pages out with nextPage.
class PageRangeList {
  public:
    // Longest item and longest whole text the list takes.
    static constexpr std::size_t kItemTextMax = 51;
    static constexpr std::size_t kTextMax = 255;

    // Frees the items and pages and returns to the state of a new list.
    void clear();

    // Parses text for a document of documentPageCount pages. On failure
    // lastError says why and the list has no pages.
    bool parse(std::string_view text, int documentPageCount, bool keepDuplicates);

    // The number of distinct pages.
    int pageCount() const { return pageCount_; }

    // The next page of the list, or 0 when none is left.
    int nextPage();

    const std::string& lastError() const { return lastError_; }

    // Whether a number of the parsed list lay outside the document and was
    // brought to its first or last page.
    bool anyNumberClamped() const;

  private:
    bool classifyItem(std::string_view text, int documentPageCount, PageRangeItem& item) const;
    void appendItem(PageRangeItem item);
    void expand(int documentPageCount);
    void removeDuplicates(int documentPageCount);

    std::vector<int> pages_;  // expanded pages; a removed duplicate holds -1
    int pageCount_ = 0;
    int cursor_ = -1;  // next entry of pages_ to hand out; -1 before expansion
    std::string lastError_;
    std::vector<PageRangeItem> items_;
};

// What a page list gave a job.
enum class PageListResult {
    Pages,          // at least one page
    NoPage,         // it does not parse, or gives no page ("3-1")
    NumberOutside,  // a number below 1 or above the page count, which was refused
};

// Whether a number outside the document is brought to its first or last page
// (a job that only copies) or refused (one that removes what the list names).
enum class OutsideNumbers { Clamped, Refused };

// The pages' shared way of filling their page list: pages becomes the parsed
// list of text (at most kTextMax characters of it) for a document of
// documentPageCount pages, duplicates removed; it stays empty unless the
// result is Pages.
PageListResult parsePageList(std::string_view text, int documentPageCount, std::vector<int>& pages,
                             OutsideNumbers outside = OutsideNumbers::Clamped);
