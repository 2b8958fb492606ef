#include "app/tool_app.h"

#include <memory>
#include <utility>

#include <QApplication>
#include <QIcon>

#include "app/app_resources.h"
#include "app/main_dialog.h"

ToolApp::ToolApp(std::string name) : name_(std::move(name)) {}

int ToolApp::run(int& argc, char** argv) {
    // A lock that cannot be set up at all lets the tool run unguarded rather
    // than not at all.
    if (lock_.acquire(name_) == InstanceLockResult::AlreadyRunning) return 0;

    std::unique_ptr<QApplication> application;
    if (!QCoreApplication::instance()) application = std::make_unique<QApplication>(argc, argv);
    QApplication::setWindowIcon(QIcon(QString::fromUtf8(kApplicationIcon)));

    MainDialog dialog;
    dialog.exec();
    return 0;
}
