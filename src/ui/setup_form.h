#pragma once
// TSetupForm "Настройка": the hidden settings dialog, opened by Ctrl+Alt+S in the results grid.
// It edits the display name, the two switches of section Run and the ten field titles of a
// settings file, can take them from another file ("INI файл") and saves them into a file the
// user picks ("Сохранить", the only way to OK). It never shows a message.

#include <QDialog>
#include <QString>

#include "ui/environment.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace ui {

class TSetupForm : public QDialog {
    Q_OBJECT
public:
    explicit TSetupForm(QWidget* parent = nullptr, FileDialogs* files = &SystemFileDialogs());

    // Fills every control from the file's sections Titles and Run and makes it the dialog's
    // file. A missing file or section fills empty values and clear boxes.
    void LoadFromIni(const QString& path);
    // The file the dialog works on: the one last loaded or saved into.
    const QString& IniFileName() const { return iniFileName_; }

    void LoadButtonClick();  // "INI файл"
    void SaveButtonClick();  // "Сохранить"

    // The value shown in the list row of key n (0 to 9).
    QString titleValue(int n) const;

    QWidget* Panel1;
    QLabel* NameLabel;
    QLineEdit* NameLabeledEdit;
    QCheckBox* MaxCheckBox;
    QCheckBox* ExportCheckBox;
    QTableWidget* IniValueListEditor;
    QPushButton* LoadButton;
    QPushButton* SaveButton;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts `value` into the row of key n, adding the row when the list lacks it.
    void setTitleValue(int n, const QString& value);
    // A value still in its cell editor counts as typed.
    void commitEditedValue();
    FileDialogRequest iniFileRequest(bool save) const;

    FileDialogs* files_;
    QString iniFileName_;
};

}  // namespace ui
