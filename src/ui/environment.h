#pragma once
// What the windows ask of the outside world: message boxes, file dialogs and the clock. Behind
// small interfaces so that a test can answer a question, pick a file or fix "today".

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <string_view>

class QWidget;

namespace ui {

enum class MessageIcon { None, Information, Warning, Error, Question };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A box with one OK button.
    virtual void show(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon) = 0;
    // A box with Yes and No; true for Yes.
    virtual bool ask(QWidget* parent, const QString& caption, const QString& text) = 0;
};

struct FileDialogRequest {
    bool save = false;          // save dialog (asks before overwriting) or open dialog (file must exist)
    QString title;
    QString filter;             // Qt form, e.g. "Access Data Base (*.mdb)"
    QString defaultSuffix;      // without the dot
    QString directory;          // initial folder
    QString proposedName;       // file name offered in a save dialog
    // The kind of file, as section Folders of config.ini names it (settings::kAccessFolderKey,
    // ...): the dialog starts in the folder last used for that kind. Empty: `directory` as given.
    std::string_view folderKey;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen path, or an empty text when the user cancelled.
    virtual QString choose(QWidget* parent, const FileDialogRequest& request) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The user's web browser: true when an address was handed to it.
class WebBrowser {
public:
    virtual ~WebBrowser() = default;
    virtual bool open(const QUrl& address) = 0;
};

// The real ones: Qt message boxes and file dialogs, the system clock, the desktop's browser
// (QDesktopServices). Each lives for the run.
MessageBoxes& SystemMessageBoxes();
FileDialogs& SystemFileDialogs();
Clock& SystemClock();
WebBrowser& SystemWebBrowser();

// Opens a web address in the user's browser; when there is none to open it, says so with the
// address, so the user can copy it.
bool OpenWebAddress(QWidget* parent, MessageBoxes& messages, WebBrowser& browser, const QUrl& address);

struct Environment {
    MessageBoxes* messages = &SystemMessageBoxes();
    FileDialogs* files = &SystemFileDialogs();
    Clock* clock = &SystemClock();
    WebBrowser* browser = &SystemWebBrowser();
};

// Runs a handler of a window's control; an error it does not catch is shown in the standard
// error box over `parent`, with the program's name as the caption, and the window carries on.
void RunHandler(QWidget* parent, MessageBoxes& messages, const std::function<void()>& handler);

}  // namespace ui
