/*
 * Drives the password, watermark and information dialogs through Qt input and checks what each
 * control shows and what reaches the settings INI file under a temporary home. Each test seeds the
 * file with TempHome::write or writeProfileString, builds a dialog from the file or from
 * readWatermarkSettings, and finds controls by numeric id. It then acts on them with key clicks,
 * mouse clicks or a ModalWatch that answers a nested dialog. Results are checked key by key with
 * readProfileString, or by comparing the whole file text with a snapshot. The snapshot shows that
 * Cancel, a refused entry or the password dialog left the file exactly as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>

#include "app/dialog_template.h"
#include "app/information_dialog.h"
#include "app/page_settings.h"
#include "app/password_dialog.h"
#include "app/settings_keys.h"
#include "app/watermark_dialog.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "tests/app/qt_test_support.h"
#include "tests/fixtures/temp_home.h"

namespace {

template <class T>
T* child(const QWidget& dialog, int id) {
    // findControl yields null when no child has that id. EXPECT records the failure without
    // stopping the test, and the caller still gets the null.
    T* control = findControl<T>(&dialog, id);
    EXPECT_NE(control, nullptr) << "no control " << id;
    return control;
}

void click(const QWidget& dialog, int id) {
    QTest::mouseClick(child<QPushButton>(dialog, id), Qt::LeftButton);
}

void retype(const QWidget& dialog, int id, const QString& text) {
    QLineEdit* edit = child<QLineEdit>(dialog, id);
    // Clearing first makes the typed text replace the field rather than append to it. An empty
    // text then leaves the field empty, as the offset case in OkStoresTheFieldsAsTyped needs.
    edit->clear();
    QTest::keyClicks(edit, text);
}

std::string settingsText(const TempHome& home) {
    // Reads the whole file so tests can compare it byte for byte before and after. The tests write
    // through this relative path and read the same values through the path from
    // makeSettingsFilePath.
    return home.read(".config/Pellwyn/Sheafwright/Profile.ini");
}

// The colour at the middle of a widget as it paints itself.
QColor paintedCenter(QWidget* widget) {
    // grab renders the widget offscreen, so the colour can be checked without showing the dialog.
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(PasswordDialog, OkGivesWhatWasTypedAndStoresNothing) {
    TempHome home;
    const std::string file = makeSettingsFilePath();
    // A stored password is written first, so the unchanged file text shows the dialog neither
    // cleared nor replaced it.
    writeStoredPassword(file, "earlier");
    const std::string before = settingsText(home);
    PasswordDialog dialog("/docs/locked.pdf");

    EXPECT_EQ(child<QLabel>(dialog, PasswordDialog::kMessageLabel)->text(),
              "'/docs/locked.pdf' is protected. Please enter a Document Open Password");
    QLineEdit* edit = child<QLineEdit>(dialog, PasswordDialog::kPasswordEdit);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    QTest::keyClicks(edit, "open sesame");
    click(dialog, kOkButtonId);

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.password(), "open sesame");
    // Whoever asked stores it once it has opened the file.
    EXPECT_EQ(settingsText(home), before);
}

TEST(PasswordDialog, LongPathsAreShownWholeAndPushTheFieldsDown) {
    // The 200-character name gives one very long unbroken word. The deep folder repeats a
    // non-ASCII segment twelve times, giving a long path with multi-byte characters.
    const std::string longName(200, 'n');
    std::string deepFolder = "/home/user";
    for (int i = 0; i < 12; ++i) deepFolder += "/\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb5\xd0\xba\xd1\x82";
    const std::string paths[] = {
        "/docs/locked.pdf",
        "/home/user/" + longName + ".pdf",
        deepFolder + "/\xe5\xa0\xb1\xe5\x91\x8a \xe6\x9b\xb8.pdf",
        deepFolder + "/" + longName + ".pdf",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        PasswordDialog dialog(path);
        // Showing the dialog runs its layout, so the geometries below are the real ones.
        dialog.show();
        auto* label = child<QLabel>(dialog, PasswordDialog::kMessageLabel);
        EXPECT_EQ(shownText(label->text()),
                  QString::fromStdString("'" + path +
                                         "' is protected. Please enter a Document Open Password"));
        // Nothing of the text is cut off at the right or at the bottom.
        EXPECT_LE(label->minimumSizeHint().width(), label->width());
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
        // The rest of the dialog lies below the text, inside the dialog.
        for (int id : {PasswordDialog::kPasswordEdit, kOkButtonId, kCancelButtonId}) {
            QWidget* control = child<QWidget>(dialog, id);
            // A top edge below the label's bottom means the message pushed the control down
            // instead of overlapping it.
            EXPECT_GT(control->y(), label->geometry().bottom()) << id;
            EXPECT_TRUE(dialog.rect().contains(control->geometry())) << id;
        }
    }
}

class WatermarkDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = makeSettingsFilePath();
        // Seeds section Setd. w_fcolor=65280 is 255*256, the green channel only, which
        // ShowsTheCallersSettings expects to see painted as (0,255,0). w_fpos=3 selects the fourth
        // list entry.
        home_.write(".config/Pellwyn/Sheafwright/Profile.ini",
                    "[Setd]\nw_tuse=1\nw_text=Draft copy\nw_fsize=20\nw_fcolor=65280\n"
                    "w_fpos=3\nw_frotate=45\nw_foffx=5\nw_foffy=-7\nbground=1\n");
    }

    TempHome home_;
    std::string file_;
};

TEST_F(WatermarkDialogTest, ShowsTheCallersSettings) {
    // The settings fill the controls, and the file and section tell OK where to write.
    WatermarkDialog dialog(readWatermarkSettings(file_, kDeleteSection), file_, kDeleteSection);

    EXPECT_TRUE(child<QCheckBox>(dialog, WatermarkDialog::kOnCheck)->isChecked());
    EXPECT_EQ(child<QLineEdit>(dialog, WatermarkDialog::kTextEdit)->text(), "Draft copy");
    EXPECT_EQ(child<QLineEdit>(dialog, WatermarkDialog::kSizeEdit)->text(), "20");
    EXPECT_EQ(child<QComboBox>(dialog, WatermarkDialog::kPositionList)->currentText(),
              "Right-Center of the page");
    EXPECT_EQ(child<QLineEdit>(dialog, WatermarkDialog::kRotationEdit)->text(), "45");
    EXPECT_EQ(child<QLineEdit>(dialog, WatermarkDialog::kOffsetXEdit)->text(), "5");
    EXPECT_EQ(child<QLineEdit>(dialog, WatermarkDialog::kOffsetYEdit)->text(), "-7");
    EXPECT_TRUE(child<QCheckBox>(dialog, WatermarkDialog::kBackgroundCheck)->isChecked());
    // Nine positions, so valid indices run from 0 to 8.
    EXPECT_EQ(child<QComboBox>(dialog, WatermarkDialog::kPositionList)->count(), 9);
    EXPECT_EQ(paintedCenter(child<QWidget>(dialog, WatermarkDialog::kColorSwatch)),
              QColor(0, 255, 0));
}

TEST_F(WatermarkDialogTest, OkStoresTheFieldsAsTyped) {
    WatermarkDialog dialog(readWatermarkSettings(file_, kDeleteSection), file_, kDeleteSection);
    retype(dialog, WatermarkDialog::kTextEdit, "Secret");
    // "12x" is kept verbatim in the file, yet reread.size is 12 below, so reading takes the
    // leading digits.
    retype(dialog, WatermarkDialog::kSizeEdit, "12x");
    retype(dialog, WatermarkDialog::kRotationEdit, "90");
    retype(dialog, WatermarkDialog::kOffsetXEdit, "");
    retype(dialog, WatermarkDialog::kOffsetYEdit, "-3");
    child<QComboBox>(dialog, WatermarkDialog::kPositionList)->setCurrentIndex(8);
    // The background box was seeded on, so one click turns it off and "0" is expected.
    QTest::mouseClick(child<QCheckBox>(dialog, WatermarkDialog::kBackgroundCheck), Qt::LeftButton);

    // The callback runs on each modal widget that opens. modalAs gives null for anything but a
    // colour dialog, so only the chooser is answered, with (10,20,30).
    ModalWatch chooser([](QWidget* modal) {
        auto* colors = modalAs<QColorDialog>(modal);
        if (!colors) return;
        colors->setCurrentColor(QColor(10, 20, 30));
        colors->accept();
    });
    click(dialog, WatermarkDialog::kColorButton);
    EXPECT_EQ(paintedCenter(child<QWidget>(dialog, WatermarkDialog::kColorSwatch)),
              QColor(10, 20, 30));
    click(dialog, kOkButtonId);

    struct Stored {
        const char* key;
        std::string value;
    };
    const Stored expected[] = {
        {"w_text", "Secret"},
        {"w_fsize", "12x"},
        {"w_fcolor", std::to_string(30 * 65536 + 20 * 256 + 10)},
        {"w_fpos", "8"},
        {"w_frotate", "90"},
        {"w_foffx", ""},
        {"w_foffy", "-3"},
        {"bground", "0"},
        {"w_tuse", "1"},
    };
    for (const Stored& stored : expected) {
        EXPECT_EQ(readProfileString(file_, "Setd", stored.key, "(missing)"), stored.value)
            << stored.key;
    }
    const WatermarkSettings reread = readWatermarkSettings(file_, kDeleteSection);
    EXPECT_EQ(reread.size, 12);
    // An empty offset reads back as 0.
    EXPECT_EQ(reread.offsetX, 0);
}

// The size must be one the pass draws, and the text one the watermark's font
// draws: it has the characters of Windows-1252 only, any other would be
// stamped as '?'. Switched off, the dialog takes either as typed.
TEST_F(WatermarkDialogTest, OkTakesOnlyWhatThePassDraws) {
    struct Field {
        int edit;
        const char* key;
        std::string refusal;
    };
    const Field size{WatermarkDialog::kSizeEdit, "w_fsize", "Please enter a size from 1 to 14400."};
    const Field text{WatermarkDialog::kTextEdit, "w_text",
                     "The watermark is drawn in Times-Roman, which has Western European letters "
                     "only. Please enter a text without other characters."};
    struct Case {
        const Field& field;
        const char* typed;
        bool on;
        bool taken;
    };
    // Sizes are accepted from 1 to 14400 while the watermark is on. The off case shows the check
    // is skipped when the watermark is switched off.
    const Case cases[] = {
        {size, "abc", true, false},
        {size, "0", true, false},
        {size, "", true, false},
        {size, "-3", true, false},
        {size, "14401", true, false},
        {size, "1", true, true},
        {size, "14400", true, true},
        {size, "12x", true, true},
        {size, "abc", false, true},
        {text, "\xe4\xb8\xad\xe6\x96\x87 ABC", true, false},
        {text, "Istanbul \xc4\x9e", true, false},
        {text, "Caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d?", true, true},
        {text, "\xe4\xb8\xad\xe6\x96\x87", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field.key) + " '" + c.typed + (c.on ? "' on" : "' off"));
        // Accepted cases write to the file, so each case restores the seeded size, text and switch
        // before building its dialog.
        writeProfileString(file_, "Setd", "w_fsize", "20");
        writeProfileString(file_, "Setd", "w_text", "Draft copy");
        writeProfileString(file_, "Setd", "w_tuse", c.on ? "1" : "0");
        // The snapshot is taken after the reset, so a refusal must leave exactly this text.
        const std::string before = settingsText(home_);
        WatermarkDialog dialog(readWatermarkSettings(file_, kDeleteSection), file_, kDeleteSection);
        // The dialog is shown so that a refusal can be checked by it still being visible.
        dialog.show();
        child<QLineEdit>(dialog, c.field.edit)->setText(QString::fromUtf8(c.typed));
        // messages.texts must hold exactly the refusal text, or nothing when the entry is taken.
        MessageLog messages;
        click(dialog, kOkButtonId);
        if (c.taken) {
            EXPECT_EQ(messages.texts, std::vector<std::string>{});
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // The stored value must match the typed bytes exactly.
            EXPECT_EQ(readProfileString(file_, "Setd", c.field.key, ""), c.typed);
            continue;
        }
        EXPECT_EQ(messages.texts, std::vector<std::string>{c.field.refusal});
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(settingsText(home_), before);
    }
}

TEST_F(WatermarkDialogTest, SwitchedOffTheColourChooserDoesNothing) {
    WatermarkSettings current = readWatermarkSettings(file_, kDeleteSection);
    current.on = false;
    WatermarkDialog dialog(current, file_, kDeleteSection);
    auto* swatch = child<QWidget>(dialog, WatermarkDialog::kColorSwatch);

    for (int id :
         {WatermarkDialog::kTextEdit, WatermarkDialog::kSizeEdit, WatermarkDialog::kColorButton,
          WatermarkDialog::kPositionList, WatermarkDialog::kRotationEdit,
          WatermarkDialog::kOffsetXEdit, WatermarkDialog::kOffsetYEdit,
          WatermarkDialog::kBackgroundCheck, 1051, 1052, 1053, 1054, 1055, 1056, 1057}) {
        EXPECT_FALSE(child<QWidget>(dialog, id)->isEnabled()) << id;
    }
    // While off, the swatch does not paint the stored green.
    EXPECT_NE(paintedCenter(swatch), QColor(0, 255, 0));

    // The handler itself refuses, even when the click reaches it.
    bool opened = false;
    ModalWatch watch([&opened](QWidget* modal) {
        opened = true;
        modal->close();
    });
    // invokeMethod emits clicked directly and goes past the disabled button, so only the handler's
    // own check can keep the chooser shut.
    QMetaObject::invokeMethod(child<QPushButton>(dialog, WatermarkDialog::kColorButton), "clicked");
    // The wait gives a chooser time to open, so opened would be set if the handler had not
    // refused.
    QTest::qWait(50);
    EXPECT_FALSE(opened);
    EXPECT_NE(paintedCenter(swatch), QColor(0, 255, 0));

    // Switching on paints the colour and frees the fields.
    QTest::mouseClick(child<QCheckBox>(dialog, WatermarkDialog::kOnCheck), Qt::LeftButton);
    EXPECT_TRUE(child<QWidget>(dialog, WatermarkDialog::kColorButton)->isEnabled());
    EXPECT_EQ(paintedCenter(swatch), QColor(0, 255, 0));
}

TEST_F(WatermarkDialogTest, PositionOutsideTheListIsStoredAsMinusOne) {
    // 12 lies outside the nine entries.
    writeProfileString(file_, "Setd", "w_fpos", "12");
    WatermarkDialog dialog(readWatermarkSettings(file_, kDeleteSection), file_, kDeleteSection);
    // An out-of-range position leaves the list with no selection.
    EXPECT_EQ(child<QComboBox>(dialog, WatermarkDialog::kPositionList)->currentIndex(), -1);
    click(dialog, kOkButtonId);
    EXPECT_EQ(readProfileString(file_, "Setd", "w_fpos", ""), "-1");
}

TEST_F(WatermarkDialogTest, CancelLeavesTheSettingsFileAlone) {
    const std::string before = settingsText(home_);
    WatermarkDialog dialog(readWatermarkSettings(file_, kDeleteSection), file_, kDeleteSection);
    retype(dialog, WatermarkDialog::kTextEdit, "changed");
    // Toggling the switch as well shows that no change made before Cancel is written.
    QTest::mouseClick(child<QCheckBox>(dialog, WatermarkDialog::kOnCheck), Qt::LeftButton);
    click(dialog, kCancelButtonId);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(settingsText(home_), before);
}

// The label whose row the edit is on, as the user reads the dialog.
QLabel* labelBeside(const QWidget& dialog, const QWidget* edit) {
    // The edit's vertical middle decides which row it belongs to.
    const int middle = edit->geometry().center().y();
    QLabel* beside = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        const QRect box = label->geometry();
        // A label counts as beside the edit when it ends left of the edit and spans the edit's
        // middle. A second match fails the test, and the function returns null when nothing
        // matches.
        if (box.right() < edit->x() && box.top() <= middle && middle <= box.bottom()) {
            EXPECT_EQ(beside, nullptr) << "two labels beside " << edit->objectName().toStdString();
            beside = label;
        }
    }
    return beside;
}

TEST(InformationDialog, EachFieldIsStoredUnderTheKeyOfItsLabel) {
    TempHome home;
    const std::string file = makeSettingsFilePath();
    // useinfo=0 in Sets, the section kSplitSection reads, so every field and its label start
    // disabled.
    home.write(".config/Pellwyn/Sheafwright/Profile.ini",
               "[Sets]\nuseinfo=0\ntitle=T0\nauthor=A0\nsubject=S0\nkeywords=K0\n"
               "creator=C0\nproducer=P0\n");
    InformationDialog dialog(file, kSplitSection);

    struct Field {
        int edit;
        const char* caption;
        const char* key;
        const char* shown;
        const char* typed;
    };
    const Field fields[] = {
        {1013, "Title:", "title", "T0", "Report"},
        {1014, "Author:", "author", "A0", "Ann Author"},
        {1015, "Subject:", "subject", "S0", "Budget"},
        {1016, "Keywords:", "keywords", "K0", "money, plans"},
        {1017, "Creator:", "creator", "C0", "Writer"},
        {1020, "Producer:", "producer", "P0", "Press"},
    };
    for (const Field& field : fields) {
        // The caption is found by position rather than by id, which ties each key to the label a
        // user reads beside the field.
        QLabel* label = labelBeside(dialog, child<QWidget>(dialog, field.edit));
        ASSERT_NE(label, nullptr) << field.key;
        EXPECT_EQ(label->text(), field.caption) << field.key;
        EXPECT_EQ(child<QLineEdit>(dialog, field.edit)->text(), field.shown) << field.key;
        EXPECT_FALSE(child<QWidget>(dialog, field.edit)->isEnabled()) << field.key;
        EXPECT_FALSE(label->isEnabled()) << field.key;
    }

    // Ticking the box enables the fields, and OK then stores useinfo=1.
    QTest::mouseClick(child<QCheckBox>(dialog, InformationDialog::kUseCheck), Qt::LeftButton);
    for (const Field& field : fields) {
        EXPECT_TRUE(child<QWidget>(dialog, field.edit)->isEnabled()) << field.key;
        retype(dialog, field.edit, field.typed);
    }
    click(dialog, kOkButtonId);

    EXPECT_EQ(readProfileString(file, "Sets", "useinfo", ""), "1");
    for (const Field& field : fields) {
        EXPECT_EQ(readProfileString(file, "Sets", field.key, ""), field.typed) << field.key;
    }
    // What goes to the documents as their author.
    EXPECT_EQ(readInformationSettings(file, kSplitSection).texts[1], "Ann Author");
}

TEST(InformationDialog, CancelLeavesTheSettingsFileAlone) {
    TempHome home;
    const std::string file = makeSettingsFilePath();
    // The merge dialog reads Setm, and useinfo=1 there means the title field starts enabled.
    home.write(".config/Pellwyn/Sheafwright/Profile.ini", "[Setm]\nuseinfo=1\ntitle=Kept\n");
    const std::string before = settingsText(home);

    InformationDialog dialog(file, kMergeSection);
    EXPECT_TRUE(child<QWidget>(dialog, 1013)->isEnabled());
    retype(dialog, 1013, "Lost");
    QTest::mouseClick(child<QCheckBox>(dialog, InformationDialog::kUseCheck), Qt::LeftButton);
    click(dialog, kCancelButtonId);

    EXPECT_EQ(settingsText(home), before);
}

}  // namespace
