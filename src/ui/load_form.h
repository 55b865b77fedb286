#pragma once
// TLoadForm "Загрузка данных": shows the tester's number and record count, reads the chosen
// range and appends the records Tests does not hold yet.

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "common/format_settings.h"
#include "device/device_link.h"
#include "records/tester_download.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace device { class HidTransport; }
namespace records { class Connection; }

namespace ui {

class MessageBoxes;

class TLoadForm : public QDialog {
    Q_OBJECT
public:
    // Sets the program's short date format to "yyyy/mm/dd" and its date separator to "-":
    // date texts of the download and the export's file name are written with them.
    TLoadForm(common::FormatSettings& format, MessageBoxes& messages, QWidget* parent = nullptr);
    ~TLoadForm() override;

    // Where the tester is looked for; nullptr (the default) is the machine's HID interfaces.
    void setTransport(device::HidTransport* transport) { transport_ = transport; }
    // The database the download stores into (the main window's connection).
    void setConnection(records::Connection* connection) { connection_ = connection; }

    // Opens the link and fills the dialog from the tester's answer. NotFound: no tester.
    // Unidentified: the tester did not report its number; the dialog then shows none, offers
    // nothing to download and the link is closed.
    records::TesterAnswer ConnectDevice();
    // "Загрузка": checks the range, reads, stores. Returns true when the dialog is to close.
    bool LoadBtnClick();
    // The button as the user presses it: LoadBtnClick, then the dialog closes with its result.
    void LoadButtonPressed();

    const QString& instrumentNumber() const { return instrumentNumber_; }
    int totalRecords() const { return totalRecords_; }
    int recordsToLoad() const { return recordsToLoad_; }
    int newRecords() const { return newRecords_; }
    // The date-times of the new records (days since 1899-12-30, 0 = none), in download order.
    const std::vector<double>& newRecordDays() const { return newRecordDays_; }
    // The adjustment date of the latest dated record read (0 = none).
    double latestAdjustmentDays() const { return latestAdjustmentDays_; }
    bool downloading() const { return downloading_; }

    QLabel* Label4;
    QLabel* StaticText1;
    QLabel* Label5;
    QLabel* StaticText2;
    QLabel* Label6;
    QLineEdit* Edit1;
    QLabel* Label7;
    QLineEdit* Edit2;
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QPushButton* LoadButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    void done(int result) override;

private:
    void FormKeyPress(int key);
    void FormClose();
    void setProgress(const QString& what, int percent, int position);

    common::FormatSettings& format_;
    MessageBoxes& messages_;
    device::HidTransport* transport_ = nullptr;
    records::Connection* connection_ = nullptr;
    device::DeviceLink link_;
    QString instrumentNumber_;
    std::array<std::uint8_t, 10> fieldFlags_{};
    int totalRecords_ = 0;
    int recordsToLoad_ = 0;
    int newRecords_ = 0;
    std::vector<double> newRecordDays_;
    double latestAdjustmentDays_ = 0;
    bool downloading_ = false;
    bool closeRequested_ = false;
};

}  // namespace ui
