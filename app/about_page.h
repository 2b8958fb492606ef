// The "About" tab: the program's picture, title and version, and a "Help"
// button that opens the help page shipped beside the executable.
#pragma once

#include <QCoreApplication>
#include <QWidget>

class AboutPage : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(AboutPage)

public:
    static constexpr int kTitleLabel = 1052;
    static constexpr int kVersionLabel = 1053;
    static constexpr int kHelpButton = 1005;

    explicit AboutPage(QWidget* parent = nullptr);

private:
    // Hands Help.html beside the executable to the desktop's opener; whether
    // that works is not looked at.
    void onHelp();
};
