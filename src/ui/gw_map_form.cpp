/*
 * Shows a stored position as a map page, either inside the window or in the user's default
 * browser, with the coordinates and a link to a web map beside it. LoadPosition must run before
 * each showing: it fills the edits, writes the page file and sends a browser to it, and closing
 * the window in embedded mode deletes that file again. opensInDefaultBrowser_ picks the route, and
 * BrowserCanStart can rule out the embedded one. Accepting, rejecting and the title bar's close
 * button meet in done(), while hosts_ supplies the addresses for the page, the link and the
 * connection check.
 */
#include "ui/gw_map_form.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#ifdef BREATHLOG_HAVE_WEBENGINE
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

#include "common/cp1251.h"
#include "ui/map_page.h"
#include "ui/scale.h"
#include "ui/window_geometry.h"

namespace ui {

namespace {

// The proxies the system names for each request (environment or desktop settings).
class SystemProxies final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

}  // namespace

TGWMapForm::TGWMapForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("GWMapForm"));
    setFont(DesignFont());
    setWindowTitle(QStringLiteral("Карта"));
    // CustomizeWindowHint drops the default title bar buttons, so the window has just those named
    // here: the system menu, maximize and close.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    resize(Scaled(this, 605), Scaled(this, 477));

    CppWebBrowser1 = new QWidget(this);
    CppWebBrowser1->setObjectName(QStringLiteral("CppWebBrowser1"));
    auto* browserLayout = new QVBoxLayout(CppWebBrowser1);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    NoMapLabel = new QLabel(CppWebBrowser1);
    NoMapLabel->setObjectName(QStringLiteral("NoMapLabel"));
    NoMapLabel->setAlignment(Qt::AlignCenter);
    NoMapLabel->setWordWrap(true);
    browserLayout->addWidget(NoMapLabel);
    // Called with the value the member already has, to give NoMapLabel its first text; the label
    // must exist by now.
    SetOpensInDefaultBrowser(opensInDefaultBrowser_);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedWidth(Scaled(this, 110));
    // The filter sees the panel's Resize events, by which eventFilter keeps CloseBtn near the
    // bottom edge.
    Panel1->installEventFilter(this);

    GroupBox1 = new QGroupBox(QStringLiteral("Координаты:"), Panel1);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(Scaled(this, 3), 0, Scaled(this, 104), Scaled(this, 105));
    // Takes the top in design units inside GroupBox1. Each edit is 21 high, so tops of 18 and 44
    // leave a gap of 5 between the two (18 + 21 = 39).
    auto edit = [this](const char* name, int top) {
        auto* e = new QLineEdit(GroupBox1);
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(true);
        e->setGeometry(Scaled(this, 6), Scaled(this, top), Scaled(this, 92), Scaled(this, 21));
        return e;
    };
    LADEdit = edit("LADEdit", 18);
    LODEdit = edit("LODEdit", 44);
    BrowserLabel = new QLabel(QStringLiteral("В браузере"), GroupBox1);
    BrowserLabel->setObjectName(QStringLiteral("BrowserLabel"));
    BrowserLabel->setAlignment(Qt::AlignCenter);
    BrowserLabel->setCursor(Qt::PointingHandCursor);
    BrowserLabel->setGeometry(Scaled(this, 6), Scaled(this, 76), Scaled(this, 92), Scaled(this, 16));
    BrowserLabel->installEventFilter(this);
    // Starts the label in its idle look, blue without underline, which is otherwise set only when
    // the pointer leaves.
    BrowserLabelMouseLeave();

    CloseBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("&Закрыть"), Panel1);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setGeometry(Scaled(this, 12), 0, Scaled(this, 87), Scaled(this, 25));
    // Without this a push button in a dialog is an auto default, and Enter could close the window.
    CloseBtn->setAutoDefault(false);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch of 1 gives the browser side all extra width; the panel keeps its fixed width.
    layout->addWidget(CppWebBrowser1, 1);
    layout->addWidget(Panel1);
}

// Defined here, where QTemporaryDir is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete the folder.
TGWMapForm::~TGWMapForm() = default;

bool TGWMapForm::MapAvailable() {
#ifdef BREATHLOG_HAVE_WEBENGINE
    return true;
#else
    return false;
#endif
}

bool TGWMapForm::BrowserCanStart(QString* reason) {
    QString why;
    if (!MapAvailable()) {
        why = QStringLiteral("Карта недоступна: программа собрана без QtWebEngine.");
    } else {
#ifdef Q_OS_UNIX
        // Chromium refuses to run as root with its sandbox and then ends the process.
        const bool sandboxOff = !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
                                qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox"));
        // Either variable counts as sandbox off. For QTWEBENGINE_DISABLE_SANDBOX any text that is
        // not empty will do, even "0".
        if (::geteuid() == 0 && !sandboxOff)
            why = QStringLiteral("Карта недоступна: встроенный браузер не запускается от имени root "
                                 "(без QTWEBENGINE_DISABLE_SANDBOX=1).");
#endif
    }
    // Written on success too, as an empty string, so a text left in the caller's variable from
    // before does not survive.
    if (reason != nullptr)
        *reason = why;
    return why.isEmpty();
}

void TGWMapForm::SetOpensInDefaultBrowser(bool on) {
    opensInDefaultBrowser_ = on;
    QString reason;
    if (on)
        NoMapLabel->setText(QStringLiteral("Карта открывается в браузере по умолчанию."));
    else if (!BrowserCanStart(&reason))
        NoMapLabel->setText(reason);
    else
        NoMapLabel->clear();
}

QWidget* TGWMapForm::Browser() {
#ifdef BREATHLOG_HAVE_WEBENGINE
    // A view is made once and then kept. Until then each call checks the mode and the process
    // again, so a call that returned nullptr can make the view later if the mode has changed.
    if (browser_ == nullptr && !opensInDefaultBrowser_ && BrowserCanStart()) {
        // CppWebBrowser1 is the parent and so owns the view; browser_ only points to it.
        auto* view = new QWebEngineView(CppWebBrowser1);
        view->setObjectName(QStringLiteral("WebBrowser"));
        // The page is a local file that loads the map provider's script from the internet.
        view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        CppWebBrowser1->layout()->addWidget(view);
        NoMapLabel->hide();
        browser_ = view;
    }
#endif
    return browser_;
}

void TGWMapForm::LoadPosition(const QString& lat, const QString& lon) {
    LADEdit->setText(lat);
    LODEdit->setText(lon);
    const QString page = MapPageText(CoordToDegrees(lat), CoordToDegrees(lon), QString::fromStdString(hosts_.script));
    // The conversion takes UTF-8, which is what toStdString yields. The write below is checked
    // against the length of the converted bytes, not the page's length in characters.
    const std::string bytes = common::utf8ToCp1251(page.toStdString());

    // A folder of our own (mode 0700) rather than the shared temporary folder, where another
    // user could have put a link named gmap.html.
    if (!pageFolder_) {
        // Qt replaces the XXXXXX with random characters. The folder is made once and reused by
        // later showings; after a failure the pointer is reset, so the next call tries again.
        pageFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/breathlog-map-XXXXXX"));
        if (!pageFolder_->isValid())
            pageFolder_.reset();
    }
    // An empty name stands for "no folder" from here on: the write is skipped, the embedded view
    // gets a blank page and FormClose has nothing to delete.
    mapFileName_ = pageFolder_ ? pageFolder_->filePath(QStringLiteral("gmap.html")) : QString();
    // Inside the window a page that cannot be written simply does not show; the default browser
    // is only sent to a page written whole.
    QFile file(mapFileName_);
    bool written = false;
    // Truncate matters when the file is still there from the last showing: a shorter page would
    // otherwise keep the tail of the longer one.
    if (!mapFileName_.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        written = file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    // Closing flushes Qt's write buffer, so it has to come before either browser is sent to the
    // file. On a file that did not open it does nothing.
    file.close();

    if (opensInDefaultBrowser_) {
        const bool opened = written && QDesktopServices::openUrl(QUrl::fromLocalFile(mapFileName_));
        NoMapLabel->setText(opened ? QStringLiteral("Карта открыта в браузере по умолчанию.")
                                   : QStringLiteral("Не удалось открыть карту в браузере по умолчанию."));
        return;
    }

#ifdef BREATHLOG_HAVE_WEBENGINE
    // The cast holds because Browser() stores nothing but a QWebEngineView in browser_. Going to
    // about:blank when there is no page file keeps the previous position's map from staying in
    // view.
    if (auto* view = static_cast<QWebEngineView*>(Browser()))
        view->setUrl(mapFileName_.isEmpty() ? QUrl(QStringLiteral("about:blank")) : QUrl::fromLocalFile(mapFileName_));
#endif
}

bool TGWMapForm::InternetAvailable() {
    QNetworkAccessManager manager;
    // The manager takes ownership of the factory and deletes it.
    manager.setProxyFactory(new SystemProxies);
    QNetworkRequest request(QUrl(QStringLiteral("http://") + QString::fromStdString(hosts_.check) + QStringLiteral("/")));
    if (!request.url().isValid() || request.url().host().isEmpty())
        return false;
    // From the server, never from a cache; a redirect is an answer as good as any.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QGuiApplication::applicationDisplayName());
    request.setTransferTimeout(kInternetCheckTimeoutMs);

    QNetworkReply* reply = manager.head(request);
    QEventLoop loop;
    // The transfer timeout above watches for a stalled transfer, while this timer limits the whole
    // wait, so the loop ends even if the reply never reports that it finished.
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(kInternetCheckTimeoutMs);
    // A reply that is already finished will not emit the signal again, and the loop would sit
    // until the timer fires.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Any HTTP status counts, so a 404 or a 302 means connected. A refused connection or a failed
    // name lookup also finishes the reply but leaves the status unset.
    const bool answered = reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // Stops a request that is still running after the timeout. The reply belongs to the manager,
    // so it is deleted here while the manager still exists.
    reply->abort();
    delete reply;
    return answered;
}

void TGWMapForm::BrowserLabelClick() {
    // Only a failure is told: without a browser the click would otherwise do nothing.
    OpenWebAddress(this, *messages_, *webBrowser_,
                   QUrl(WebMapAddress(QString::fromStdString(hosts_.site), LADEdit->text(), LODEdit->text())));
}

// accept(), reject() and QDialog's handling of a close event all call done(), so the page file is
// dealt with once for each of them, before the dialog hides.
void TGWMapForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TGWMapForm::FormClose() {
    // The default browser may not have read the page yet: it goes with the program's private
    // folder when the window is destroyed.
    if (!mapFileName_.isEmpty() && !opensInDefaultBrowser_)
        QFile::remove(mapFileName_);
}

void TGWMapForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placed at each showing rather than in the constructor, so the window follows a parent that
    // has moved since.
    CentreOver(this, parentWidget());
    FormActivate();
}

void TGWMapForm::FormActivate() {
    // Gives the map the keyboard. With no embedded view the focus stays where Qt put it.
    if (browser_ != nullptr)
        browser_->setFocus();
}

void TGWMapForm::FormResize() {
    // Keeps the button's lower edge 20 pixels above the panel's: in a panel 477 high, a button 25
    // high goes to y = 432.
    CloseBtn->move(CloseBtn->x(), Panel1->height() - CloseBtn->height() - 20);
}

bool TGWMapForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel1 && event->type() == QEvent::Resize) {
        FormResize();
    } else if (watched == BrowserLabel) {
        if (event->type() == QEvent::Enter)
            BrowserLabelMouseEnter();
        else if (event->type() == QEvent::Leave)
            BrowserLabelMouseLeave();
        else if (event->type() == QEvent::MouseButtonRelease)
            BrowserLabelClick();
    }
    // The events handled above are passed on as well, so the panel and the label still do their
    // own work with them.
    return QDialog::eventFilter(watched, event);
}

void TGWMapForm::BrowserLabelMouseEnter() {
    // font() gives a read-only reference, so a copy is changed and set back; family and size stay
    // as they were.
    QFont f = BrowserLabel->font();
    f.setUnderline(true);
    BrowserLabel->setFont(f);
    BrowserLabel->setStyleSheet(QStringLiteral("color: red;"));
}

void TGWMapForm::BrowserLabelMouseLeave() {
    QFont f = BrowserLabel->font();
    f.setUnderline(false);
    BrowserLabel->setFont(f);
    BrowserLabel->setStyleSheet(QStringLiteral("color: blue;"));
}

}  // namespace ui
