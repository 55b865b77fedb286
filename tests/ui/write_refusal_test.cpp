// What the user meets when the records cannot or must not be written: a stat.mdb without the
// right to write it, a folder that refuses new files, a tester that does not report itself.
// The rights are really taken away: those parts run as the user nobody (as_nobody.h).

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

#include "../support/as_nobody.h"
#include "device/simulated_tester.h"
#include "records/error_texts.h"
#include "records/tester_download.h"
#include "settings/ini_file.h"
#include "ui/grid_model.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Scenarios drive the real main window, then compare what the user was shown with what is left in
// the files and the grid. For the two permission scenarios the modes are set and the bytes of
// stat.mdb read before the window opens inside RunAsNobody; the run hands back one string, which
// is checked after the call. The tester scenario keeps one load form and swaps the simulated
// tester under it, so anything remembered from the first would show up with the second.
constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kReadWrite = kReadOnly | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
// Mode 0555: the folder can be listed and entered, and files in it opened as their own modes
// allow, but no name can be added or removed.
constexpr fs::perms kClosedFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

class RefusalTest : public WindowTest {
protected:
    // All three dates fall within the week before the fixture's clock, so the grid shows 3 rows.
    // Two instruments plus the unfiltered entry make 3 items in the device list.
    void addThreeTests() {
        AddTests(stat(), {Rec("100001", 1, Days(2023, 4, 8), "0.000"), Rec("100001", 2, Days(2023, 4, 8), "0.100"),
                          Rec("100002", 1, Days(2023, 4, 7), "")});
    }

    // Ctrl+Del on the first row, "Загрузить", "Импорт", "Сжать базу данных": the texts of the
    // boxes they show.
    std::string tryTheWrites() {
        std::string out;
        // A question would be answered yes, so a write that is not refused goes ahead and shows in
        // the report instead of stopping as if declined.
        messages.defaultAnswer = true;
        form->resultsView()->StatDBGridEh->moveToRow(0);
        form->RunHandler([this] { form->databaseActions()->DeleteRows(); });
        form->LoadButton->click();
        form->ImportButton->click();
        form->databaseActions()->CompactDatabaseAction->trigger();
        for (const ShownMessage& m : messages.take())
            out += (m.question ? "question: " : "box: ") + m.text.toStdString() + "\n";
        // Requests are counted from the start of the test, and a dialog that did open would be
        // cancelled, as no answer is queued.
        out += "file dialogs " + std::to_string(files.requests.size()) + ", rows " +
               std::to_string(form->resultsView()->gridModel().rowCount());
        return out;
    }

    // Rows of Tests as the window's own connection reads them from the file.
    std::size_t rowsInFile() {
        std::size_t n = 0;
        // The callback counts the row and returns true to keep the scan going.
        form->connection().database().scan("Tests", [&](jet::RowId, std::span<const jet::Value>) { return ++n, true; });
        return n;
    }
};

TEST_F(RefusalTest, AReadOnlyStatMdbShowsItsRowsAndRefusesEveryWriteInRussian) {
    addThreeTests();
    fs::permissions(stat(), kReadOnly);
    const std::string before = readBytes(stat());
    const std::string refused = records::ReadOnlyText(stat().string());

    const std::string report = RunAsNobody([&] {
        start();
        std::string out = "rows " + std::to_string(form->resultsView()->gridModel().rowCount()) + ", devices " +
                          std::to_string(form->filterPanel()->DeviceComboBox->count()) + ", start messages " +
                          std::to_string(messages.take().size()) + "\n";
        return out + tryTheWrites();
    });
    // Refused before the question, before the tester, before the file dialog.
    EXPECT_EQ(report, "rows 3, devices 3, start messages 0\nbox: " + refused + "\nbox: " + refused + "\nbox: " +
                          refused + "\nbox: " + refused + "\nfile dialogs 0, rows 3");
    EXPECT_EQ(readBytes(stat()), before);
    EXPECT_FALSE(fs::exists(stat().string() + "-journal"));
}

TEST_F(RefusalTest, AWriteProtectedFolderSaysWhyAndStillKeepsTheLayoutInAWritableConfigIni) {
    addThreeTests();
    writeBytes(dir / "config.ini", "[Run]\r\nCaption=Post 7\r\n");
    fs::permissions(stat(), kReadWrite);
    fs::permissions(dir / "config.ini", kReadWrite);
    fs::permissions(dir.path(), kClosedFolder);
    const std::string before = readBytes(stat());
    // The refusal names the journal beside stat.mdb, by its canonical path: the database itself is
    // writable, but the journal cannot be created.
    const std::string refused = records::FolderWriteProtectedText(fs::canonical(stat()).string() + "-journal");

    const std::string report = RunAsNobody([&] {
        start();
        std::string out = tryTheWrites();
        // The folder takes no new file, so the layout can only be saved by writing into the
        // existing config.ini.
        form->SaveGridLayout();
        return out;
    });
    // Adding the owner's bits turns 0555 into 0755, so entries can be removed from the folder
    // again.
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(report, "box: " + refused + "\nbox: " + refused + "\nbox: " + refused + "\nbox: " + refused +
                          "\nfile dialogs 0, rows 3");
    EXPECT_EQ(readBytes(stat()), before);
    const settings::IniFile ini(dir / "config.ini");
    EXPECT_EQ(ini.readSection("GridLayout").size(), 20u);
    EXPECT_EQ(ini.readKey("Run", "Caption"), "Post 7");
}

TEST_F(RefusalTest, ATesterThatDoesNotReportItselfGetsNoNumberAndNothingIsStored) {
    start();
    device::SimulatedTester first(4, 11, "00AAAA");
    loadForm->setTransport(&first);
    // Queued before the click, because the click does not return while the modal dialog is open.
    WhenModal([] {
        auto* dialog = OpenDialog<ui::TLoadForm>();
        ASSERT_NE(dialog, nullptr);
        dialog->LoadButton->click();
    });
    form->LoadButton->click();
    // Drops the first download's messages, so the later take holds only the refusal.
    messages.take();
    ASSERT_EQ(rowsInFile(), 4u);
    ASSERT_EQ(loadForm->instrumentNumber(), "00AAAA");

    // The next tester answers the information request without the information.
    device::SimulatedTester silent(6, 12, "00BBBB");
    silent.injectFault(device::TesterFault::Unidentified, 2);
    loadForm->setTransport(&silent);
    bool dialogShown = false;
    WhenModal([&dialogShown] {
        if (auto* dialog = OpenDialog<ui::TLoadForm>()) {
            dialogShown = true;
            dialog->LoadButton->click();
        }
    });
    form->LoadButton->click();
    EXPECT_FALSE(dialogShown);
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Ошибка");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);
    EXPECT_EQ(shown[0].text.toStdString(), records::TesterUnidentifiedText());
    // The number goes from 00AAAA to empty, so the second tester's records cannot be filed under
    // the first.
    EXPECT_EQ(loadForm->instrumentNumber(), "");
    EXPECT_EQ(loadForm->StaticText1->text(), "Нет");
    EXPECT_FALSE(loadForm->LoadButton->isEnabled());
    EXPECT_EQ(rowsInFile(), 4u);  // nothing under 00AAAA, nothing at all
}

}  // namespace
