// Start-up: one copy per user and executable name, the application's icon,
// the settings file, then the dialogs the program has so far.
#include <QApplication>
#include <QIcon>

#include "app/app_resources.h"
#include "app/information_dialog.h"
#include "app/settings_keys.h"
#include "app/watermark_dialog.h"
#include "platform/folders.h"
#include "platform/single_instance.h"

int main(int argc, char* argv[]) {
    SingleInstanceLock lock;
    if (lock.acquire(applicationName()) == InstanceLockResult::AlreadyRunning) return 0;

    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QString::fromUtf8(kApplicationIcon)));
    const std::string settingsFile = makeSettingsFilePath();

    WatermarkDialog watermark(readWatermarkSettings(settingsFile, kSplitSection), settingsFile,
                              kSplitSection);
    watermark.exec();
    InformationDialog information(settingsFile, kSplitSection);
    information.exec();
    return 0;
}
