#pragma once
// TGWMapForm "Карта": where a test was made. A browser on the left shows the map page, written
// for each showing as gmap.html into a private temporary folder of the program and deleted when
// the window closes; the panel on the right shows the stored position and links to the same
// place on the web map. Before it is shown, InternetAvailable checks the connection.
//
// The browser is QtWebEngine; a build without it shows that the map is not available.

#include <QDialog>
#include <QString>

#include <memory>

#include "settings/config.h"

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
    // "В браузере": the web map at the shown position, in the user's browser.
    void BrowserLabelClick();

    // The page file of the current showing (empty before the first).
    const QString& MapFileName() const { return mapFileName_; }

    void done(int result) override;

    QWidget* CppWebBrowser1;  // a QWebEngineView, or a notice without QtWebEngine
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
    std::unique_ptr<QTemporaryDir> pageFolder_;
    QString mapFileName_;
};

}  // namespace ui
