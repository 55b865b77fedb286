/*
 * Fills a fixed-size dialog from two sections of an INI file and writes the controls back into a
 * file the user picks. The table is the only store of the numbered titles: loading and saving
 * reach a title by the key text of its row, not by row position. The current file path is shared
 * by loading and saving and gives the file dialog its starting folder. Saving first commits an
 * open cell editor, then writes key by key, then accepts the dialog. While the dialog is shown, it
 * filters the whole application's events to catch Esc.
 */
#include "ui/setup_form.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/config.h"
#include "settings/ini_file.h"
#include "ui/scale.h"
#include "ui/window_geometry.h"

namespace ui {

namespace {

constexpr int kTitleCount = 10;
constexpr int kKeyColumn = 0;
constexpr int kValueColumn = 1;

// Hands the path over as UTF-16, which std::filesystem converts to the platform's native form. On
// Windows a narrow string would be read in the ANSI code page and could lose Cyrillic letters.
std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// Blank after trimming spaces and control characters from both ends.
bool Blank(const QString& value) {
    // Code units up to 0x20 are the space and the control characters, so the first unit above that
    // settles the answer. An empty string has no such unit and counts as blank; a no-break space
    // (0xA0) counts as content.
    for (const QChar c : value)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

}  // namespace

TSetupForm::TSetupForm(QWidget* parent, FileDialogs* files) : QDialog(parent), files_(files) {
    setObjectName(QStringLiteral("SetupForm"));
    // Tahoma as designed; where it is missing, the program's own stand-ins.
    QFont font = DesignFont();
    font.setFamilies(QStringList{QStringLiteral("Tahoma")} + DesignFont().families());
    // Must come before the table is built: its row height is computed from the font metrics it
    // inherits from the dialog.
    setFont(font);
    setWindowTitle(QStringLiteral("Настройка"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    const int width = Scaled(this, 205);
    // In design pixels the panel takes 0 to 73, the list 73 to 286 and the buttons 292 to 317 of
    // the 322 in height. At 120 dpi the width becomes lround(205 * 1.25) = 256.
    setFixedSize(width, Scaled(this, 322));

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, width, Scaled(this, 73));

    NameLabel = new QLabel(QStringLiteral("Название:"), Panel1);
    NameLabel->setObjectName(QStringLiteral("NameLabel"));
    NameLabel->setGeometry(Scaled(this, 8), Scaled(this, 6), Scaled(this, 189), Scaled(this, 14));
    NameLabeledEdit = new QLineEdit(Panel1);
    NameLabeledEdit->setObjectName(QStringLiteral("NameLabeledEdit"));
    NameLabeledEdit->setGeometry(Scaled(this, 8), Scaled(this, 21), Scaled(this, 189), Scaled(this, 21));
    NameLabel->setBuddy(NameLabeledEdit);

    MaxCheckBox = new QCheckBox(QStringLiteral("Разввернуто"), Panel1);
    MaxCheckBox->setObjectName(QStringLiteral("MaxCheckBox"));
    MaxCheckBox->setGeometry(Scaled(this, 8), Scaled(this, 49), Scaled(this, 97), Scaled(this, 17));
    ExportCheckBox = new QCheckBox(QStringLiteral("Экспорт"), Panel1);
    ExportCheckBox->setObjectName(QStringLiteral("ExportCheckBox"));
    ExportCheckBox->setGeometry(Scaled(this, 112), Scaled(this, 49), Scaled(this, 85), Scaled(this, 17));

    IniValueListEditor = new QTableWidget(1, 2, this);
    IniValueListEditor->setObjectName(QStringLiteral("IniValueListEditor"));
    IniValueListEditor->setGeometry(0, Scaled(this, 73), width, Scaled(this, 213));
    IniValueListEditor->setHorizontalHeaderLabels({QStringLiteral("Поле"), QStringLiteral("Значение")});
    IniValueListEditor->verticalHeader()->hide();
    IniValueListEditor->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    IniValueListEditor->verticalHeader()->setDefaultSectionSize(IniValueListEditor->fontMetrics().height() + 4);
    IniValueListEditor->horizontalHeader()->setSectionsMovable(false);
    IniValueListEditor->horizontalHeader()->setHighlightSections(false);
    IniValueListEditor->setColumnWidth(kKeyColumn, Scaled(this, 56));
    IniValueListEditor->setColumnWidth(kValueColumn, Scaled(this, 143));
    IniValueListEditor->setSelectionMode(QAbstractItemView::SingleSelection);
    IniValueListEditor->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                        QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // The designed list: one empty row, which the first fill takes for key "0".
    auto* key = new QTableWidgetItem();
    // Leaving out ItemIsEditable keeps the user from typing into the key cell. Rows are found by
    // this text, so a changed key would cut the row off from its title.
    key->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    IniValueListEditor->setItem(0, kKeyColumn, key);
    IniValueListEditor->setItem(0, kValueColumn, new QTableWidgetItem());

    auto button = [this](const char* name, const QString& text, QStyle::StandardPixmap icon, int left) {
        auto* b = new QPushButton(style()->standardIcon(icon), text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(Scaled(this, left), Scaled(this, 292), Scaled(this, 90), Scaled(this, 25));
        // Enter is no key of this dialog: it must not press a button.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    LoadButton = button("LoadButton", QStringLiteral("&INI файл"), QStyle::SP_DialogOpenButton, 8);
    SaveButton = button("SaveButton", QStringLiteral("&Сохранить"), QStyle::SP_DialogSaveButton, 107);
    connect(LoadButton, &QPushButton::clicked, this, [this] { LoadButtonClick(); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
}

// Searches by key text and stops at the first match. A key without a row gives a null string,
// which the save treats as blank.
QString TSetupForm::titleValue(int n) const {
    const QString key = QString::number(n);
    for (int row = 0; row < IniValueListEditor->rowCount(); ++row) {
        const QTableWidgetItem* k = IniValueListEditor->item(row, kKeyColumn);
        if (k != nullptr && k->text() == key) {
            const QTableWidgetItem* v = IniValueListEditor->item(row, kValueColumn);
            return v != nullptr ? v->text() : QString();
        }
    }
    return {};
}

void TSetupForm::setTitleValue(int n, const QString& value) {
    const QString key = QString::number(n);
    int row = 0;
    // Relies on each row having a key item, since item() is dereferenced unchecked. The
    // constructor and the insert branch below create both cells together with the row.
    while (row < IniValueListEditor->rowCount() && IniValueListEditor->item(row, kKeyColumn)->text() != key)
        ++row;
    // On the first fill, key 0 is not found and row stops at 1; the single row has an empty key,
    // so row 0 is taken over. Key 1 then also stops at 1, but row 0 now reads "0", so a new row is
    // inserted at index 1.
    if (row == IniValueListEditor->rowCount()) {
        // The designed empty row serves for the first key; later keys get rows of their own.
        if (row == 1 && IniValueListEditor->item(0, kKeyColumn)->text().isEmpty()) {
            row = 0;
        } else {
            IniValueListEditor->insertRow(row);
            auto* k = new QTableWidgetItem();
            k->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            IniValueListEditor->setItem(row, kKeyColumn, k);
            IniValueListEditor->setItem(row, kValueColumn, new QTableWidgetItem());
        }
        IniValueListEditor->item(row, kKeyColumn)->setText(key);
    }
    IniValueListEditor->item(row, kValueColumn)->setText(value);
}

void TSetupForm::LoadFromIni(const QString& path) {
    // A fill that fails part way keeps what it had not reached, and the old file name.
    try {
        const settings::IniFile ini(ToPath(path));
        const std::vector<std::string> titles = ini.readSection(settings::kTitlesSection);
        for (int n = 0; n < kTitleCount; ++n) {
            const auto value = settings::findEntry(titles, std::to_string(n));
            // An absent title is stored as an empty value rather than skipped, so a second load
            // cannot leave a title of the earlier file in the list.
            setTitleValue(n, value ? QString::fromStdString(*value) : QString());
        }
        const std::vector<std::string> run = ini.readSection(settings::kRunSection);
        NameLabeledEdit->setText(QString::fromStdString(settings::findEntry(run, settings::kCaptionKey).value_or("")));
        MaxCheckBox->setChecked(settings::switchOn(run, settings::kMaximizedKey));
        ExportCheckBox->setChecked(settings::switchOn(run, settings::kExportKey));
        iniFileName_ = path;
    } catch (...) {
    }
}

FileDialogRequest TSetupForm::iniFileRequest(bool save) const {
    FileDialogRequest request;
    request.save = save;
    request.title = save ? QStringLiteral("Сохранить INI файл") : QStringLiteral("Открыть INI файл");
    request.filter = QStringLiteral("INI файлы (*.INI)");
    request.defaultSuffix = QStringLiteral("INI");
    // Only the folder follows the current file; the proposed name is the fixed kConfigFileName,
    // for opening and saving alike.
    request.directory = QFileInfo(iniFileName_).absolutePath();
    request.proposedName = QString::fromUtf8(settings::kConfigFileName);
    return request;
}

void TSetupForm::LoadButtonClick() {
    const QString path = files_->choose(this, iniFileRequest(false));
    if (!path.isEmpty())
        LoadFromIni(path);
}

void TSetupForm::commitEditedValue() {
    const QModelIndex current = IniValueListEditor->currentIndex();
    // The view answers the delegate's commitData signal by copying the editor's text into the
    // cell. Until then titleValue would still return the old text. The signal does not close the
    // editor.
    if (QWidget* editor = current.isValid() ? IniValueListEditor->indexWidget(current) : nullptr)
        emit IniValueListEditor->itemDelegate()->commitData(editor);
}

void TSetupForm::SaveButtonClick() {
    commitEditedValue();
    const QString path = files_->choose(this, iniFileRequest(true));
    if (path.isEmpty())
        return;
    // Set before anything is written, so IniFileName() names the chosen file even when the write
    // then fails.
    iniFileName_ = path;
    // Only these thirteen keys change; every write goes through a temporary file, so a write
    // that fails leaves the file as it was and stops the rest, without a word.
    const auto write = [&] {
        settings::IniFile ini(ToPath(path));
        for (int n = 0; n < kTitleCount; ++n) {
            const std::string key = std::to_string(n);
            // Deleting first is what removes a blank title from the file: if the value of key 3
            // was cleared, the key goes and is not written again. A title with text is deleted and
            // then written anew.
            if (!ini.deleteKey(settings::kTitlesSection, key))
                return;
            const QString value = titleValue(n);
            if (!Blank(value) && !ini.writeKey(settings::kTitlesSection, key, value.toStdString()))
                return;
        }
        if (!ini.writeKey(settings::kRunSection, settings::kCaptionKey, NameLabeledEdit->text().toStdString()))
            return;
        if (!ini.writeKey(settings::kRunSection, settings::kMaximizedKey, MaxCheckBox->isChecked() ? "1" : "0"))
            return;
        // The result is not looked at because no further write depends on it.
        ini.writeKey(settings::kRunSection, settings::kExportKey, ExportCheckBox->isChecked() ? "1" : "0");
    };
    try {
        write();
    } catch (...) {
    }
    // Reached after a full write, an early return from write() and an exception alike. Only an
    // empty path from the file dialog leaves the form open.
    accept();
}

// The dialog sees every key before its controls, a value being edited included: Esc is Cancel.
bool TSetupForm::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application, so it also sees events of other windows and of objects
    // that are not widgets. The type check must precede the cast, and the window() test leaves Esc
    // in other windows, such as a message box, to them.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        reject();
        // Returning true stops the key here; otherwise an open cell editor would also get it and
        // handle Esc itself.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TSetupForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOver(this, parentWidget());
    // Qt keeps one entry per filter object, so a repeated show event does not make the filter run
    // twice.
    qApp->installEventFilter(this);
}

void TSetupForm::hideEvent(QHideEvent* event) {
    // Pairs with showEvent, so a hidden dialog does not go on inspecting the events of the whole
    // application.
    qApp->removeEventFilter(this);
    QDialog::hideEvent(event);
}

}  // namespace ui
