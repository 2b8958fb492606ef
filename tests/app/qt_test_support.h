// What the app tests share: an offscreen QApplication for the whole run, and
// a way to act on a modal dialog from inside its own event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QWidget>

class QTimer;

// How long a test waits for what comes at once (a job of a few pages, a
// dialog, a process started) before it calls it hung: the wait ends as soon
// as it comes, and a machine many times busier than its cores may take
// hundreds of times as long as a quiet one to start a process.
constexpr int kHangMs = 60000;

// While it lives, calls action once with the next modal widget that opens
// (or, with everyOne, with each that opens), from inside the modal's event
// loop; action must close it. Widgets already modal when the watch is made
// do not count.
class ModalWatch {
public:
    explicit ModalWatch(std::function<void(QWidget*)> action, bool everyOne = false);
    ModalWatch(ModalWatch&&) noexcept;
    ModalWatch& operator=(ModalWatch&&) noexcept;
    ~ModalWatch();

private:
    std::unique_ptr<QTimer> timer_;
};

// While it lives, answers every message box that opens and keeps its text as
// the user reads it; any other modal window is a failure.
class MessageLog {
public:
    MessageLog();

    std::vector<std::string> texts;

private:
    ModalWatch watch_;
};

// A label's text as the user reads it, without the invisible break
// opportunities put into long paths.
QString shownText(QString text);

// modal as a T; when it is something else a failure is recorded and modal is
// closed, so that the test goes on instead of waiting on it.
template <class T>
T* modalAs(QWidget* modal) {
    auto* typed = dynamic_cast<T*>(modal);
    if (!typed) {
        ADD_FAILURE() << "an unexpected modal window opened: " << modal->metaObject()->className();
        modal->close();
    }
    return typed;
}
