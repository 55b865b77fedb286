// "Сжать базу данных" in the grid's context menu: stat.mdb gets smaller, the grid comes back as it
// was, the connection writes on; a failure changes nothing and says so.

#include <QAction>
#include <QComboBox>
#include <QMenu>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "records/backup.h"
#include "records/compaction.h"
#include "records/record_query.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class CompactTest : public WindowTest {
protected:
    // 400 tests of two testers in the shown week, then six of every seven deleted: much free space.
    void fillAndThinOut() {
        std::vector<records::DownloadedTest> tests;
        for (int i = 0; i < 400; ++i)
            tests.push_back(Rec(i % 2 ? "100001" : "100002", i, Days(2023, 4, 3 + i % 7, 8, i % 60), "0.0" + std::to_string(i % 10)));
        AddTests(stat(), tests);
        // Opened directly, so this has to happen before start(): once the window holds the file, a
        // second open throws. The database is let go when the function returns.
        auto db = jet::Database::open(stat().string());
        std::vector<jet::RowId> ids;
        db->scan("Tests", [&](jet::RowId id, std::span<const jet::Value>) {
            // The list grows by one entry for each row, so its size is the index of the current
            // row. Index 0 is marked for deletion by the second condition; 7, 14 and so on up to
            // 399 get an empty entry instead and stay. Of 400 rows 57 are kept and 343 deleted.
            if (ids.size() % 7 != 0 || ids.empty()) ids.push_back(id);
            else ids.push_back({});
            return true;
        });
        // Takes out the placeholders of the kept rows, leaving only real ids to delete.
        std::erase(ids, jet::RowId{});
        db->deleteRows("Tests", ids);
    }

    std::size_t rowsInFile() {
        std::size_t n = 0;
        // Counts through the window's own connection, because the file cannot be opened a second
        // time. The connection is fetched on each call, so after a compaction it is the reopened
        // one. The comma expression counts the row, then returns true to go on.
        form->connection().database().scan("Tests", [&](jet::RowId, std::span<const jet::Value>) { return ++n, true; });
        return n;
    }

    void showOnly(const QString& device) {
        // Setting the index from code emits no activated signal, as a user's choice would, so the
        // handler is called by hand.
        form->filterPanel()->DeviceComboBox->setCurrentIndex(form->filterPanel()->DeviceComboBox->findText(device));
        form->filterPanel()->DeviceComboBoxChange();
    }

    std::vector<std::string> folder() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorted lists can be compared, and a temporary file left
        // behind would show up as an extra name.
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<std::string> withBackupFolder(std::vector<std::string> names) {
        names.push_back("backup");
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CompactTest, TheGridMenuOffersItAndTheWindowCarriesOnWithTheSameFilter) {
    fillAndThinOut();
    start();
    EXPECT_EQ(form->resultsView()->StatDBGridEh->contextMenuPolicy(), Qt::CustomContextMenu);
    emit form->resultsView()->StatDBGridEh->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(form->databaseActions()->StatDBGridMenu->isVisible());
    ASSERT_TRUE(form->databaseActions()->StatDBGridMenu->actions().contains(form->databaseActions()->CompactDatabaseAction));
    EXPECT_EQ(form->databaseActions()->CompactDatabaseAction->text(), "Сжать базу данных");
    form->databaseActions()->StatDBGridMenu->close();

    // A filter is set first, so that the comparison after the compaction can tell a restored view
    // from a freshly opened one.
    showOnly("100001");
    const int shownRows = form->resultsView()->gridModel().rowCount();
    ASSERT_GT(shownRows, 0);
    const std::string command = form->query().command();
    const std::size_t inFile = rowsInFile();
    const auto sizeBefore = fs::file_size(stat());
    const auto entries = folder();
    // Drops earlier messages, so that the next take holds only what the compaction said.
    messages.take();

    form->databaseActions()->CompactDatabaseAction->trigger();
    const auto shown = messages.take();
    const auto sizeAfter = fs::file_size(stat());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Информация.");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Information);
    EXPECT_EQ(shown[0].text.toStdString(), records::CompactionDoneText({sizeBefore, sizeAfter}));
    EXPECT_LT(sizeAfter, sizeBefore);
    EXPECT_EQ(folder(), withBackupFolder(entries));
    // The file as it was before is kept in the backup folder.
    const auto copies = records::ListBackups(stat().string());
    ASSERT_EQ(copies.size(), 1u);
    // The copy has the old size, so it was made before the file was rewritten.
    EXPECT_EQ(fs::file_size(copies[0].path), sizeBefore);
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "100001");
    EXPECT_EQ(form->query().command(), command);
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), shownRows);
    EXPECT_EQ(rowsInFile(), inFile);

    // The reopened connection holds the file and writes to it.
    form->resultsView()->StatDBGridEh->moveToRow(0);
    // Deletes the current row through the window, which proves that the reopened connection can
    // write and that grid and file still agree.
    form->RunHandler([this] { form->databaseActions()->DeleteRows(); });
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), shownRows - 1);
    EXPECT_EQ(rowsInFile(), inFile - 1);
    EXPECT_THROW(jet::Database::open(stat().string()), jet::Error);  // still held by the window
}

TEST_F(CompactTest, AFullDiskChangesNothingAndSaysSo) {
    fillAndThinOut();
    start();
    showOnly("100002");
    const int shownRows = form->resultsView()->gridModel().rowCount();
    ASSERT_GT(shownRows, 0);
    const std::string before = readBytes(stat());
    const auto entries = folder();
    messages.take();

    // Going over the file size limit raises this signal, which by default ends the process.
    // Ignored, it lets the write fail with an error that the program can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, which lets an ordinary process raise it again. It holds for
    // the whole process, test runner included, so it is put back right after the action and before
    // any check.
    small.rlim_cur = 32 * 1024;  // less than the copy needs
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    form->databaseActions()->CompactDatabaseAction->trigger();
    setrlimit(RLIMIT_FSIZE, &old);

    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Ошибка!");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);
    // The copy kept before a compaction is the first file that does not fit: the compaction
    // does not start, and the message says why in Russian.
    EXPECT_TRUE(shown[0].text.startsWith("Не удалось сохранить копию базы данных в папке «")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains("изменение не выполнено и база данных не изменена")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains("файл слишком велик")) << shown[0].text.toStdString();
    EXPECT_EQ(readBytes(stat()), before);
    // The backup folder has been created by then, but it holds no copy and no partial file remains
    // beside the database.
    EXPECT_EQ(folder(), withBackupFolder(entries));
    EXPECT_TRUE(records::ListBackups(stat().string()).empty());
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "100002");
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), shownRows);
}

}  // namespace
