/*
 * Shows a laid-out report one page at a time and sends the same pages to a printer, a PDF or a
 * workbook. Layout comes from a callback that is run for one page before the window opens and for
 * the whole report once the event loop starts; printing, PDF and export ask for the whole report
 * themselves, so they do not depend on that second run having happened. The current page, the zoom
 * and the report are shared state: code that changes the page or the report must redraw and then
 * refresh the navigation, while a zoom change needs only the redraw.
 */
#include "ui/report_preview.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QDir>
#include <QProgressDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "report/painter.h"
#include "report/xlsx_export.h"
#include "settings/config.h"

namespace ui {

namespace {
// At 1 a page has its natural size at the screen's logical resolution; the limits also bound the
// size of the image that render() allocates.
constexpr double kMinZoom = 0.25, kMaxZoom = 4.0;
}

TReportPreview::TReportPreview(ReportPreparer prepare, bool exportButton, Environment environment, QWidget* parent)
    : QDialog(parent), prepare_(std::move(prepare)), env_(environment) {
    setObjectName(QStringLiteral("frxPreviewForm"));
    setWindowTitle(QStringLiteral("Предварительный просмотр"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(900, 700);

    auto* toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);  // buttons with captions
    // The toolbar owns each button made here, and the object name lets it be found from outside.
    auto button = [&](const char* name, const QString& text, QStyle::StandardPixmap icon, const QString& tip) {
        auto* b = new QToolButton(toolbar);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(tip);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        toolbar->addWidget(b);
        return b;
    };
    PrintButton = button("PrintButton", QStringLiteral("&Печать"), QStyle::SP_FileDialogDetailedView, QStringLiteral("Печать отчёта"));
    PageSetupButton = button("PageSetupButton", QStringLiteral("П&араметры"), QStyle::SP_FileDialogInfoView,
                             QStringLiteral("Параметры страницы"));
    SavePdfButton = button("SavePdfButton", QStringLiteral("P&DF"), QStyle::SP_DialogSaveButton, QStringLiteral("Сохранить в PDF"));
    // The pointer has no default value, so it is cleared before the condition; the connection
    // below tests it.
    ExportButton = nullptr;
    if (exportButton)
        ExportButton = button("ExportButton", QStringLiteral("&Экспорт"), QStyle::SP_DriveFDIcon,
                              QStringLiteral("Экспорт в Excel"));
    toolbar->addSeparator();
    ZoomOutButton = button("ZoomOutButton", QStringLiteral("−"), QStyle::SP_ArrowDown, QStringLiteral("Уменьшить"));
    ZoomInButton = button("ZoomInButton", QStringLiteral("+"), QStyle::SP_ArrowUp, QStringLiteral("Увеличить"));
    PageWidthButton = button("PageWidthButton", QStringLiteral("По &ширине"), QStyle::SP_TitleBarMaxButton,
                             QStringLiteral("Страница по ширине окна"));
    toolbar->addSeparator();
    FirstButton = button("FirstButton", QString(), QStyle::SP_MediaSkipBackward, QStringLiteral("Первая страница"));
    PriorButton = button("PriorButton", QString(), QStyle::SP_MediaSeekBackward, QStringLiteral("Предыдущая страница"));
    PageLabel = new QLabel(toolbar);
    PageLabel->setObjectName(QStringLiteral("PageLabel"));
    PageLabel->setContentsMargins(8, 0, 8, 0);
    toolbar->addWidget(PageLabel);
    NextButton = button("NextButton", QString(), QStyle::SP_MediaSeekForward, QStringLiteral("Следующая страница"));
    LastButton = button("LastButton", QString(), QStyle::SP_MediaSkipForward, QStringLiteral("Последняя страница"));

    scroll_ = new QScrollArea(this);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setBackgroundRole(QPalette::Dark);
    // The label has no parent until setWidget() hands it to the scroll area, which then owns it.
    pageView_ = new QLabel;
    pageView_->setObjectName(QStringLiteral("PageView"));
    scroll_->setWidget(pageView_);
    // The scroll area leaves the label's size alone, which is why render() resizes it by hand.
    scroll_->setWidgetResizable(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(scroll_, 1);

    connect(PrintButton, &QToolButton::clicked, this, [this] { PrintClick(); });
    connect(PageSetupButton, &QToolButton::clicked, this, [this] { PageSetupClick(); });
    connect(SavePdfButton, &QToolButton::clicked, this, [this] { SavePdfClick(); });
    if (ExportButton)
        connect(ExportButton, &QToolButton::clicked, this, [this] { ExportClick(); });
    // Each step multiplies or divides by 1.25, so 1 goes to 1.25 and then 1.5625. In page-width
    // mode the step starts from the zoom last fitted.
    connect(ZoomInButton, &QToolButton::clicked, this, [this] { setZoom(zoom_ * 1.25); });
    connect(ZoomOutButton, &QToolButton::clicked, this, [this] { setZoom(zoom_ / 1.25); });
    connect(PageWidthButton, &QToolButton::clicked, this, [this] { zoomToPageWidth(); });
    connect(FirstButton, &QToolButton::clicked, this, [this] { showPage(0); });
    connect(PriorButton, &QToolButton::clicked, this, [this] { showPage(page_ - 1); });
    connect(NextButton, &QToolButton::clicked, this, [this] { showPage(page_ + 1); });
    // Without a mouse: Home and End show the first and the last page, Page Up and Page Down the
    // one before and after; Ctrl with + and - zooms.
    const auto key = [this](QKeySequence keys, const std::function<void()>& act) {
        // A QShortcut works for the whole window by default, so these keys act whichever control
        // has the focus.
        connect(new QShortcut(keys, this), &QShortcut::activated, this, act);
    };
    key(QKeySequence(Qt::Key_Home), [this] { showPage(0); });
    // The page count is read at the key press, so End goes to the last page laid out so far.
    key(QKeySequence(Qt::Key_End), [this] { showPage(static_cast<int>(report_.pages.size()) - 1); });
    key(QKeySequence(Qt::Key_PageUp), [this] { showPage(page_ - 1); });
    key(QKeySequence(Qt::Key_PageDown), [this] { showPage(page_ + 1); });
    ZoomInButton->setShortcut(QKeySequence::ZoomIn);
    ZoomOutButton->setShortcut(QKeySequence::ZoomOut);
    connect(LastButton, &QToolButton::clicked, this, [this] { showPage(static_cast<int>(report_.pages.size()) - 1); });
    updateNavigation();
    // A default that callers may replace or clear; ExportClick() tests it before the call.
    openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

TReportPreview::~TReportPreview() = default;

int TReportPreview::exec() {
    // The first page first, so the window opens at once; then the whole report.
    report_ = prepare_(1);
    page_ = 0;
    render();
    updateNavigation();
    // The zero timer fires only once the event loop inside QDialog::exec() runs, so the full
    // layout does not hold up the call that shows the window.
    if (!report_.complete)
        QTimer::singleShot(0, this, [this] { prepareAll(); });
    return QDialog::exec();
}

void TReportPreview::prepareAll() {
    // Repeated calls cost nothing once the full report is there, so the timer and the buttons may
    // both call this. A complete report without pages is laid out again.
    if (report_.complete && !report_.pages.empty())
        return;
    report_ = prepare_(0);
    // The user's page is kept across the new layout and pulled back if the report now has fewer
    // pages; with none, the index is 0.
    page_ = std::clamp(page_, 0, std::max(0, static_cast<int>(report_.pages.size()) - 1));
    render();
    updateNavigation();
}

void TReportPreview::showPage(int index) {
    if (report_.pages.empty())
        return;
    // Clamping lets callers pass page_ - 1 or page_ + 1 unchecked: before the first page it stays
    // at 0, past the end it stays on the last.
    page_ = std::clamp(index, 0, static_cast<int>(report_.pages.size()) - 1);
    render();
    updateNavigation();
    scroll_->verticalScrollBar()->setValue(0);
}

void TReportPreview::setZoom(double zoom) {
    // Choosing a zoom ends page-width mode; otherwise render() would overwrite the value at once.
    pageWidth_ = false;
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    render();
}

void TReportPreview::zoomToPageWidth() {
    pageWidth_ = true;
    render();
}

void TReportPreview::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Only the fitted zoom depends on the window's size; a fixed zoom needs no new image.
    if (pageWidth_)
        render();
}

void TReportPreview::render() {
    if (report_.pages.empty()) {
        pageView_->clear();
        return;
    }
    const report::PreparedPage& page = report_.pages[static_cast<std::size_t>(page_)];
    const double widthInches = page.widthMm / 25.4, heightInches = page.heightMm / 25.4;
    const double screenDpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    if (pageWidth_) {
        // The 20 pixels leave some room beside the page.
        const int available = scroll_->viewport()->width() - 20;
        // A page 210 mm wide is about 794 pixels at 96 dpi, so 1000 available pixels give a zoom
        // of about 1.26. The result is stored in zoom_, where zoom() and the zoom buttons read it.
        zoom_ = std::clamp(available / (widthInches * screenDpi), kMinZoom, kMaxZoom);
    }
    const double dpi = screenDpi * zoom_;
    const qreal ratio = devicePixelRatioF();
    // The image is sized in device pixels: at 96 dpi, zoom 1 and a pixel ratio of 2, a 210 mm page
    // is 1587 pixels wide.
    QImage image(static_cast<int>(std::lround(widthInches * dpi * ratio)),
                 static_cast<int>(std::lround(heightInches * dpi * ratio)), QImage::Format_RGB32);
    image.fill(Qt::white);
    // The image's resolution sizes the fonts, as a printer's does.
    const int dotsPerMeter = static_cast<int>(std::lround(dpi * ratio / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    {
        // The block ends the painter before the image is used further.
        QPainter painter(&image);
        report::PaintPage(painter, page, dpi * ratio);
    }
    // The ratio is set after painting, because a painter on an image that already has one scales
    // its coordinates by it, and dpi * ratio would then count twice.
    image.setDevicePixelRatio(ratio);
    pageView_->setPixmap(QPixmap::fromImage(image));
    pageView_->resize(pageView_->sizeHint());
}

void TReportPreview::updateNavigation() {
    const int count = static_cast<int>(report_.pages.size());
    // The total appears only for a complete report, since until then the count covers just the
    // pages laid out so far. An empty complete report reads as page 0 of 0.
    PageLabel->setText(report_.complete ? QStringLiteral("Страница %1 из %2").arg(count ? page_ + 1 : 0).arg(count)
                                        : QStringLiteral("Страница %1").arg(page_ + 1));
    FirstButton->setEnabled(page_ > 0);
    PriorButton->setEnabled(page_ > 0);
    NextButton->setEnabled(page_ + 1 < count);
    LastButton->setEnabled(page_ + 1 < count);
}

void TReportPreview::printTo(QPrinter& printer) {
    prepareAll();
    int from = 0, to = static_cast<int>(report_.pages.size()) - 1;
    // The printer counts pages from 1 and the report from 0: a range of 2 to 3 becomes indexes 1
    // to 2. The upper end is held to the last page, and a range that starts beyond it prints
    // nothing.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = printer.fromPage() - 1;
        to = std::min(to, printer.toPage() - 1);
    }
    QPainter painter;
    bool first = true;
    for (int i = from; i <= to; ++i) {
        const report::PreparedPage& page = report_.pages[static_cast<std::size_t>(i)];
        // Without a chosen setup each page brings its own layout, so sizes and orientations may
        // vary within one job. It has to be set before begin() or newPage() starts the sheet it is
        // meant for.
        if (!pageSetupChosen_)
            printer.setPageLayout(report::PageLayoutOf(page));
        // The painter starts with the first page actually printed, so an empty range never opens a
        // print job.
        if (first) {
            if (!painter.begin(&printer))
                return;
            first = false;
        } else {
            printer.newPage();
        }
        // A page set up smaller than the report's own is printed scaled down to fit.
        const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
        const double dpi = printer.resolution();
        const double needW = page.widthMm / 25.4 * dpi, needH = page.heightMm / 25.4 * dpi;
        // The smaller ratio wins and 1.0 prevents enlarging: a 210 x 297 mm page on 148 x 210 mm
        // paper gives about 0.705 and 0.707, so 0.705 is used.
        const double fit = std::min({1.0, paper.width() / needW, paper.height() / needH});
        painter.save();
        const QRectF pageRect = printer.pageRect(QPrinter::DevicePixel);
        // The printer's origin is the corner of the printable area, so this moves it back to the
        // corner of the paper, from which the page is drawn. The save and restore around it keep
        // the shift from adding up over pages.
        painter.translate(-pageRect.left() + paper.left(), -pageRect.top() + paper.top());
        painter.scale(fit, fit);
        report::PaintPage(painter, page, dpi);
        painter.restore();
    }
    if (!first)
        painter.end();
}

void TReportPreview::PrintClick() {
    // The printer is created on first use and then kept, so settings made in either dialog carry
    // over to the next print.
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);  // the system's default printer
    // The dialog's page range needs the final count, so the whole report is laid out first. An
    // empty report is still offered as 1 to 1.
    prepareAll();
    printer_->setFromTo(1, std::max(1, static_cast<int>(report_.pages.size())));
    QPrintDialog dialog(printer_.get(), this);
    dialog.setWindowTitle(QStringLiteral("Печать"));
    dialog.setMinMax(1, std::max(1, static_cast<int>(report_.pages.size())));
    if (dialog.exec() != QDialog::Accepted)
        return;
    printTo(*printer_);
}

void TReportPreview::PageSetupClick() {
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Until a setup has been accepted, the dialog opens with the layout of the report's first
    // page.
    if (!pageSetupChosen_ && !report_.pages.empty())
        printer_->setPageLayout(report::PageLayoutOf(report_.pages.front()));
    QPageSetupDialog dialog(printer_.get(), this);
    dialog.setWindowTitle(QStringLiteral("Параметры страницы"));
    // From here on printTo() uses the accepted layout for all pages in place of their own.
    // Cancelling leaves the flag as it was.
    if (dialog.exec() == QDialog::Accepted)
        pageSetupChosen_ = true;
}

void TReportPreview::SavePdfClick() {
    FileDialogRequest request;
    request.save = true;
    request.title = QStringLiteral("Сохранить отчёт в PDF");
    request.filter = QStringLiteral("Документ PDF (*.pdf)");
    request.defaultSuffix = QStringLiteral("pdf");
    request.proposedName = QStringLiteral("report.pdf");
    request.folderKey = settings::kPdfFolderKey;
    const QString path = env_.files->choose(this, request);
    if (path.isEmpty())
        return;
    // The full layout waits until a path is chosen, so cancelling costs nothing. The PDF is
    // written from the report alone; the page setup made for printing is not passed on.
    prepareAll();
    try {
        report::WritePdf(report_, path);
    } catch (const std::exception& e) {
        env_.messages->show(this, QStringLiteral("Ошибка!"), QString::fromUtf8(e.what()), MessageIcon::Error);
    }
}

void TReportPreview::ExportClick() {
    FileDialogRequest request;
    request.save = true;  // the dialog asks before overwriting
    request.title = QStringLiteral("Экспорт в Excel");
    request.filter = QStringLiteral("Книга Excel (*.xlsx)");
    request.defaultSuffix = QStringLiteral("xlsx");
    request.proposedName = QStringLiteral("report.xlsx");
    request.folderKey = settings::kSheetFolderKey;
    const QString path = env_.files->choose(this, request);
    if (path.isEmpty())
        return;
    prepareAll();
    // The empty button text leaves the progress window without a cancel button.
    QProgressDialog progress(QStringLiteral("Экспорт в Excel..."), QString(), 0, std::max(1, static_cast<int>(report_.pages.size())), this);
    progress.setWindowTitle(QStringLiteral("Экспорт"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    try {
        report::WriteXlsx(report_, path, [&progress](int done, int total) {
            // The writer's own total replaces the page count. It is kept at 1 or more, because a
            // range of 0 to 0 would show a busy indicator.
            progress.setMaximum(std::max(1, total));
            progress.setValue(done);
        });
    } catch (const std::exception& e) {
        env_.messages->show(this, QStringLiteral("Ошибка!"), QString::fromUtf8(e.what()), MessageIcon::Error);
        // After a failure neither the success message nor the opening of the file may follow.
        return;
    }
    env_.messages->show(this, QStringLiteral("Информация."),
                        QStringLiteral("Отчёт сохранён в файле «%1».").arg(QDir::toNativeSeparators(path)),
                        MessageIcon::Information);
    // Then the file opens in the desktop's program for spreadsheets.
    if (openFile)
        openFile(path);
}

}  // namespace ui
