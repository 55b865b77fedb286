#pragma once
// The one window of fieldtitles: ten rows naming the free text fields of a test record and
// choosing which are in use, saved to section Titles of config.ini.

#include "fieldtitles/message_boxes.h"

#include <QString>
#include <QWidget>

class QLineEdit;

namespace fieldtitles {

inline constexpr int kRowCount = 10;
inline constexpr int kTitleTypingLimit = 30;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Runs the start steps: without the settings file it tells the user and Started() is false;
    // the caller then ends the program. Nothing is written at start.
    TMainForm(const QString& configPath, MessageBoxes& messages, QWidget* parent = nullptr);

    bool Started() const { return started_; }
    const QString& ConfigPath() const { return configPath_; }
    const QString& DisplayName() const { return displayName_; }

    // Writes ticked rows (also with an empty title), deletes the keys of clear ones, then
    // closes the window. A failed write is told and the window stays open.
    void SaveButtonClick();

private:
    void createControls();
    void loadTitles();

    MessageBoxes& messages_;
    QString configPath_;
    QString displayName_;
    bool started_ = false;
};

// Typing stops at kTitleTypingLimit characters, but a longer title put in from the file is kept
// whole: the limit grows to the text's length and shrinks back as the user deletes.
void SetTitleText(QLineEdit* edit, const QString& text);

}  // namespace fieldtitles
