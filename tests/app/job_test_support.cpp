/*
 * Builds small test PDFs whose pages can be told apart by their width, and checks what a job wrote
 * by running qpdf and parsing its JSON output with a minimal reader. readJson runs qpdf with JSON
 * output, parses the text into a Json tree, and follows indirect references through resolve to
 * recover each page's MediaBox width and the document's /Title. Both pageList and documentTitle go
 * through readJson. BusyRecorder is an event filter on a main dialog that appends the running flag
 * of each BusyMessage to messages. run, runJob and runAndStop mark the current end of that list
 * before pressing, then wait for a later false entry.
 */
#include "tests/app/job_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include <QAbstractButton>
#include <QFileDialog>
#include <QTest>

#include "app/job_page.h"
#include "app/main_dialog.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/pdf_builder.h"

namespace job_tests {

namespace {

// Wraps text in single quotes for a POSIX shell, turning each embedded quote into '\'' (close,
// escaped quote, reopen). For example, it's.pdf becomes 'it'\''s.pdf', which reaches run_command
// as one argument.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Just enough of JSON to read what qpdf --json prints.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    double number = 0;
    std::string text;
    // items is filled only for arrays and members only for objects; for any other kind both stay
    // empty, so checks like box->items.size() != 4 also reject non-arrays.
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Linear search in document order that returns the first member with the key, or nullptr when
    // none matches.
    const Json* member(std::string_view key) const {
        for (const auto& [name, value] : members) {
            if (name == key) return &value;
        }
        return nullptr;
    }
};

// A recursive-descent parser over a string_view it does not own, so the text must outlive the
// reader; pos_ is the one cursor that every helper advances.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // False when the text is not one well-formed value.
    bool read(Json& value) {
        if (!readValue(value)) return false;
        skipBlanks();
        // Only blanks may follow the top-level value; any other trailing text makes read fail.
        return pos_ == text_.size();
    }

private:
    void skipBlanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    bool take(char c) {
        // Blanks are skipped first, so separators and closing brackets may have whitespace around
        // them.
        skipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool takeWord(std::string_view word) {
        // Blanks are not skipped here; readValue has already skipped them before trying a word.
        // substr at the end of the text yields an empty view, so the comparison simply fails.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool readString(std::string& out) {
        // Appends to out rather than replacing it; callers pass an empty string.
        if (!take('"')) return false;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character of the text is malformed.
            if (pos_ >= text_.size()) return false;
            c = text_[pos_++];
            switch (c) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) return false;
                    const unsigned code =
                        std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16);
                    pos_ += 4;
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    out += c;
                    break;
            }
        }
        // Fails when the loop ran off the end of the text without finding the closing quote.
        return take('"');
    }
    bool readValue(Json& value) {
        skipBlanks();
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') {
            value.kind = Json::Kind::String;
            return readString(value.text);
        }
        if (c == '[') {
            ++pos_;
            value.kind = Json::Kind::Array;
            // An empty array is accepted before the loop, which otherwise expects at least one
            // value per comma.
            if (take(']')) return true;
            do {
                value.items.emplace_back();
                if (!readValue(value.items.back())) return false;
            } while (take(','));
            return take(']');
        }
        if (c == '{') {
            ++pos_;
            value.kind = Json::Kind::Object;
            if (take('}')) return true;
            do {
                std::string key;
                if (!readString(key) || !take(':')) return false;
                // The member is inserted first so that its value is parsed directly into its final
                // slot.
                value.members.emplace_back(std::move(key), Json());
                if (!readValue(value.members.back().second)) return false;
            } while (take(','));
            return take('}');
        }
        // Only the kind is recorded for true and false; nothing in this file reads a boolean's
        // value.
        if (takeWord("true") || takeWord("false")) {
            value.kind = Json::Kind::Bool;
            return true;
        }
        // null leaves kind at its default, Null.
        if (takeWord("null")) return true;
        std::size_t used = 0;
        try {
            // stod looks at no more than the next 32 characters, and used reports how many it
            // consumed. It throws when no number starts at pos_, and that case is turned into a
            // parse failure.
            value.number = std::stod(std::string(text_.substr(pos_, 32)), &used);
        } catch (const std::exception&) {
            return false;
        }
        value.kind = Json::Kind::Number;
        pos_ += used;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The value an indirect reference ("3 0 R") of qpdf's object list stands
// for, or value itself; nullptr when the reference leads nowhere.
const Json* resolve(const Json& objects, const Json* value) {
    // Follows a chain of references such as "3 0 R" to the object stored under "obj:3 0 R" and
    // takes that object's "value". It stops at the first value that is not a reference string, and
    // it gives up after 32 steps so that a cycle cannot loop forever.
    for (int depth = 0; value && value->kind == Json::Kind::String && depth < 32; ++depth) {
        const std::string& text = value->text;
        if (text.size() < 2 || text.compare(text.size() - 2, 2, " R") != 0) break;
        const Json* object = objects.member("obj:" + text);
        value = object ? object->member("value") : nullptr;
    }
    return value;
}

// qpdf's "qpdf" key is an array whose second item holds every object by reference. A non-zero exit
// status from qpdf, or text that does not parse, gives false. pages may already be partly filled
// when this returns false.
bool readJson(const std::string& path, std::vector<int>& pages, std::string& title) {
    std::string output;
    if (testing_support::run_command(
            "qpdf --json=2 --json-key=pages --json-key=qpdf " + quoted(path) + " 2>/dev/null",
            &output) != 0) {
        return false;
    }
    Json document;
    if (!JsonReader(output).read(document)) return false;
    const Json* qpdf = document.member("qpdf");
    const Json* list = document.member("pages");
    if (!qpdf || qpdf->items.size() < 2 || !list) return false;
    const Json& objects = qpdf->items[1];
    for (const Json& page : list->items) {
        const Json* reference = page.member("object");
        const Json* dictionary = reference ? resolve(objects, reference) : nullptr;
        const Json* box = dictionary ? resolve(objects, dictionary->member("/MediaBox")) : nullptr;
        // Each page must resolve to a four-number MediaBox; the third entry is the right edge,
        // which is the width because writeSourcePdf starts every box at 0.
        if (!box || box->items.size() != 4) return false;
        const Json* width = resolve(objects, &box->items[2]);
        if (!width || width->kind != Json::Kind::Number) return false;
        // Undoes writeSourcePdf's widths: a page 103 points wide came from source page 3.
        pages.push_back(static_cast<int>(width->number) - 100);
    }
    // Reported when the trailer has no /Info or the /Info has no string /Title.
    title = "(none)";
    const Json* trailer = objects.member("trailer");
    const Json* info = trailer && trailer->member("value")
                           ? resolve(objects, trailer->member("value")->member("/Info"))
                           : nullptr;
    const Json* text = info ? resolve(objects, info->member("/Title")) : nullptr;
    if (text && text->kind == Json::Kind::String) {
        // A leading "u:" marker is dropped; a title in any other form is returned as it is.
        title = text->text.rfind("u:", 0) == 0 ? text->text.substr(2) : text->text;
    }
    return true;
}

}  // namespace

void writeSourcePdf(const std::string& path, int pageCount, const std::string& title) {
    testing_support::PdfBuilder pdf;
    // The catalog and page tree are reserved first so that every page can name the tree's object
    // number before the tree's content exists; set fills both in afterwards.
    const int catalog = pdf.reserve();
    const int tree = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    for (int i = 1; i <= pageCount; ++i) {
        const std::string text = "BT /F1 24 Tf 10 100 Td (" + std::to_string(i) + ") Tj ET";
        const int contents = pdf.addStream("", text);
        const int page = pdf.add("<< /Type /Page /Parent " + std::to_string(tree) +
                                 " 0 R /MediaBox [0 0 " + std::to_string(100 + i) +
                                 " 200] /Resources << /Font << /F1 " + std::to_string(font) +
                                 " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
        // The order of kids is the page order of the document.
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    pdf.set(tree,
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    const int info = pdf.add("<< /Title (" + title + ") /Producer (job tests) >>");
    pdf.setTrailer("/Root " + std::to_string(catalog) + " 0 R /Info " + std::to_string(info) +
                   " 0 R");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing_support::write_file(path, pdf.build());
}

void encryptPdf(const std::string& source, const std::string& target, const std::string& user,
                const std::string& owner) {
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    const int status = testing_support::run_command("qpdf --encrypt " + quoted(user) + " " +
                                                    quoted(owner) + " 128 --use-aes=y -- " +
                                                    quoted(source) + " " + quoted(target));
    // ASSERT_EQ only returns from this helper; the calling test carries on after the failure is
    // recorded.
    ASSERT_EQ(status, 0) << "qpdf could not encrypt " << source;
}

int qpdfCheck(const std::string& path) {
    // All output is discarded; only the exit status is returned.
    return testing_support::run_command("qpdf --check " + quoted(path) + " >/dev/null 2>&1");
}

std::vector<int> pageList(const std::string& path) {
    std::vector<int> pages;
    std::string title;
    // Cleared because readJson may have pushed some pages before it failed.
    if (!readJson(path, pages, title)) pages.clear();
    return pages;
}

std::string documentTitle(const std::string& path) {
    std::vector<int> pages;
    std::string title;
    // "(unreadable)" tells a failed read apart from a readable file that has no title, "(none)".
    return readJson(path, pages, title) ? title : "(unreadable)";
}

std::vector<int> pagesFromTo(int first, int last) {
    std::vector<int> pages;
    for (int page = first; page <= last; ++page) pages.push_back(page);
    return pages;
}

void chooseSource(QWidget* page, const std::string& path, std::function<void(QWidget*)> next) {
    bool chosen = false;
    std::optional<ModalWatch> nextWatch;
    // Ignores every modal that is not a file dialog. nextWatch is armed only once the file dialog
    // has appeared, so it catches the modal that follows. Both watches end when chooseSource
    // returns, so everything has to happen during the click.
    ModalWatch watch([&](QWidget* modal) {
        auto* dialog = modalAs<QFileDialog>(modal);
        if (!dialog) return;
        if (next) nextWatch.emplace(std::move(next));
        dialog->selectFile(QString::fromStdString(path));
        // In QFileDialog accept is protected, so it is reached through QDialog, where it is
        // public; the call still runs the file dialog's override.
        static_cast<QDialog*>(dialog)->accept();
        chosen = true;
    });
    findControl<QAbstractButton>(page, JobPage::kSourceBrowse)->click();
    EXPECT_TRUE(chosen) << "no file dialog opened";
}

BusyRecorder::BusyRecorder(MainDialog& dialog) {
    dialog.installEventFilter(this);
}

bool BusyRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == BusyMessage::kType) {
        // Records running flags in arrival order. The base call returns false, so the dialog still
        // handles every message itself.
        messages.push_back(static_cast<BusyMessage*>(event)->running());
    }
    return QObject::eventFilter(watched, event);
}

bool BusyRecorder::run(const std::function<void()>& press) {
    // Everything before seen_ belongs to earlier runs and is ignored by the wait.
    seen_ = messages.size();
    press();
    return waitForJobEnd();
}

bool BusyRecorder::runJob(QWidget* page, int actionButtonId) {
    return run([&] { findControl<QAbstractButton>(page, actionButtonId)->click(); });
}

bool BusyRecorder::runAndStop(QWidget* page, int actionButtonId) {
    seen_ = messages.size();
    auto* button = findControl<QAbstractButton>(page, actionButtonId);
    button->click();
    // Both clicks are handled synchronously, so the second one arrives while the first job is
    // still running.
    button->click();
    return waitForJobEnd();
}

bool BusyRecorder::waitForJobEnd() {
    // Succeeds on the first false recorded at or after seen_, within kHangMs. For example, with
    // [true,false] from an earlier run, seen_ is 2, and the new entries true,false end the wait at
    // index 3.
    const bool ended = QTest::qWaitFor(
        [this] {
            for (std::size_t i = seen_; i < messages.size(); ++i) {
                if (!messages[i]) return true;
            }
            return false;
        },
        kHangMs);
    // seen_ advances even on a timeout, so the next wait never looks at messages that were already
    // checked.
    seen_ = messages.size();
    return ended;
}

}  // namespace job_tests
