#pragma once
// "Восстановить из копии…" in the grid's context menu: the copies of stat.mdb (records/backup.h)
// listed with their date and row count, one chosen and put in place of stat.mdb.

#include <QDialog>

#include <functional>
#include <vector>

#include "records/backup.h"

class QTableWidget;

namespace records { class Connection; }

namespace ui {

class MessageBoxes;

// The list of copies, newest first; OK restores the selected one.
class RestoreBackupDialog : public QDialog {
    Q_OBJECT
public:
    RestoreBackupDialog(const std::vector<records::BackupCopy>& copies, QWidget* parent = nullptr);
    // The row chosen, -1 for none.
    int chosen() const;

    QTableWidget* CopiesTable;
};

// Which copy to restore: its place in the list, or -1 when the user cancelled.
using BackupChooser = std::function<int(QWidget* parent, const std::vector<records::BackupCopy>& copies)>;
int ChooseBackupInDialog(QWidget* parent, const std::vector<records::BackupCopy>& copies);

// Lists the copies, lets the user choose one, asks once more and restores it. `reopen` runs its
// argument with the record query closed and opens the query again afterwards. The outcome is
// told in a message box; returns true when the file was replaced.
bool RestoreFromBackup(QWidget* parent, records::Connection& connection, MessageBoxes& messages,
                       const BackupChooser& choose, const std::function<void(const std::function<void()>&)>& reopen);

}  // namespace ui
