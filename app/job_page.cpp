#include "app/job_page.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/app_resources.h"
#include "app/information_dialog.h"
#include "app/output_checks.h"
#include "app/password_dialog.h"
#include "app/settings_keys.h"
#include "app/themed_icon_button.h"
#include "app/watermark_dialog.h"
#include "platform/shell_open.h"
#include "facade/pdf_document.h"

JobPage::JobPage(const JobPageSetup& setup, const DialogTemplate& pageTemplate,
                 std::string settingsFile, QWidget* parent)
    : QWidget(parent), setup_(setup), settingsFile_(std::move(settingsFile)) {
    applyTemplate(this, pageTemplate);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    actionButton_ = control<ThemedIconButton>(setup_.actionButtonId);
    actionButton_->setTheme(&theme_);
    actionButton_->setIcon(kIdleIcon);
    connect(actionButton_, &QPushButton::clicked, this, &JobPage::onActionButton);
    progress_ = control<QProgressBar>(kProgressBar);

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
    if (auto* rangeEdit = control<QLineEdit>(kRangeEdit)) rangeEdit->installEventFilter(this);

    loadWatermarkSettings();
    loadInformationSettings();
}

JobPage::~JobPage() {
    stopAndWaitForJob();
}

void JobPage::stopAndWaitForJob() {
    StopRequested = true;
    if (worker_.joinable()) worker_.join();
}

WatermarkSettings JobPage::watermarkSettings() const {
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
    updateMembersFromControls();
    if (JobRunning) {
        StopRequested = true;
        return;
    }
    JobRunning = true;
    // A worker that cleared JobRunning has nothing left to do but return.
    if (worker_.joinable()) worker_.join();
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
    if (!checkOutput(target)) {
        postMessageBox(QString::fromUtf8(setup_.invalidOutputMessage), QMessageBox::Critical);
        JobRunning = false;
        return;
    }
    runOnUiThread([this] {
        setBusyLook(true);
        enableControls(false);
    });
    runJob(target);
    StopRequested = false;
    JobRunning = false;
    runOnUiThread([this] {
        setBusyLook(false);
        enableControls(true);
    });
}

void JobPage::setBusyLook(bool busy) {
    actionButton_->setIcon(busy ? kBusyIcon : kIdleIcon);
    actionButton_->setText(QString::fromUtf8(busy ? "Stop" : setup_.actionCaption));
}

void JobPage::enableControls(bool on) {
    for (int id : jobControlIds()) control<QWidget>(id)->setEnabled(on);
    progress_->setVisible(!on);
    if (setup_.resetsProgress) progress_->setValue(0);
    sendBusyMessage(!on);
}

void JobPage::sendBusyMessage(bool running) {
    BusyMessage message(running);
    QCoreApplication::sendEvent(window(), &message);
}

void JobPage::reportProgress(int percent) {
    runOnUiThread([this, percent] { progress_->setValue(percent); });
}

void JobPage::showMessageBox(const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, QString::fromUtf8(kMessageTitle), text, QMessageBox::Ok, this);
    box.exec();
}

void JobPage::postMessageBox(const QString& text, QMessageBox::Icon icon) {
    runOnUiThread([this, text, icon] { showMessageBox(text, icon); });
}

void JobPage::reportOutputNotWritten(const std::string& path) {
    postMessageBox(
        QStringLiteral("Can't write the output file '%1'.").arg(QString::fromStdString(path)),
        QMessageBox::Critical);
}

void JobPage::onBrowseSource() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString::fromUtf8(kMessageTitle), QString::fromStdString(readAddFile(settingsFile_)),
        QStringLiteral("PDF Files (*.pdf)"));
    if (!path.isEmpty()) pickSource(path.toStdString());
}

int JobPage::openWithPasswordPrompt(const std::string& path, int& pageCount) {
    std::string password = storedPassword();
    int result = openSource(path, &password, pageCount);
    if (result != -2) return result;
    PasswordDialog dialog(path, settingsFile_, this);
    if (dialog.exec() != QDialog::Accepted) return result;
    loadStoredPassword();
    password = storedPassword();
    return openSource(path, &password, pageCount);
}

int JobPage::openSource(const std::string& path, const std::string* password, int& pageCount) {
    PdfDocument document;
    const char* text = password ? password->c_str() : nullptr;
    const int result = document.open(path.c_str(), text, text);
    if (result == 1) pageCount = document.pageCount();
    return result;
}

void JobPage::pickSource(const std::string& path) {
    int pageCount = 0;
    int result = openSource(path, nullptr, pageCount);
    if (result != 1 && result != -2) {
        showMessageBox(QStringLiteral("Please input valid pdf file."), QMessageBox::Warning);
        return;
    }
    if (result == -2) result = openWithPasswordPrompt(path, pageCount);
    if (result != 1) {
        showMessageBox(QStringLiteral("This file is password protected. Please enter valid "
                                      "password to open this Document."),
                       QMessageBox::Warning);
        return;
    }
    control<QLineEdit>(kSourceField)->setText(QString::fromStdString(path));
    writeSetting(settingsFile_, kMainSection, kAddFile, path);
    control<QLabel>(kPageCountLabel)->setText(QStringLiteral("PageCount: %1").arg(pageCount));
    actionButton_->setEnabled(true);
}

void JobPage::onOutputBrowse() {
    const QString current = control<QLineEdit>(kOutputField)->text();
    if (setup_.outputKind == OutputKind::Folder) {
        const QString folder = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Please select an output folder..."), current,
            QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty()) {
            outputChosen(QString::fromStdString(withTrailingSlash(folder.toStdString())));
        }
        return;
    }
    const QString file = QFileDialog::getSaveFileName(this, QString::fromUtf8(kMessageTitle),
                                                      current, QStringLiteral("PDF File(*.pdf)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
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
    if (dialog.exec() == QDialog::Accepted) loadWatermarkSettings();
}

void JobPage::onInformationButton() {
    InformationDialog dialog(settingsFile_, setup_.section, this);
    if (dialog.exec() == QDialog::Accepted) loadInformationSettings();
}

void JobPage::showEvent(QShowEvent* event) {
    loadWatermarkSettings();
    loadInformationSettings();
    QWidget::showEvent(event);
}

bool JobPage::filterRangeEditKeys(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->modifiers() & Qt::ShiftModifier) return true;
    switch (key->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Comma:
        case Qt::Key_Minus:
            return false;
        default:
            return key->key() < Qt::Key_0 || key->key() > Qt::Key_9;
    }
}

bool JobPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control<QLineEdit>(kRangeEdit) && filterRangeEditKeys(event)) return true;
    return QWidget::eventFilter(watched, event);
}
