// The shared behaviour of the split, merge and delete pages: an action button
// that starts the page's job on a worker thread and, while it runs, asks it
// to stop; a progress bar; controls switched off during the job; the
// watermark and information buttons; the source and output pickers and the
// password prompt; the output checks; the page-range key filter; the mode
// radios, the overwrite check box and the page's keys in the settings file.
//
// The worker never touches a widget: every change of a control and every
// message box it asks for is carried out on the user-interface thread through
// a queued invocation, and everything a job reads from the controls is copied
// into members on the user-interface thread before the worker starts.
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include "app/dialog_template.h"
#include "app/job_documents.h"
#include "app/page_settings.h"
#include "app/settings_keys.h"
#include "app/theme_library.h"

class PdfDocument;
class QLineEdit;
class QProgressBar;
class ThemedIconButton;

// Sent by a job page to its main window when a job starts (running) and when
// it ends; the main window refuses tab changes and closing while one runs.
class BusyMessage : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(2026);

    explicit BusyMessage(bool running) : QEvent(kType), running_(running) {}
    bool running() const { return running_; }

private:
    bool running_;
};

enum class OutputKind { File, Folder };

// A line edit whose text the page keeps under a key of section "Set".
struct FieldSetting {
    int controlId;
    TextSetting setting;
};

// The page's own choices in section "Set", loaded when the page is made and
// written when it is destroyed.
struct PageSettingKeys {
    const IntSetting* mode;              // index of the selected mode radio; null: not kept
    const IntSetting* overwrite;         // the overwrite check box; null: the page has none
    TextSetting output;                  // the output field; empty stands for the default
    std::string_view defaultOutputName;  // the default is defaultOutputFolder() + this
    std::span<const FieldSetting> fields;
};

// What sets one job page apart from the others in the shared behaviour. The
// texts are marked for translation under the page template's context.
struct JobPageSetup {
    std::string_view section;  // "Sets", "Setm" or "Setd"
    int actionButtonId;
    const char* actionCaption;  // "Split", "Merge" or "Delete"
    int watermarkButtonId;
    int informationButtonId;
    OutputKind outputKind;
    const char* invalidOutputMessage;
    bool resetsProgress;  // the progress goes back to 0 when the controls switch
    // The mode radios in mode order; each click selects its mode.
    std::span<const int> modeRadios = {};
    PageSettingKeys keys = {};
};

class JobPage : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(JobPage)

public:
    // Controls that every page that has them uses under the same id.
    static constexpr int kOverwriteCheck = 1009;
    static constexpr int kSourceField = 1028;
    static constexpr int kOutputField = 1029;
    static constexpr int kSourceBrowse = 1030;
    static constexpr int kOutputBrowse = 1031;
    static constexpr int kOpenOutput = 1032;
    static constexpr int kProgressBar = 1033;
    static constexpr int kRangeEdit = 1035;
    static constexpr int kPageCountLabel = 1047;

    // Builds the page from its template, which holds the action button and
    // the progress bar; the shared buttons, the mode radios and the
    // overwrite check box it holds are connected here.
    JobPage(const JobPageSetup& setup, const DialogTemplate& pageTemplate, std::string settingsFile,
            QWidget* parent = nullptr);
    ~JobPage() override;

    // Copies of the settings a job reads; safe on any thread.
    WatermarkSettings watermarkSettings() const;
    InformationSettings informationSettings() const;
    std::string storedPassword() const;

protected:
    // Every page's destructor calls this first, so that no job runs on in a
    // half-destroyed page: it requests a stop and waits for the worker.
    void stopAndWaitForJob();
    // Stops the job as above, then writes the page's keys of section "Set".
    void closePage();

    // User-interface thread.

    // Reads the page's keys of section "Set" into its controls (selecting the
    // mode and the overwrite flag through their handlers) and the stored
    // password; the end of every page's constructor.
    void loadPageSettings();
    void savePageSettings();
    // Checks the radio of mode and runs modeChanged.
    void selectMode(int mode);
    int mode() const { return mode_; }
    bool overwrite() const { return overwrite_; }
    // What a mode radio or the overwrite check box switches on the page.
    virtual void modeChanged(int) {}
    virtual void overwriteChanged() {}

    // Starts the job when none runs, else requests a stop.
    void onActionButton();
    void onBrowseSource();
    // Opens path to check it and, when it opens (after password prompts when
    // needed), makes it the page's source.
    void pickSource(const std::string& path);
    // Asks for the open password of path and opens it with what was typed;
    // only a password that opened the file becomes the stored one. Gives the
    // open result (-2 also for a cancelled prompt) and the password tried.
    int promptForPassword(const std::string& path, std::string& password, int& pageCount);
    void onOutputBrowse();
    // Puts a name chosen in the output picker (or read from the settings)
    // into the page.
    virtual void outputChosen(const QString& path);
    void onOpenOutput();
    void onWatermarkButton();
    void onInformationButton();
    void loadWatermarkSettings();
    void loadInformationSettings();
    void loadStoredPassword();

    // Copies what the job will read from the controls into the page's
    // members; runs just before the worker starts, never while a job runs.
    virtual void updateMembersFromControls() {}
    // The output file or folder the job is asked to write.
    virtual std::string outputTarget() const;
    // The controls switched off while a job runs; may depend on the mode.
    virtual std::vector<int> jobControlIds() const = 0;
    // Switches the job controls, shows or hides the progress bar and tells
    // the main window.
    virtual void enableControls(bool on);
    void sendBusyMessage(bool running);
    // Shows a message box owned by the page, with the program's title.
    void showMessageBox(const QString& text, QMessageBox::Icon icon);

    // Opens path through the document facade, with password as both owner
    // and user password (nullptr: none), and gives its page count. Returns
    // the facade's open result: 1, 0, -1 or -2 for a refused password.
    virtual int openSource(const std::string& path, const std::string* password, int& pageCount);

    // Worker thread.

    // The page's job, given the checked output target.
    virtual void runJob(const std::string& target) = 0;
    // Carries f out on the user-interface thread, without waiting for it.
    template <class F>
    void runOnUiThread(F&& f) {
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
    }
    // Virtual so that a test can stop a job at a step of its own choosing.
    virtual void reportProgress(int percent);
    void postMessageBox(const QString& text, QMessageBox::Icon icon);
    // Tells the user that the output file path could not be written.
    void reportOutputNotWritten(const std::string& path);
    static QString outputNotWrittenMessage(const std::string& path);
    // Opens the job's source with the stored password; one that no longer
    // opens (moved, damaged, its password changed) is reported. Gives the
    // open result.
    int openJobSource(PdfDocument& source, const std::string& path);
    // "The page list '…' gives no page."
    static QString noPageMessage(const std::string& list);
    // The finishing steps of a split or delete output (finishOutput), with
    // a message when path could not be written; false then. A written output
    // then receives the watermark, with the stored password.
    bool finishSourceCopy(PdfDocument& output, PdfDocument& source,
                          const DocumentInformation& information, const std::string& path);
    // The watermark pass over the finished output at path. The files a
    // watermark could not be added to are counted, and the job reports them
    // in one message when it ends (reportWatermarkFailures), as it reports a
    // watermark that had to be broken into lines or lies partly outside a
    // page.
    void stampWatermark(const std::string& path, const std::string& password);
    void reportWatermarkFailures();

    template <class T>
    T* control(int id) const {
        return findControl<T>(this, id);
    }
    std::string fieldText(int id) const;
    void setFieldText(int id, const std::string& text);
    const std::string& settingsFile() const { return settingsFile_; }
    std::string_view section() const { return setup_.section; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Set while a job runs, from the press that starts it until the worker
    // ends; a stop request is cleared when the job has returned.
    std::atomic<bool> JobRunning{false};
    std::atomic<bool> StopRequested{false};

private:
    void jobThread(std::string target);
    void setBusyLook(bool busy);
    bool checkOutput(std::string& target) const;
    // True for a key press that the page-range edit must not see.
    static bool filterRangeEditKeys(const QEvent* event);
    // Offers the range edit's context menu with a paste that keeps only what
    // the field takes.
    void showRangeEditMenu(QLineEdit* edit, const QPoint& globalPos);
    int openWithPasswordPrompt(const std::string& path, int& pageCount);
    void onModeRadio(int mode);
    void onOverwriteCheck();

    JobPageSetup setup_;
    const char* context_;  // translation context of the setup's texts
    std::string settingsFile_;
    ThemeLibrary theme_;
    ThemedIconButton* actionButton_;
    QProgressBar* progress_;
    std::thread worker_;
    int mode_ = 0;
    bool overwrite_ = false;

    // The outputs of the running job that did not get their watermark: how
    // many, and the first of them with what went wrong; and whether one got
    // it broken into lines, or partly outside a page. Worker thread only.
    struct WatermarkFailures {
        int count = 0;
        QString firstPath;
        QString firstReason;
        bool broken = false;
        bool outside = false;
    };
    WatermarkFailures watermarkFailures_;

    mutable std::mutex settingsMutex_;  // guards the three below
    WatermarkSettings watermark_;
    InformationSettings information_;
    std::string storedPassword_;
};
