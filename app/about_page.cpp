/*
 * Builds the About tab from a control table: a picture, two labels whose text is set after the
 * controls exist, and a Help button that hands the help page beside the executable to the
 * desktop's opener.
 */
#include "app/about_page.h"

#include <QLabel>
#include <QPushButton>

#include "app/app_resources.h"
#include "app/dialog_template.h"
#include "platform/folders.h"
#include "platform/shell_open.h"

namespace {

constexpr ControlTemplate kControls[] = {
    {kNoControlId, ControlKind::Icon, kAboutPicture, 14, 14, 64, 64},
    {AboutPage::kTitleLabel, ControlKind::Label, "", 92, 20, 300, 12},
    {AboutPage::kVersionLabel, ControlKind::Label, "", 92, 38, 300, 10},
    {AboutPage::kHelpButton, ControlKind::Button, QT_TRANSLATE_NOOP("AboutPage", "Help"), 92, 58,
     60, 15},
};

constexpr DialogTemplate kTemplate{nullptr, "Tahoma", 8, 481, 271, kControls, "AboutPage"};

}  // namespace

AboutPage::AboutPage(QWidget* parent) : QWidget(parent) {
    applyTemplate(this, kTemplate);
    // The white window colour only takes effect because autoFillBackground is also set; without it
    // the page shows its parent's background.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    // The title is the program's message title, which is not translated. The version text is
    // translated, and the build's version string is inserted into it.
    findControl<QLabel>(this, kTitleLabel)->setText(QString::fromUtf8(kMessageTitle));
    findControl<QLabel>(this, kVersionLabel)
        ->setText(tr("Version: %1").arg(QStringLiteral(SHEAF_VERSION)));
    connect(findControl<QPushButton>(this, kHelpButton), &QPushButton::clicked, this,
            &AboutPage::onHelp);
}

void AboutPage::onHelp() {
    openWithShell(pathBesideExecutable("Help.html"));
}
