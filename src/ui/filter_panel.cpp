/*
 * Builds the filter controls, places them by hand and turns their state into a
 * records::FilterInput. A picked device, the range button, a closed calendar, and Enter in or
 * clearing of the text field all lead to Apply, which stores the typed text and emits
 * filterChanged. filterInput reads the other controls as they stand at the call, but takes the
 * text from that stored copy. FillDeviceList, RefillDeviceList and ShowLastWeek change the
 * controls without emitting, so their caller has to have the rows shown again.
 */
#include "ui/filter_panel.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

#include "ui/date_format.h"
#include "ui/icons.h"
#include "ui/input_number_form.h"
#include "ui/scale.h"

namespace ui {

namespace {

// This entry is added first whenever the list is built, so index 0 means all devices and
// filterInput treats only indexes above 0 as a device.
const QString kAllDevices = QStringLiteral("Все");
// The text group's width at 96 dpi: at least what the designed window leaves beside the date
// range, at most what a name or a place needs.
constexpr int kTextGroupMinWidth = 110;
constexpr int kTextGroupMaxWidth = 300;

records::CalendarDate ToCalendar(const QDate& d) {
    return records::CalendarDate{d.year(), d.month(), d.day()};
}

}  // namespace

FilterPanel::FilterPanel(const common::FormatSettings& format, const QDate& today, QWidget* parent)
    : QGroupBox(QStringLiteral("Фильтр:"), parent), format_(format) {
    setObjectName(QStringLiteral("FilterGroupBox"));
    // Only the width can change; resizeEvent shares it out.
    setFixedHeight(Scaled(this, 58));

    // Positions are relative to the widget's parent and given for 96 dpi; Scaled converts each of
    // them.
    auto place = [this](QWidget* w, const char* name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(Scaled(this, x), Scaled(this, y), Scaled(this, width), Scaled(this, height));
    };

    DeviceGroupBox = new QGroupBox(QStringLiteral("Прибор:"), this);
    place(DeviceGroupBox, "DeviceGroupBox", 6, 13, 128, 43);
    DeviceComboBox = new QComboBox(DeviceGroupBox);
    place(DeviceComboBox, "DeviceComboBox", 6, 16, 88, 22);
    DeviceComboBox->setEditable(false);
    DeviceComboBox->addItem(kAllDevices);
    DeviceComboBox->setCurrentIndex(0);
    DeviceComboBox->installEventFilter(this);
    NumberSpeedButton = new QToolButton(DeviceGroupBox);
    place(NumberSpeedButton, "NumberSpeedButton", 98, 15, 24, 24);
    NumberSpeedButton->setIcon(NumberIcon());
    NumberSpeedButton->setToolTip(QStringLiteral("Ввести номер"));

    DateGroupBox = new QGroupBox(QStringLiteral("Дата:"), this);
    place(DateGroupBox, "DateGroupBox", 140, 13, 262, 43);
    FromLabel = new QLabel(QStringLiteral("От:"), DateGroupBox);
    place(FromLabel, "FromLabel", 6, 20, 20, 15);
    DateTimePicker1 = new QDateEdit(DateGroupBox);
    place(DateTimePicker1, "DateTimePicker1", 26, 16, 92, 22);
    ToLabel = new QLabel(QStringLiteral("до:"), DateGroupBox);
    place(ToLabel, "ToLabel", 124, 20, 18, 15);
    DateTimePicker2 = new QDateEdit(DateGroupBox);
    place(DateTimePicker2, "DateTimePicker2", 142, 16, 92, 22);
    for (QDateEdit* picker : {DateTimePicker1, DateTimePicker2}) {
        // calendarWidget() returns null while the popup is off, so this has to come before the
        // event filter is installed below.
        picker->setCalendarPopup(true);
        picker->setMinimumDate(QDate(1900, 1, 1));
        picker->setDisplayFormat(QtShortDateFormat(format_));
        picker->setDate(today);
        // The calendar's closing is what applies the range.
        picker->calendarWidget()->window()->installEventFilter(this);
    }
    FilterSpeedButton = new QToolButton(DateGroupBox);
    place(FilterSpeedButton, "FilterSpeedButton", 236, 15, 24, 24);
    // The checked state is itself the date filter's switch, read by filterInput.
    FilterSpeedButton->setCheckable(true);
    FilterSpeedButton->setAutoRaise(true);
    FilterSpeedButton->setChecked(false);
    FilterSpeedButton->setIcon(DateRangeIcon());
    FilterSpeedButton->setToolTip(QStringLiteral("Показать записи за выбранный промежуток"));

    TextGroupBox = new QGroupBox(QStringLiteral("Текст:"), this);
    place(TextGroupBox, "TextGroupBox", 408, 13, kTextGroupMinWidth, 43);
    TextEdit = new QLineEdit(TextGroupBox);
    place(TextEdit, "TextEdit", 6, 16, kTextGroupMinWidth - 12, 22);
    TextEdit->setPlaceholderText(QStringLiteral("Фамилия, номер, место…"));
    TextEdit->setToolTip(QStringLiteral("Показать записи, в свободных полях или месте которых есть этот текст "
                                        "(без учёта регистра); Enter — применить"));
    TextEdit->setClearButtonEnabled(true);

    FindButton = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("Пои&ск"), this);
    place(FindButton, "FindButton", 408 + kTextGroupMinWidth + 6, 24, 82, 25);
    // In a dialog an auto-default button would react to Enter, which here belongs to the text
    // field.
    FindButton->setAutoDefault(false);

    // The button has already toggled when clicked is emitted, so Apply works with the new state.
    connect(FilterSpeedButton, &QToolButton::clicked, this, [this] { FilterClick(); });
    // activated comes only from the user's choice. Code that calls setCurrentIndex must therefore
    // apply the filter itself.
    connect(DeviceComboBox, &QComboBox::activated, this, [this] { DeviceComboBoxChange(); });
    connect(NumberSpeedButton, &QToolButton::clicked, this, [this] { NumberSpeedButtonClick(); });
    connect(TextEdit, &QLineEdit::returnPressed, this, [this] { TextEditApply(); });
    // Emptying the field, by its clear button or by deleting, applies at once; other typing waits
    // for Enter.
    connect(TextEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) TextEditApply();
    });
    connect(FindButton, &QPushButton::clicked, this, &FilterPanel::findRequested);
}

void FilterPanel::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    const int left = Scaled(this, 408);
    // The room is what remains after the left edge, the button and the gaps. At 96 dpi a panel 700
    // wide leaves 700 - 408 - 94 = 198 for the text group, so the button starts at 612 and ends at
    // 694. The group stays at 110 for widths up to 612 and at 300 from 802 on.
    const int room = width() - left - Scaled(this, 6 + 82 + 6);
    const int groupWidth = std::clamp(room, Scaled(this, kTextGroupMinWidth), Scaled(this, kTextGroupMaxWidth));
    TextGroupBox->setGeometry(left, TextGroupBox->y(), groupWidth, TextGroupBox->height());
    TextEdit->setGeometry(TextEdit->x(), TextEdit->y(), groupWidth - Scaled(this, 12), TextEdit->height());
    FindButton->move(left + groupWidth + Scaled(this, 6), FindButton->y());
}

bool FilterPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DeviceComboBox && event->type() == QEvent::KeyPress) {
        // Typing a character drops the list down; the list then finds the entry.
        auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys carry no text and Ctrl combinations are shortcuts, so both go on to the combo
        // box as usual.
        if (!key->text().isEmpty() && key->text()[0].isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
            DeviceComboBox->showPopup();
            // The list was not open when the key was pressed, so it gets a copy to search with.
            // Returning true keeps the combo box from handling the same key again.
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(DeviceComboBox->view(), &copy);
            return true;
        }
    } else if (event->type() == QEvent::Hide && (watched == DateTimePicker1->calendarWidget()->window() ||
                                                 watched == DateTimePicker2->calendarWidget()->window())) {
        // Any closing of the popup counts, even when the date was left unchanged. The event still
        // goes on to the base class afterwards.
        DateChange();
    }
    return QGroupBox::eventFilter(watched, event);
}

records::FilterInput FilterPanel::filterInput() const {
    records::FilterInput in;
    in.dateFilterOn = FilterSpeedButton->isChecked();
    in.from = ToCalendar(DateTimePicker1->date());
    in.to = ToCalendar(DateTimePicker2->date());
    in.deviceIndex = DeviceComboBox->currentIndex();
    // Both index 0 and -1, where nothing is selected, give an empty device text; deviceIndex
    // itself is passed on unchanged.
    in.deviceText = in.deviceIndex > 0 ? DeviceComboBox->currentText().toStdString() : std::string();
    in.text = appliedText_;
    return in;
}

void FilterPanel::ShowLastWeek(const QDate& today) {
    const QString dateFormat = QtShortDateFormat(format_);
    DateTimePicker1->setDisplayFormat(dateFormat);
    DateTimePicker2->setDisplayFormat(dateFormat);
    DateTimePicker2->setDate(today);
    // Six days back plus today makes seven days: for 10 March the range is 4 to 10 March.
    // setChecked does not emit clicked, so the rows are not refreshed from here.
    DateTimePicker1->setDate(today.addDays(-6));
    FilterSpeedButton->setChecked(true);
}

// Leaves the list with nothing selected; the caller chooses the entry afterwards, as
// RefillDeviceList does.
void FilterPanel::FillDeviceList(const std::vector<std::string>& devices) {
    DeviceComboBox->clear();
    DeviceComboBox->addItem(kAllDevices);
    // Qt selects the first entry added to an empty combo box, so that selection is taken back.
    DeviceComboBox->setCurrentIndex(-1);
    for (const std::string& device : devices)
        DeviceComboBox->addItem(QString::fromStdString(device));
    DeviceComboBox->setCurrentIndex(-1);
}

void FilterPanel::RefillDeviceList(const std::vector<std::string>& devices) {
    // Must be read before FillDeviceList clears the list. The search ignores case; if the device
    // is no longer listed, findText gives -1 and nothing is selected.
    const QString chosen = DeviceComboBox->currentText();
    FillDeviceList(devices);
    DeviceComboBox->setCurrentIndex(DeviceComboBox->findText(chosen, Qt::MatchFixedString));
}

void FilterPanel::ShowFilterState() {
    FilterSpeedButton->setToolTip(FilterSpeedButton->isChecked()
                                      ? QStringLiteral("Показаны записи за выбранный промежуток")
                                      : QStringLiteral("Показать записи за выбранный промежуток"));
}

void FilterPanel::FilterClick() {
    Apply();
}

void FilterPanel::DateChange() {
    // Choosing dates switches the range on even if the button was off.
    FilterSpeedButton->setChecked(true);
    Apply();
}

void FilterPanel::DeviceComboBoxChange() {
    Apply();
}

void FilterPanel::Apply() {
    // The text counts from here on: what is typed without Enter changes neither the rows shown
    // nor what is printed or exported until the filter is applied.
    appliedText_ = TextEdit->text().toStdString();
    // Emitted after the text is stored, so a slot that calls filterInput() already gets the new
    // text.
    emit filterChanged();
}

void FilterPanel::TextEditApply() {
    Apply();
}

void FilterPanel::NumberSpeedButtonClick() {
    // Without a form, after a cancel or for a number not in the list, the filter stays as it was.
    if (InputNumberForm_ == nullptr || InputNumberForm_->exec() != QDialog::Accepted)
        return;
    const int index = DeviceComboBox->findText(InputNumberForm_->number(), Qt::MatchFixedString);
    if (index < 0)
        return;
    DeviceComboBox->setCurrentIndex(index);
    DeviceComboBoxChange();
}

void FilterPanel::SelectDeviceInFilter(const QString& instrument) {
    int index = DeviceComboBox->findText(instrument, Qt::MatchFixedString);
    // A device missing from the list is added, so that it can be selected; the entry lasts until
    // FillDeviceList next rebuilds the list.
    if (index < 0) {
        DeviceComboBox->addItem(instrument);
        index = DeviceComboBox->count() - 1;
    }
    DeviceComboBox->setCurrentIndex(index);
    // Applying also takes in whatever stands in the text field, even if Enter was not pressed
    // there.
    Apply();
}

}  // namespace ui
