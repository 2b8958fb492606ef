#include "app/main_dialog.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>

#include "app/app_resources.h"
#include "app/dialog_template.h"
#include "app/job_page.h"
#include "app/page_tabs.h"
#include "platform/folders.h"

namespace {

constexpr DialogTemplate kTemplate{"Convert", "Tahoma", 8, 507, 304, {}};
// The tab control's place in the dialog, in dialog units.
constexpr int kTabsX = 7, kTabsY = 7, kTabsWidth = 493, kTabsHeight = 288;

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

MainDialog::MainDialog(QWidget* parent) : QDialog(parent) {
    applyTemplate(this, kTemplate);
    setWindowIcon(QIcon(QString::fromUtf8(kApplicationIcon)));
    settingsFile_ = makeSettingsFilePath();
    setWindowTitle(QString::fromUtf8(kMessageTitle));

    tabs_ = new PageTabs(this);
    tabs_->setObjectName(QString::number(kTabControl));
    tabs_->setGeometry(DialogUnits(font()).toPixels(kTabsX, kTabsY, kTabsWidth, kTabsHeight));
    tabs_->createPages(settingsFile_);

    // Application-wide, so that the keys are caught before the focused
    // control sees them, whichever control that is.
    qApp->installEventFilter(this);
}

MainDialog::~MainDialog() {
    qApp->removeEventFilter(this);
}

void MainDialog::reject() {
    if (busy_) return;
    QDialog::reject();
}

bool MainDialog::event(QEvent* event) {
    if (event->type() != BusyMessage::kType) return QDialog::event(event);
    busy_ = static_cast<BusyMessage*>(event)->running();
    tabs_->setBusy(busy_);
    return true;
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this) {
        return QDialog::eventFilter(watched, event);
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) return true;
    if (!isEnter(key->key())) return QDialog::eventFilter(watched, event);
    // Enter presses the push button that has the focus, as Space does; held
    // down it presses once, so that it never stops the job it started.
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && !key->isAutoRepeat()) button->click();
    return true;
}
