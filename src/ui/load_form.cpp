/*
 * Downloads a range of records from a connected tester into the database. ConnectDevice must come
 * first: it opens link_, learns the tester's number and record count and fills the range fields.
 * The button then leads through LoadButtonPressed to LoadBtnClick, which checks the range, runs
 * records::DownloadRecords with two progress callbacks and keeps the result in members. While
 * downloading_ is set, closeEvent and done() only note a request to close in closeRequested_, and
 * LoadButtonPressed acts on it afterwards.
 */
#include "ui/load_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "records/tester_download.h"
#include "ui/environment.h"
#include "ui/scale.h"
#include "ui/window_geometry.h"

namespace ui {

namespace {

// Whole number as the dialog's boxes take it: optional sign and decimal digits only.
bool ReadWholeNumber(const QString& text, int& value) {
    // toInt also fails on an empty text and on numbers beyond int, such as 3000000000; value is
    // then 0.
    bool ok = false;
    value = text.trimmed().toInt(&ok, 10);
    return ok;
}

}  // namespace

TLoadForm::TLoadForm(common::FormatSettings& format, MessageBoxes& messages, QWidget* parent)
    : QDialog(parent), format_(format), messages_(messages) {
    common::UseDownloadDateFormat(format_);

    setObjectName(QStringLiteral("LoadForm"));
    setFont(DesignFont());
    setWindowTitle(QStringLiteral("Загрузка данных"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(Scaled(this, 287), Scaled(this, 132));

    // Takes design units and scales each of them, so the numbers below all belong to one 287 by
    // 132 layout.
    auto place = [this](QWidget* w, const char* name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(Scaled(this, x), Scaled(this, y), Scaled(this, width), Scaled(this, height));
    };
    auto sunken = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };

    Label4 = new QLabel(QStringLiteral("Зав №:"), this);
    place(Label4, "Label4", 6, 12, 60, 15);
    StaticText1 = sunken(QStringLiteral("Нет"));
    place(StaticText1, "StaticText1", 71, 10, 60, 17);
    Label5 = new QLabel(QStringLiteral("Всего:"), this);
    place(Label5, "Label5", 6, 36, 60, 15);
    StaticText2 = sunken(QStringLiteral("0"));
    place(StaticText2, "StaticText2", 71, 34, 60, 17);
    Label6 = new QLabel(QStringLiteral("Считать от:"), this);
    place(Label6, "Label6", 154, 12, 64, 15);
    Edit1 = new QLineEdit(QStringLiteral("1"), this);
    place(Edit1, "Edit1", 219, 8, 60, 21);
    Label7 = new QLabel(QStringLiteral("Сколько:"), this);
    place(Label7, "Label7", 154, 36, 64, 15);
    Edit2 = new QLineEdit(QStringLiteral("1"), this);
    place(Edit2, "Edit2", 219, 32, 60, 21);
    Label1 = new QLabel(this);
    Label1->setAlignment(Qt::AlignCenter);
    place(Label1, "Label1", 32, 60, 224, 13);
    Label1->hide();
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setTextVisible(false);
    place(ProgressBar1, "ProgressBar1", 8, 80, 269, 13);
    ProgressBar1->hide();
    LoadButton = new QPushButton(QStringLiteral("&Загрузка"), this);
    LoadButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    // Enter in the range's fields starts the download.
    LoadButton->setDefault(true);
    place(LoadButton, "LoadButton", 95, 99, 97, 25);

    connect(LoadButton, &QPushButton::clicked, this, [this] {
        // An exception must not leave a slot and travel through Qt's event loop. It ends here as a
        // message, and the dialog stays open for another try.
        try {
            LoadButtonPressed();
        } catch (const std::exception& e) {
            messages_.show(this, QCoreApplication::applicationName(), QString::fromUtf8(e.what()), MessageIcon::Error);
        }
    });
}

TLoadForm::~TLoadForm() {
    // Covers a dialog destroyed without passing through done(), for instance one that connected
    // but was never shown.
    device::CloseDeviceLink(link_);
}

records::TesterAnswer TLoadForm::ConnectDevice() {
    // A range of 0 to 0 is Qt's busy indicator; LoadBtnClick sets the real range.
    ProgressBar1->setRange(0, 0);
    device::DeviceInfo info;
    const records::TesterAnswer answer = records::ConnectTester(link_, transport_, info);
    // Leaves before any field is touched, so the number and range on display stay as they were.
    if (answer == records::TesterAnswer::NotFound)
        return answer;
    // A new connection starts afresh: an old close request is forgotten, and with recordsToLoad_
    // at 0 Esc closes the dialog again.
    closeRequested_ = false;
    recordsToLoad_ = 0;
    if (answer == records::TesterAnswer::Unidentified) {
        // No number and nothing to download: the records of this tester must never be stored
        // under the number a tester showed before it.
        instrumentNumber_.clear();
        StaticText1->setText(QStringLiteral("Нет"));
        StaticText2->setText(QStringLiteral("0"));
        Edit1->setText(QStringLiteral("0"));
        Edit2->setText(QStringLiteral("0"));
        Edit1->setEnabled(false);
        Edit2->setEnabled(false);
        LoadButton->setEnabled(false);
        totalRecords_ = 0;
        return answer;
    }
    // A tester with 250 records offers the range 1 and 250. An empty one is still identified by
    // number, but shows zeros and has its fields and button disabled.
    const bool any = info.recordCount > 0;
    Edit1->setEnabled(any);
    Edit2->setEnabled(any);
    LoadButton->setEnabled(any);
    if (any) {
        Edit1->setText(QStringLiteral("1"));
        Edit2->setText(QString::number(info.recordCount));
        StaticText2->setText(Edit2->text());
    } else {
        Edit1->setText(QStringLiteral("0"));
        Edit2->setText(QStringLiteral("0"));
        StaticText2->setText(QStringLiteral("0"));
    }
    instrumentNumber_ = QString::fromStdString(info.serialNumber);
    StaticText1->setText(instrumentNumber_);
    fieldFlags_ = info.fieldFlags;
    int total = 0;
    // Read back from the field filled just above, so it equals the record count, or 0 for an empty
    // tester. LoadBtnClick checks the user's range against it.
    totalRecords_ = ReadWholeNumber(Edit2->text(), total) ? total : 0;
    return answer;
}

void TLoadForm::setProgress(const QString& what, int percent, int position) {
    Label1->setText(what + QString::number(percent) + QStringLiteral("%"));
    ProgressBar1->setValue(position);
}

bool TLoadForm::LoadBtnClick() {
    int first = 0;
    int count = 0;
    // The single & runs both reads even if the first fails, so both variables are set from their
    // fields.
    const bool numbers = ReadWholeNumber(Edit1->text(), first) & ReadWholeNumber(Edit2->text(), count);
    if (!numbers || !records::DownloadRangeValid(first, count, totalRecords_)) {
        messages_.show(this, QApplication::applicationName(),
                       QString::fromStdString(records::DownloadRangeText()), MessageIcon::None);
        return false;
    }
    // Checked before any control is disabled, because Restore is not yet in place to enable them
    // again.
    if (connection_ == nullptr)
        throw std::logic_error("download without a database");

    LoadButton->setEnabled(false);
    // The bar counts in record numbers, not percent: 20 records from number 11 give a range of 11
    // to 31.
    ProgressBar1->setRange(first, first + count);
    Label1->show();
    Edit1->setEnabled(false);
    Edit2->setEnabled(false);
    newRecords_ = 0;
    newRecordDays_.clear();
    latestAdjustmentDays_ = 0;
    // Keeps its value after the download, so Esc stays without effect until the next
    // ConnectDevice.
    recordsToLoad_ = count;
    // Must be set before the callbacks run, since the reading one processes events and a close
    // request can arrive there.
    downloading_ = true;

    // Whatever happens below, the dialog comes back usable.
    struct Restore {
        TLoadForm* f;
        // Runs on a normal return and when DownloadRecords throws. Clearing downloading_ is vital:
        // left set, it would keep the dialog from ever closing.
        ~Restore() {
            f->Edit1->setEnabled(true);
            f->Edit2->setEnabled(true);
            f->ProgressBar1->hide();
            f->Label1->clear();
            f->Label1->hide();
            f->LoadButton->setEnabled(true);
            f->downloading_ = false;
        }
    } restore{this};

    int remembered = 0;
    bool stored = false;
    const QString reading = QStringLiteral("Загрузка из прибора ");
    const QString storing = QStringLiteral("Обновление базы данных ");
    records::DownloadProgress progress;
    progress.reading = [&](int percent, int recordNumber) {
        if (!ProgressBar1->isVisible())
            ProgressBar1->show();
        setProgress(reading, percent, recordNumber);
        // Handling events only when the percentage changes limits it to about a hundred rounds,
        // however many records there are. The disabled button keeps these events from starting a
        // second download.
        if (percent != remembered) {
            remembered = percent;
            QCoreApplication::processEvents();
        }
    };
    progress.storing = [&](int percent, int recordNumber) {
        if (!stored) {
            stored = true;
            // The bar served the reading phase up to now and goes back to its start for the
            // storing phase.
            ProgressBar1->setValue(first);
        }
        setProgress(storing, percent, recordNumber);
        if (percent != remembered) {
            remembered = percent;
            repaint();  // only the dialog; no events while storing
        }
    };
    const records::DownloadResult result = records::DownloadRecords(
        *connection_, link_, instrumentNumber_.toStdString(), first, count, format_, progress);
    // Not reached if DownloadRecords throws; the members then keep the empty values set before the
    // start.
    newRecords_ = result.newRecords;
    newRecordDays_ = result.newRecordDays;
    latestAdjustmentDays_ = result.latestAdjustmentDays;

    if (!result.complete) {
        // The records read before the failure are stored; the failed one never is.
        messages_.show(this, QStringLiteral("Ошибка"),
                       QString::fromStdString(records::IncompleteDownloadText(result, "\r")), MessageIcon::Warning);
    }
    // An incomplete download also counts as done. False is returned only for a range that was
    // refused.
    return true;
}

void TLoadForm::LoadButtonPressed() {
    // Restore has run by the time this returns. With downloading_ still set, done() would swallow
    // the accept() or reject() below.
    if (!LoadBtnClick())
        return;
    // The button's result is OK, unless the window was asked to close meanwhile.
    if (closeRequested_) {
        // The caller then sees a rejected dialog although records may have been stored;
        // newRecords_ tells how many.
        closeRequested_ = false;
        reject();
    } else {
        accept();
    }
}

void TLoadForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOver(this, parentWidget());
}

void TLoadForm::FormKeyPress(int key) {
    if (key == Qt::Key_Escape && recordsToLoad_ == 0 && !downloading_)
        reject();
}

void TLoadForm::keyPressEvent(QKeyEvent* event) {
    // Esc closes only before a download; Enter does not press "Загрузка" by itself.
    if (event->key() == Qt::Key_Escape) {
        // Esc stops here in every case, because QDialog's own handler would reject the dialog even
        // after a download.
        FormKeyPress(event->key());
        return;
    }
    QDialog::keyPressEvent(event);
}

void TLoadForm::closeEvent(QCloseEvent* event) {
    if (downloading_) {
        // A close request does not cut the download short; the dialog closes after it.
        closeRequested_ = true;
        // An ignored close event tells Qt to leave the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TLoadForm::done(int result) {
    // Catches accept() and reject() calls that do not come through closeEvent.
    if (downloading_) {
        closeRequested_ = true;
        return;
    }
    FormClose();
    QDialog::done(result);
}

void TLoadForm::FormClose() {
    device::CloseDeviceLink(link_);
}

}  // namespace ui
