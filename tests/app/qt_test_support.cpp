/*
 * Registers one offscreen QApplication as a googletest global environment, so every app test
 * shares it. It also implements ModalWatch. A timer polls every 5 ms for a newly active modal
 * widget; this works because timer events are still delivered inside a modal dialog's nested event
 * loop. MessageLog builds on a watch that fires for every modal: it records and accepts each
 * message box, and modalAs fails the test and closes anything else.
 */
#include "tests/app/qt_test_support.h"

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Every app test runs inside one QApplication on the offscreen platform, so
// that no display is needed.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform variable must be set before QApplication is constructed, or a display would
        // be required.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    // QApplication keeps references to argc and argv, so both live here as members for as long as
    // the application does.
    int argc_ = 1;
    char name_[10] = "tests_app";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

// The environment is registered during static initialization, so it is in place before any test
// runs.
[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QString shownText(QString text) {
    // Removes U+200B, the zero-width space.
    return text.remove(QChar(0x200B));
}

ModalWatch::ModalWatch(std::function<void(QWidget*)> action, bool everyOne)
    : timer_(std::make_unique<QTimer>()) {
    // A QPointer becomes null if that widget is destroyed, so the comparison below never uses a
    // dangling pointer.
    QPointer<QWidget> before = QApplication::activeModalWidget();
    QTimer* timer = timer_.get();
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, before, everyOne, action = std::move(action)] {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal || modal == before) return;
                         // A one-time watch stops before it calls action, so a modal opened while
                         // action runs is not handed to it again.
                         if (!everyOne) timer->stop();
                         action(modal);
                     });
    timer->start(5);
}

MessageLog::MessageLog()
    : watch_(
          [this](QWidget* modal) {
              if (auto* box = modalAs<QMessageBox>(modal)) {
                  texts.push_back(shownText(box->text()).toStdString());
                  box->accept();
              }
          },
          true) {}

// Defined here, where QTimer is a complete type, because the unique_ptr needs it to delete the
// timer and the header only declares it.
ModalWatch::ModalWatch(ModalWatch&&) noexcept = default;
ModalWatch& ModalWatch::operator=(ModalWatch&&) noexcept = default;
ModalWatch::~ModalWatch() = default;
