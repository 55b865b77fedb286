#pragma once
// The tool's one kind of message box, behind an interface so that a test can answer it.

#include <QString>

class QWidget;

namespace fieldtitles {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A modal box with an error icon and an OK button.
    virtual void error(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// Qt's message boxes; lives for the run.
MessageBoxes& SystemMessageBoxes();

}  // namespace fieldtitles
