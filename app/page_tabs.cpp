#include "app/page_tabs.h"

#include <QEvent>
#include <QKeyEvent>
#include <QTabBar>

#include "app/about_page.h"
#include "app/delete_page.h"
#include "app/merge_page.h"
#include "app/split_page.h"

namespace {

// The first control of page that the Tab key reaches, or page itself when it
// has none.
QWidget* firstTabStop(QWidget* page) {
    for (QWidget* widget = page->nextInFocusChain(); widget != page && page->isAncestorOf(widget);
         widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
            widget->isVisibleTo(page)) {
            return widget;
        }
    }
    return page;
}

}  // namespace

PageTabs::PageTabs(QWidget* parent) : QTabWidget(parent) {
    tabBar()->installEventFilter(this);
    connect(this, &QTabWidget::currentChanged, this, &PageTabs::focusPage);
}

void PageTabs::createPages(const std::string& settingsFile) {
    static const char* const kTabTexts[kPageCount] = {
        QT_TR_NOOP("Split PDF file"), QT_TR_NOOP("Merge PDF files"),
        QT_TR_NOOP("Delete page range"), QT_TR_NOOP("About")};
    pages_ = {new SplitPage(settingsFile), new MergePage(settingsFile),
              new DeletePage(settingsFile), new AboutPage};
    for (int i = 0; i < kPageCount; ++i) {
        // A page fills the whole area under the tabs, not only its template's size.
        pages_[i]->setMinimumSize(0, 0);
        pages_[i]->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        addTab(pages_[i], tr(kTabTexts[i]));
    }
    setCurrentIndex(0);
    focusPage(0);
}

void PageTabs::focusPage(int index) {
    if (index < 0 || index >= kPageCount || !pages_[index]) return;
    // The page itself takes no keys: its first control gets them, as the
    // Tab key would give them to it.
    firstTabStop(pages_[index])->setFocus();
}

bool PageTabs::eventFilter(QObject* watched, QEvent* event) {
    if (busy_ && watched == tabBar()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseButtonRelease:
            case QEvent::Wheel:
            case QEvent::KeyPress:
                return true;
            default:
                break;
        }
    }
    return QTabWidget::eventFilter(watched, event);
}

void PageTabs::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Tab and its kin reach the tab control from anywhere in the pages;
    // while busy, no key that gets here may change the tab.
    if (busy_) {
        event->accept();
        return;
    }
    QTabWidget::keyPressEvent(event);
}
