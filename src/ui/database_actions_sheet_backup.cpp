// The grid's context menu entries for exports people total and for copies of stat.mdb: the work
// is in ui/sheet_export_action.h and ui/backup_restore.h; here they meet the window's parts.

#include <QAction>
#include <QComboBox>
#include <QMenu>

#include "records/connection.h"
#include "records/record_query.h"
#include "records/tests_table.h"
#include "ui/backup_restore.h"
#include "ui/database_actions.h"
#include "ui/filter_panel.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"
#include "ui/results_view.h"
#include "ui/sheet_export_action.h"

namespace ui {

void DatabaseActions::AddSheetAndBackupActions() {
    StatDBGridMenu->addSeparator();
    auto add = [this](const char* name, const QString& text, auto handler) {
        QAction* action = StatDBGridMenu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this,
                [this, handler] { RunHandler(window_, *env_.messages, [handler] { handler(); }); });
    };
    auto exportTo = [this](SheetKind kind) {
        ExportGridToSheet(window_, kind, *view_.StatDBGridEh, view_.gridModel(), query_, *env_.files, *env_.messages,
                          format_);
    };
    add("ExportXlsxAction", QStringLiteral("Экспорт в Excel"), [exportTo] { exportTo(SheetKind::Xlsx); });
    add("ExportCsvAction", QStringLiteral("Экспорт в CSV"), [exportTo] { exportTo(SheetKind::Csv); });
    StatDBGridMenu->addSeparator();
    add("RestoreBackupAction", QStringLiteral("Восстановить из копии…"), [this] {
        bool reopened = false;
        RestoreFromBackup(window_, connection_, *env_.messages, ChooseBackupInDialog,
                          [&](const std::function<void()>& work) {
                              reopened = true;
                              view_.reopenQuery(work);
                          });
        // The records of the file now in place, under the filter the window shows.
        if (reopened) {
            const QString chosen = filter_.DeviceComboBox->currentText();
            filter_.FillDeviceList(records::DeviceList(connection_));
            filter_.DeviceComboBox->setCurrentIndex(filter_.DeviceComboBox->findText(chosen, Qt::MatchFixedString));
            applyFilter_(true);
        }
    });
}

}  // namespace ui
