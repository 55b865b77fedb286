// Pictures of the windows as a user sees them, for docs/screenshots. Run under a real display
// (Xvfb will do):  xvfb-run -a ui_screenshots OUTPUT_FOLDER [SUFFIX]
// The main window with a few hundred rows, the download dialog in the middle of a download,
// the number dialog, the find dialog, a download summary, the whole screen with the main
// window on it, the settings dialog, the map window without the map provider's script (as it
// looks offline) and the report's preview. SUFFIX is added to every file name (for pictures at
// other screen sizes or scale factors).

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <filesystem>

#include "device/record.h"
#include "device/simulated_tester.h"
#include "ui/find_dialog.h"
#include "ui/format_settings_from_locale.h"
#include "ui/grid_model.h"
#include "ui/gw_map_form.h"
#include "ui/message_box_look.h"
#include "ui/report_preview.h"
#include "ui/results_grid.h"
#include "ui/setup_form.h"
#include "ui/statistics_window.h"

#ifdef BREATHLOG_HAVE_WEBENGINE
#include <QWebEngineView>
#endif
#include "ui_fixture.h"

using namespace testing_support;

namespace {

void Save(QWidget& widget, const QString& file) {
    QApplication::processEvents();
    if (!widget.grab().save(file))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    else
        std::printf("%s\n", qPrintable(file));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The browser's sandbox refuses to start as root, which is how this tool often runs.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: ui_screenshots OUTPUT_FOLDER [SUFFIX]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString suffix = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    auto name = [&](const char* base) { return out + "/" + QString::fromLatin1(base) + suffix + ".png"; };
    QDir().mkpath(out);
    QTemporaryDir folder;
    const std::filesystem::path dir = folder.path().toStdString();
    CreateStatMdb(dir / "stat.mdb");
    QFile::copy(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/report.fr3"), folder.path() + "/report.fr3");
    writeBytes(dir / "config.ini", "[Run]\r\nCaption=\r\n[Titles]\r\n0=\xD4\xC8\xCE\r\n1=\xCC\xE5\xF1\xF2\xEE\r\n");

    ScriptedMessages messages;
    ScriptedFiles files;
    FixedClock clock;
    clock.time = QDateTime::currentDateTime();
    common::FormatSettings format = ui::FormatSettingsFromLocale();
    format.decimalSeparator = ',';

    ui::TMainForm form(format, folder.path(), ui::Environment{&messages, &files, &clock});
    auto* numberForm = new ui::TInputNumberForm(&form);
    auto* loadForm = new ui::TLoadForm(format, messages, &form);
    form.setDialogs(numberForm, loadForm);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the main window did not appear\n");
    QTest::qWait(100);

    // A few hundred records from the simulated tester, downloaded the user's way.
    device::SimulatedTester tester(400, 2024, "00127A");
    tester.setReplyDelay(std::chrono::milliseconds(1));
    loadForm->setTransport(&tester);
    form.filterPanel()->FilterSpeedButton->click();  // every date
    bool grabbed = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = OpenDialog<ui::TLoadForm>();
        if (dialog == nullptr)
            return;
        dialog->Edit1->setText("1");
        dialog->Edit2->setText("400");
        // Mid-download: the dialog paints its progress once per percent.
        QTimer::singleShot(700, [&, dialog] {
            Save(*dialog, name("download_dialog"));
            grabbed = true;
        });
        dialog->LoadButton->click();
    });
    form.LoadButton->click();
    if (!grabbed)
        std::fprintf(stderr, "the download ended before its picture was taken\n");

    form.resultsView()->StatDBGridEh->moveToRow(3);
    for (int row : {5, 6, 9})
        form.resultsView()->StatDBGridEh->selectionModel()->select(form.resultsView()->gridModel().index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Save(form, name("main_window"));

    // The text filter in use: a surname typed in small letters finds it written with a capital.
    form.filterPanel()->TextEdit->setFocus();
    form.filterPanel()->TextEdit->setText(QStringLiteral("иванов"));
    QTest::keyClick(form.filterPanel()->TextEdit, Qt::Key_Return);
    form.resultsView()->StatDBGridEh->setFocus();
    QTest::qWait(50);
    Save(form, name("main_window_text_filter"));
    form.filterPanel()->TextEdit->clear();  // every record again for the pictures below
    form.resultsView()->StatDBGridEh->moveToRow(3);
    for (int row : {5, 6, 9})
        form.resultsView()->StatDBGridEh->selectionModel()->select(form.resultsView()->gridModel().index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);

    QTimer::singleShot(0, [&] {
        auto* dialog = OpenDialog<ui::TInputNumberForm>();
        if (dialog == nullptr)
            return;
        QTest::keyClicks(dialog->MaskEdit1, "00127a");
        QTest::qWait(50);
        Save(*dialog, name("number_dialog"));
        dialog->reject();
    });
    form.filterPanel()->NumberSpeedButtonClick();

    QTimer::singleShot(0, [&] {
        auto* dialog = OpenDialog<ui::FindDialog>();
        if (dialog == nullptr)
            return;
        dialog->patternBox()->setEditText("Обнаружен");
        QTest::qWait(50);
        Save(*dialog, name("find_dialog"));
        dialog->reject();
    });
    form.resultsView()->FindButtonClick();

    // The whole screen: the window inside the available area.
    QApplication::processEvents();
    if (QScreen* screen = form.screen(); !screen->grabWindow(0).save(name("screen")))
        std::fprintf(stderr, "cannot write the screen\n");

    // The grid's context menu over the whole screen, then what compacting from it says.
    form.databaseActions()->StatDBGridMenu->popup(form.resultsView()->StatDBGridEh->viewport()->mapToGlobal(QPoint(200, 120)));
    QTest::qWait(100);
    if (QScreen* screen = form.screen(); !screen->grabWindow(0).save(name("grid_context_menu")))
        std::fprintf(stderr, "cannot write the context menu\n");
    form.databaseActions()->StatDBGridMenu->hide();
    messages.take();
    form.databaseActions()->CompactDatabaseAction->trigger();
    for (const ShownMessage& m : messages.take()) {
        QMessageBox box(QMessageBox::Information, m.caption, QString(), QMessageBox::Ok, &form);
        ui::SetMessageBoxText(box, m.caption, m.text);
        box.show();
        QTest::qWait(50);
        Save(box, name("compacted_box"));
    }

    // A download summary as the message box shows it.
    {
        QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok, &form);
        ui::SetMessageBoxText(box, QStringLiteral("Загружено данных"),
                              QStringLiteral("Всего записей в приборе: 400\rЗагружаемых записей:      400\r"
                                             "Из них новых:           12\rВне показанных дат:       12 "
                                             "(с 2024-03-18 по 2024-03-21)"));
        box.show();
        QTest::qWait(50);
        Save(box, name("summary_box"));
    }

    auto* setupForm = new ui::TSetupForm(&form, &files);
    form.setMapAndSettingsDialogs(nullptr, setupForm);
    QTimer::singleShot(0, [&] {
        auto* dialog = OpenDialog<ui::TSetupForm>();
        if (dialog == nullptr)
            return;
        dialog->IniValueListEditor->setCurrentCell(2, 1);
        QTest::qWait(50);
        Save(*dialog, name("settings_dialog"));
        dialog->reject();
    });
    QTest::keyClick(form.resultsView()->StatDBGridEh, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);

    // The map window offline: the script host is a local port where nobody listens.
    quint16 refused = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        refused = probe.serverPort();
    }
    ui::TGWMapForm mapForm(&form);
    mapForm.setHosts({QStringLiteral("127.0.0.1:%1").arg(refused).toStdString(), "yandex.ru", "ya.ru"});
#ifdef BREATHLOG_HAVE_WEBENGINE
    QSignalSpy loaded(static_cast<QWebEngineView*>(mapForm.Browser()), &QWebEngineView::loadFinished);
#endif
    mapForm.LoadPosition(QStringLiteral("N55°45.1234'"), QStringLiteral("E37°37.5'"));
    mapForm.show();
#ifdef BREATHLOG_HAVE_WEBENGINE
    if (!loaded.wait(60000))
        std::fprintf(stderr, "the map page did not load\n");
#endif
    QTest::qWait(500);
    Save(mapForm, name("map_window_offline"));
    mapForm.reject();

    // The preview of every shown row, once the whole report is laid out.
    form.resultsView()->StatDBGridEh->selectionModel()->clear();
    QTimer::singleShot(0, [&] {
        auto* preview = OpenDialog<ui::TReportPreview>();
        if (preview == nullptr)
            return;
        preview->resize(1000, 720);
        if (!QTest::qWaitFor([preview] { return preview->prepared().complete; }, 10000))
            std::fprintf(stderr, "the report was not laid out within 10 s; the preview is shot as it is\n");
        QTest::qWait(50);
        Save(*preview, name("report_preview"));
        preview->reject();
    });
    form.PrintBitBtnClick();

    // The statistics of the shown rows, by month, and their printout.
    QFile::copy(QStringLiteral(BREATHLOG_SOURCE_DIR "/data/statistics.fr3"), folder.path() + "/statistics.fr3");
    form.setStatisticsViewer([&](ui::StatisticsWindow& window) {
        window.show();
        QTest::qWait(150);
        Save(window, name("statistics_window"));
        window.setReportViewer([&](const ui::ReportPreparer& prepare) {
            ui::TReportPreview preview(prepare, false, ui::Environment{&messages, &files, &clock}, &window);
            preview.resize(1000, 720);
            preview.prepareAll();
            preview.showPage(0);
            preview.show();
            preview.zoomToPageWidth();
            QTest::qWait(150);
            Save(preview, name("statistics_printout"));
        });
        window.print();
    });
    form.StatisticsClick();

    messages.defaultAnswer = true;
    form.FormClose();
    return 0;
}
