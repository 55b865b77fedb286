/*
 * Lets the user pick one of the saved database copies and puts it in place of the current file.
 * RestoreFromBackup drives the sequence: list the copies, get an index from the chooser, ask for
 * confirmation, restore inside the reopen callback, then report. ChooseBackupInDialog fits the
 * chooser step by running RestoreBackupDialog. The index ties the parts together, because a table
 * row number equals a position in the vector of copies.
 */
#include "ui/backup_restore.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "records/connection.h"
#include "ui/environment.h"

namespace ui {

RestoreBackupDialog::RestoreBackupDialog(const std::vector<records::BackupCopy>& copies, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("RestoreBackupDialog"));
    setWindowTitle(QStringLiteral("Восстановить из копии"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Выберите копию базы данных. Нынешний файл базы данных будет "
                                                "сохранён как копия перед восстановлением."),
                                 this));
    CopiesTable = new QTableWidget(static_cast<int>(copies.size()), 3, this);
    CopiesTable->setObjectName(QStringLiteral("CopiesTable"));
    CopiesTable->setHorizontalHeaderLabels(
        {QStringLiteral("Дата копии"), QStringLiteral("Записей"), QStringLiteral("Файл")});
    CopiesTable->verticalHeader()->hide();
    CopiesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    CopiesTable->setSelectionMode(QAbstractItemView::SingleSelection);
    CopiesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are filled in vector order and sorting is not switched on, so row 2 is copies[2].
    // chosen() returns the row as an index and depends on this; a sortable table would need a
    // mapping.
    for (int row = 0; row < static_cast<int>(copies.size()); ++row) {
        const records::BackupCopy& copy = copies[static_cast<std::size_t>(row)];
        CopiesTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(copy.madeAt)));
        // A copy without a row count is still listed and can still be chosen.
        CopiesTable->setItem(row, 1, new QTableWidgetItem(copy.rows ? QString::number(*copy.rows)
                                                                    : QStringLiteral("не читается")));
        CopiesTable->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(copy.path)));
    }
    CopiesTable->horizontalHeader()->setStretchLastSection(true);
    CopiesTable->resizeColumnsToContents();
    if (!copies.empty()) CopiesTable->selectRow(0);
    layout->addWidget(CopiesTable);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Восстановить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // With editing disabled a double-click is free to mean accept. Its first press has already
    // selected the row, so chosen() returns the clicked one.
    connect(CopiesTable, &QTableWidget::cellDoubleClicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(640, 320);
}

// Single selection of whole rows gives at most one range, so its top row is the selected row.
int RestoreBackupDialog::chosen() const {
    const QList<QTableWidgetSelectionRange> ranges = CopiesTable->selectedRanges();
    return ranges.isEmpty() ? -1 : ranges.front().topRow();
}

int ChooseBackupInDialog(QWidget* parent, const std::vector<records::BackupCopy>& copies) {
    RestoreBackupDialog dialog(copies, parent);
    return dialog.exec() == QDialog::Accepted ? dialog.chosen() : -1;
}

bool RestoreFromBackup(QWidget* parent, records::Connection& connection, MessageBoxes& messages,
                       const BackupChooser& choose, const std::function<void(const std::function<void()>&)>& reopen) {
    const std::vector<records::BackupCopy> copies = records::ListBackups(connection.path());
    if (copies.empty()) {
        messages.show(parent, QStringLiteral("Информация."),
                      QStringLiteral("Копий базы данных пока нет. Программа сохраняет копию в папке «%1» перед "
                                     "импортом, сжатием и удалением нескольких записей.")
                          .arg(QString::fromStdString(records::BackupFolder(connection.path()))),
                      MessageIcon::Information);
        return false;
    }
    const int index = choose(parent, copies);
    // The chooser is supplied by the caller, so -1 and an index past the end both count as
    // cancelled: with three copies only 0, 1 and 2 go on.
    if (index < 0 || index >= static_cast<int>(copies.size())) return false;
    const records::BackupCopy& copy = copies[static_cast<std::size_t>(index)];
    if (!messages.ask(parent, QStringLiteral("Подтверждение"),
                      QStringLiteral("Заменить базу данных копией от %1? Нынешний файл будет сохранён как копия.")
                          .arg(QString::fromStdString(copy.madeAt))))
        return false;
    QString failure;
    // reopen has to run the lambda before it returns, since the lambda refers to locals and
    // failure is read right after. A records::Error is caught inside so that it does not unwind
    // through reopen; its text is shown once reopen has returned.
    reopen([&] {
        try {
            records::RestoreBackup(connection, copy.path);
        } catch (const records::Error& e) {
            failure = QString::fromStdString(e.what());
        }
    });
    if (!failure.isEmpty()) {
        messages.show(parent, QStringLiteral("Ошибка!"), failure, MessageIcon::Warning);
        return false;
    }
    messages.show(parent, QStringLiteral("Информация."), QString::fromStdString(records::RestoreDoneText(copy)),
                  MessageIcon::Information);
    return true;
}

}  // namespace ui
