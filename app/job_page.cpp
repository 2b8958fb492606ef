/*
 * JobPage is the shared body of a job page: it builds its controls from a template, keeps their
 * values in the settings file and runs the job on one worker thread. A press of the action button
 * copies the controls into members and starts jobThread. jobThread checks the output, switches the
 * page to its busy look through runOnUiThread, calls runJob and reports watermark failures.
 * JobRunning and StopRequested are shared with the worker, and a second press only sets
 * StopRequested. Watermark, information and password settings are read by both threads under
 * settingsMutex_. The range edit is filtered so that typing, pasting and input methods can only
 * put digits, commas and dashes into it.
 */
#include "app/job_page.h"

#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "app/app_resources.h"
#include "app/information_dialog.h"
#include "app/output_checks.h"
#include "app/password_dialog.h"
#include "app/themed_icon_button.h"
#include "app/watermark_dialog.h"
#include "app/watermark_pass.h"
#include "facade/pdf_document.h"
#include "platform/shell_open.h"

namespace {

// The characters a page list is made of.
bool isPageListCharacter(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(',') ||
           c == QLatin1Char('-');
}

// c as a page-list character: the dashes and minus signs of typeset text
// become "-", full-width digits and commas their plain forms.
QChar plainPageListCharacter(QChar c) {
    // Hyphens, dashes and minus signs from typeset or full-width text all become "-", so a range
    // pasted with an en dash still reads as a range.
    switch (c.unicode()) {
        case 0x2010:  // hyphen
        case 0x2011:  // non-breaking hyphen
        case 0x2012:  // figure dash
        case 0x2013:  // en dash
        case 0x2014:  // em dash
        case 0x2212:  // minus sign
        case 0xFE63:  // small hyphen-minus
        case 0xFF0D:  // full-width hyphen-minus
            return QLatin1Char('-');
        case 0xFF0C:  // full-width comma
            return QLatin1Char(',');
        default:
            break;
    }
    if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19) {
        // Full-width digits map by offset: U+FF13 gives '0' + 3, that is '3'.
        return QLatin1Char(static_cast<char>('0' + (c.unicode() - 0xFF10)));
    }
    return c;
}

// text without the characters a page list cannot hold. Blanks between two
// numbers separate them, so that "1 3" stays two pages and never becomes 13.
QString pageListCharacters(const QString& text) {
    QString kept;
    // Set by any whitespace and cleared only by the next kept character, so in "1 x 3" the dropped
    // x still leaves 1 and 3 blank-separated, giving "1,3".
    bool blankSince = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            blankSince = true;
            continue;
        }
        c = plainPageListCharacter(c);
        if (!isPageListCharacter(c)) continue;
        // A comma goes in only between two digits: "1 3" gives "1,3", but "1 - 3" gives "1-3", and
        // a leading blank adds nothing.
        if (blankSince && c.isDigit() && !kept.isEmpty() && kept.back().isDigit()) {
            kept += QLatin1Char(',');
        }
        kept += c;
        blankSince = false;
    }
    return kept;
}

// Pastes what mode of the clipboard holds into edit, as far as a page list
// can hold it.
void pastePageList(QLineEdit* edit, QClipboard::Mode mode) {
    if (edit->isReadOnly()) return;
    // insert replaces any selection with the filtered text, as a normal paste would.
    edit->insert(pageListCharacters(QGuiApplication::clipboard()->text(mode)));
}

// Keys that move the cursor or the focus.
bool isNavigationKey(int key) {
    switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
    }
}

// The editing shortcuts besides paste, which the filter carries out itself.
bool isEditingShortcut(const QKeyEvent* key) {
    // These are left to the edit's own handling; paste is absent because eventFilter catches it
    // before this filter runs.
    for (QKeySequence::StandardKey shortcut :
         {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Undo,
          QKeySequence::Redo}) {
        if (key->matches(shortcut)) return true;
    }
    return false;
}

}  // namespace

JobPage::JobPage(const JobPageSetup& setup, const DialogTemplate& pageTemplate,
                 std::string settingsFile, QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      context_(pageTemplate.context),
      settingsFile_(std::move(settingsFile)) {
    // The white window colour together with autofill paints the page white under its controls.
    applyTemplate(this, pageTemplate);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    // The action button must exist in the template; it is used without a null check from here on.
    actionButton_ = control<ThemedIconButton>(setup_.actionButtonId);
    actionButton_->setTheme(&theme_);
    actionButton_->setIcon(kIdleIcon);
    connect(actionButton_, &QPushButton::clicked, this, &JobPage::onActionButton);
    progress_ = control<QProgressBar>(kProgressBar);

    // Buttons the template leaves out are skipped, so a page without a watermark, information or
    // open button still builds.
    auto connectButton = [this](int id, void (JobPage::*handler)()) {
        if (auto* button = control<QPushButton>(id)) {
            connect(button, &QPushButton::clicked, this, handler);
        }
    };
    connectButton(setup_.watermarkButtonId, &JobPage::onWatermarkButton);
    connectButton(setup_.informationButtonId, &JobPage::onInformationButton);
    connectButton(kSourceBrowse, &JobPage::onBrowseSource);
    connectButton(kOutputBrowse, &JobPage::onOutputBrowse);
    connectButton(kOpenOutput, &JobPage::onOpenOutput);
    if (auto* rangeEdit = control<QLineEdit>(kRangeEdit)) {
        rangeEdit->installEventFilter(this);
        // Dropped text would reach the edit without passing the filter below, so drops are
        // refused.
        rangeEdit->setAcceptDrops(false);
    }
    for (std::size_t i = 0; i < setup_.modeRadios.size(); ++i) {
        // Each radio reports its index in modeRadios; that index is the mode number that is stored
        // and passed to selectMode.
        connect(control<QRadioButton>(setup_.modeRadios[i]), &QRadioButton::clicked, this,
                [this, i] { onModeRadio(static_cast<int>(i)); });
    }
    if (auto* check = control<QCheckBox>(kOverwriteCheck)) {
        connect(check, &QCheckBox::clicked, this, &JobPage::onOverwriteCheck);
    }

    // Both are read again in showEvent and after each of their dialogs is accepted.
    loadWatermarkSettings();
    loadInformationSettings();
}

JobPage::~JobPage() {
    // The worker calls back into this page, so it has to end before the members are destroyed.
    stopAndWaitForJob();
}

void JobPage::stopAndWaitForJob() {
    // Asks the job to stop, then blocks the calling thread until the worker returns.
    StopRequested = true;
    if (worker_.joinable()) worker_.join();
}

void JobPage::closePage() {
    stopAndWaitForJob();
    savePageSettings();
}

std::string JobPage::fieldText(int id) const {
    return control<QLineEdit>(id)->text().toStdString();
}

void JobPage::setFieldText(int id, const std::string& text) {
    control<QLineEdit>(id)->setText(QString::fromStdString(text));
}

void JobPage::loadPageSettings() {
    const PageSettingKeys& keys = setup_.keys;
    // Pages without a mode key start in mode 0.
    selectMode(keys.mode ? readSetting(settingsFile_, kMainSection, *keys.mode) : 0);
    if (keys.overwrite) {
        // setChecked emits no clicked signal, so onOverwriteCheck is called by hand to update
        // overwrite_ and run overwriteChanged.
        control<QCheckBox>(kOverwriteCheck)
            ->setChecked(readSetting(settingsFile_, kMainSection, *keys.overwrite) != 0);
        onOverwriteCheck();
    }
    // Worked out (and its folder made) even when a path is stored.
    const std::string defaultOutput = defaultOutputFolder() + std::string(keys.defaultOutputName);
    const std::string output = readSetting(settingsFile_, kMainSection, keys.output);
    // An empty stored path falls back to the default output folder followed by the page's default
    // name.
    outputChosen(QString::fromStdString(output.empty() ? defaultOutput : output));
    for (const FieldSetting& field : keys.fields) {
        setFieldText(field.controlId, readSetting(settingsFile_, kMainSection, field.setting));
    }
    loadStoredPassword();
}

void JobPage::savePageSettings() {
    const PageSettingKeys& keys = setup_.keys;
    writeSetting(settingsFile_, kMainSection, keys.output, outputTarget());
    // mode_ and overwrite_ are saved as their handlers last set them, not read back from the
    // controls.
    if (keys.mode) writeSetting(settingsFile_, kMainSection, *keys.mode, mode_);
    if (keys.overwrite) writeSetting(settingsFile_, kMainSection, *keys.overwrite, overwrite_);
    for (const FieldSetting& field : keys.fields) {
        writeSetting(settingsFile_, kMainSection, field.setting, fieldText(field.controlId));
    }
}

void JobPage::selectMode(int mode) {
    if (setup_.modeRadios.empty()) return;
    // As in loadPageSettings, checking the radio from code emits no clicked, so onModeRadio is
    // called directly.
    control<QRadioButton>(setup_.modeRadios[mode])->setChecked(true);
    onModeRadio(mode);
}

void JobPage::onModeRadio(int mode) {
    mode_ = mode;
    modeChanged(mode);
}

void JobPage::onOverwriteCheck() {
    overwrite_ = control<QCheckBox>(kOverwriteCheck)->isChecked();
    overwriteChanged();
}

WatermarkSettings JobPage::watermarkSettings() const {
    // Copies under the lock so the worker gets a whole value while the UI thread may be replacing
    // it.
    std::lock_guard lock(settingsMutex_);
    return watermark_;
}

InformationSettings JobPage::informationSettings() const {
    std::lock_guard lock(settingsMutex_);
    return information_;
}

std::string JobPage::storedPassword() const {
    std::lock_guard lock(settingsMutex_);
    return storedPassword_;
}

void JobPage::loadWatermarkSettings() {
    // The file is read before the lock is taken, so the lock is held only for the swap.
    WatermarkSettings settings = readWatermarkSettings(settingsFile_, setup_.section);
    std::lock_guard lock(settingsMutex_);
    watermark_ = std::move(settings);
}

void JobPage::loadInformationSettings() {
    InformationSettings settings = readInformationSettings(settingsFile_, setup_.section);
    std::lock_guard lock(settingsMutex_);
    information_ = std::move(settings);
}

void JobPage::loadStoredPassword() {
    std::string password = readStoredPassword(settingsFile_);
    std::lock_guard lock(settingsMutex_);
    storedPassword_ = std::move(password);
}

void JobPage::onActionButton() {
    // A press while a job runs only asks it to stop; the worker clears JobRunning when it ends.
    if (JobRunning) {
        StopRequested = true;
        return;
    }
    // The running job reads these members; a press that only asks it to
    // stop leaves them alone.
    updateMembersFromControls();
    // Set before the thread starts, so a quick second press already counts as a stop request.
    JobRunning = true;
    // A worker that cleared JobRunning has nothing left to do but return.
    if (worker_.joinable()) worker_.join();
    // The output path is taken from the field now and passed by value, so the worker never reads
    // the line edit.
    worker_ = std::thread(&JobPage::jobThread, this, outputTarget());
}

std::string JobPage::outputTarget() const {
    return control<QLineEdit>(kOutputField)->text().toStdString();
}

bool JobPage::checkOutput(std::string& target) const {
    return setup_.outputKind == OutputKind::Folder ? checkOutputFolder(target)
                                                   : checkOutputFile(target);
}

void JobPage::jobThread(std::string target) {
    // target goes to checkOutput by reference, and runJob gets it as checkOutput left it.
    if (!checkOutput(target)) {
        postMessageBox(templateText(context_, setup_.invalidOutputMessage), QMessageBox::Critical);
        // On a bad target the page never entered its busy look, so only JobRunning is reset.
        JobRunning = false;
        return;
    }
    runOnUiThread([this] {
        setBusyLook(true);
        enableControls(false);
    });
    // Failures start empty for each job; stampWatermark fills them in as outputs are written.
    watermarkFailures_ = {};
    runJob(target);
    reportWatermarkFailures();
    // A stop asked of this job is cleared so that it does not carry over to the next one.
    StopRequested = false;
    JobRunning = false;
    // The page returns to its idle look only after JobRunning is false, so a press seen in the
    // idle look starts a new job.
    runOnUiThread([this] {
        setBusyLook(false);
        enableControls(true);
    });
}

void JobPage::setBusyLook(bool busy) {
    actionButton_->setIcon(busy ? kBusyIcon : kIdleIcon);
    actionButton_->setText(busy ? tr("Stop") : templateText(context_, setup_.actionCaption));
}

void JobPage::enableControls(bool on) {
    // Disabling the job controls while running also keeps the user from changing the members the
    // worker reads.
    for (int id : jobControlIds()) control<QWidget>(id)->setEnabled(on);
    // The bar is shown only while the controls are disabled, that is while a job runs.
    progress_->setVisible(!on);
    // With resetsProgress the bar goes back to 0 both on entering and on leaving the busy state.
    if (setup_.resetsProgress) progress_->setValue(0);
    sendBusyMessage(!on);
}

void JobPage::sendBusyMessage(bool running) {
    BusyMessage message(running);
    // sendEvent delivers the message synchronously to the top-level window.
    QCoreApplication::sendEvent(window(), &message);
}

void JobPage::reportProgress(int percent) {
    // Called from the worker; the value is handed over to the UI thread.
    runOnUiThread([this, percent] { progress_->setValue(percent); });
}

void JobPage::showMessageBox(const QString& text, QMessageBox::Icon icon) {
    showProgramMessage(this, text, icon);
}

void JobPage::postMessageBox(const QString& text, QMessageBox::Icon icon) {
    // Lets the worker show a message: the box opens later on the UI thread, with the text and icon
    // copied into the lambda.
    runOnUiThread([this, text, icon] { showMessageBox(text, icon); });
}

QString JobPage::outputNotWrittenMessage(const std::string& path) {
    return tr("Can't write the output file '%1'.").arg(QString::fromStdString(path));
}

void JobPage::reportOutputNotWritten(const std::string& path) {
    postMessageBox(outputNotWrittenMessage(path), QMessageBox::Critical);
}

int JobPage::openJobSource(PdfDocument& source, const std::string& path) {
    // Only 1 counts as opened; any other result posts a warning and is returned for the caller to
    // stop on.
    const int result = openWithPassword(source, path, storedPassword());
    if (result != 1) {
        postMessageBox(tr("'%1' cannot be opened; nothing was written.")
                           .arg(QString::fromStdString(path)),
                       QMessageBox::Warning);
    }
    return result;
}

bool JobPage::finishSourceCopy(PdfDocument& output, PdfDocument& source,
                               const DocumentInformation& information, const std::string& path) {
    // close returns 1 only when the file was written; the watermark is stamped only after that.
    if (finishOutput(output, source, information) != 1) {
        reportOutputNotWritten(path);
        return false;
    }
    stampWatermark(path, storedPassword());
    return true;
}

QString JobPage::noPageMessage(const std::string& list) {
    return tr("The page list '%1' gives no page.").arg(QString::fromStdString(list));
}

void JobPage::stampWatermark(const std::string& path, const std::string& password) {
    const WatermarkSettings settings = watermarkSettings();
    const WatermarkOutcome outcome = ::stampWatermark(settings, path, password);
    // Broken or outside results only set flags for the notes posted after the job; they are not
    // counted as failures.
    if (outcome == WatermarkOutcome::StampedBroken) watermarkFailures_.broken = true;
    if (outcome == WatermarkOutcome::StampedOutside) watermarkFailures_.outside = true;
    if (outcome == WatermarkOutcome::Off || outcome == WatermarkOutcome::Stamped ||
        outcome == WatermarkOutcome::StampedBroken || outcome == WatermarkOutcome::StampedOutside)
        return;
    // count grows on each failure, but only the first failure's path and reason are kept: after
    // three failures count is 3 and firstPath names the first.
    if (watermarkFailures_.count++ > 0) return;
    watermarkFailures_.firstPath = QString::fromStdString(path);
    switch (outcome) {
        case WatermarkOutcome::SizeRefused:
            watermarkFailures_.firstReason = tr("its size %1 is not one from %2 to %3")
                                                 .arg(settings.size)
                                                 .arg(kSmallestWatermarkSize)
                                                 .arg(kLargestWatermarkSize);
            break;
        case WatermarkOutcome::TextRefused:
            watermarkFailures_.firstReason =
                tr("its text holds characters that its font, Times-Roman, does not have");
            break;
        case WatermarkOutcome::NotOpened:
            watermarkFailures_.firstReason = tr("the file cannot be opened again");
            break;
        default:
            watermarkFailures_.firstReason =
                tr("a page could not be stamped or the file not updated");
            break;
    }
}

void JobPage::reportWatermarkFailures() {
    // exchange both takes the failures and resets them for the next job.
    const WatermarkFailures failures = std::exchange(watermarkFailures_, {});
    // One note on the watermark's lines: that part of it lies outside a page
    // says more than that it was broken, which the page shows.
    if (failures.outside) {
        postMessageBox(tr("The watermark does not fit on the page at this size and position; "
                          "part of it lies outside the page."),
                       QMessageBox::Information);
    } else if (failures.broken) {
        postMessageBox(
            tr("The watermark is wider than the page at this size; it was broken into lines."),
            QMessageBox::Information);
    }
    if (failures.count == 0) return;
    // A single failure names its file; more than one names the count and only the first file.
    postMessageBox(failures.count == 1
                       ? tr("The watermark could not be added to '%1': %2. The file stays as the "
                            "job wrote it.")
                             .arg(failures.firstPath, failures.firstReason)
                       : tr("The watermark could not be added to %1 files, the first of them "
                            "'%2': %3. The files stay as the job wrote them.")
                             .arg(failures.count)
                             .arg(failures.firstPath, failures.firstReason),
                   QMessageBox::Warning);
}

void JobPage::onBrowseSource() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString::fromUtf8(kMessageTitle), QString::fromStdString(readAddFile(settingsFile_)),
        tr("PDF Files (*.pdf)"));
    // A cancelled dialog returns an empty path and changes nothing.
    if (!path.isEmpty()) pickSource(path.toStdString());
}

int JobPage::openWithPasswordPrompt(const std::string& path, int& pageCount) {
    std::string password = storedPassword();
    // The stored password is tried first, so the prompt appears only when it too is refused (-2).
    int result = openSource(path, &password, pageCount);
    if (result != -2) return result;
    return promptForPassword(path, password, pageCount);
}

int JobPage::promptForPassword(const std::string& path, std::string& password, int& pageCount) {
    PasswordDialog dialog(path, this);
    // Cancelling gives -2, the same as a refused password, so pickSource shows its password
    // warning.
    if (dialog.exec() != QDialog::Accepted) return -2;
    password = dialog.password();
    const int result = openSource(path, &password, pageCount);
    if (result == 1) {
        // Only a password that opened the file replaces the stored one, and the member is then
        // reloaded from the file.
        writeStoredPassword(settingsFile_, password);
        loadStoredPassword();
    }
    return result;
}

int JobPage::openSource(const std::string& path, const std::string* password, int& pageCount) {
    PdfDocument document;
    // A null password opens with none; otherwise the same text serves as both owner and user
    // password.
    const char* text = password ? password->c_str() : nullptr;
    const int result = document.open(path.c_str(), text, text);
    if (result == 1) pageCount = document.pageCount();
    return result;
}

void JobPage::pickSource(const std::string& path) {
    int pageCount = 0;
    int result = openSource(path, nullptr, pageCount);
    // Any failure other than a refused password (-2) means the file is not a usable PDF.
    if (result != 1 && result != -2) {
        showMessageBox(tr("Please input valid pdf file."), QMessageBox::Warning);
        return;
    }
    if (result == -2) result = openWithPasswordPrompt(path, pageCount);
    if (result != 1) {
        showMessageBox(tr("This file is password protected. Please enter valid password to open "
                          "this Document."),
                       QMessageBox::Warning);
        return;
    }
    control<QLineEdit>(kSourceField)->setText(QString::fromStdString(path));
    writeSetting(settingsFile_, kMainSection, kAddFile, path);
    control<QLabel>(kPageCountLabel)->setText(tr("PageCount: %1").arg(pageCount));
    actionButton_->setEnabled(true);
}

void JobPage::onOutputBrowse() {
    const QString current = control<QLineEdit>(kOutputField)->text();
    if (setup_.outputKind == OutputKind::Folder) {
        const QString folder = QFileDialog::getExistingDirectory(
            this, tr("Please select an output folder..."), current, QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty()) {
            outputChosen(QString::fromStdString(withTrailingSlash(folder.toStdString())));
        }
        return;
    }
    const QString file = QFileDialog::getSaveFileName(this, QString::fromUtf8(kMessageTitle),
                                                      current, tr("PDF File(*.pdf)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!file.isEmpty()) outputChosen(QString::fromStdString(withPdfExtension(file.toStdString())));
}

void JobPage::outputChosen(const QString& path) {
    control<QLineEdit>(kOutputField)->setText(path);
}

void JobPage::onOpenOutput() {
    openWithShell(control<QLineEdit>(kOutputField)->text().toStdString());
}

void JobPage::onWatermarkButton() {
    WatermarkDialog dialog(watermarkSettings(), settingsFile_, setup_.section, this);
    // Settings are reloaded from the file only when the dialog was accepted; cancelling keeps the
    // current ones.
    if (dialog.exec() == QDialog::Accepted) loadWatermarkSettings();
}

void JobPage::onInformationButton() {
    InformationDialog dialog(settingsFile_, setup_.section, this);
    if (dialog.exec() == QDialog::Accepted) loadInformationSettings();
}

void JobPage::showEvent(QShowEvent* event) {
    // Both settings are reloaded each time the page is shown, picking up what the settings file
    // holds at that moment.
    loadWatermarkSettings();
    loadInformationSettings();
    QWidget::showEvent(event);
}

bool JobPage::filterRangeEditKeys(const QEvent* event) {
    // Returning true swallows the event; false lets the edit handle it.
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    // Navigation keys pass whatever modifiers are held, so Shift+Left still extends a selection.
    if (isNavigationKey(key->key()) || isEditingShortcut(key)) return false;
    switch (key->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return false;
        default:
            break;
    }
    // Only digits, commas and minus signs are typed, and none with Shift held:
    // on most keyboards that would make them other characters.
    if (key->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return true;
    }
    const QString text = key->text();
    // Anything else passes only as a single page-list character: '7' goes in, while 'a', a space
    // or the empty text of a dead key is swallowed.
    return text.size() != 1 || !isPageListCharacter(text.front());
}

void JobPage::showRangeEditMenu(QLineEdit* edit, const QPoint& globalPos) {
    // The unique_ptr deletes the menu once exec returns.
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    for (QAction* action : menu->actions()) {
        if (action->objectName() != QLatin1String("edit-paste")) continue;
        // The edit's own paste is disconnected and replaced with the filtered one, so pasting from
        // the menu follows the same rule as the Paste shortcut.
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, edit,
                [edit] { pastePageList(edit, QClipboard::Clipboard); });
    }
    menu->exec(globalPos);
}

bool JobPage::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = control<QLineEdit>(kRangeEdit);
    // Events for any other object take the usual path.
    if (!edit || watched != edit) return QWidget::eventFilter(watched, event);
    // Pasted text goes in only as far as it is a page list, whichever way it
    // is pasted.
    switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
                pastePageList(edit, QClipboard::Clipboard);
                return true;
            }
            return filterRangeEditKeys(event);
        case QEvent::InputMethod: {
            // Text from an input method (composed or full-width characters,
            // on-screen keyboards) never passes the key filter: only its
            // page-list characters go in, and nothing half-composed shows.
            const auto* input = static_cast<QInputMethodEvent*>(event);
            const QString& committed = input->commitString();
            // Text that is already a plain page list, with nothing still being composed, is left
            // to the edit.
            if (input->preeditString().isEmpty() && pageListCharacters(committed) == committed) {
                return false;
            }
            if (!edit->isReadOnly()) edit->insert(pageListCharacters(committed));
            return true;
        }
        case QEvent::ContextMenu:
            showRangeEditMenu(edit, static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        case QEvent::MouseButtonRelease:
            // A middle click pastes the selection clipboard where the system has one; otherwise
            // the release passes on.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
                QGuiApplication::clipboard()->supportsSelection()) {
                pastePageList(edit, QClipboard::Selection);
                return true;
            }
            return false;
        default:
            return false;
    }
}
