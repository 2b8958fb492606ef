// The program's one window: a dialog captioned "Pellwyn Sheafwright" whose
// tab control holds the split, merge, delete and about pages. Enter and
// Escape never end it (Enter presses the push button that has the focus),
// and while a job runs it can be neither closed nor switched to another tab.
#pragma once

#include <string>

#include <QDialog>

class PageTabs;

class MainDialog : public QDialog {
public:
    static constexpr int kTabControl = 1000;

    // Works out the settings file (making its folders) and builds the pages,
    // which read their settings.
    explicit MainDialog(QWidget* parent = nullptr);
    ~MainDialog() override;

    // Refused while a job runs; this is also where the close box ends up.
    void reject() override;

    PageTabs* tabs() const { return tabs_; }
    const std::string& settingsFile() const { return settingsFile_; }
    bool busy() const { return busy_; }

protected:
    // Takes the pages' BusyMessage.
    bool event(QEvent* event) override;
    // Takes Enter and Escape on their way to any control of this window:
    // Enter on a push button presses it, and nothing else sees either key.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string settingsFile_;
    PageTabs* tabs_;
    bool busy_ = false;
};
