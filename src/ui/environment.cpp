/*
 * Connects the windows to the desktop through Qt: message boxes, file dialogs, the clock and the
 * web browser. The implementing classes stay private to this code and are reached as interfaces
 * through the System... functions, whose objects are the defaults of Environment. OpenWebAddress
 * and RunHandler report through the MessageBoxes their caller passes, so a substitute given there
 * receives their messages too.
 */
#include "ui/environment.h"

#include <QDesktopServices>

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "records/error_texts.h"
#include "ui/message_box_look.h"

namespace ui {
namespace {

// Both boxes are modal: a call returns only once the user has closed the box.
class QtMessageBoxes final : public MessageBoxes {
public:
    void show(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon) override {
        QMessageBox box(toQt(icon), caption, QString(), QMessageBox::Ok, parent);
        SetMessageBoxText(box, caption, text);
        box.exec();
    }
    bool ask(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::Question, caption, QString(), QMessageBox::Yes | QMessageBox::No, parent);
        SetMessageBoxText(box, caption, text);
        // Enter answers Yes unless the user moves to the other button. Esc or closing the box
        // counts as No, so only an explicit Yes returns true.
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    }

private:
    static QMessageBox::Icon toQt(MessageIcon icon) {
        switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
        case MessageIcon::Question: return QMessageBox::Question;
        // None leaves the switch and gets NoIcon below. Without a default case the compiler can
        // warn when a new MessageIcon is not handled here.
        case MessageIcon::None: break;
        }
        return QMessageBox::NoIcon;
    }
};

class QtFileDialogs final : public FileDialogs {
public:
    QString choose(QWidget* parent, const FileDialogRequest& request) override {
        QFileDialog dialog(parent, request.title, request.directory, request.filter);
        dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // AnyFile lets a save dialog accept a name that does not exist yet; ExistingFile limits an
        // open dialog to one file that does.
        dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // Qt adds this suffix when the user types a name without one.
        dialog.setDefaultSuffix(request.defaultSuffix);
        if (!request.proposedName.isEmpty())
            dialog.selectFile(request.proposedName);
        // An empty result is how callers recognise a cancelled dialog, so nothing chosen is
        // reported the same way.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().front();
    }
};

class SystemTimeClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

class DesktopWebBrowser final : public WebBrowser {
public:
    // True means that the desktop accepted the address, not that the page was loaded.
    bool open(const QUrl& address) override { return QDesktopServices::openUrl(address); }
};

}  // namespace

MessageBoxes& SystemMessageBoxes() {
    // Created on the first call and kept until the program exits, so the pointers stored in
    // Environment stay valid during the run. The three functions below work the same way.
    static QtMessageBoxes boxes;
    return boxes;
}

FileDialogs& SystemFileDialogs() {
    static QtFileDialogs dialogs;
    return dialogs;
}

Clock& SystemClock() {
    static SystemTimeClock clock;
    return clock;
}

WebBrowser& SystemWebBrowser() {
    static DesktopWebBrowser browser;
    return browser;
}

bool OpenWebAddress(QWidget* parent, MessageBoxes& messages, WebBrowser& browser, const QUrl& address) {
    if (browser.open(address)) return true;
    messages.show(parent, QStringLiteral("Браузер"),
                  QStringLiteral("Не удалось открыть веб-браузер: в системе не задан браузер по умолчанию "
                                 "(в Linux его открывает xdg-open из пакета xdg-utils). Адрес:\r") +
                      address.toString(),
                  MessageIcon::Warning);
    return false;
}

void RunHandler(QWidget* parent, MessageBoxes& messages, const std::function<void()>& handler) {
    // Handlers run from Qt signals, and Qt does not support exceptions passing through its event
    // loop, so every exception has to end here.
    try {
        handler();
    } catch (const std::exception& e) {
        // The engine's and the SQL layer's own words are English; the user reads them in Russian.
        messages.show(parent, QCoreApplication::applicationName(), QString::fromStdString(records::UserErrorText(e)),
                      MessageIcon::Error);
    } catch (...) {
        // A thrown object outside std::exception offers no text to show, so only the program's
        // name and the error icon appear.
        messages.show(parent, QCoreApplication::applicationName(), QString(), MessageIcon::Error);
    }
}

}  // namespace ui
