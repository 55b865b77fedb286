// Export of the filtered rows into a new file and import of such a file into another stat.mdb.

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QAction>
#include <QToolButton>

#include "ui/grid_model.h"
#include "ui/remembered_folders.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

class TransferTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        AddTests(stat(), {
            Rec("100001", 1, Days(2023, 4, 5), "0.000"),
            Rec("100001", 2, Days(2023, 4, 6), "0.100"),
            Rec("100002", 1, Days(2023, 4, 7), "13,000"),
            Rec("100002", 2, Days(2023, 1, 7), "0.000"),  // outside the seven days
        });
        std::filesystem::create_directories(dir / "out");
    }
};

TEST_F(TransferTest, ExportThenImportIntoAnotherDatabase) {
    start();
    const auto exported = dir / "out" / "O'Neil 2023-04-09.mdb";  // a quote in the path
    files.answers = {ToQString(exported)};
    form->ExportButton->click();
    ASSERT_EQ(files.requests.size(), 1u);
    const auto& request = files.requests[0];
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.title, "Экспорт данных из базы");
    EXPECT_EQ(request.proposedName, "2023-04-09.mdb");
    EXPECT_EQ(request.defaultSuffix, "mdb");
    EXPECT_EQ(request.directory, ui::DocumentsFolder());
    EXPECT_TRUE(request.filter.contains("*.mdb"));
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Экспортировано 3 записей.");
    EXPECT_EQ(shown[0].caption, "Информация.");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Information);
    EXPECT_TRUE(std::filesystem::exists(exported));
    form->FormClose();
    form.reset();

    // Another installation holding one of the rows already, filtered on 100002.
    TempDir other;
    const auto otherStat = other / "stat.mdb";
    CreateStatMdb(otherStat);
    AddTests(otherStat, {Rec("100002", 1, Days(2023, 4, 7), "13,000"), Rec("100002", 9, Days(2023, 4, 8), "0.000")});
    ui::TMainForm second(format, ToQString(other.path()), ui::Environment{&messages, &files, &clock});
    second.ActivateOnce();
    second.filterPanel()->DeviceComboBox->setCurrentIndex(second.filterPanel()->DeviceComboBox->findText("100002"));
    second.filterPanel()->DeviceComboBoxChange();
    ASSERT_EQ(second.resultsView()->gridModel().rowCount(), 2);

    files.answers = {ToQString(exported)};
    second.ImportButton->click();
    EXPECT_FALSE(files.requests.back().save);
    EXPECT_EQ(files.requests.back().title, "Импорт файлов в базу");
    shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Импортировано 3 записей. Из них новых 2.");
    EXPECT_EQ(shown[0].caption, "Информация.");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Information);
    // The list is rebuilt with the new instrument; the chosen one stays chosen.
    EXPECT_EQ(second.filterPanel()->DeviceComboBox->count(), 3);
    EXPECT_EQ(second.filterPanel()->DeviceComboBox->currentText(), "100002");
    EXPECT_EQ(second.resultsView()->gridModel().rowCount(), 2);  // the new rows are 100001's
    second.filterPanel()->DeviceComboBox->setCurrentIndex(0);
    second.filterPanel()->DeviceComboBoxChange();
    EXPECT_EQ(second.resultsView()->gridModel().rowCount(), 4);

    // The same file again brings nothing new.
    files.answers = {ToQString(exported)};
    second.ImportButton->click();
    shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Импортировано 3 записей. Из них новых 0.");
    second.FormClose();
}

TEST_F(TransferTest, ExportFailuresAndCancel) {
    start();
    // Cancelled: nothing at all.
    form->ExportButton->click();
    EXPECT_TRUE(messages.take().empty());

    // A folder that does not exist: the file cannot be made.
    files.answers = {ToQString(dir / "missing" / "x.mdb")};
    form->ExportButton->click();
    auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Невозможно создать базу данных!");
    EXPECT_EQ(shown[0].caption, "Ошибка!");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);

    // An empty grid has nothing to export; no dialog is offered.
    form->filterPanel()->DateTimePicker1->setDate(QDate(2020, 1, 1));
    form->filterPanel()->DateTimePicker2->setDate(QDate(2020, 1, 2));
    form->filterPanel()->DateChange();
    ASSERT_EQ(form->resultsView()->gridModel().rowCount(), 0);
    const auto requests = files.requests.size();
    form->ExportButton->click();
    shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Нет данных для экспорта!");
    EXPECT_EQ(shown[0].caption, "Ошибка!");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Error);
    EXPECT_EQ(files.requests.size(), requests);
}

TEST_F(TransferTest, ImportOfAFileThatIsNoExportIsRefused) {
    start();
    form->ImportButton->click();  // cancelled
    EXPECT_TRUE(messages.take().empty());

    const auto notAnExport = dir / "out" / "notes.mdb";
    writeBytes(notAnExport, "this is not an Access file");
    files.answers = {ToQString(notAnExport)};
    form->ImportButton->click();
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Ошибка импорта данных!");
    EXPECT_EQ(shown[0].caption, "Ошибка!");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 3);
}

// File dialogs start in the documents folder, then where a file of their kind went last (an
// import where the export went), also after a restart; config.ini keeps that in a section of
// its own and leaves the sections it holds byte for byte.
TEST_F(TransferTest, FileDialogsStartWhereTheLastFileOfTheirKindWent) {
    const std::string before = "[Run]\r\nCaption=Пост 7\r\n[Titles]\r\n0=ФИО\r\n[Sort]\r\nColumn=DateTime\r\n"
                               "Order=Descending\r\n[Backup]\r\nKeep=5\r\n";
    writeBytes(dir / "config.ini", before);
    const QString out = ToQString(dir / "out");
    start();

    files.answers = {ToQString(dir / "out" / "a.mdb")};
    form->ExportButton->click();
    ASSERT_EQ(messages.take().size(), 1u);
    EXPECT_EQ(files.requests.back().directory, ui::DocumentsFolder());
    EXPECT_EQ(ui::DocumentsFolder(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // Only the new section is added; what was there stays as it was.
    EXPECT_EQ(readBytes(dir / "config.ini"), before + "[Folders]\r\nAccess=" + out.toStdString() + "\r\n");

    form->ImportButton->click();  // cancelled: nothing kept or changed
    EXPECT_FALSE(files.requests.back().save);
    EXPECT_EQ(files.requests.back().directory, out);

    // Another kind starts in the documents folder and is kept apart.
    std::filesystem::create_directories(dir / "sheets");
    files.answers = {ToQString(dir / "sheets" / "записи.xlsx")};
    form->findChild<QAction*>(QStringLiteral("ExportXlsxAction"))->trigger();
    ASSERT_EQ(messages.take().size(), 1u);
    EXPECT_EQ(files.requests.back().directory, ui::DocumentsFolder());
    form->FormClose();
    form.reset();

    // After a restart.
    start();
    files.answers = {};
    form->ExportButton->click();
    EXPECT_EQ(files.requests.back().directory, out);
    form->findChild<QAction*>(QStringLiteral("ExportCsvAction"))->trigger();
    EXPECT_EQ(files.requests.back().directory, ToQString(dir / "sheets"));

    // A folder whose name config.ini cannot hold is not kept, nor the older one in its place;
    // a kept folder that is gone is passed over.
    const auto foreign = dir / "出口";
    std::filesystem::create_directories(foreign);
    files.answers = {ToQString(foreign / "b.mdb")};
    form->ExportButton->click();
    ASSERT_EQ(messages.take().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(foreign / "b.mdb"));
    form->ImportButton->click();
    EXPECT_EQ(files.requests.back().directory, ui::DocumentsFolder());
    std::filesystem::remove_all(dir / "sheets");
    form->findChild<QAction*>(QStringLiteral("ExportCsvAction"))->trigger();
    EXPECT_EQ(files.requests.back().directory, ui::DocumentsFolder());
    form->FormClose();
}

}  // namespace
