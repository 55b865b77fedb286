#include "fieldtitles/main_form.h"

#include "settings/config.h"
#include "settings/ini_file.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <filesystem>
#include <string>

namespace fieldtitles {
namespace {

const char* const kDefaultTitles[] = {"0=ФИО", "1=Место", "2=Номер", "3=Знак", "4=Инспектор", "5=Отдел"};

settings::IniFile iniAt(const QString& path) {
    return settings::IniFile(std::filesystem::path(path.toStdU16String()));
}

std::string keyOfRow(int row) { return std::to_string(row - 1); }

// Tahoma 8 pt as designed; on Linux DejaVu Sans Condensed 8 pt (fonts-dejavu-extra), of nearly
// its widths.
QFont DesignedFont() {
    QFont font;
    font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "DejaVu Sans"});
    font.setPointSize(8);
    return font;
}

}  // namespace

void SetTitleText(QLineEdit* edit, const QString& text) {
    // Raise the limit first: setText cuts anything longer than the current limit.
    edit->setMaxLength(std::max<int>(kTitleTypingLimit, static_cast<int>(text.size())));
    edit->setText(text);
}

TMainForm::TMainForm(const QString& configPath, MessageBoxes& messages, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      messages_(messages),
      configPath_(configPath) {
    setObjectName("MainForm");
    setWindowTitle("Настройка полей");
    setFont(DesignedFont());
    createControls();

    if (!QFileInfo::exists(configPath_)) {
        messages_.error(nullptr, "Ошибка", "Ошибка открытия файла конфигурации!");  // no window yet
        return;
    }
    const settings::IniFile ini = iniAt(configPath_);
    displayName_ = QString::fromStdString(settings::displayName(ini.readSection(settings::kRunSection)));
    setWindowTitle(displayName_ + " - " + "поля");
    loadTitles();
    started_ = true;
}

void TMainForm::createControls() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    for (int n = 1; n <= kRowCount; ++n) {
        auto* label = new QLabel(QString("Поле %1:").arg(n), this);
        label->setObjectName(QString("StaticText%1").arg(n));

        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString("Edit%1").arg(n));
        edit->setFixedWidth(187);
        edit->setMaxLength(kTitleTypingLimit);
        connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
            edit->setMaxLength(std::max<int>(kTitleTypingLimit, static_cast<int>(text.size())));
        });
        label->setBuddy(edit);

        auto* box = new QCheckBox(this);
        box->setObjectName(QString("CheckBox%1").arg(n));
        box->setFocusPolicy(Qt::ClickFocus);  // the Tab key goes from edit to edit

        grid->addWidget(label, n - 1, 0);
        grid->addWidget(edit, n - 1, 1);
        grid->addWidget(box, n - 1, 2);
    }
    auto* save = new QPushButton("Сохранить", this);
    save->setObjectName("SaveButton");
    grid->addWidget(save, kRowCount, 0, 1, 3, Qt::AlignHCenter);
    grid->setRowMinimumHeight(kRowCount, save->sizeHint().height() + 6);
    connect(save, &QPushButton::clicked, this, &TMainForm::SaveButtonClick);

    // Client area as designed; the window opens centred on the screen.
    setFixedSize(295, 308);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TMainForm::loadTitles() {
    auto entries = iniAt(configPath_).readSection(settings::kTitlesSection);
    // The defaults are offered in memory only; they reach the file when the user saves.
    if (entries.empty()) entries.assign(std::begin(kDefaultTitles), std::end(kDefaultTitles));
    for (int n = 1; n <= kRowCount; ++n) {
        auto* edit = findChild<QLineEdit*>(QString("Edit%1").arg(n));
        auto* box = findChild<QCheckBox*>(QString("CheckBox%1").arg(n));
        const auto title = settings::findEntry(entries, keyOfRow(n));
        if (title) SetTitleText(edit, QString::fromStdString(*title));
        box->setChecked(title.has_value());
    }
}

void TMainForm::SaveButtonClick() {
    settings::IniFile ini = iniAt(configPath_);
    for (int n = 1; n <= kRowCount; ++n) {
        const auto* edit = findChild<QLineEdit*>(QString("Edit%1").arg(n));
        const auto* box = findChild<QCheckBox*>(QString("CheckBox%1").arg(n));
        const bool ok = box->isChecked()
                            ? ini.writeKey(settings::kTitlesSection, keyOfRow(n), edit->text().toStdString())
                            : ini.deleteKey(settings::kTitlesSection, keyOfRow(n));
        if (!ok) {
            // Stop at the first failure and keep the window, so the user's edits are not lost.
            messages_.error(this, "Ошибка", "Ошибка записи файла конфигурации!\n" + configPath_);
            return;
        }
    }
    close();
}

}  // namespace fieldtitles
