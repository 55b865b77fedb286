#pragma once
// FilterPanel: the main window's filter above the grid ("Фильтр:"), the instrument with its
// number button, the date range with its toggle, the text to look for in the free fields and
// the place, and the find button. It holds what the user
// chose and says when the shown rows are to change; the window runs the record query.

#include <QDate>
#include <QGroupBox>
#include <QString>

#include <string>
#include <vector>

#include "common/format_settings.h"
#include "records/tests_table.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace ui {

class TInputNumberForm;

class FilterPanel : public QGroupBox {
    Q_OBJECT
public:
    // The date pickers show `today` until the window's activation sets the range.
    FilterPanel(const common::FormatSettings& format, const QDate& today, QWidget* parent = nullptr);

    void setInputNumberForm(TInputNumberForm* form) { InputNumberForm_ = form; }

    // The filter as last applied (the text field's text as of then).
    records::FilterInput filterInput() const;
    // The activation's filter: the last seven days up to `today`, shown with the run's date
    // format, the date range on.
    void ShowLastWeek(const QDate& today);
    // The instruments of the database after "Все"; no entry chosen.
    void FillDeviceList(const std::vector<std::string>& devices);
    // The same list again, the chosen instrument kept where it is still listed.
    void RefillDeviceList(const std::vector<std::string>& devices);
    // The date toggle's tooltip as the range is on or off.
    void ShowFilterState();

    // Handlers of the controls.
    void FilterClick();
    void DateChange();
    void DeviceComboBoxChange();
    void NumberSpeedButtonClick();
    // Enter in the text field, or the field emptied by its clear button.
    void TextEditApply();
    // The instrument chosen (added to the list when missing), then the rows shown again.
    void SelectDeviceInFilter(const QString& instrument);

    // Controls, named as the users' documentation names them.
    QGroupBox* DeviceGroupBox;
    QComboBox* DeviceComboBox;
    QToolButton* NumberSpeedButton;
    QGroupBox* DateGroupBox;
    QLabel* FromLabel;
    QDateEdit* DateTimePicker1;
    QLabel* ToLabel;
    QDateEdit* DateTimePicker2;
    QToolButton* FilterSpeedButton;
    QGroupBox* TextGroupBox;
    QLineEdit* TextEdit;
    QPushButton* FindButton;

signals:
    // The user changed the filter: the window shows its rows (unless they are shown already).
    void filterChanged();
    // The find button: the window opens the find dialog over the grid.
    void findRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The text field takes the room the panel has beside the date range, the find button after it.
    void resizeEvent(QResizeEvent* event) override;

private:
    // The text taken, then the window told to show the filter's rows.
    void Apply();

    const common::FormatSettings& format_;
    std::string appliedText_;
    TInputNumberForm* InputNumberForm_ = nullptr;
};

}  // namespace ui
