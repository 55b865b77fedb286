// The grid's context menu: "Экспорт в CSV"/"Экспорт в Excel" take the shown columns in their order
// on screen and the selected rows; "Восстановить из копии…" lists the copies and brings one back.

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableWidget>

#include <fstream>
#include <iterator>

#include "records/backup.h"
#include "records/record_query.h"
#include "records/sheet_export.h"
#include "ui/backup_restore.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"
#include "ui/database_actions.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

// Finds an entry by its object name among the menu's direct actions. Gives null when there is
// none, so callers check the result before they use it.
QAction* MenuAction(ui::TMainForm& form, const char* name) {
    for (QAction* action : form.databaseActions()->StatDBGridMenu->actions())
        if (action->objectName() == QLatin1String(name)) return action;
    return nullptr;
}

// Works on the real window over a small database, with scripted answers for file dialogs and
// messages. Records go in before start(), then a test selects rows and triggers the menu's own
// actions.
class SheetBackupMenu : public WindowTest {
protected:
    void addThree() {
        // One device with serials 1 to 3 on three consecutive days, so the serial alone identifies
        // a record.
        AddTests(stat(), {Rec("100001", 1, Days(2023, 4, 3, 8), "0.05"), Rec("100001", 2, Days(2023, 4, 4, 9), "13"),
                          Rec("100001", 3, Days(2023, 4, 5, 10), "0.31")});
    }
    // Replaces the selection. The numbers are rows of the grid as it is sorted now, not serials.
    void select(std::initializer_list<int> rows) {
        QItemSelectionModel* selection = form->resultsView()->StatDBGridEh->selectionModel();
        selection->clearSelection();
        // Only column 0 is addressed; the Rows flag widens it to the whole row. Select adds to
        // what is there, so {0, 2} leaves row 1 out.
        for (int r : rows)
            selection->select(form->resultsView()->gridModel().index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Asks the query which record is in a row, so the checks hold whichever way the grid is
    // sorted.
    std::string serialOf(int row) {
        return form->query().text(std::size_t(row), form->query().columnIndex("SerialNo"), format);
    }
};

TEST_F(SheetBackupMenu, ACsvExportTakesTheShownColumnsInTheirOrderAndTheSelectedRows) {
    addThree();
    start();
    ASSERT_EQ(form->resultsView()->gridModel().rowCount(), 3);
    QAction* csv = MenuAction(*form, "ExportCsvAction");
    ASSERT_NE(csv, nullptr);
    EXPECT_EQ(csv->text(), "Экспорт в CSV");
    ASSERT_NE(MenuAction(*form, "ExportXlsxAction"), nullptr);
    EXPECT_EQ(MenuAction(*form, "ExportXlsxAction")->text(), "Экспорт в Excel");

    // moveSection() counts places on screen. The column number can be used for the first argument
    // only because no column has been moved yet.
    form->resultsView()->StatDBGridEh->horizontalHeader()->moveSection(ui::kResultColumn, 0);  // the result first
    form->resultsView()->StatDBGridEh->setColumnHidden(6, true);                              // no temperature
    select({0, 2});
    const std::string path = (dir / "выбранные.csv").string();
    files.answers.push_back(QString::fromStdString(path));
    // Drops earlier messages so that the count below covers the export alone.
    messages.take();
    csv->trigger();

    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.toStdString(), records::SheetSavedText(2, path));
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].defaultSuffix, "csv");
    // Binary, so that the \r\n line ends are compared as they are in the file.
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The file starts with the UTF-8 byte order mark. The moved result column leads, the hidden
    // temperature is missing and the other eight keep their order.
    const std::string header = "\xEF\xBB\xBFРезультат,Регулировка,Зав. №,№ теста,Дата/Время,Ед.измер.,Режим,Долгота,Широта\r\n";
    EXPECT_EQ(text.substr(0, header.size()), header);
    // Two rows, those selected, in the grid's order.
    const std::string body = text.substr(header.size());
    const std::size_t firstEnd = body.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    // The commas on both sides make the match exact: ",100001,1," does not fit a serial of 10.
    EXPECT_NE(body.substr(0, firstEnd).find(",100001," + serialOf(0) + ","), std::string::npos) << body;
    EXPECT_NE(body.substr(firstEnd + 2).find(",100001," + serialOf(2) + ","), std::string::npos) << body;
    // The second line end, found after skipping the two bytes of the first, must close the file.
    // So there are exactly two rows and nothing behind them.
    EXPECT_EQ(body.find("\r\n", firstEnd + 2) + 2, body.size()) << body;

    // A cancelled dialog writes nothing and says nothing.
    csv->trigger();
    EXPECT_TRUE(messages.take().empty());
}

TEST_F(SheetBackupMenu, ACopyMadeBeforeADeleteIsChosenInTheListAndRestored) {
    addThree();
    start();
    QAction* restore = MenuAction(*form, "RestoreBackupAction");
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->text(), "Восстановить из копии…");
    // No copies yet: said so.
    messages.take();
    restore->trigger();
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith("Копий базы данных пока нет.")) << shown[0].text.toStdString();

    select({0, 1});
    form->RunHandler([this] { form->databaseActions()->DeleteRows(); });  // asks, answered yes
    ASSERT_EQ(form->resultsView()->gridModel().rowCount(), 1);
    // The delete itself made this copy, before it removed the two rows.
    ASSERT_EQ(records::ListBackups(stat().string(), false).size(), 1u);

    QString listed;
    // Prepared before the trigger below, which returns only after the list of copies has been
    // closed.
    WhenModal([&] {
        auto* dialog = OpenDialog<ui::RestoreBackupDialog>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->CopiesTable->rowCount(), 1);
        // Column 1 is the number of records in the copy. It is kept outside and compared later: 3,
        // the state before the delete, while the grid now has 1.
        listed = dialog->CopiesTable->item(0, 1)->text();
        dialog->accept();
    });
    messages.take();
    restore->trigger();
    EXPECT_EQ(listed, "3");
    shown = messages.take();
    ASSERT_EQ(shown.size(), 2u);
    // The order matters: first the question whether to restore, then the report that it was done.
    EXPECT_TRUE(shown[0].question);
    EXPECT_TRUE(shown[1].text.startsWith("База данных восстановлена из копии от ")) << shown[1].text.toStdString();
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 3);
    // The file before the restore is the newest copy now.
    const auto copies = records::ListBackups(stat().string());
    ASSERT_EQ(copies.size(), 2u);
    // Copies are listed newest first. The restore saved the one-row database before replacing it,
    // so that copy stands ahead of the three-row one.
    EXPECT_EQ(copies[0].rows, 1);
}

}  // namespace
