#pragma once
// How the program's message boxes read in any font: a caption the title bar does not cut,
// and columns of numbers that line up.

#include <QString>

class QMessageBox;
class QWidget;

namespace ui {

// A text whose every line (two or more) is a label ending in a colon, blanks and a number,
// optionally followed by a remark in brackets, as the download summary is: the same words as
// a table, the numbers lined up on the right. The blanks that lined them up in the designed font
// go. An empty line and one closing sentence after the lines (the summary's question) stay
// below the table as a paragraph. Empty for any other text.
QString LinesAsTable(const QString& text);

// Sets the text (as a table where LinesAsTable makes one) and widens the box so that the
// window's title bar has room for the whole caption.
void SetMessageBoxText(QMessageBox& box, const QString& caption, const QString& text);

// The width a window needs for its title bar to show the whole caption beside the window's
// icon and buttons, whatever the window manager's title font (often bold).
int WidthForCaption(const QWidget& window, const QString& caption);

}  // namespace ui
