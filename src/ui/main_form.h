#pragma once
// The main window of breathlog.

#include <QMainWindow>
#include <QString>

namespace ui {

// The version shown after the display name in the window caption.
inline constexpr const char* kVersionText = "2.15";

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // programFolder: where config.ini (and later stat.mdb and report.fr3) lie.
    explicit TMainForm(const QString& programFolder, QWidget* parent = nullptr);

    // The settings file in use; the settings dialog may switch to another one for the run.
    const QString& ConfigPath() const { return configPath_; }
    void SetConfigPath(const QString& path) { configPath_ = path; }

    // The configured display name, without the version.
    const QString& BaseCaption() const { return baseCaption_; }

    // Applies section Run of the settings file: caption and maximised state. Never raises;
    // a settings file that cannot be read counts as empty.
    void ApplySettings();

protected:
    bool event(QEvent* e) override;

private:
    // Runs once, when the window first becomes the active window; later returns of the focus
    // (after a modal dialog) are not activations in this sense.
    void FormActivate();

    QString configPath_;
    QString baseCaption_;
    bool activated_ = false;
};

}  // namespace ui
