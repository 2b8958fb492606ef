// The tab control of the main dialog: it makes the split, merge, delete and
// about pages, shows the one whose tab is chosen and, while a job runs,
// refuses every change of tab.
#pragma once

#include <array>
#include <string>

#include <QCoreApplication>
#include <QTabWidget>

class PageTabs : public QTabWidget {
    Q_DECLARE_TR_FUNCTIONS(PageTabs)

public:
    static constexpr int kPageCount = 4;

    explicit PageTabs(QWidget* parent = nullptr);

    // Makes the four pages under their tab items "Split PDF file", "Merge PDF
    // files", "Delete page range" and "About"; each page reads its settings
    // from settingsFile as it is made. The split page is shown first.
    void createPages(const std::string& settingsFile);

    // While busy, clicks, wheel turns and keys that would change the tab are
    // ignored.
    void setBusy(bool busy) { busy_ = busy; }

    QWidget* page(int index) const { return pages_.at(index); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Gives the page of the chosen tab the focus.
    void focusPage(int index);

    std::array<QWidget*, kPageCount> pages_{};
    bool busy_ = false;
};
