// What the end-to-end job tests share: source PDFs whose pages can be told
// apart, the independent checks of what a job wrote (qpdf), and driving a
// job page of a real main dialog until its job has ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>

class MainDialog;
class QWidget;

namespace job_tests {

// Writes a PDF of pageCount pages to path (folders made). Page i is
// 100 + i points wide, has a content stream that shows its number and
// shares one font with the other pages; the document's title is title.
void writeSourcePdf(const std::string& path, int pageCount,
                    const std::string& title = "Source title");

// Encrypts source into target with AES-128 under the user and owner
// passwords (qpdf).
void encryptPdf(const std::string& source, const std::string& target, const std::string& user,
                const std::string& owner);

// qpdf --check's exit status: 0 clean, 2 errors, 3 warnings.
int qpdfCheck(const std::string& path);

// The pages of a file in order, each as the number of the source page it
// came from (its width less 100); empty when qpdf cannot read the file.
std::vector<int> pageList(const std::string& path);

// The /Title of a file's document information, or "(none)".
std::string documentTitle(const std::string& path);

// first..last, empty when last < first.
std::vector<int> pagesFromTo(int first, int last);

// Presses the page's source "Browse..." button and picks path in the file
// dialog that opens; next, when given, acts on the modal window that opens
// after the file dialog (the password prompt) and must close it.
void chooseSource(QWidget* page, const std::string& path, std::function<void(QWidget*)> next = {});

// Records the BusyMessages a main dialog receives, so that a test can wait
// until a job has started and ended.
class BusyRecorder : public QObject {
public:
    explicit BusyRecorder(MainDialog& dialog);

    // Calls press, which is to start a job, and waits until that job has
    // ended; false when no job ended within the time limit.
    bool run(const std::function<void()>& press);
    // Presses the page's action button and waits as run does.
    bool runJob(QWidget* page, int actionButtonId);
    // Presses the action button twice in a row, so that the second press
    // asks the job that the first one started to stop, and waits for its end.
    bool runAndStop(QWidget* page, int actionButtonId);

    std::vector<bool> messages;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool waitForJobEnd();

    std::size_t seen_ = 0;
};

}  // namespace job_tests
