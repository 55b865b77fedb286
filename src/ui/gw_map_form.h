#pragma once
// TGWMapForm "Карта": where a test was made. A browser on the left shows the map page, written
// for each showing as gmap.html into a private temporary folder of the program and deleted when
// the window closes; the panel on the right shows the stored position and links to the same
// place on the web map. Before it is shown, InternetAvailable checks the connection.
//
// The browser is QtWebEngine, made when the map is first shown (so that the program starts
// without it). A build without QtWebEngine (the Windows build) opens the same page file in the
// user's default browser instead and keeps it until the program ends, since that browser reads
// it whenever it gets round to it; the window then shows the position and says where the map
// is. As root with Chromium's sandbox on, which would end the whole process, the window says
// that the map is not available.

#include <QDialog>
#include <QString>

#include <memory>

#include "settings/config.h"
#include "ui/environment.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTemporaryDir;

namespace ui {

class TGWMapForm : public QDialog {
    Q_OBJECT
public:
    explicit TGWMapForm(QWidget* parent = nullptr);
    ~TGWMapForm() override;

    // Whether this build shows the map (QtWebEngine was found).
    static bool MapAvailable();
    // Whether the browser can start in this process; the reason in the user's words if not.
    static bool BrowserCanStart(QString* reason = nullptr);
    // The browser (a QWebEngineView) inside CppWebBrowser1, made on first use; nullptr where
    // it cannot start.
    QWidget* Browser();
    // How long the internet check waits for an answer.
    static constexpr int kInternetCheckTimeoutMs = 5000;

    // The hosts of the map script, the web map and the internet check (section Map of the
    // settings file in use).
    void setHosts(const settings::MapHosts& hosts) { hosts_ = hosts; }
    const settings::MapHosts& hosts() const { return hosts_; }

    // Prepares one showing: the stored texts in the edits, the page file written, the browser
    // sent to it. The caller then shows the window modally.
    void LoadPosition(const QString& lat, const QString& lon);
    // Whether the check host answers a HEAD request for "/" (port 80 unless the host names
    // one), with the system's proxy settings, within kInternetCheckTimeoutMs. The window keeps
    // painting meanwhile; user input waits.
    bool InternetAvailable();
    // "В браузере": the web map at the shown position, in the user's browser (a message when
    // no browser opens it).
    void BrowserLabelClick();
    void setEnvironment(MessageBoxes& messages, WebBrowser& browser) {
        messages_ = &messages;
        webBrowser_ = &browser;
    }

    // The page file of the current showing (empty before the first).
    const QString& MapFileName() const { return mapFileName_; }

    // Whether each showing's page opens in the user's default browser rather than inside the
    // window; by default where the build has no QtWebEngine.
    bool OpensInDefaultBrowser() const { return opensInDefaultBrowser_; }
    void SetOpensInDefaultBrowser(bool on);

    void done(int result) override;

    QWidget* CppWebBrowser1;  // holds the browser, or the notice that there is no map
    QLabel* NoMapLabel;
    QWidget* Panel1;
    QGroupBox* GroupBox1;
    QLineEdit* LADEdit;
    QLineEdit* LODEdit;
    QLabel* BrowserLabel;
    QPushButton* CloseBtn;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormActivate();
    void FormResize();
    void FormClose();
    void BrowserLabelMouseEnter();
    void BrowserLabelMouseLeave();

    settings::MapHosts hosts_;
    MessageBoxes* messages_ = &SystemMessageBoxes();
    WebBrowser* webBrowser_ = &SystemWebBrowser();
    bool opensInDefaultBrowser_ = !MapAvailable();
    QWidget* browser_ = nullptr;
    std::unique_ptr<QTemporaryDir> pageFolder_;
    QString mapFileName_;
};

}  // namespace ui
