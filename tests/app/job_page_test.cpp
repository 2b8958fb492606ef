/*
 * Drives JobPage through TestPage, a subclass whose job blocks on atomic flags until the test lets
 * it finish or a stop is requested, and whose openSource plays back scripted results. The fixture
 * builds one page over a temporary settings file, gives it an output path and shows it. Tests
 * press the action button and then watch the button text, icons, enabled controls, progress and
 * message boxes; ModalWatch callbacks answer the boxes and dialogs. MainWindowStub collects the
 * page's BusyMessage events and uses the last one to refuse tab clicks. Other tests cover source
 * picking with password retries, the range edit's key, clipboard and input-method filtering, and
 * settings reloads after the dialogs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "app/app_resources.h"
#include "app/information_dialog.h"
#include "app/job_page.h"
#include "app/password_dialog.h"
#include "app/settings_keys.h"
#include "app/themed_icon_button.h"
#include "app/watermark_dialog.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/temp_home.h"

namespace {

using namespace std::chrono_literals;

// These ids appear both in kControls and in kSetup; jobControlIds and the tests also use 1025 and
// 1009 by number.
constexpr int kActionButton = 1037;
constexpr int kWatermarkButton = 1002;
constexpr int kInformationButton = 1003;

// The Tab cases expect focus to go from the range edit to 1009 and back to 1025, the entries just
// after and just before it here.
constexpr ControlTemplate kControls[] = {
    {1021, ControlKind::GroupBox, "Source PDF file", 7, 7, 467, 44},
    {JobPage::kSourceField, ControlKind::ReadOnlyEdit, "", 14, 20, 380, 12},
    {JobPage::kSourceBrowse, ControlKind::Button, "Browse...", 400, 19, 66, 14},
    {JobPage::kPageCountLabel, ControlKind::Label, "PageCount: 0", 14, 37, 120, 8},
    {1025, ControlKind::RadioButton, "Extract specify pages (eg: 1,5,7-10)", 14, 60, 200, 10},
    {JobPage::kRangeEdit, ControlKind::Edit, "", 220, 59, 120, 12},
    {1009, ControlKind::CheckBox, "Overwrite", 14, 76, 120, 10},
    {kWatermarkButton, ControlKind::Button, "Watermark", 14, 94, 66, 14},
    {kInformationButton, ControlKind::Button, "Information", 90, 94, 66, 14},
    {JobPage::kOutputField, ControlKind::ReadOnlyEdit, "", 14, 120, 300, 12},
    {JobPage::kOutputBrowse, ControlKind::Button, "Browse...", 320, 119, 66, 14},
    {JobPage::kOpenOutput, ControlKind::Button, "Open", 392, 119, 66, 14},
    {kActionButton, ControlKind::ActionButton, "Split", 380, 200, 90, 40, true},
    {JobPage::kProgressBar, ControlKind::ProgressBar, "", 0, 266, 481, 5},
};

constexpr DialogTemplate kTemplate{nullptr, "Tahoma", 8, 481, 271, kControls};

// The message text is the one the invalid-output test expects word for word.
constexpr JobPageSetup kSetup{kSplitSection,
                              kActionButton,
                              "Split",
                              kWatermarkButton,
                              kInformationButton,
                              OutputKind::File,
                              "Invalid output path, please check it!",
                              true};

// A job page whose job waits until the test lets it finish or a stop is
// requested, and whose document opens give scripted results.
class TestPage : public JobPage {
public:
    explicit TestPage(const std::string& settingsFile, QWidget* parent = nullptr)
        : JobPage(kSetup, kTemplate, settingsFile, parent) {
        // Loading here lets storedPassword and the first retry reflect what the test wrote to the
        // settings file beforehand.
        loadStoredPassword();
    }
    // The job reads this object's members, so it must end before they are destroyed.
    ~TestPage() override { stopAndWaitForJob(); }

    using JobPage::JobRunning;
    using JobPage::onActionButton;
    using JobPage::pickSource;
    using JobPage::StopRequested;

    // Scripted open results, one per call, and what each call was given.
    std::vector<int> openResults;
    // Each call's index picks its result from openResults; a call past the end of the script gets
    // -1.
    std::vector<std::optional<std::string>> openPasswords;
    int openPageCount = 0;

    // The test writes these flags and reads the counters while the job runs, which is why they are
    // atomic.
    std::atomic<int> jobsStarted{0};
    std::atomic<bool> finishJob{false};
    std::atomic<bool> jobSawStop{false};
    std::atomic<bool> outputFails{false};
    // Read only after waitForIdle, once the job has ended.
    std::string jobTarget;

protected:
    std::vector<int> jobControlIds() const override {
        // Must match the switched list in ControlsAreOffWhileTheJobRuns.
        return {kSourceBrowse, kSourceField, kOutputField, kOutputBrowse, 1025, 1009, kRangeEdit};
    }

    int openSource(const std::string&, const std::string* password, int& pageCount) override {
        openPasswords.push_back(password ? std::optional<std::string>(*password) : std::nullopt);
        const std::size_t call = openPasswords.size() - 1;
        const int result = call < openResults.size() ? openResults[call] : -1;
        // pageCount is written only on success, so a failed open leaves the caller's value as it
        // was.
        if (result == 1) pageCount = openPageCount;
        return result;
    }

    void runJob(const std::string& target) override {
        jobTarget = target;
        ++jobsStarted;
        // 40 is the value ControlsAreOffWhileTheJobRuns waits to see on the bar.
        reportProgress(40);
        // Reported before the wait, so with finishJob already set the failure message comes as the
        // job ends.
        if (outputFails) reportOutputNotWritten(target);
        // The deadline turns a framework that never stops its job into a
        // failure instead of a hang: the test's wait for the job's end outlasts it.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs / 2);
        // Polls every millisecond; any of the three conditions ends the wait.
        while (!StopRequested && !finishJob && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // Set on every run, so a second job that finishes normally resets it to false.
        jobSawStop = StopRequested.load();
    }
};

// Stands for the main window until it exists: takes the busy message and
// refuses tab changes while a job runs.
class MainWindowStub : public QWidget {
public:
    // The filter on the tab bar lets eventFilter see clicks before the bar acts on them.
    MainWindowStub() : tabs(new QTabWidget(this)) {
        tabs->tabBar()->installEventFilter(this);
        resize(800, 600);
        tabs->resize(800, 600);
    }

    QTabWidget* tabs;
    std::vector<bool> busyMessages;

protected:
    bool event(QEvent* event) override {
        // Each BusyMessage is recorded with its running flag; any other event goes to QWidget as
        // usual.
        if (event->type() != BusyMessage::kType) return QWidget::event(event);
        busyMessages.push_back(static_cast<BusyMessage*>(event)->running());
        return true;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // No message yet counts as idle. Only mouse presses on the tab bar are swallowed, so the
        // test's click on the second tab does nothing while busy.
        const bool busy = !busyMessages.empty() && busyMessages.back();
        return busy && watched == tabs->tabBar() && event->type() == QEvent::MouseButtonPress;
    }
};

// What a message box showed.
struct SeenMessage {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// The watch records the title, shown text and icon of a message box and accepts it; other modal
// windows pass untouched. seen is captured by reference, so it must outlive the returned watch.
ModalWatch answerNextMessageBox(std::optional<SeenMessage>& seen) {
    return ModalWatch([&seen](QWidget* modal) {
        auto* box = modalAs<QMessageBox>(modal);
        if (!box) return;
        seen = SeenMessage{box->windowTitle(), shownText(box->text()), box->icon()};
        box->accept();
    });
}

class JobPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = makeSettingsFilePath();
        page_ = std::make_unique<TestPage>(file_);
        // Every fixture test starts with this output path unless it sets another.
        output(home_.file("out/result.pdf"));
        // Showing the page also makes it reread its settings, as ShowingThePageRereadsItsSettings
        // checks.
        page_->show();
    }

    void output(const std::string& path) {
        control<QLineEdit>(JobPage::kOutputField)->setText(QString::fromStdString(path));
    }

    template <class T>
    T* control(int id) {
        T* found = findControl<T>(page_.get(), id);
        // The expectation records a failure but still returns null, so the caller's next use of it
        // fails too.
        EXPECT_NE(found, nullptr) << "no control " << id;
        return found;
    }

    ThemedIconButton* action() { return control<ThemedIconButton>(kActionButton); }

    // "Stop" on the action button marks a running job.
    bool waitForBusyLook() {
        return QTest::qWaitFor([this] { return action()->text() == "Stop"; }, kHangMs);
    }
    // Requires both the cleared flag and the restored "Split" text, so the test does not go on
    // between the job's end and the button's reset.
    bool waitForIdle() {
        return QTest::qWaitFor([this] { return !page_->JobRunning && action()->text() == "Split"; },
                               kHangMs);
    }

    TempHome home_;
    std::string file_;
    std::unique_ptr<TestPage> page_;
};

TEST_F(JobPageTest, TwoQuickPressesStartOneJobAndStopIt) {
    // The button is turned on by hand so the clicks reach it.
    action()->setEnabled(true);
    action()->click();
    // The second press comes while the first job runs, so it asks for a stop instead of starting
    // another job.
    action()->click();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(page_->jobsStarted, 1);
    EXPECT_TRUE(page_->jobSawStop);
    // The stop request is cleared once the job ends, so the next press starts a fresh job.
    EXPECT_FALSE(page_->StopRequested);
    EXPECT_EQ(page_->jobTarget, home_.file("out/result.pdf"));

    // A press after the job ended starts a new one.
    action()->click();
    ASSERT_TRUE(waitForBusyLook());
    page_->finishJob = true;
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(page_->jobsStarted, 2);
    // The second job ended through finishJob, and runJob rewrote jobSawStop as false.
    EXPECT_FALSE(page_->jobSawStop);
}

TEST_F(JobPageTest, ControlsAreOffWhileTheJobRuns) {
    const std::vector<int> switched = {JobPage::kSourceBrowse,
                                       JobPage::kSourceField,
                                       JobPage::kOutputField,
                                       JobPage::kOutputBrowse,
                                       1025,
                                       1009,
                                       JobPage::kRangeEdit};
    // These stay usable during the job, because jobControlIds does not name them.
    const std::vector<int> usable = {kWatermarkButton, kInformationButton, JobPage::kOpenOutput};
    auto* progress = control<QProgressBar>(JobPage::kProgressBar);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(action()->iconImage(), QImage(kIdleIcon).convertToFormat(QImage::Format_ARGB32));

    page_->onActionButton();
    ASSERT_TRUE(waitForBusyLook());
    EXPECT_TRUE(page_->JobRunning);
    EXPECT_EQ(action()->iconImage(), QImage(kBusyIcon).convertToFormat(QImage::Format_ARGB32));
    for (int id : switched) EXPECT_FALSE(control<QWidget>(id)->isEnabled()) << id;
    for (int id : usable) EXPECT_TRUE(control<QWidget>(id)->isEnabled()) << id;
    EXPECT_TRUE(progress->isVisible());
    // Waited for, because the value can land after the busy look shows.
    ASSERT_TRUE(QTest::qWaitFor([progress] { return progress->value() == 40; }, kHangMs));

    page_->finishJob = true;
    ASSERT_TRUE(waitForIdle());
    for (int id : switched) EXPECT_TRUE(control<QWidget>(id)->isEnabled()) << id;
    EXPECT_FALSE(progress->isVisible());
    // After the job the bar is hidden and its value goes back to 0.
    EXPECT_EQ(progress->value(), 0);
    EXPECT_EQ(action()->iconImage(), QImage(kIdleIcon).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(JobPageTest, BusyMessageBlocksTabChanges) {
    MainWindowStub window;
    // addTab reparents the page, so the tab widget owns and deletes it; its output is set here
    // because the fixture only set up page_.
    auto* page = new TestPage(file_);
    findControl<QLineEdit>(page, JobPage::kOutputField)
        ->setText(QString::fromStdString(home_.file("out/result.pdf")));
    window.tabs->addTab(page, "Split PDF file");
    window.tabs->addTab(new QWidget, "About");
    window.show();
    QTabBar* bar = window.tabs->tabBar();
    // The centre of the "About" tab is the target for both clicks.
    const QPoint secondTab = bar->tabRect(1).center();
    auto* button = findControl<QPushButton>(page, kActionButton);

    page->onActionButton();
    ASSERT_TRUE(QTest::qWaitFor([button] { return button->text() == "Stop"; }, kHangMs));
    // Exactly one busy message is sent when the job starts.
    EXPECT_EQ(window.busyMessages, std::vector<bool>{true});
    QTest::mouseClick(bar, Qt::LeftButton, {}, secondTab);
    // While the last message says busy, the click is filtered out and the first tab stays current.
    EXPECT_EQ(window.tabs->currentIndex(), 0);

    page->finishJob = true;
    ASSERT_TRUE(QTest::qWaitFor([button] { return button->text() == "Split"; }, kHangMs));
    // A second message with false is sent at the end, and after it the same click switches tabs.
    EXPECT_EQ(window.busyMessages, (std::vector<bool>{true, false}));
    QTest::mouseClick(bar, Qt::LeftButton, {}, secondTab);
    EXPECT_EQ(window.tabs->currentIndex(), 1);
}

TEST_F(JobPageTest, InvalidOutputShowsTheMessageAndStartsNoJob) {
    // Each of these four targets must be refused with the setup's message, without starting a job.
    for (const std::string target : {"x.pdf", "/.pdf", "", "out/x.pdf"}) {
        output(target);
        std::optional<SeenMessage> seen;
        ModalWatch watch = answerNextMessageBox(seen);
        page_->onActionButton();
        ASSERT_TRUE(QTest::qWaitFor([&seen] { return seen.has_value(); }, kHangMs)) << target;
        EXPECT_EQ(seen->title, "Pellwyn Sheafwright");
        EXPECT_EQ(seen->text, "Invalid output path, please check it!");
        EXPECT_EQ(seen->icon, QMessageBox::Critical);
        // Even a refused press must leave the page idle with its idle label.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !page_->JobRunning; }, kHangMs));
        EXPECT_EQ(action()->text(), "Split");
    }
    EXPECT_EQ(page_->jobsStarted, 0);
}

TEST_F(JobPageTest, AnOutputThatCouldNotBeWrittenIsReported) {
    page_->outputFails = true;
    // Set beforehand so the job ends right after reporting the failure.
    page_->finishJob = true;
    std::optional<SeenMessage> seen;
    ModalWatch watch = answerNextMessageBox(seen);
    page_->onActionButton();
    ASSERT_TRUE(QTest::qWaitFor([&seen] { return seen.has_value(); }, kHangMs));
    EXPECT_EQ(seen->icon, QMessageBox::Critical);
    EXPECT_EQ(seen->title, "Pellwyn Sheafwright");
    // The message names the output that could not be written.
    EXPECT_TRUE(seen->text.contains(QString::fromStdString(home_.file("out/result.pdf"))));
    EXPECT_TRUE(waitForIdle());
}

TEST_F(JobPageTest, LongPathsInMessagesAreWrappedNotCut) {
    // Path segments of 120 and 200 characters, plus some non-ASCII bytes, make the line far wider
    // than any box.
    const std::string path = home_.file("out/" + std::string(120, 'x') + "/\xd0\xbe\xd1\x82" +
                                        std::string(200, 'y') + ".pdf");
    output(path);
    page_->outputFails = true;
    page_->finishJob = true;
    bool seen = false;
    ModalWatch watch([&](QWidget* modal) {
        auto* box = modalAs<QMessageBox>(modal);
        if (!box) return;
        seen = true;
        // qt_msgbox_label is the object name Qt gives QMessageBox's text label.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        EXPECT_TRUE(shownText(box->text()).contains(QString::fromStdString(path)));
        ASSERT_NE(label, nullptr);
        // A minimum hint no wider than the label shows the text was wrapped to fit, not clipped.
        EXPECT_LE(label->minimumSizeHint().width(), label->width());
        box->accept();
    });
    page_->onActionButton();
    ASSERT_TRUE(QTest::qWaitFor([&seen] { return seen; }, kHangMs));
    EXPECT_TRUE(waitForIdle());
}

// Opens are tried with no password first, then with the stored one, then with one typed into the
// prompt. For "entered password", the results -2 and -2 lead to the prompt, and "typed" then gets
// 1, so the file is accepted. A result of 0 counts as a failed open, like -1. A -1 that comes
// after a password try still gives the password message.
TEST_F(JobPageTest, SourcePickerRetriesWithPasswords) {
    enum class Prompt { None, Ok, Cancel };
    struct Case {
        const char* name;
        std::vector<int> results;
        Prompt prompt;
        std::vector<std::optional<std::string>> passwords;
        const char* message;  // nullptr: the file is accepted
    };
    const std::optional<std::string> none;
    const std::optional<std::string> stored("old");
    const std::optional<std::string> typed("typed");
    const Case cases[] = {
        {"opens at once", {1}, Prompt::None, {none}, nullptr},
        {"not a pdf", {-1}, Prompt::None, {none}, "Please input valid pdf file."},
        {"nonsense call", {0}, Prompt::None, {none}, "Please input valid pdf file."},
        {"stored password", {-2, 1}, Prompt::None, {none, stored}, nullptr},
        {"entered password", {-2, -2, 1}, Prompt::Ok, {none, stored, typed}, nullptr},
        {"prompt cancelled",
         {-2, -2},
         Prompt::Cancel,
         {none, stored},
         "This file is password protected. Please enter valid password to open this Document."},
        {"entered password refused",
         {-2, -2, -2},
         Prompt::Ok,
         {none, stored, typed},
         "This file is password protected. Please enter valid password to open this Document."},
        {"entered password opens a broken file",
         {-2, -2, -1},
         Prompt::Ok,
         {none, stored, typed},
         "This file is password protected. Please enter valid password to open this Document."},
        {"broken on second open",
         {-2, -1},
         Prompt::None,
         {none, stored},
         "This file is password protected. Please enter valid password to open this Document."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on every case, because a case that accepts the file rewrites both values.
        writeStoredPassword(file_, "old");
        writeProfileString(file_, "Set", "addfile", "/before.pdf");
        // A new page for each case, so it reads that case's stored password and its own open
        // script.
        TestPage page(file_);
        page.openResults = c.results;
        page.openPageCount = 7;

        bool prompted = false;
        std::optional<SeenMessage> seen;
        std::optional<ModalWatch> prompt;
        std::optional<ModalWatch> message;
        if (c.prompt != Prompt::None) {
            prompt.emplace([&](QWidget* modal) {
                auto* dialog = modalAs<PasswordDialog>(modal);
                if (!dialog) return;
                prompted = true;
                // Armed inside the prompt's callback, so it catches only a box shown after the
                // prompt.
                if (c.message) message.emplace(answerNextMessageBox(seen));
                if (c.prompt == Prompt::Cancel) {
                    dialog->reject();
                    return;
                }
                QTest::keyClicks(findControl<QLineEdit>(dialog, PasswordDialog::kPasswordEdit),
                                 "typed");
                dialog->accept();
            });
        } else if (c.message) {
            message.emplace(answerNextMessageBox(seen));
        }
        // pickSource returns only after its prompts and boxes are answered, so the checks below
        // see the final state.
        page.pickSource("/docs/source.pdf");

        EXPECT_EQ(prompted, c.prompt != Prompt::None);
        EXPECT_EQ(page.openPasswords, c.passwords);
        auto* field = findControl<QLineEdit>(&page, JobPage::kSourceField);
        auto* count = findControl<QLabel>(&page, JobPage::kPageCountLabel);
        auto* button = findControl<QWidget>(&page, kActionButton);
        // On refusal the field and count are cleared, the action button is off and the last source
        // in the settings stays as it was.
        if (c.message) {
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->text, c.message);
            EXPECT_EQ(seen->icon, QMessageBox::Warning);
            EXPECT_EQ(field->text(), "");
            EXPECT_EQ(count->text(), "PageCount: 0");
            EXPECT_FALSE(button->isEnabled());
            EXPECT_EQ(readProfileString(file_, "Set", "addfile", ""), "/before.pdf");
        } else {
            EXPECT_FALSE(seen.has_value());
            EXPECT_EQ(field->text(), "/docs/source.pdf");
            EXPECT_EQ(count->text(), "PageCount: 7");
            EXPECT_TRUE(button->isEnabled());
            EXPECT_EQ(readProfileString(file_, "Set", "addfile", ""), "/docs/source.pdf");
        }
        // Only a typed password that opened the file is kept.
        const char* stored = c.prompt == Prompt::Ok && !c.message ? "typed" : "old";
        EXPECT_EQ(page.storedPassword(), stored);
        EXPECT_EQ(readStoredPassword(file_), stored);
    }
}

// Each key is pressed on "12" with the cursor after the 1. Letters, blanks, periods, shifted keys
// and Alt combinations are dropped. Digits, commas and minus, including the keypad ones, are
// inserted, and Backspace and Delete still edit.
TEST_F(JobPageTest, RangeEditTakesOnlyDigitsCommasAndMinus) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* after;  // the edit held "12" with the cursor between the digits
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, "12"},          {Qt::Key_Space, Qt::NoModifier, "12"},
        {Qt::Key_Period, Qt::NoModifier, "12"},     {Qt::Key_1, Qt::ShiftModifier, "12"},
        {Qt::Key_Exclam, Qt::ShiftModifier, "12"},  {Qt::Key_Minus, Qt::ShiftModifier, "12"},
        {Qt::Key_A, Qt::AltModifier, "12"},         {Qt::Key_7, Qt::NoModifier, "172"},
        {Qt::Key_0, Qt::NoModifier, "102"},         {Qt::Key_5, Qt::KeypadModifier, "152"},
        {Qt::Key_Minus, Qt::KeypadModifier, "1-2"}, {Qt::Key_Comma, Qt::NoModifier, "1,2"},
        {Qt::Key_Minus, Qt::NoModifier, "1-2"},     {Qt::Key_Backspace, Qt::NoModifier, "2"},
        {Qt::Key_Delete, Qt::NoModifier, "1"},
    };
    auto* edit = control<QLineEdit>(JobPage::kRangeEdit);
    for (const Case& c : cases) {
        edit->setText("12");
        edit->setCursorPosition(1);
        QTest::keyClick(edit, c.key, c.modifiers);
        EXPECT_EQ(edit->text(), c.after) << "key " << std::hex << c.key;
    }
}

// Sees the key presses that reach the page: those its range edit let through
// and then did not use.
class KeyRecorder : public QObject {
public:
    std::vector<int> keys;

protected:
    // Returning false lets every event go on to the page as if nothing watched it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            keys.push_back(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
};

// Each case starts from "125-4" with the cursor at 3, after 5 was typed. Undo removes that 5 and
// leaves "12-4" at 2. A paste inserts only the page list found in the clipboard. " 7, 9-x10 pages"
// becomes "7,9-10", which puts the cursor at 3 + 6 = 9. The dashes in the clipboard text become
// "-". Runs of blanks between numbers become commas. "abc" inserts nothing.
TEST_F(JobPageTest, RangeEditLetsNavigationEditingAndClipboardKeysThrough) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* clipboardBefore;
        // The edit held "12-4" with the cursor after "12"; then 5 was typed.
        const char* text;
        int cursor;
        const char* selected;
        const char* clipboardAfter;
        int focusedControl;  // the control with the focus afterwards
    };
    const int range = JobPage::kRangeEdit;
    const Case cases[] = {
        {"left", Qt::Key_Left, Qt::NoModifier, "", "125-4", 2, "", "", range},
        {"right", Qt::Key_Right, Qt::NoModifier, "", "125-4", 4, "", "", range},
        {"home", Qt::Key_Home, Qt::NoModifier, "", "125-4", 0, "", "", range},
        {"end", Qt::Key_End, Qt::NoModifier, "", "125-4", 5, "", "", range},
        {"shift+end", Qt::Key_End, Qt::ShiftModifier, "", "125-4", 5, "-4", "", range},
        {"select all", Qt::Key_A, Qt::ControlModifier, "", "125-4", 5, "125-4", "", range},
        {"copy nothing", Qt::Key_C, Qt::ControlModifier, "9", "125-4", 3, "", "9", range},
        {"undo", Qt::Key_Z, Qt::ControlModifier, "", "12-4", 2, "", "", range},
        {"paste", Qt::Key_V, Qt::ControlModifier, "7,9", "1257,9-4", 6, "", "7,9", range},
        {"paste keeps page-list characters", Qt::Key_V, Qt::ControlModifier, " 7, 9-x10 pages",
         "1257,9-10-4", 9, "", " 7, 9-x10 pages", range},
        {"paste of typeset dashes", Qt::Key_V, Qt::ControlModifier,
         "7\xe2\x80\x93"
         "9,10\xe2\x88\x92"
         "11",
         "1257-9,10-11-4", 12, "",
         "7\xe2\x80\x93"
         "9,10\xe2\x88\x92"
         "11",
         range},
        {"paste of pages between blanks", Qt::Key_V, Qt::ControlModifier, "7 9  10 - 12",
         "1257,9,10-12-4", 12, "", "7 9  10 - 12", range},
        {"paste of no page list", Qt::Key_V, Qt::ControlModifier, "abc", "125-4", 3, "", "abc",
         range},
        {"shift+insert pastes", Qt::Key_Insert, Qt::ShiftModifier, "8x", "1258-4", 4, "", "8x",
         range},
        {"tab", Qt::Key_Tab, Qt::NoModifier, "", "125-4", 3, "", "", 1009},
        {"shift+tab", Qt::Key_Backtab, Qt::ShiftModifier, "", "125-4", 3, "", "", 1025},
    };
    ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
    auto* edit = control<QLineEdit>(range);
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit->setFocus();
        edit->setText("12-4");
        edit->setCursorPosition(2);
        QTest::keyClick(edit, Qt::Key_5);
        // Set after typing, so the clipboard holds exactly the case's text when the key is
        // pressed; no paste case changes it.
        clipboard->setText(c.clipboardBefore);
        QTest::keyClick(edit, c.key, c.modifiers);
        EXPECT_EQ(edit->text(), c.text);
        EXPECT_EQ(edit->cursorPosition(), c.cursor);
        EXPECT_EQ(edit->selectedText(), c.selected);
        EXPECT_EQ(clipboard->text(), c.clipboardAfter);
        EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(c.focusedControl));
    }

    // Cut and copy of a selection.
    edit->setFocus();
    edit->setText("3,4-6");
    // Starting at 1 with length 3, the selection in "3,4-6" is ",4-".
    edit->setSelection(1, 3);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), ",4-");
    edit->setSelection(0, 2);
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "3,");
    EXPECT_EQ(edit->text(), "4-6");

    // Up and Down, which the edit itself has no use for, go on to the page.
    KeyRecorder recorder;
    // The recorder sees only keys the edit forwarded: Up and Down pass on, while the dropped Q
    // never reaches the page.
    page_->installEventFilter(&recorder);
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Q);
    QTest::keyClick(edit, Qt::Key_Down);
    page_->removeEventFilter(&recorder);
    EXPECT_EQ(recorder.keys, (std::vector<int>{Qt::Key_Up, Qt::Key_Down}));
}

// Text committed by an input method is filtered like a paste. Letters and blanks are dropped,
// digits and page-list signs are kept, and a preedit with no commit leaves the text unchanged.
TEST_F(JobPageTest, RangeEditTakesOnlyPageListsFromInputMethods) {
    struct Case {
        const char* preedit;
        const char* commit;
        const char* text;  // the edit held "1,"
    };
    const Case cases[] = {
        {"", "7", "1,7"},
        {"", "7-9", "1,7-9"},
        {"", "a", "1,"},
        {"", " ", "1,"},
        // Full-width digits and comma, as Japanese and Chinese input methods give them.
        {"", "\xef\xbc\x97\xef\xbc\x8c\xef\xbc\x99", "1,7,9"},
        {"", "7\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8", "1,7"},
        {"\xe3\x81\x8b", "", "1,"},
    };
    auto* edit = control<QLineEdit>(JobPage::kRangeEdit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commit);
        edit->setFocus();
        edit->setText("1,");
        // A preedit with no attributes; only the commit string is supposed to change the text.
        QInputMethodEvent input(QString::fromUtf8(c.preedit), {});
        input.setCommitString(QString::fromUtf8(c.commit));
        // Sent straight to the edit, so no key events and no key filtering are involved.
        QCoreApplication::sendEvent(edit, &input);
        EXPECT_EQ(edit->text().toStdString(), c.text);
    }
}

TEST_F(JobPageTest, WatermarkButtonReloadsAfterOkOnly) {
    auto* button = control<QPushButton>(kWatermarkButton);
    // Changed behind the page's back: only a reload would show it.
    writeProfileString(file_, "Sets", "w_fsize", "44");
    std::optional<ModalWatch> watch;
    watch.emplace([](QWidget* modal) {
        auto* dialog = modalAs<WatermarkDialog>(modal);
        if (!dialog) return;
        findControl<QLineEdit>(dialog, WatermarkDialog::kTextEdit)->setText("never");
        dialog->reject();
    });
    button->click();
    // After a reject the page still shows its loaded values, so the 44 written above is not picked
    // up and nothing is written to the settings.
    EXPECT_EQ(page_->watermarkSettings().text, "watermark");
    EXPECT_EQ(page_->watermarkSettings().size, 16);
    EXPECT_EQ(readProfileString(file_, "Sets", "w_text", "(none)"), "(none)");

    watch.emplace([](QWidget* modal) {
        auto* dialog = modalAs<WatermarkDialog>(modal);
        if (!dialog) return;
        findControl<QLineEdit>(dialog, WatermarkDialog::kTextEdit)->setText("Confidential");
        findControl<QLineEdit>(dialog, WatermarkDialog::kSizeEdit)->setText("30pt");
        dialog->accept();
    });
    button->click();
    EXPECT_EQ(page_->watermarkSettings().text, "Confidential");
    // After OK the page reloads, and "30pt" is read as a size of 30.
    EXPECT_EQ(page_->watermarkSettings().size, 30);
}

TEST_F(JobPageTest, InformationButtonReloadsAfterOk) {
    ModalWatch watch([](QWidget* modal) {
        auto* dialog = modalAs<InformationDialog>(modal);
        if (!dialog) return;
        // The page must reflect what the dialog saved once it is accepted.
        findControl<QLineEdit>(dialog, 1013)->setText("A title");
        dialog->accept();
    });
    control<QPushButton>(kInformationButton)->click();
    EXPECT_EQ(page_->informationSettings().texts[0], "A title");
}

TEST_F(JobPageTest, ShowingThePageRereadsItsSettings) {
    writeProfileString(file_, "Sets", "w_text", "Changed elsewhere");
    // A stored "1" is expected to turn useInfo on.
    writeProfileString(file_, "Sets", "useinfo", "1");
    EXPECT_EQ(page_->watermarkSettings().text, "watermark");
    page_->hide();
    // Hiding and showing the page is what makes it reread the settings file.
    page_->show();
    EXPECT_EQ(page_->watermarkSettings().text, "Changed elsewhere");
    EXPECT_TRUE(page_->informationSettings().useInfo);
}

}  // namespace
