// The application object: one copy of the tool per user and executable name,
// which shows the main dialog and ends when the dialog is closed. There is no
// command line.
#pragma once

#include <string>

#include "platform/single_instance.h"

class ToolApp {
public:
    // name is the one the single-instance lock is taken under; the tool uses
    // its executable's file name without folder and extension.
    explicit ToolApp(std::string name);

    // Runs the tool and gives the process's exit code. When another copy
    // runs under the same name it returns at once, before any window or
    // display connection is made. Makes the QApplication unless one exists.
    int run(int& argc, char** argv);

private:
    std::string name_;
    // Held for the life of the object, which main keeps to the end.
    SingleInstanceLock lock_;
};
