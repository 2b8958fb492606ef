/*
 * Tests of the main dialog and its pages, each run against a temporary home folder so that the
 * settings and default output folders start fresh every time. Controls are found by numeric id,
 * and ModalWatch callbacks close or drive any modal window that opens, so that a test never blocks
 * on one. Jobs are started and awaited through job_tests::BusyRecorder. Other tests cover the
 * every-N split plan, settings surviving a second dialog, the about page's help launch through a
 * stub xdg-open placed on PATH, the help text matching the README, and the single-instance
 * behaviour of ToolApp.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>

#include "app/about_page.h"
#include "app/delete_page.h"
#include "app/job_page.h"
#include "app/main_dialog.h"
#include "app/merge_page.h"
#include "app/page_tabs.h"
#include "app/split_page.h"
#include "app/tool_app.h"
#include "app/watermark_dialog.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/single_instance.h"
#include "tests/app/job_test_support.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class T>
T* control(QWidget* page, int id) {
    // Unlike findControl, a missing id is reported as a non-fatal failure; nullptr is still
    // returned to the caller.
    T* found = findControl<T>(page, id);
    EXPECT_NE(found, nullptr) << "no control " << id;
    return found;
}

QString text(QWidget* page, int id) {
    return control<QLineEdit>(page, id)->text();
}

void setText(QWidget* page, int id, const char* value) {
    control<QLineEdit>(page, id)->setText(QString::fromUtf8(value));
}

void sendBusy(MainDialog& dialog, bool running) {
    // sendEvent delivers the message synchronously, so the dialog's busy state has changed by the
    // time this returns.
    BusyMessage message(running);
    QCoreApplication::sendEvent(&dialog, &message);
}

TEST(MainDialog, HoldsTheFourPagesUnderTheirTabs) {
    TempHome home;
    MainDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Pellwyn Sheafwright");
    // The settings path lies under the temporary home, and constructing the dialog creates its
    // folder.
    EXPECT_EQ(dialog.settingsFile(), home.file(".config/Pellwyn/Sheafwright/Profile.ini"));
    EXPECT_TRUE(fs::is_directory(home.file(".config/Pellwyn/Sheafwright")));
    PageTabs* tabs = findControl<PageTabs>(&dialog, MainDialog::kTabControl);
    ASSERT_EQ(tabs, dialog.tabs());
    ASSERT_EQ(tabs->count(), 4);
    const char* const labels[] = {"Split PDF file", "Merge PDF files", "Delete page range",
                                  "About"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tabs->tabText(i), labels[i]);
    EXPECT_NE(dynamic_cast<SplitPage*>(tabs->widget(0)), nullptr);
    EXPECT_NE(dynamic_cast<MergePage*>(tabs->widget(1)), nullptr);
    EXPECT_NE(dynamic_cast<DeletePage*>(tabs->widget(2)), nullptr);
    EXPECT_NE(dynamic_cast<AboutPage*>(tabs->widget(3)), nullptr);
    dialog.show();
    // After show only the current tab's page is visible, and the first tab is current.
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(tabs->widget(0)->isVisible());
    EXPECT_FALSE(tabs->widget(2)->isVisible());
}

TEST(MainDialog, EachPageHandsTheFocusToItsFirstControl) {
    TempHome home;
    MainDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), findControl<QWidget>(dialog.tabs()->page(0), 1028));
    QTabBar* bar = dialog.tabs()->tabBar();
    // Indexed by tab number. The visiting order that follows reaches every tab from a different
    // one and ends back on the first.
    const int firstControls[] = {1028, 1013, 1028, 1005};
    for (int tab : {1, 3, 2, 0}) {
        SCOPED_TRACE(tab);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        ASSERT_EQ(dialog.tabs()->currentIndex(), tab);
        EXPECT_EQ(QApplication::focusWidget(),
                  findControl<QWidget>(dialog.tabs()->page(tab), firstControls[tab]));
    }
}

TEST(MainDialog, EnterAndEscapeNeverEndIt) {
    TempHome home;
    MainDialog dialog;
    dialog.show();
    QWidget* split = dialog.tabs()->page(0);
    int modalsOpened = 0;
    for (QWidget* target : {static_cast<QWidget*>(control<QLineEdit>(split, JobPage::kRangeEdit)),
                            static_cast<QWidget*>(control<QLineEdit>(split, SplitPage::kEveryEdit)),
                            static_cast<QWidget*>(&dialog)}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            // Closes whatever a key press might open, so that the test goes on.
            ModalWatch watch([&](QWidget* modal) {
                ++modalsOpened;
                modal->close();
            });
            target->setFocus();
            QTest::keyClick(target, key);
            // Lets any event queued by the key press run before the visibility check.
            QTest::qWait(1);
            // A watch lives for one key only; modalsOpened counts across all of them, so the final
            // check covers every key sent to every target.
            EXPECT_TRUE(dialog.isVisible()) << target->objectName().toStdString() << " key " << key;
        }
    }
    EXPECT_EQ(modalsOpened, 0);
}

TEST(MainDialog, EnterPressesTheFocusedPushButton) {
    TempHome home;
    MainDialog dialog;
    dialog.show();
    auto* watermark = control<QPushButton>(dialog.tabs()->page(0), SplitPage::kWatermarkButton);
    watermark->setFocus();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool presses;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, false, true},
        {Qt::Key_Enter, Qt::KeypadModifier, false, true},
        {Qt::Key_Return, Qt::NoModifier, true, false},
        {Qt::Key_Escape, Qt::NoModifier, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + (c.autoRepeat ? " held" : ""));
        bool opened = false;
        ModalWatch watch([&opened](QWidget* modal) {
            opened = dynamic_cast<WatermarkDialog*>(modal) != nullptr;
            modal->close();
        });
        // The event is built by hand so that its auto-repeat flag can be set. A held Return and
        // Escape must not press the button, while a single Return or a keypad Enter must.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
        QCoreApplication::sendEvent(watermark, &press);
        // Gives the dialog time to open and the watch time to close it before opened is checked.
        QTest::qWait(20);
        EXPECT_EQ(opened, c.presses);
        EXPECT_TRUE(dialog.isVisible());
    }

    // Each action button starts its job.
    const std::string source = home.file("docs/book.pdf");
    job_tests::writeSourcePdf(source, 3);
    job_tests::BusyRecorder busy(dialog);
    struct Job {
        int tab;
        int button;
        std::string written;
    };
    // Each job runs on a three-page source with its page's default settings, and the file it must
    // write is named relative to the default output folder.
    const Job jobs[] = {
        {0, SplitPage::kActionButton, defaultOutputFolder() + "book_0001.pdf"},
        {1, MergePage::kActionButton, defaultOutputFolder() + "Pdfmerge.pdf"},
        {2, DeletePage::kActionButton, defaultOutputFolder() + "Pagedelete.pdf"},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.written);
        dialog.tabs()->setCurrentIndex(job.tab);
        QWidget* page = dialog.tabs()->page(job.tab);
        // The merge page has no single source browse, so its file is added to the list directly.
        if (job.tab == 1) {
            static_cast<MergePage*>(page)->addFiles({QString::fromStdString(source)}, false);
        } else {
            job_tests::chooseSource(page, source);
        }
        auto* button = control<QPushButton>(page, job.button);
        button->setFocus();
        // Return goes to the focused action button. A false from run means no job ended within
        // kHangMs, and the ASSERT then stops the test.
        ASSERT_TRUE(busy.run([button] { QTest::keyClick(button, Qt::Key_Return); }));
        EXPECT_TRUE(fs::exists(job.written));
    }
}

TEST(MainDialog, RefusesClosingAndTabChangesWhileBusy) {
    TempHome home;
    MainDialog dialog;
    dialog.show();
    QTabBar* bar = dialog.tabs()->tabBar();
    const QPoint deleteTab = bar->tabRect(2).center();

    // While busy, neither a tab click nor Ctrl+Tab changes the tab, and close is refused.
    sendBusy(dialog, true);
    EXPECT_TRUE(dialog.busy());
    QTest::mouseClick(bar, Qt::LeftButton, {}, deleteTab);
    EXPECT_EQ(dialog.tabs()->currentIndex(), 0);
    QTest::keyClick(dialog.tabs()->page(0), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dialog.tabs()->currentIndex(), 0);
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());

    // Once the busy state is cleared, the same tab click and close go through.
    sendBusy(dialog, false);
    QTest::mouseClick(bar, Qt::LeftButton, {}, deleteTab);
    EXPECT_EQ(dialog.tabs()->currentIndex(), 2);
    EXPECT_TRUE(dialog.tabs()->page(2)->isVisible());
    EXPECT_FALSE(dialog.tabs()->page(0)->isVisible());
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(dialog.isVisible());
}

TEST(MainDialog, StartsWithTheDefaultsWhenThereIsNoSettingsFile) {
    TempHome home;
    MainDialog dialog;
    QWidget* split = dialog.tabs()->page(0);
    QWidget* merge = dialog.tabs()->page(1);
    QWidget* remove = dialog.tabs()->page(2);
    const std::string outputFolder = home.file("Documents/My Doc/");

    EXPECT_TRUE(control<QRadioButton>(split, SplitPage::kSingleRadio)->isChecked());
    EXPECT_EQ(text(split, SplitPage::kEveryEdit), "10");
    EXPECT_EQ(text(split, JobPage::kRangeEdit), "1");
    // The default output folder sits under the temporary home, with a trailing slash; a check at
    // the end confirms it was created on disk.
    EXPECT_EQ(text(split, JobPage::kOutputField).toStdString(), outputFolder);
    EXPECT_FALSE(control<QWidget>(split, SplitPage::kEveryEdit)->isEnabled());
    EXPECT_FALSE(control<QWidget>(split, JobPage::kRangeEdit)->isEnabled());
    // In single mode both edits are disabled, and without a source the action button is too.
    EXPECT_FALSE(control<QWidget>(split, SplitPage::kActionButton)->isEnabled());
    EXPECT_EQ(control<QLabel>(split, JobPage::kPageCountLabel)->text(), "PageCount: 0");

    EXPECT_TRUE(control<QCheckBox>(merge, MergePage::kOverwriteCheck)->isChecked());
    EXPECT_EQ(text(merge, JobPage::kOutputField).toStdString(), outputFolder + "Pdfmerge.pdf");
    // With the merge list empty, every control that acts on it is disabled.
    for (int id : {MergePage::kRemoveButton, MergePage::kUpButton, MergePage::kDownButton,
                   MergePage::kAllPagesRadio, MergePage::kSpecifyPagesRadio, JobPage::kRangeEdit,
                   MergePage::kPasswordButton, MergePage::kActionButton}) {
        EXPECT_FALSE(control<QWidget>(merge, id)->isEnabled()) << id;
    }

    EXPECT_TRUE(control<QRadioButton>(remove, DeletePage::kPageRadio)->isChecked());
    EXPECT_EQ(text(remove, DeletePage::kPageEdit), "1");
    EXPECT_EQ(text(remove, DeletePage::kFromEdit), "1");
    EXPECT_EQ(text(remove, DeletePage::kToEdit), "2");
    EXPECT_EQ(text(remove, JobPage::kRangeEdit), "1");
    EXPECT_FALSE(control<QCheckBox>(remove, DeletePage::kOverwriteCheck)->isChecked());
    EXPECT_EQ(text(remove, JobPage::kOutputField).toStdString(), outputFolder + "Pagedelete.pdf");
    EXPECT_TRUE(control<QWidget>(remove, DeletePage::kPageEdit)->isEnabled());
    EXPECT_FALSE(control<QWidget>(remove, DeletePage::kFromEdit)->isEnabled());

    EXPECT_TRUE(fs::is_directory(outputFolder));
}

TEST(MainDialog, ModesOutsideTheirRangeStartInModeZero) {
    TempHome home;
    // The settings file is written before the dialog is built, so the dialog reads these
    // out-of-range modes when it starts. Both 7 and -1 fall back to the first radio.
    const std::string file = makeSettingsFilePath();
    writeProfileString(file, "Set", "s_mode", "7");
    writeProfileString(file, "Set", "d_mode", "-1");
    MainDialog dialog;
    EXPECT_TRUE(
        control<QRadioButton>(dialog.tabs()->page(0), SplitPage::kSingleRadio)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(dialog.tabs()->page(2), DeletePage::kPageRadio)->isChecked());
}

TEST(MainDialog, SettingsSurviveARestart) {
    TempHome home;
    {
        MainDialog dialog;
        dialog.show();
        QWidget* split = dialog.tabs()->page(0);
        control<QRadioButton>(split, SplitPage::kEveryRadio)->click();
        setText(split, SplitPage::kEveryEdit, "7");
        setText(split, JobPage::kRangeEdit, "3,1");
        setText(split, JobPage::kOutputField, "/tmp/split-out/");

        QWidget* merge = dialog.tabs()->page(1);
        // The merge overwrite box starts checked, so this click saves it unchecked.
        control<QCheckBox>(merge, MergePage::kOverwriteCheck)->click();

        QWidget* remove = dialog.tabs()->page(2);
        control<QRadioButton>(remove, DeletePage::kListRadio)->click();
        control<QCheckBox>(remove, DeletePage::kOverwriteCheck)->click();
        setText(remove, DeletePage::kPageEdit, "4");
        setText(remove, DeletePage::kFromEdit, "2");
        setText(remove, DeletePage::kToEdit, "9");
        setText(remove, JobPage::kRangeEdit, "5,1-3");
        setText(remove, JobPage::kOutputField, "/tmp/deleted.pdf");
    }
    MainDialog dialog;
    QWidget* split = dialog.tabs()->page(0);
    EXPECT_TRUE(control<QRadioButton>(split, SplitPage::kEveryRadio)->isChecked());
    EXPECT_TRUE(control<QWidget>(split, SplitPage::kEveryEdit)->isEnabled());
    EXPECT_FALSE(control<QWidget>(split, JobPage::kRangeEdit)->isEnabled());
    EXPECT_EQ(text(split, SplitPage::kEveryEdit), "7");
    EXPECT_EQ(text(split, JobPage::kRangeEdit), "3,1");
    EXPECT_EQ(text(split, JobPage::kOutputField), "/tmp/split-out/");

    EXPECT_FALSE(
        control<QCheckBox>(dialog.tabs()->page(1), MergePage::kOverwriteCheck)->isChecked());

    QWidget* remove = dialog.tabs()->page(2);
    EXPECT_TRUE(control<QRadioButton>(remove, DeletePage::kListRadio)->isChecked());
    EXPECT_TRUE(control<QWidget>(remove, JobPage::kRangeEdit)->isEnabled());
    EXPECT_FALSE(control<QWidget>(remove, DeletePage::kPageEdit)->isEnabled());
    EXPECT_TRUE(control<QCheckBox>(remove, DeletePage::kOverwriteCheck)->isChecked());
    // With the delete page's overwrite checked, the output field and its browse button come back
    // disabled.
    EXPECT_FALSE(control<QWidget>(remove, JobPage::kOutputField)->isEnabled());
    EXPECT_FALSE(control<QWidget>(remove, JobPage::kOutputBrowse)->isEnabled());
    EXPECT_EQ(text(remove, DeletePage::kPageEdit), "4");
    EXPECT_EQ(text(remove, DeletePage::kFromEdit), "2");
    EXPECT_EQ(text(remove, DeletePage::kToEdit), "9");
    EXPECT_EQ(text(remove, JobPage::kRangeEdit), "5,1-3");
    EXPECT_EQ(text(remove, JobPage::kOutputField), "/tmp/deleted.pdf");
}

TEST(MainDialog, RadioButtonsSwitchTheirFields) {
    TempHome home;
    MainDialog dialog;
    dialog.show();
    struct Case {
        int page;
        int radio;
        std::vector<int> enabled;
        std::vector<int> disabled;
    };
    // Cases run in order on the same dialog, so each click switches from the mode the previous
    // case left.
    const Case cases[] = {
        {0, SplitPage::kSingleRadio, {}, {SplitPage::kEveryEdit, JobPage::kRangeEdit}},
        {0, SplitPage::kEveryRadio, {SplitPage::kEveryEdit}, {JobPage::kRangeEdit}},
        {0, SplitPage::kExtractRadio, {JobPage::kRangeEdit}, {SplitPage::kEveryEdit}},
        {2,
         DeletePage::kPageRadio,
         {DeletePage::kPageEdit},
         {DeletePage::kFromEdit, DeletePage::kToEdit, JobPage::kRangeEdit}},
        {2,
         DeletePage::kFromToRadio,
         {DeletePage::kFromEdit, DeletePage::kToEdit},
         {DeletePage::kPageEdit, JobPage::kRangeEdit}},
        {2,
         DeletePage::kListRadio,
         {JobPage::kRangeEdit},
         {DeletePage::kPageEdit, DeletePage::kFromEdit, DeletePage::kToEdit}},
    };
    for (const Case& c : cases) {
        QWidget* page = dialog.tabs()->page(c.page);
        control<QRadioButton>(page, c.radio)->click();
        for (int id : c.enabled)
            EXPECT_TRUE(control<QWidget>(page, id)->isEnabled()) << c.radio << " " << id;
        for (int id : c.disabled)
            EXPECT_FALSE(control<QWidget>(page, id)->isEnabled()) << c.radio << " " << id;
    }
}

TEST(MainDialog, DigitFieldsTakeDigitsOnly) {
    TempHome home;
    MainDialog dialog;
    dialog.show();
    const std::pair<int, int> fields[] = {{0, SplitPage::kEveryEdit},
                                          {2, DeletePage::kPageEdit},
                                          {2, DeletePage::kFromEdit},
                                          {2, DeletePage::kToEdit}};
    for (auto [page, id] : fields) {
        auto* edit = control<QLineEdit>(dialog.tabs()->page(page), id);
        // Some of these edits start disabled, and they are enabled so that typing reaches them.
        edit->setEnabled(true);
        edit->clear();
        QTest::keyClicks(edit, "1a-2 .3");
        // Only digits survive the typing: "1a-2 .3" leaves "123".
        EXPECT_EQ(edit->text(), "123") << id;
    }
}

TEST(SplitPage, UseSourceFolderTakesTheSourcesFolder) {
    TempHome home;
    MainDialog dialog;
    QWidget* split = dialog.tabs()->page(0);
    setText(split, JobPage::kOutputField, "/kept/");
    // With an empty source field, the output field keeps what it had.
    control<QPushButton>(split, SplitPage::kUseSourceFolder)->click();
    EXPECT_EQ(text(split, JobPage::kOutputField), "/kept/");
    setText(split, JobPage::kSourceField, "/docs/reports/q1.pdf");
    control<QPushButton>(split, SplitPage::kUseSourceFolder)->click();
    // The output becomes the source's folder with a trailing slash.
    EXPECT_EQ(text(split, JobPage::kOutputField), "/docs/reports/");
}

TEST(SplitPage, EveryNPlan) {
    struct Case {
        int pages;
        int every;
        std::vector<int> plan;
    };
    // As the cases show, -1 opens a new output file, positive entries are page numbers and 0 ends
    // the plan. Seven pages in threes give files of 3, 3 and 1 pages; a count of zero or below
    // acts as 1; zero pages give one empty file.
    const Case cases[] = {
        {7, 3, {-1, 1, 2, 3, -1, 4, 5, 6, -1, 7, 0}},
        {6, 3, {-1, 1, 2, 3, -1, 4, 5, 6, 0}},
        {3, 0, {-1, 1, -1, 2, -1, 3, 0}},
        {3, -4, {-1, 1, -1, 2, -1, 3, 0}},
        {3, 10, {-1, 1, 2, 3, 0}},
        {1, 1, {-1, 1, 0}},
        {0, 10, {-1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitPage::buildEveryNPlan(c.pages, c.every), c.plan)
            << c.pages << "/" << c.every;
    }
}

TEST(AboutPage, ShowsTitleAndVersionAndOpensHelp) {
    TempHome home;
    // The stub writes its argument to record.tmp and then renames it to record, so the poll below
    // never reads a half-written file.
    home.write("bin/xdg-open",
               "#!/bin/sh\necho \"$1\" > \"$RECORD_DIR/record.tmp\"\n"
               "mv \"$RECORD_DIR/record.tmp\" \"$RECORD_DIR/record\"\n");
    fs::permissions(home.file("bin/xdg-open"), fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The stub's folder goes first on PATH so that it shadows any system xdg-open; /usr/bin:/bin
    // is used when PATH is unset.
    home.setEnv("PATH", home.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    home.setEnv("RECORD_DIR", home.path());

    AboutPage page;
    EXPECT_EQ(control<QLabel>(&page, AboutPage::kTitleLabel)->text(), "Pellwyn Sheafwright");
    const std::string version =
        control<QLabel>(&page, AboutPage::kVersionLabel)->text().toStdString();
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(Version: \d+\.\d+\.\d+)"))) << version;

    const QString before = control<QLabel>(&page, AboutPage::kVersionLabel)->text();
    control<QPushButton>(&page, AboutPage::kHelpButton)->click();
    // Polls every 10 ms, for up to about kHangMs in all, because the help launch may finish after
    // click returns.
    for (int i = 0; i < kHangMs / 10 && !fs::exists(home.file("record")); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(home.read("record"), pathBesideExecutable("Help.html") + "\n");
    EXPECT_EQ(control<QLabel>(&page, AboutPage::kVersionLabel)->text(), before);
}

// text without its tags, every run of blanks one space, none at the ends.
std::string plainText(const std::string& text) {
    // Tags are replaced by a space rather than removed, so that words on either side cannot join:
    // "<b>a</b>b" becomes "a b".
    const std::string untagged = std::regex_replace(text, std::regex("<[^>]*>"), " ");
    return std::regex_replace(std::regex_replace(untagged, std::regex(R"(\s+)"), " "),
                              std::regex("^ | $"), "");
}

// The help's "Protected files" section tells, in the README's words, which
// outputs keep a protected source's protection.
TEST(HelpPage, ProtectedFilesSayWhichOutputsKeepTheProtection) {
    // SHEAF_TESTS_DIR is supplied at build time; README.md and app/Help.html are read from the
    // folder above it.
    const std::string root = std::string(SHEAF_TESTS_DIR) + "/../";
    const std::string readme = testing_support::read_file(root + "README.md");
    const std::string help = testing_support::read_file(root + "app/Help.html");
    std::smatch notYet;
    ASSERT_TRUE(std::regex_search(
        readme, notYet, std::regex(R"(## What it does not do yet\s+- ([^]*?)(\n\s*\n|\n- |$))")));
    const std::string protection = plainText(notYet[1]);
    ASSERT_NE(protection.find("Only a delete over the source keeps"), std::string::npos)
        << protection;
    std::smatch section;
    ASSERT_TRUE(
        std::regex_search(help, section, std::regex("<h2>Protected files</h2>([^]*?)<h2>")));
    // Both texts are normalised the same way, so markup and line wrapping do not affect the
    // comparison.
    EXPECT_NE(plainText(section[1]).find(protection), std::string::npos) << plainText(section[1]);
}

TEST(ToolApp, ASecondCopyEndsAtOnceWithoutAWindow) {
    TempHome home;
    int argc = 1;
    char name[] = "sheafwright";
    char* argv[] = {name, nullptr};

    SingleInstanceLock first;
    // Holding the lock under the test name makes a ToolApp with that name the second copy.
    ASSERT_EQ(first.acquire("sheafwright-test"), InstanceLockResult::Acquired);
    bool windowShown = false;
    std::optional<ModalWatch> watch;
    // Any window that opens is recorded and closed, so an unexpected window cannot block run.
    watch.emplace([&](QWidget* modal) {
        windowShown = true;
        modal->close();
    });
    EXPECT_EQ(ToolApp("sheafwright-test").run(argc, argv), 0);
    QTest::qWait(20);
    EXPECT_FALSE(windowShown);

    // Under another name the tool runs beside the first copy, and while it
    // runs a copy under its own name ends at once.
    bool nestedShown = false;
    bool mainShown = false;
    // Replaces the first watch. This one fires when the main dialog of the copy under the other
    // name shows, and inside it a copy under that name is started, which must end without a
    // window.
    watch.emplace([&](QWidget* modal) {
        mainShown = dynamic_cast<MainDialog*>(modal) != nullptr;
        // Declared inside the callback so that it watches only during the nested run.
        std::optional<ModalWatch> nestedWatch;
        nestedWatch.emplace([&](QWidget* nested) {
            nestedShown = true;
            nested->close();
        });
        EXPECT_EQ(ToolApp("sheafwright-other").run(argc, argv), 0);
        QTest::qWait(20);
        // Closing the main dialog lets the outer run return.
        modal->close();
    });
    EXPECT_EQ(ToolApp("sheafwright-other").run(argc, argv), 0);
    EXPECT_TRUE(mainShown);
    EXPECT_FALSE(nestedShown);
}

}  // namespace
