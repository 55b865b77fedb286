// The map window, its page, the internet check and the web map link; the double click in the
// results grid that leads there. The internet is a small HTTP server of the test on 127.0.0.1.

#include "ui/gw_map_form.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#ifdef BREATHLOG_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>
#endif

#include <clocale>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/cp1251.h"
#include "http_test_server.h"
#include "ui/grid_model.h"
#include "ui/main_form.h"
#include "ui/map_page.h"
#include "ui/results_grid.h"
#include "ui_fixture.h"

using namespace testing_support;

namespace {

// Before the application exists: the browser shares the graphics contexts, and its sandbox,
// which refuses to run as root (CI runs the tests as root), stays off in these tests.
const bool kBrowserPrepared = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (!qEnvironmentVariableIsSet("BREATHLOG_MAP_ROOT_CHILD"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The test's server is local; a proxy of the machine must not stand in between.
    qputenv("no_proxy", "127.0.0.1,localhost");
    qputenv("NO_PROXY", "127.0.0.1,localhost");
    return true;
}();

// Receives the addresses handed to the user's browser.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    explicit OpenedUrls(QString scheme = QStringLiteral("https")) : scheme_(std::move(scheme)) {
        QDesktopServices::setUrlHandler(scheme_, this, "open");
    }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(scheme_); }
    const QString scheme_;
    QStringList urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url.toString(QUrl::FullyEncoded)); }
};

// ---------------------------------------------------------------------------------------------
// CoordToDegrees

struct DegreesCase {
    const char* stored;
    const char* degrees;
};

const DegreesCase kDegreesCases[] = {
    {"N55°45.1234'", "55.752057"},  // 55 + 45.1234 / 60 = 55.7520566..., rounded up
    {"E37°0'", "37"},
    {"E37°37.5'", "37.625"},
    {"S55°45.1234'", "55.752057"},  // the hemisphere is not evaluated
    {"W37°37.5'", "37.625"},
    {"N055°05.0000'", "55.083333"},
    {"N9°59.99999999'", "10"},  // 9.99999999983 rounds up to the whole degree
    // Halves at the sixth decimal go to the even neighbour.
    {"N55.0000005°0'", "55"},
    {"N55.0000015°0'", "55.000002"},
    {"N37.6250005°0'", "37.625"},
    {"N12.5000025°0'", "12.500002"},
    // Tiny and huge values in the general format's scientific form.
    {"N0.0000025°0'", "2E-6"},
    {"N0.0000035°0'", "4E-6"},
    {"N1e20°0'", "1E20"},
    {"N-5°30'", "-4.5"},  // a sign in the text is a sign of the number
    // Texts that cannot be read.
    {"", "0"},
    {"N55 45.1234'", "0"},     // no degree sign
    {"N55°4x.1234'", "0"},     // minutes no number
    {"N55°45,1234'", "0"},     // a comma is no decimal separator here
    {"N°45.1234'", "0"},       // no degrees
    {"N55°'", "0"},            // no minutes
    {"N55°", "0"},
    {"°", "0"},
    {"Ninf°0'", "0"},
    {"Nnan°0'", "0"},
    {"N0x1A°0'", "0"},
    {"N55°1e99999'", "0"},     // out of range
};

TEST(CoordToDegrees, StoredPositionsInDecimalDegrees) {
    for (const DegreesCase& c : kDegreesCases)
        EXPECT_EQ(ui::CoordToDegrees(QString::fromUtf8(c.stored)), QString::fromLatin1(c.degrees)) << c.stored;
}

TEST(CoordToDegrees, SameUnderACommaLocaleWhichItLeavesAsItWas) {
    qtApp();
    const QLocale before = QLocale();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // The C library's number format too, where the machine has a comma locale.
    const std::string cBefore = std::setlocale(LC_NUMERIC, nullptr);
    const char* commaLocale = nullptr;
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            commaLocale = name;
            break;
        }
    const std::string cDuring = std::setlocale(LC_NUMERIC, nullptr);
    for (const DegreesCase& c : kDegreesCases)
        EXPECT_EQ(ui::CoordToDegrees(QString::fromUtf8(c.stored)), QString::fromLatin1(c.degrees)) << c.stored;
    EXPECT_EQ(QLocale().decimalPoint(), ",");
    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), cDuring);
    std::setlocale(LC_NUMERIC, cBefore.c_str());
    QLocale::setDefault(before);
    if (commaLocale == nullptr)
        std::printf("note: no comma locale of the C library on this machine; Qt's Russian locale was used\n");
}

// ---------------------------------------------------------------------------------------------
// The page and its file

// The page as it must be, line for line; the two numbers and the script host go in between.
std::string ExpectedPage(const std::string& lat, const std::string& lon, const std::string& host) {
    const std::string lines[] = {
        "<!DOCTYPE html>",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">",
        "<head>",
        "<title></title>",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\" />",
        "<style type=\"text/css\">",
        "html, body, #map {",
        "  background-color: #000;",
        "  color: #fff;",
        "  border: 0;",
        "  height: 100%;",
        "  margin: 0px;",
        "  padding: 0px;",
        "  overflow-x: hidden;",
        "  overflow-y: hidden;",
        "}",
        "</style>",
        "<script type=\"text/javascript\">",
        "var map;",
        "var marker;",
        "function initialize(pLat,pLot,pZoom) {",
        "  if (typeof ymaps === 'undefined') {",
        "    document.getElementById('message').innerHTML =",
        "      '<table width=\"100%\" height=\"100%\"><tr><td align=\"center\">' +",
        "      '<p style=\"font-family: Tahoma; font-size: 24pt; font-weight: bold;\">' +",
        "      'Ошибка загрузки<br/>Yandex Map!</p></td></tr></table>';",
        "    return;",
        "  }",
        "  map = new ymaps.Map('map', { center: [pLat, pLot], zoom: pZoom });",
        "  marker = new ymaps.Placemark([pLat, pLot], { balloonContent: 'Место события' });",
        "  marker.options.set('visible', true);",
        "  map.geoObjects.add(marker);",
        "  map.controls.add('zoomControl');",
        "  map.controls.add('typeSelector');",
        "  document.title = 'Statistic Map';",
        "}",
        "function SetPosition(pLat,pLot,pVisible) {",
        "  marker.geometry.setCoordinates([pLat, pLot]);",
        "  marker.options.set('visible', pVisible);",
        "  map.balloon.close();",
        "  map.setCenter([pLat, pLot]);",
        "}",
        "</script>",
        "<script src=\"https://" + host +
            "/2.0-stable/?load=package.standard&lang=ru-RU\" type=\"text/javascript\"></script>",
        "</head>",
        "<body onload=\"initialize(" + lat + "," + lon + ",16)\">",
        "<div id=\"message\"></div>",
        "<div id=\"map\" style=\"width: 100%; height: 100%\"></div>",
        "</body>",
        "</html>",
    };
    std::string page;
    for (const std::string& line : lines)
        page += line + "\r\n";
    return common::utf8ToCp1251(page);
}

class TGWMapFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's temporary folder, as the system names it, lies inside the test's.
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString(dir.path().string()));
    }
    void TearDown() override {
        if (oldTmp_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp_);
    }

    QApplication& app = qtApp();
    TempDir dir;
    QByteArray oldTmp_;
    // Pages sent to the default browser (the build without QtWebEngine does so by default):
    // caught here, so that no test starts a real browser.
    OpenedUrls openedPages{QStringLiteral("file")};
};

TEST_F(TGWMapFormTest, WindowHasItsControls) {
    ui::TGWMapForm form;
    EXPECT_EQ(form.objectName(), "GWMapForm");
    EXPECT_EQ(form.windowTitle(), "Карта");
    EXPECT_EQ(form.size(), QSize(605, 477));
    EXPECT_EQ(form.Panel1->width(), 110);
    EXPECT_EQ(form.GroupBox1->title(), "Координаты:");
    EXPECT_EQ(form.GroupBox1->height(), 105);
    EXPECT_TRUE(form.LADEdit->isReadOnly());
    EXPECT_TRUE(form.LODEdit->isReadOnly());
    EXPECT_EQ(form.BrowserLabel->text(), "В браузере");
    EXPECT_EQ(form.CloseBtn->text(), "&Закрыть");
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    form.show();
    for (QSize size : {QSize(605, 477), QSize(800, 700)}) {
        form.resize(size);
        QApplication::processEvents();
        EXPECT_EQ(form.CloseBtn->geometry().bottom() + 1, form.Panel1->height() - 20);
    }
    form.reject();
}

TEST_F(TGWMapFormTest, PageIsWrittenInWindows1251ByteForByteAndGoneAfterEachShowing) {
    ui::TGWMapForm form;
    form.SetOpensInDefaultBrowser(false);  // the page inside the window
    form.setHosts({"maps.example", "site.example", "check.example"});
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        const QString lat = showing == 0 ? "N55°45.1234'" : "N37°0'";
        form.LoadPosition(lat, "E37°37.5'");
        EXPECT_EQ(form.LADEdit->text(), lat);
        EXPECT_EQ(form.LODEdit->text(), "E37°37.5'");
        const std::filesystem::path file = form.MapFileName().toStdString();
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(file.filename(), "gmap.html");
        EXPECT_EQ(readBytes(file), ExpectedPage(showing == 0 ? "55.752057" : "37", "37.625", "maps.example"));
        // A folder of the program's own inside the system's temporary folder, for its user only.
        EXPECT_EQ(file.parent_path().parent_path(), dir.path());
        EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);

        bool shownWithFile = false;
        WhenModal([&] {
            shownWithFile = form.isVisible() && std::filesystem::exists(file);
            if (showing == 0)
                form.CloseBtn->click();
            else
                form.close();  // the close box
        });
        EXPECT_EQ(form.exec(), QDialog::Rejected);
        EXPECT_TRUE(shownWithFile);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(TGWMapFormTest, ALinkPlantedInTheTemporaryFolderIsNotFollowed) {
    const std::filesystem::path victim = dir / "victim.txt";
    writeBytes(victim, "keep me");
    std::filesystem::create_symlink(victim, dir / "gmap.html");
    ui::TGWMapForm form;
    form.LoadPosition("N55°45.1234'", "E37°37.5'");
    EXPECT_EQ(readBytes(victim), "keep me");
    EXPECT_NE(std::filesystem::path(form.MapFileName().toStdString()), dir / "gmap.html");
    EXPECT_TRUE(std::filesystem::exists(form.MapFileName().toStdString()));
}

TEST_F(TGWMapFormTest, BrowserLabelOpensTheWebMapLongitudeFirst) {
    OpenedUrls opened;
    ui::TGWMapForm form;
    form.setHosts({"maps.example", "yandex.ru", "check.example"});
    form.LoadPosition("N55°45.1234'", "E37°37.5'");
    form.show();
    QTest::mouseClick(form.BrowserLabel, Qt::LeftButton);
    form.LoadPosition("N55 45.1234'", "E37°37.5'");  // no degree sign: 0 in its place
    form.BrowserLabelClick();
    EXPECT_EQ(opened.urls, QStringList({"https://yandex.ru/maps/?pt=37.625,55.752057&z=18&l=map",
                                        "https://yandex.ru/maps/?pt=37.625,0&z=18&l=map"}));
    form.reject();
}

// With no browser to open it, "В браузере" says so and gives the address instead of doing nothing.
TEST_F(TGWMapFormTest, WithoutABrowserTheWebMapsAddressIsShown) {
    struct NoBrowser : ui::WebBrowser {
        bool open(const QUrl&) override { return false; }
    } none;
    testing_support::ScriptedMessages messages;
    ui::TGWMapForm form;
    form.setEnvironment(messages, none);
    form.setHosts({"maps.example", "yandex.ru", "check.example"});
    form.LoadPosition("N55°45.1234'", "E37°37.5'");
    form.BrowserLabelClick();
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Не удалось открыть веб-браузер"))) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("https://yandex.ru/maps/?pt=37.625,55.752057&z=18&l=map")));
}

// Without QtWebEngine (the Windows build) the same page opens in the user's default browser,
// which reads it when it gets round to it: the file stays after the window closes and goes with
// the window.
TEST_F(TGWMapFormTest, InTheDefaultBrowserTheSamePageOpensAndOutlivesTheShowing) {
    OpenedUrls& opened = openedPages;
    std::filesystem::path file;
    {
        ui::TGWMapForm form;
        form.SetOpensInDefaultBrowser(true);
        form.setHosts({"maps.example", "site.example", "check.example"});
        for (int showing = 0; showing < 2; ++showing) {
            SCOPED_TRACE(showing);
            form.LoadPosition(showing == 0 ? "N55°45.1234'" : "N37°0'", "E37°37.5'");
            file = form.MapFileName().toStdString();
            ASSERT_EQ(opened.urls.size(), qsizetype(showing + 1));
            EXPECT_EQ(opened.urls.back(), QUrl::fromLocalFile(form.MapFileName()).toString(QUrl::FullyEncoded));
            EXPECT_EQ(readBytes(file), ExpectedPage(showing == 0 ? "55.752057" : "37", "37.625", "maps.example"));
            EXPECT_EQ(file.parent_path().parent_path(), dir.path());
            bool labelShown = false;
            WhenModal([&] {
                labelShown = form.NoMapLabel->isVisible();
                form.CloseBtn->click();
            });
            EXPECT_EQ(form.exec(), QDialog::Rejected);
            EXPECT_TRUE(labelShown);
            EXPECT_EQ(form.NoMapLabel->text(), "Карта открыта в браузере по умолчанию.");
            EXPECT_EQ(form.Browser(), nullptr);
            EXPECT_TRUE(std::filesystem::exists(file));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

// A page that cannot be written is not handed to the browser, and the window says so (a folder
// in the page's place: the tests run as root, whom file rights do not stop).
TEST_F(TGWMapFormTest, InTheDefaultBrowserAPageThatCannotBeWrittenIsNotOpened) {
    OpenedUrls& opened = openedPages;
    ui::TGWMapForm form;
    form.SetOpensInDefaultBrowser(true);
    form.LoadPosition("N55°45.1234'", "E37°37.5'");
    ASSERT_EQ(opened.urls.size(), 1);
    const std::filesystem::path file = form.MapFileName().toStdString();
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    form.LoadPosition("N37°0'", "E37°37.5'");
    EXPECT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(form.NoMapLabel->text(), "Не удалось открыть карту в браузере по умолчанию.");
    EXPECT_EQ(form.LADEdit->text(), "N37°0'");
}

// ---------------------------------------------------------------------------------------------
// InternetAvailable

TEST(InternetAvailable, AnyHttpAnswerCountsAndTheRequestIsHeadForTheRoot) {
    qtApp();
    for (int status : {200, 301, 404, 500}) {
        SCOPED_TRACE(status);
        HttpTestServer server(HttpTestServer::Mode::Answer, status);
        ui::TGWMapForm form;
        form.setHosts({"unused", "unused", server.hostAndPort().toStdString()});
        EXPECT_TRUE(form.InternetAvailable());
        ASSERT_EQ(server.requests().size(), 1u);  // a redirect is not followed
        const QByteArray request = server.requests()[0];
        EXPECT_TRUE(request.startsWith("HEAD / HTTP/1.1\r\n")) << request.constData();
        EXPECT_TRUE(request.contains("\r\nHost: " + server.hostAndPort().toLatin1())) << request.constData();
    }
}

TEST(InternetAvailable, GoesThroughTheSystemsProxy) {
    qtApp();
    HttpTestServer proxy;  // answers whatever it is asked, as a proxy would relay it
    const QByteArray before = qgetenv("http_proxy");
    qputenv("http_proxy", "http://" + proxy.hostAndPort().toLatin1());
    ui::TGWMapForm form;
    form.setHosts({"unused", "unused", "check.example"});
    const bool available = form.InternetAvailable();
    if (before.isEmpty())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", before);
    EXPECT_TRUE(available);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(proxy.requests()[0].startsWith("HEAD http://check.example/ HTTP/1.1\r\n"))
        << proxy.requests()[0].constData();
}

TEST(InternetAvailable, RefusedOrUnknownHostIsFalse) {
    qtApp();
    ui::TGWMapForm form;
    for (const std::string& host : {QStringLiteral("127.0.0.1:%1").arg(HttpTestServer::refusedPort()).toStdString(),
                                    std::string("no-such-host.invalid"), std::string("bad host name")}) {
        SCOPED_TRACE(host);
        form.setHosts({"unused", "unused", host});
        EXPECT_FALSE(form.InternetAvailable());
    }
}

TEST(InternetAvailable, AServerThatNeverAnswersIsFalseAfterTheTimeOutAndTheWindowKeepsPainting) {
    qtApp();
    HttpTestServer server(HttpTestServer::Mode::Silent);
    ui::TGWMapForm form;
    form.setHosts({"unused", "unused", server.hostAndPort().toStdString()});
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(form.InternetAvailable());
    const qint64 waited = clock.elapsed();
    EXPECT_GE(server.connections(), 1);
    EXPECT_GE(waited, ui::TGWMapForm::kInternetCheckTimeoutMs - 500);
    EXPECT_LT(waited, ui::TGWMapForm::kInternetCheckTimeoutMs + 10000);  // bounded, with room for a busy machine
    EXPECT_GT(ticks, 5);  // the event loop ran meanwhile, so windows repaint
}

// ---------------------------------------------------------------------------------------------
// The double click in the results grid

class StatDBGridEhDblClickTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        records::DownloadedTest both = Rec("000123", 1, Days(2023, 4, 8, 10, 0), "0.1");
        both.gpsLad = "N55°45.1234'";
        both.gpsLod = "E37°37.5'";
        records::DownloadedTest latOnly = Rec("000123", 2, Days(2023, 4, 8, 11, 0), "0.2");
        latOnly.gpsLad = "N55°45.1234'";
        records::DownloadedTest none = Rec("000123", 3, Days(2023, 4, 8, 12, 0), "0.3");
        AddTests(stat(), {both, latOnly, none});
    }
    void startWith(const QString& checkHost) {
        writeBytes(dir / "config.ini",
                   "[Map]\r\nCheckHost=" + checkHost.toStdString() + "\r\nScriptHost=127.0.0.1:" +
                       std::to_string(HttpTestServer::refusedPort()) + "\r\n");
        start();
        map = new ui::TGWMapForm(form.get());
        form->setMapAndSettingsDialogs(map, nullptr);
        form->show();
        form->resize(900, 500);
        QApplication::processEvents();
        ASSERT_EQ(form->resultsView()->gridModel().rowCount(), 3);
    }
    int rowOf(std::int64_t serial) const {
        for (int r = 0; r < form->resultsView()->gridModel().rowCount(); ++r)
            if (form->resultsView()->gridModel().data(form->resultsView()->gridModel().index(r, 2), Qt::DisplayRole).toString() == QString::number(serial))
                return r;
        return -1;
    }
    // Double-clicks at a point of `target`; gives the latitude the map window showed, or
    // nothing when it did not open.
    std::optional<QString> doubleClick(QWidget* target, QPoint point) {
        std::optional<QString> shown;
        // The internet check runs an event loop of its own before the window opens, so look
        // for the window until the double click has been handled.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* m = OpenDialog<ui::TGWMapForm>()) {
                shown = m->LADEdit->text();
                m->CloseBtn->click();
            }
        });
        poll.start(20);
        // As a mouse does it: the first click, then the double click (QTest sends only that).
        QTest::mouseClick(target, Qt::LeftButton, {}, point);
        QTest::mouseDClick(target, Qt::LeftButton, {}, point);
        QApplication::processEvents();
        poll.stop();
        return shown;
    }
    QPoint rowPoint(int row) const {
        return form->resultsView()->StatDBGridEh->visualRect(form->resultsView()->gridModel().index(row, 3)).center();
    }

    ui::TGWMapForm* map = nullptr;
    OpenedUrls openedPages{QStringLiteral("file")};  // the default browser's, never a real one
};

TEST_F(StatDBGridEhDblClickTest, ARowWithBothPositionsOpensTheMapAfterTheCheck) {
    HttpTestServer server;
    startWith(server.hostAndPort());
    const auto shown = doubleClick(form->resultsView()->StatDBGridEh->viewport(), rowPoint(rowOf(1)));
    EXPECT_EQ(shown, QString("N55°45.1234'"));
    EXPECT_EQ(map->LODEdit->text(), "E37°37.5'");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(messages.take().empty());
    if (map->OpensInDefaultBrowser()) {  // a build without QtWebEngine
        EXPECT_EQ(openedPages.urls, QStringList{QUrl::fromLocalFile(map->MapFileName()).toString(QUrl::FullyEncoded)});
        EXPECT_TRUE(std::filesystem::exists(map->MapFileName().toStdString()));  // for the browser to read
    } else {
        EXPECT_TRUE(openedPages.urls.isEmpty());
        EXPECT_FALSE(std::filesystem::exists(map->MapFileName().toStdString()));  // gone with the window
    }
}

TEST_F(StatDBGridEhDblClickTest, NothingHappensOutsideTheRowsOrWithoutAPosition) {
    HttpTestServer server;
    startWith(server.hostAndPort());
    // Points are taken when clicking: a click on the title row sorts the rows.
    struct Case { const char* what; QWidget* target; std::function<QPoint()> point; };
    QWidget* viewport = form->resultsView()->StatDBGridEh->viewport();
    const Case cases[] = {
        {"title row", form->resultsView()->StatDBGridEh->horizontalHeader()->viewport(), [] { return QPoint(20, 5); }},
        {"below the last row", viewport, [viewport] { return QPoint(20, viewport->height() - 3); }},
        {"longitude empty", viewport, [this] { return rowPoint(rowOf(2)); }},
        {"no position", viewport, [this] { return rowPoint(rowOf(3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(doubleClick(c.target, c.point()).has_value());
        EXPECT_TRUE(messages.take().empty());
    }
    EXPECT_TRUE(server.requests().empty());  // not even the check ran
}

TEST_F(StatDBGridEhDblClickTest, WithoutAnAnswerTheMessageNamesTheCheckHostAndNoMapOpens) {
    const QString host = QStringLiteral("127.0.0.1:%1").arg(HttpTestServer::refusedPort());
    startWith(host);
    EXPECT_FALSE(doubleClick(form->resultsView()->StatDBGridEh->viewport(), rowPoint(rowOf(1))).has_value());
    const auto shown = messages.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Для просмотра местоположения требуется соединение с сайтом " + host + "!");
    EXPECT_FALSE(shown[0].question);
}

// ---------------------------------------------------------------------------------------------
// The page in the browser

#ifdef BREATHLOG_HAVE_WEBENGINE

// Sends the page's https requests for 127.0.0.1 to the test server's plain HTTP.
class ToLocalHttp : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        QUrl url = info.requestUrl();
        if (url.scheme() == "https" && url.host() == "127.0.0.1") {
            url.setScheme("http");
            info.redirect(url);
        }
    }
};

// A stand-in for the map API: it notes what the page asks of it and draws the marker.
const char kStandInScript[] = R"JS(
window.standIn = { maps: [], placemarks: [], controls: [], added: [] };
window.ymaps = {
  Map: function (id, state) {
    standIn.maps.push({ id: id, center: state.center, zoom: state.zoom });
    var element = document.getElementById(id);
    element.style.backgroundColor = '#2060c0';
    this.geoObjects = { add: function (placemark) {
      standIn.added.push(placemark.coords);
      var dot = document.createElement('div');
      dot.style.cssText = 'position:absolute;left:50%;top:50%;width:40px;height:40px;margin:-20px;' +
                          'background:#e00000;border-radius:20px';
      dot.style.display = placemark.visible ? 'block' : 'none';
      element.appendChild(dot);
    } };
    this.controls = { add: function (name) { standIn.controls.push(name); } };
    this.balloon = { close: function () {} };
    this.setCenter = function (center) { standIn.maps[0].center = center; };
  },
  Placemark: function (coords, properties) {
    var self = this;
    this.coords = coords;
    this.balloonContent = properties.balloonContent;
    standIn.placemarks.push(this);
    this.options = { set: function (key, value) { if (key === 'visible') self.visible = value; } };
    this.geometry = { setCoordinates: function (c) { self.coords = c; } };
  }
};
)JS";

class TGWMapFormPageTest : public TGWMapFormTest {
protected:
    void SetUp() override {
        TGWMapFormTest::SetUp();
        form = std::make_unique<ui::TGWMapForm>();
        view = qobject_cast<QWebEngineView*>(form->Browser());
        ASSERT_NE(view, nullptr);
        // Only when the browser engine cannot start on this machine at all are these tests
        // skipped: a blank page that never finishes loading.
        QSignalSpy probe(view, &QWebEngineView::loadFinished);
        view->setHtml("<p>probe</p>");
        if (!probe.wait(60000) || !probe.front().front().toBool())
            GTEST_SKIP() << "QtWebEngine cannot start here, so the page is not rendered";
    }
    void TearDown() override {
        view->page()->profile()->setUrlRequestInterceptor(nullptr);
        form.reset();
        TGWMapFormTest::TearDown();
    }

    // Shows the window on the position and waits until the page has loaded.
    bool showPage(const QString& scriptHost) {
        form->setHosts({scriptHost.toStdString(), "yandex.ru", "unused"});
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        form->LoadPosition("N55°45.1234'", "E37°37.5'");
        form->show();
        return loaded.wait(60000) && loaded.front().front().toBool();
    }
    QVariant evaluate(const QString& script) {
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            ADD_FAILURE() << "no answer from the page: " << script.toStdString();
        return result;
    }
    QImage picture() {
        QTest::qWait(500);  // the compositor's next frame
        return view->grab().toImage();
    }
    static bool near(QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40;
    }

    std::unique_ptr<ui::TGWMapForm> form;
    QWebEngineView* view = nullptr;
};

TEST_F(TGWMapFormPageTest, WithoutTheMapScriptThePageSaysSoInTwoLinesOnBlack) {
    ASSERT_TRUE(showPage(QStringLiteral("127.0.0.1:%1").arg(HttpTestServer::refusedPort())));
    EXPECT_EQ(evaluate("document.getElementById('message').innerText").toString(), "Ошибка загрузки\nYandex Map!");
    EXPECT_EQ(evaluate("document.title").toString(), "");
    const QImage image = picture();
    image.save(ToQString(dir / "map_without_script.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(image.pixelColor(5, image.height() - 5), Qt::black));
    EXPECT_TRUE(near(image.pixelColor(image.width() - 5, image.height() / 2), Qt::black));
    int white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            white += near(image.pixelColor(x, y), Qt::white) ? 1 : 0;
    EXPECT_GT(white, 200);  // the bold 24-point text
}

TEST_F(TGWMapFormPageTest, WithTheMapScriptThePagePlacesItsMarker) {
    HttpTestServer server;
    server.serve("/2.0-stable/", "text/javascript", kStandInScript);
    ToLocalHttp toLocal;
    view->page()->profile()->setUrlRequestInterceptor(&toLocal);
    ASSERT_TRUE(showPage(server.hostAndPort()));
    ASSERT_FALSE(server.requests().empty());
    EXPECT_TRUE(server.requests()[0].startsWith("GET /2.0-stable/?load=package.standard&lang=ru-RU HTTP/1.1"))
        << server.requests()[0].constData();
    EXPECT_EQ(evaluate("JSON.stringify({maps: standIn.maps, placemarks: standIn.placemarks.map(function (p) {"
                       "  return {coords: p.coords, balloon: p.balloonContent, visible: p.visible}; }),"
                       " controls: standIn.controls, added: standIn.added, title: document.title})")
                  .toString(),
              "{\"maps\":[{\"id\":\"map\",\"center\":[55.752057,37.625],\"zoom\":16}],"
              "\"placemarks\":[{\"coords\":[55.752057,37.625],\"balloon\":\"Место события\",\"visible\":true}],"
              "\"controls\":[\"zoomControl\",\"typeSelector\"],\"added\":[[55.752057,37.625]],"
              "\"title\":\"Statistic Map\"}");
    EXPECT_EQ(evaluate("document.getElementById('message').innerText").toString(), "");
    const QImage image = picture();
    image.save(ToQString(dir / "map_with_stand_in.png"));
    EXPECT_TRUE(near(image.pixelColor(image.width() / 2, image.height() / 2), QColor(0xe0, 0, 0)));
    EXPECT_TRUE(near(image.pixelColor(5, 5), QColor(0x20, 0x60, 0xc0)));
}

#else

TEST(TGWMapFormPage, WithoutQtWebEngineThePageOpensInTheDefaultBrowser) {
    qtApp();
    OpenedUrls opened(QStringLiteral("file"));
    ui::TGWMapForm form;
    EXPECT_TRUE(form.OpensInDefaultBrowser());
    form.LoadPosition("N55°45.1234'", "E37°37.5'");
    form.show();
    EXPECT_EQ(form.Browser(), nullptr);
    EXPECT_EQ(opened.urls, QStringList{QUrl::fromLocalFile(form.MapFileName()).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(form.NoMapLabel->isVisible());
    EXPECT_EQ(form.NoMapLabel->text(), "Карта открыта в браузере по умолчанию.");
    form.reject();
}

#endif

// Chromium will not run as root with its sandbox on, and then ends the whole process. The
// window must say that there is no map instead, and the program go on. Run in a child process
// of this test program whose environment keeps the sandbox on.
TEST(TGWMapFormRoot, WithChromiumsSandboxOnRootGetsANoticeAndTheProgramGoesOn) {
    if (qEnvironmentVariableIsSet("BREATHLOG_MAP_ROOT_CHILD")) {
        qtApp();
        ui::TGWMapForm form;
        if (::geteuid() != 0 || !ui::TGWMapForm::MapAvailable()) {
            QString reason;
            EXPECT_EQ(ui::TGWMapForm::BrowserCanStart(&reason), ui::TGWMapForm::MapAvailable()) << reason.toStdString();
            return;
        }
        form.LoadPosition("N55°45.1234'", "E37°37.5'");
        form.show();
        QTest::qWait(2000);  // time enough for a browser to have started and failed
        EXPECT_EQ(form.Browser(), nullptr);
        EXPECT_TRUE(form.NoMapLabel->isVisible());
        EXPECT_TRUE(form.NoMapLabel->text().contains("root")) << form.NoMapLabel->text().toStdString();
        form.reject();
        return;
    }
    qtApp();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
    env.insert("BREATHLOG_MAP_ROOT_CHILD", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TGWMapFormRoot.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

}  // namespace

#include "map_test.moc"
