#include "ui/main_form.h"

#include "settings/config.h"
#include "settings/ini_file.h"

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <filesystem>

namespace ui {

TMainForm::TMainForm(const QString& programFolder, QWidget* parent) : QMainWindow(parent) {
    setObjectName("MainForm");
    configPath_ = QDir(programFolder).filePath(QString::fromUtf8(settings::kConfigFileName));
    // Designed client area; the window opens centred on the desktop.
    setMinimumSize(640, 480);
    resize(742, 525);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

bool TMainForm::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        FormActivate();
    }
    return QMainWindow::event(e);
}

void TMainForm::FormActivate() {
    ApplySettings();
}

void TMainForm::ApplySettings() {
    bool maximize = false;
    try {
        const settings::IniFile ini(std::filesystem::path(configPath_.toStdU16String()));
        const auto run = ini.readSection(settings::kRunSection);
        maximize = settings::switchOn(run, settings::kMaximizedKey);
        baseCaption_ = QString::fromStdString(settings::displayName(run));
        setWindowTitle(baseCaption_ + " " + kVersionText);
    } catch (...) {
        // Settings are housekeeping: what was applied stays, the rest is skipped silently.
    }
    // A cleared flag never restores a maximised window.
    if (maximize) setWindowState(windowState() | Qt::WindowMaximized);
}

}  // namespace ui
