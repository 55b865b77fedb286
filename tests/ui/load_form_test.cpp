// The download: from the main window's "Загрузить" through the dialog to the summary and the
// filter, with the simulated tester on the other end of the HID interface.

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "device/simulated_tester.h"
#include "records/record_query.h"
#include "ui/grid_model.h"
#include "ui/load_form.h"
#include "records/record_query.h"
#include "records/tester_download.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

// A machine without the tester: HID interfaces of other devices only.
class NoTesterTransport : public device::HidTransport {
public:
    // The list is not empty on purpose: the program must recognise the tester by its hardware id
    // and not take whatever HID interface it finds.
    std::vector<device::HidInterface> enumerate() override {
        return {{"/dev/hidraw0", "HID\\VID_046D&PID_C52B&REV_1200"}};
    }
    std::unique_ptr<device::HidHandle> open(const std::string&) override { return nullptr; }
};

// Runs a download the way a user does, through the main window's button and the dialog. A test
// calls start(), attaches a transport, calls download() and then reads the recorded messages.
class DownloadTest : public WindowTest {
protected:
    // Only a pointer is handed over, so the transport must live for as long as the dialog may use
    // it. The tests keep it as a local variable that outlasts their downloads.
    void attach(device::HidTransport& transport) { loadForm->setTransport(&transport); }

    // Presses "Загрузить"; in the dialog, types the range and presses "Загрузка" (or runs `act`).
    void download(const QString& first, const QString& count, std::function<void(ui::TLoadForm&)> act = {}) {
        // Copies are captured, because the function runs later, from inside the dialog's event
        // loop.
        WhenModal([first, count, act] {
            auto* dialog = OpenDialog<ui::TLoadForm>();
            ASSERT_NE(dialog, nullptr);
            // `act` replaces the usual steps altogether: `first` and `count` are then unused, and
            // it must itself close the dialog or start a download that ends it, or the click below
            // would not return.
            if (act) {
                act(*dialog);
                return;
            }
            dialog->Edit1->setText(first);
            dialog->Edit2->setText(count);
            dialog->LoadButton->click();
        });
        // Returns once the dialog has closed, so the caller can check the messages and the grid
        // right after download().
        form->LoadButton->click();
    }
    // Taking the messages empties the recorder, so call this once per download. Messages with
    // other captions are dropped; a test that expects an error must use messages.take() itself.
    std::vector<ShownMessage> summaries() {
        std::vector<ShownMessage> out;
        for (auto& m : messages.take())
            if (m.caption == "Загружено данных")
                out.push_back(m);
        return out;
    }
};

// The exact text, with carriage returns between the lines and the padding spaces after the colons,
// since the tests compare it whole. The order is records in the tester, records chosen, records
// not stored before.
QString Summary(int total, int toLoad, int fresh) {
    return QStringLiteral("Всего записей в приборе: %1\rЗагружаемых записей:      %2\rИз них новых:           %3")
        .arg(total)
        .arg(toLoad)
        .arg(fresh);
}

TEST_F(DownloadTest, CreatingTheDialogSetsTheProgramsDateFormat) {
    start();
    EXPECT_EQ(format.shortDateFormat, "yyyy/mm/dd");
    // A '/' in the format stands for the separator, so "yyyy/mm/dd" with '-' shows 9 April 2023 as
    // 2023-04-09, as the filter's date does below.
    EXPECT_EQ(format.dateSeparator, '-');
    EXPECT_EQ(form->filterPanel()->DateTimePicker2->text(), "2023-04-09");
    EXPECT_EQ(loadForm->windowTitle(), "Загрузка данных");
    // No tester has been attached yet, so these are the texts the dialog starts with.
    EXPECT_EQ(loadForm->StaticText1->text(), "Нет");
    EXPECT_EQ(loadForm->StaticText2->text(), "0");
    EXPECT_FALSE(loadForm->ProgressBar1->isVisible());
}

TEST_F(DownloadTest, WithoutATesterTheUserIsAskedToConnectIt) {
    start();
    NoTesterTransport none;
    attach(none);
    // Nothing is arranged for a dialog here: the message comes in its place, so the click returns
    // by itself.
    form->LoadButton->click();
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Подключите прибор!");
    EXPECT_EQ(shown[0].caption, "Ошибка");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);
    EXPECT_FALSE(loadForm->isVisible());
}

TEST_F(DownloadTest, DownloadStoresNewRecordsShowsTheSummaryAndTheInstrument) {
    // A row of another instrument, stored beforehand. The database then holds 6 rows after the
    // first download, and a grid of 5 proves that the filter moved to the downloaded instrument.
    AddTests(stat(), {Rec("999999", 1, Days(2023, 4, 8), "0.000")});
    start();
    form->filterPanel()->FilterSpeedButton->click();  // every date, so that all downloaded rows show
    device::SimulatedTester tester(12, 7, "00127A");
    attach(tester);

    download("5", "5");
    auto shown = summaries();
    ASSERT_EQ(shown.size(), 1u);
    // The adjustment line depends on the records' dates, so it is cut off here and checked by
    // itself at the end of the test.
    EXPECT_EQ(WithoutAdjustmentLine(shown[0].text), Summary(12, 5, 5));
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::None);
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "00127A");  // added at the end and chosen
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentIndex(), form->filterPanel()->DeviceComboBox->count() - 1);
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), 5);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(model.cellText(r, 1), "00127A");
        EXPECT_EQ(model.cellText(r, 2), QString::number(5 + r));  // records 5 to 9
    }
    EXPECT_EQ(form->resultsView()->statusText(0), "Показано записей: 5");

    // The same range again: nothing new, the table unchanged.
    download("5", "5");
    shown = summaries();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(WithoutAdjustmentLine(shown[0].text), Summary(12, 5, 0));
    EXPECT_EQ(model.rowCount(), 5);

    // An overlapping range adds only the records not held yet.
    download("1", "12");
    shown = summaries();
    ASSERT_EQ(shown.size(), 1u);
    // All 12 were chosen, 5 to 9 are already stored, so 12 - 5 = 7 are new.
    EXPECT_EQ(WithoutAdjustmentLine(shown[0].text), Summary(12, 12, 7));
    EXPECT_EQ(model.rowCount(), 12);

    // The tester's adjustment as of its latest dated record, judged on the day of the download.
    const records::RecordQuery& query = form->query();
    // Both stay 0 if no record has a date, and the notice is then made from an adjustment date of
    // 0.
    double latest = 0, adjusted = 0;
    for (std::size_t r = 0; r < query.recordCount(); ++r) {
        const double day = query.dateDays(r, query.columnIndex("DateTime"));
        // A day of 0 means no date. With >=, the later row wins when two records have the same
        // time.
        if (day != 0 && day >= latest) {
            latest = day;
            adjusted = query.dateDays(r, query.columnIndex("Calibr"));
        }
    }
    const std::string notice = records::AdjustmentNoticeText("00127A", adjusted, Days(2023, 4, 9), {});
    // The simulated records decide which branch runs: an empty notice means no such line at all,
    // any other text must be the summary's last line.
    if (notice.empty())
        EXPECT_FALSE(shown[0].text.contains(QStringLiteral("Регулировка прибора")));
    else
        EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("\r") + QString::fromStdString(notice))) << shown[0].text.toStdString();
}

// --- records the shown dates leave out ---

class OutsideDatesTest : public DownloadTest {
protected:
    // The dates of the instrument's rows, read with every date shown (undated rows aside).
    std::pair<QDate, QDate> datesOfAllRows() {
        // This click switches the date limit off and leaves it off, so a test must read the
        // filter's dates and the row count before it calls this.
        form->filterPanel()->FilterSpeedButton->click();
        const auto& query = form->query();
        std::vector<QDate> dates;
        // Dates are days since 30 December 1899 with the time as the fraction: 45024.46 is rounded
        // down to 45024, which is 8 April 2023. Rows with 0 have no date and are left out.
        for (std::size_t r = 0; r < query.recordCount(); ++r)
            if (const double d = query.dateDays(r, query.columnIndex("DateTime")); d != 0)
                dates.push_back(QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(d))));
        // At least one dated row is needed, as both iterators are dereferenced.
        const auto [lo, hi] = std::minmax_element(dates.begin(), dates.end());
        return {*lo, *hi};
    }
};

TEST_F(OutsideDatesTest, SummaryAsksToShowTheDownloadAndYesSetsTheDatesToIt) {
    start();  // the week up to 9 April 2023; the tester's records are of other dates
    device::SimulatedTester tester(6, 7, "00127A");
    attach(tester);
    // The answer must be in place before the download, because the question is asked while
    // download() is still running.
    messages.answers = {true};
    download("1", "6");
    const auto shown = summaries();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].question);
    // Only the start and the end are compared: the number of records outside and their dates come
    // from the simulated data.
    EXPECT_TRUE(WithoutAdjustmentLine(shown[0].text).startsWith(Summary(6, 6, 6) + "\rВне показанных дат:")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith("\r\rПоказать загруженные записи?")) << shown[0].text.toStdString();

    // The filter shows the download's dates, the instrument chosen, and the grid every record.
    EXPECT_TRUE(form->filterPanel()->FilterSpeedButton->isChecked());
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentText(), "00127A");
    // Read now, because datesOfAllRows() below switches the date limit off and changes the grid.
    const QDate from = form->filterPanel()->DateTimePicker1->date(), to = form->filterPanel()->DateTimePicker2->date();
    const int rows = form->resultsView()->gridModel().rowCount();
    EXPECT_EQ(form->resultsView()->statusText(0), QStringLiteral("Показано записей: %1").arg(rows));
    const auto [earliest, latest] = datesOfAllRows();
    EXPECT_EQ(from, earliest);
    EXPECT_EQ(to, latest);
    // A record without a date cannot fall within any range of dates, so the grid must hold just
    // the new records that have one.
    EXPECT_EQ(rows, std::count_if(loadForm->newRecordDays().begin(), loadForm->newRecordDays().end(),
                                  [](double d) { return d != 0; }));
    // With one row the earliest and latest dates would be the same, and the two comparisons above
    // would say little about the range.
    EXPECT_GT(rows, 1);
}

TEST_F(OutsideDatesTest, NoKeepsTheShownDates) {
    start();
    device::SimulatedTester tester(6, 7, "00127A");
    attach(tester);
    messages.answers = {false};
    download("1", "6");
    const auto shown = summaries();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].question);
    // The shown week counts both ends: 3 to 9 April is seven days.
    EXPECT_EQ(form->filterPanel()->DateTimePicker1->date(), QDate(2023, 4, 3));
    EXPECT_EQ(form->filterPanel()->DateTimePicker2->date(), QDate(2023, 4, 9));
    // The six records are stored, but none is dated within that week, so the grid stays empty.
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 0);
}

TEST_F(OutsideDatesTest, NothingIsAskedWhenTheShownDatesHoldEveryNewRecord) {
    start();
    // A range wide enough for every simulated record, with the date limit still on, unlike the
    // tests that switch it off.
    form->filterPanel()->DateTimePicker1->setDate(QDate(1990, 1, 1));
    form->filterPanel()->DateTimePicker2->setDate(QDate(2099, 12, 31));
    form->filterPanel()->DateChange();
    device::SimulatedTester tester(6, 7, "00127A");
    attach(tester);
    // No answer is prepared, since no question may come.
    download("1", "6");
    const auto shown = summaries();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].question);
    EXPECT_EQ(WithoutAdjustmentLine(shown[0].text), Summary(6, 6, 6));
    // The dates must be left as the user set them, not narrowed to those of the download.
    EXPECT_EQ(form->filterPanel()->DateTimePicker1->date(), QDate(1990, 1, 1));
    EXPECT_EQ(form->filterPanel()->DateTimePicker2->date(), QDate(2099, 12, 31));
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 6);
}

TEST_F(DownloadTest, RangeOutsideTheTestersRecordsIsRefused) {
    start();
    device::SimulatedTester tester(7, 3, "00127A");
    attach(tester);
    struct Case { const char* first; const char* count; };
    // The tester holds 7 records and the last one asked for is first + count - 1: 3 and 6 give 8,
    // one too many, and 8 and 1 start past the end. The others start below 1, ask for none, or
    // have a field that is not a number.
    const Case refused[] = {{"3", "6"}, {"0", "3"}, {"1", "0"}, {"x", "3"}, {"1", ""}, {"-2", "3"}, {"8", "1"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.first) + "/" + c.count);
        bool stayedOpen = false;
        download({}, {}, [&](ui::TLoadForm& dialog) {
            EXPECT_EQ(dialog.StaticText1->text(), "00127A");
            EXPECT_EQ(dialog.StaticText2->text(), "7");
            // The count is filled in with the tester's total each time the dialog opens, whatever
            // was typed and refused the time before.
            EXPECT_EQ(dialog.Edit2->text(), "7");
            dialog.Edit1->setText(QString::fromUtf8(c.first));
            dialog.Edit2->setText(QString::fromUtf8(c.count));
            dialog.LoadButton->click();
            // Read right after the click: a refusal must leave the dialog open, so that the user
            // can correct the range.
            stayedOpen = dialog.isVisible();
            EXPECT_EQ(dialog.Edit1->text(), QString::fromUtf8(c.first));  // as typed
            QTest::keyClick(&dialog, Qt::Key_Escape);  // before a download Esc closes it
        });
        EXPECT_TRUE(stayedOpen);
        const auto shown = messages.take();
        ASSERT_EQ(shown.size(), 1u);  // the range message; no summary after Esc
        EXPECT_EQ(shown[0].text, "Введите корректное число загружаемых данных!");
    }
    form->filterPanel()->FilterSpeedButton->click();  // every date: all new records show, the summary has its three lines
    // The largest count allowed from record 3: 3 + 5 - 1 = 7, the last record. One more was
    // refused above.
    download("3", "5");
    const auto shown = summaries();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(WithoutAdjustmentLine(shown[0].text), Summary(7, 5, 5));
}

TEST_F(DownloadTest, TesterWithoutRecordsLeavesNothingToChoose) {
    start();
    // An empty list of records, but still an instrument number, which the dialog must show.
    device::SimulatedTester tester(std::vector<device::RawRecord>{}, "0000FF");
    attach(tester);
    download({}, {}, [](ui::TLoadForm& dialog) {
        EXPECT_EQ(dialog.StaticText1->text(), "0000FF");
        for (QLineEdit* edit : {dialog.Edit1, dialog.Edit2}) {
            EXPECT_FALSE(edit->isEnabled());
            EXPECT_EQ(edit->text(), "0");
        }
        EXPECT_FALSE(dialog.LoadButton->isEnabled());
        EXPECT_EQ(dialog.StaticText2->text(), "0");
        // The start button is disabled, so closing is the only way on, and it must leave no
        // message behind.
        dialog.close();
    });
    EXPECT_TRUE(messages.take().empty());
}

TEST_F(DownloadTest, CloseRequestDuringTheDownloadLetsItFinishThenCancels) {
    start();
    form->filterPanel()->FilterSpeedButton->click();
    device::SimulatedTester tester(10, 5, "00127A");
    attach(tester);
    bool escIgnored = false;
    download({}, {}, [&](ui::TLoadForm& dialog) {
        dialog.Edit1->setText("1");
        dialog.Edit2->setText("10");
        // Arrive while the records are read (events run once per percent).
        QTimer::singleShot(0, &dialog, [&dialog, &escIgnored] {
            // Esc and a close request are treated differently while records are read: Esc does
            // nothing, whereas close() is kept until the reading is done and then cancels.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            escIgnored = dialog.isVisible();
            dialog.close();
        });
        // The timer set above fires inside this call, when the download lets events run, so the
        // keys arrive in the middle of the reading.
        dialog.LoadButton->click();
    });
    EXPECT_TRUE(escIgnored);
    EXPECT_FALSE(loadForm->isVisible());
    EXPECT_TRUE(summaries().empty());               // cancelled: no summary
    EXPECT_EQ(form->filterPanel()->DeviceComboBox->currentIndex(), 0);  // and no switch of the filter
    // Every chosen record was read and stored all the same.
    form->filterPanel()->DeviceComboBox->setCurrentIndex(form->filterPanel()->DeviceComboBox->findText("Все"));
    form->ApplyFilter(true);
    // Cancelling drops the summary and the change of filter, not the data: all 10 records are in
    // the table.
    EXPECT_EQ(form->resultsView()->gridModel().rowCount(), 10);
}

TEST_F(DownloadTest, ReadFailureStoresWhatCameBeforeAndNeverTheFailedRecord) {
    start();
    form->filterPanel()->FilterSpeedButton->click();
    // The fault below falls on request 7 + 20 + 2 = 29. Records 1 to 5 use requests 8 to 27 and
    // record 6 uses 28 to 31, so it fails at its second request, when it is only partly read.
    device::SimulatedTester tester(10, 11, "00127A");
    // Request 1 opens, 2 to 7 ask for the information, then four per record: the tester is
    // unplugged while record 6 is read.
    tester.injectFault(device::TesterFault::Vanish, 7 + 4 * 5 + 2);
    attach(tester);
    download("1", "10");
    // All messages are taken, not just the summaries: the error must come first and the summary
    // after it.
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Ошибка");
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);
    EXPECT_FALSE(shown[0].text.isEmpty());
    // The summary still gives the 10 records chosen, while only the 5 read in full count as new.
    EXPECT_EQ(WithoutAdjustmentLine(shown[1].text), Summary(10, 10, 5));
    const auto& model = form->resultsView()->gridModel();
    ASSERT_EQ(model.rowCount(), 5);
    // The last row is record 5, so nothing of record 6 was stored.
    EXPECT_EQ(model.cellText(4, 2), "5");
    // After the failure the dialog is back in its idle state, with the progress bar hidden and the
    // button ready for another try.
    EXPECT_FALSE(loadForm->ProgressBar1->isVisible());
    EXPECT_TRUE(loadForm->LoadButton->isEnabled());
}

}  // namespace
