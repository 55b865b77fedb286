#pragma once
// What the window tests share: a program folder with its own stat.mdb and config.ini, and the
// message boxes, file dialogs and clock answered by the test.

#include <QApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "common/format_settings.h"
#include "jet/database.h"
#include "qt_app.h"
#include "records/connection.h"
#include "records/download_store.h"
#include "records/tests_table.h"
#include "ui/environment.h"

namespace testing_support {

struct ShownMessage {
    QString caption;
    QString text;
    ui::MessageIcon icon = ui::MessageIcon::None;
    bool question = false;
};

class ScriptedMessages : public ui::MessageBoxes {
public:
    void show(QWidget*, const QString& caption, const QString& text, ui::MessageIcon icon) override {
        shown.push_back({caption, text, icon, false});
    }
    bool ask(QWidget*, const QString& caption, const QString& text) override {
        shown.push_back({caption, text, ui::MessageIcon::Question, true});
        if (answers.empty())
            return defaultAnswer;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Texts of the boxes shown since the last call.
    std::vector<ShownMessage> take() {
        std::vector<ShownMessage> out;
        out.swap(shown);
        return out;
    }

    std::vector<ShownMessage> shown;
    std::deque<bool> answers;
    bool defaultAnswer = true;
};

class ScriptedFiles : public ui::FileDialogs {
public:
    QString choose(QWidget*, const ui::FileDialogRequest& request) override {
        requests.push_back(request);
        if (answers.empty())
            return {};
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<ui::FileDialogRequest> requests;
    std::deque<QString> answers;
};

class FixedClock : public ui::Clock {
public:
    QDateTime now() const override { return time; }
    QDateTime time = QDateTime(QDate(2023, 4, 9), QTime(15, 30, 0));
};

inline QString ToQString(const std::filesystem::path& p) {
    return QString::fromStdU16String(p.u16string());
}

// An empty results database: table Tests as the program declares it.
inline void CreateStatMdb(const std::filesystem::path& path) {
    auto db = jet::Database::create(path.string());
    db->createTable(records::TestsTableDef());
}

// Days since 1899-12-30 of a calendar date and time.
inline double Days(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    const qint64 whole = QDate(1899, 12, 30).daysTo(QDate(y, m, d));
    return static_cast<double>(whole) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

inline records::DownloadedTest Rec(std::string device, std::int64_t serial, double dateTime,
                                    std::string result, std::string units = "mg/l") {
    records::DownloadedTest t;
    t.deviceId = std::move(device);
    t.serialNo = serial;
    t.dateTime = dateTime;
    t.alcoholContent = std::move(result);
    t.units = std::move(units);
    t.temp = "+21";
    t.testMode = "Автоматический";
    return t;
}

// Appends rows to Tests of the database at `path` through the program's own store.
inline void AddTests(const std::filesystem::path& path, const std::vector<records::DownloadedTest>& tests) {
    records::Connection connection(path.string());
    records::DownloadStore store(connection);
    for (const auto& t : tests)
        store.StoreDeviceRecord(t);
    store.commit();
}

// A download summary without its line about the tester's adjustment (the simulated testers'
// adjustment dates are random), which tests of their own check.
inline QString WithoutAdjustmentLine(const QString& text) {
    static const QRegularExpression line(QStringLiteral("\rРегулировка прибора [^\r]*"));
    return QString(text).remove(line);
}

// Runs `act` as soon as the next modal dialog's event loop is running.
inline void WhenModal(std::function<void()> act) {
    QTimer::singleShot(0, qApp, [act = std::move(act)] { act(); });
}

// The dialog of this class that is open at the moment, or nullptr.
template <class Dialog>
Dialog* OpenDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<Dialog*>(w); d != nullptr && d->isVisible())
            return d;
    return nullptr;
}

}  // namespace testing_support

#include "ui/input_number_form.h"
#include "ui/load_form.h"
#include "ui/database_actions.h"
#include "ui/filter_panel.h"
#include "ui/main_form.h"
#include "ui/results_view.h"

namespace testing_support {

// The main window with its dialogs, as breathlog creates them, over a stat.mdb of its own.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        CreateStatMdb(stat());
    }
    void TearDown() override {
        form.reset();
    }

    std::filesystem::path stat() const { return dir / "stat.mdb"; }
    QString folder() const { return ToQString(dir.path()); }

    // Creates the windows in the program's order and runs the activation sequence.
    void start() {
        form = std::make_unique<ui::TMainForm>(format, folder(), ui::Environment{&messages, &files, &clock});
        numberForm = new ui::TInputNumberForm(form.get());
        loadForm = new ui::TLoadForm(format, messages, form.get());
        form->setDialogs(numberForm, loadForm);
        form->ActivateOnce();
    }

    TempDir dir;
    common::FormatSettings format;
    ScriptedMessages messages;
    ScriptedFiles files;
    FixedClock clock;  // 9 April 2023
    std::unique_ptr<ui::TMainForm> form;
    ui::TInputNumberForm* numberForm = nullptr;
    ui::TLoadForm* loadForm = nullptr;
};

}  // namespace testing_support
