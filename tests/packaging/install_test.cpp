// The programs as a user gets them: `cmake --install` into a scratch DESTDIR (prefix /usr), then
// the installed programs started with HOME pointed at an empty folder. The user's data folder
// is made and filled from the installed share folder, the programs work in it, and nothing is
// written into the installed tree.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <functional>
#include <map>

#include "jet/database.h"

namespace {

QCoreApplication& qtCore() {
    static int argc = 1;
    static char name[] = "install_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

Outcome run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish: " + program;
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool onPath(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Waits for `done` while the program runs; true when it came. The bound only stops a hung
// program from hanging the test.
bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        QThread::msleep(50);
    }
    return done();
}

// Every file of a tree with its size and time of change.
std::map<QString, std::pair<qint64, qint64>> snapshot(const QString& root) {
    std::map<QString, std::pair<qint64, qint64>> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        files[info.filePath()] = {info.size(), info.lastModified().toMSecsSinceEpoch()};
    }
    return files;
}

// One scratch install per test process.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qtCore();
        root_ = new QTemporaryDir();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DESTDIR", root_->path());
        const Outcome r = run(BREATHLOG_CMAKE_COMMAND, {"--install", BREATHLOG_BINARY_DIR, "--prefix", "/usr"}, env);
        installError_ = r.exitCode == 0 ? QString() : r.out + r.err;
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installError_.isEmpty()) << installError_.toStdString(); }

    static QString prefix() { return root_->path() + "/usr"; }
    static QString path(const QString& relative) { return prefix() + "/" + relative; }

    // The environment of a user whose home is `home` and who has never run the programs.
    static QProcessEnvironment userEnvironment(const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) env.remove(v);
        QDir(home).mkpath(".run");
        QFile::setPermissions(home + "/.run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", home + "/.run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    static QTemporaryDir* root_;
    static QString installError_;
};

QTemporaryDir* Installed::root_ = nullptr;
QString Installed::installError_;

TEST_F(Installed, TreeHoldsProgramsShareFolderDesktopFilesManPagesAndTheUdevRule) {
    for (const char* file : {"bin/breathlog", "bin/fieldtitles", "bin/jetsql",
                             "share/breathlog/config.ini", "share/breathlog/stat.mdb",
                             "share/applications/ru.vestarin.breathlog.desktop",
                             "share/applications/ru.vestarin.fieldtitles.desktop",
                             "share/icons/hicolor/scalable/apps/ru.vestarin.breathlog.svg",
                             "share/metainfo/ru.vestarin.breathlog.metainfo.xml",
                             "lib/udev/rules.d/70-breathlog-tester.rules",
                             "share/man/man1/breathlog.1.gz", "share/man/man1/fieldtitles.1.gz",
                             "share/man/man1/jetsql.1.gz", "share/man/ru/man1/breathlog.1.gz",
                             "share/man/ru/man1/fieldtitles.1.gz", "share/man/ru/man1/jetsql.1.gz", "share/doc/breathlog/copyright",
                             "bin/fr3pdf", "share/man/man1/fr3pdf.1.gz", "share/breathlog/report.fr3",
                             "share/breathlog/statistics.fr3"}) {
        EXPECT_TRUE(QFileInfo::exists(path(file))) << file;
    }
    for (const char* program : {"bin/breathlog", "bin/fieldtitles", "bin/jetsql"})
        EXPECT_TRUE(QFileInfo(path(program)).isExecutable()) << program;
    // The delivered stat.mdb is a database with an empty Tests table.
    const auto db = jet::Database::open(path("share/breathlog/stat.mdb").toStdString(), jet::OpenMode::ReadOnly);
    std::size_t rows = 0;
    db->scan("Tests", [&](jet::RowId, std::span<const jet::Value>) { return ++rows, true; });
    EXPECT_EQ(rows, 0u);
}

TEST_F(Installed, DesktopEntriesAndMetainfoPassTheirValidators) {
    if (!onPath("desktop-file-validate") || !onPath("appstreamcli"))
        GTEST_SKIP() << "desktop-file-validate or appstreamcli is missing: install desktop-file-utils and appstream (scripts/setup.sh)";
    for (const char* entry : {"ru.vestarin.breathlog.desktop", "ru.vestarin.fieldtitles.desktop"}) {
        const Outcome r = run("desktop-file-validate", {path(QString("share/applications/") + entry)});
        EXPECT_EQ(r.exitCode, 0) << entry << "\n" << (r.out + r.err).toStdString();
        EXPECT_TRUE((r.out + r.err).trimmed().isEmpty()) << entry << "\n" << (r.out + r.err).toStdString();
    }
    const Outcome r = run("appstreamcli", {"validate", "--no-net", "--pedantic", path("share/metainfo/ru.vestarin.breathlog.metainfo.xml")});
    EXPECT_EQ(r.exitCode, 0) << (r.out + r.err).toStdString();
    EXPECT_TRUE(r.out.contains("Validation was successful")) << r.out.toStdString();
}

TEST_F(Installed, ProgramsAnswerHelpAndVersionAndRefuseUnknownOptions) {
    QTemporaryDir home;
    const QProcessEnvironment env = userEnvironment(home.path());
    struct Case {
        const char* program;
        QStringList args;
        int exitCode;
        const char* inOutput;  // stdout for 0, stderr otherwise
    };
    const Case cases[] = {
        {"breathlog", {"--version"}, 0, "breathlog " BREATHLOG_VERSION},
        {"breathlog", {"--help"}, 0, "breathlog --download"},
        {"breathlog", {"--nonsense"}, 2, "Неизвестный параметр: --nonsense."},
        {"fieldtitles", {"--version"}, 0, "fieldtitles " BREATHLOG_VERSION},
        {"fieldtitles", {"--help"}, 0, "Использование: fieldtitles"},
        {"fieldtitles", {"--nonsense"}, 2, "неизвестный параметр «--nonsense»"},
        {"jetsql", {"--version"}, 0, "jetsql " BREATHLOG_VERSION},
        {"jetsql", {"--help"}, 0, "jetsql FILE schema [TABLE...]"},
        {"jetsql", {"--nonsense"}, 2, "unknown option '--nonsense'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.join(' ').toStdString());
        const Outcome r = run(path(QString("bin/") + c.program), c.args, env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        const QString& text = c.exitCode == 0 ? r.out : r.err;
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.inOutput))) << text.toStdString();
    }
    EXPECT_FALSE(QDir(home.path() + "/.local/share/breathlog").exists()) << "options alone make no data folder";
}

// True when process `pid` has `file` open (Linux: its descriptors in /proc).
bool hasOpen(qint64 pid, const QString& file) {
    const QString target = QFileInfo(file).canonicalFilePath();
    if (target.isEmpty()) return false;
    QDirIterator it(QString("/proc/%1/fd").arg(pid), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext())
        if (QFileInfo(it.next()).symLinkTarget() == target) return true;
    return false;
}

TEST_F(Installed, FirstStartsMakeTheUserDataFolderAndLeaveThePrefixAlone) {
    const auto before = snapshot(root_->path());
    QStringList delivered = QDir(path("share/breathlog")).entryList(QDir::Files);
    delivered.sort();
    ASSERT_GE(delivered.size(), 2) << "config.ini and stat.mdb at least; report.fr3 once it is delivered";

    // Each program on its own makes the folder on a first start: fieldtitles in one home,
    // breathlog (with the simulated tester) in another.
    struct Start {
        const char* program;
        QStringList args;
        const char* file;  // the file the running program is seen to hold open, or null
    };
    for (const Start& s : {Start{"fieldtitles", {}, nullptr}, Start{"breathlog", {"--demo-tester"}, "stat.mdb"}}) {
        SCOPED_TRACE(s.program);
        QTemporaryDir home;
        const QString data = home.path() + "/.local/share/breathlog";
        QProcess p;
        p.setProcessEnvironment(userEnvironment(home.path()));
        p.start(path(QString("bin/") + s.program), s.args);
        ASSERT_TRUE(p.waitForStarted()) << p.errorString().toStdString();
        const bool filled = waitFor([&] {
            QStringList got = QDir(data).entryList(QDir::Files);
            got.sort();
            return got == delivered;
        });
        EXPECT_TRUE(filled) << "data folder holds: " << QDir(data).entryList(QDir::Files).join(", ").toStdString();
        for (const QString& name : delivered) {
            QFile a(data + "/" + name), b(path("share/breathlog/") + name);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << name.toStdString();
            // stat.mdb may already have been opened (and its schema checked): compare the others.
            if (name != "stat.mdb") {
                EXPECT_EQ(a.readAll(), b.readAll()) << name.toStdString();
            }
            EXPECT_TRUE(QFileInfo(a).isWritable()) << name.toStdString();
        }
        if (s.file) {
            EXPECT_TRUE(waitFor([&] { return hasOpen(p.processId(), data + "/" + s.file); }))
                << s.program << " does not work on " << s.file << " of the data folder";
        }
        EXPECT_EQ(p.state(), QProcess::Running) << (p.readAllStandardError()).toStdString();
        p.kill();
        p.waitForFinished();
    }
    EXPECT_EQ(snapshot(root_->path()), before) << "something was written into the installed tree";
}

TEST_F(Installed, ADownloadWithoutAWindowLandsInTheUsersStatMdb) {
    const auto before = snapshot(root_->path());
    QTemporaryDir home;
    QProcessEnvironment env = userEnvironment(home.path());
    env.remove("QT_QPA_PLATFORM");  // no display at all: the command line needs none
    const Outcome r = run(path("bin/breathlog"), {"--download", "--demo-tester"}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QString data = home.path() + "/.local/share/breathlog";
    EXPECT_TRUE(QFileInfo::exists(data + "/config.ini"));
    const auto db = jet::Database::open((data + "/stat.mdb").toStdString(), jet::OpenMode::ReadOnly);
    std::size_t rows = 0;
    db->scan("Tests", [&](jet::RowId, std::span<const jet::Value>) { return ++rows, true; });
    EXPECT_EQ(rows, 300u) << "the simulated tester holds 300 records";
    EXPECT_EQ(snapshot(root_->path()), before) << "something was written into the installed tree";
}

TEST(DebianPackage, HoldsTheProgramsDependsOnTheirLibrariesAndPassesLintian) {
    qtCore();
    if (!onPath("dpkg-shlibdeps") || !onPath("lintian"))
        GTEST_SKIP() << "dpkg-shlibdeps or lintian is missing: install dpkg-dev and lintian (scripts/setup.sh)";
    QTemporaryDir out;
    const Outcome made = run(BREATHLOG_CPACK_COMMAND, {"-G", "DEB", "-B", out.path(), "--config",
                                                        BREATHLOG_BINARY_DIR "/CPackConfig.cmake"});
    ASSERT_EQ(made.exitCode, 0) << (made.out + made.err).toStdString();
    const QStringList debs = QDir(out.path()).entryList({"breathlog_*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << (made.out + made.err).toStdString();
    const QString deb = out.path() + "/" + debs.front();

    const Outcome contents = run("dpkg-deb", {"--contents", deb});
    for (const char* file : {"./usr/bin/breathlog", "./usr/bin/fieldtitles", "./usr/bin/jetsql",
                             "./usr/share/breathlog/stat.mdb", "./usr/lib/udev/rules.d/70-breathlog-tester.rules"})
        EXPECT_TRUE(contents.out.contains(file)) << file;
    // The libraries come from dpkg-shlibdeps, the platform plugins are named by hand.
    const QString depends = run("dpkg-deb", {"--field", deb, "Depends"}).out;
    for (const char* package : {"libqt6widgets6", "libhidapi-hidraw0", "libc6", "qt6-qpa-plugins", "qt6-translations-l10n"})
        EXPECT_TRUE(depends.contains(package)) << package << " not in: " << depends.toStdString();
    EXPECT_TRUE(run("dpkg-deb", {"--info", deb, "postinst"}).out.contains("udevadm control --reload-rules"));

    const Outcome lint = run("lintian", {"--fail-on", "error,warning", deb});
    EXPECT_EQ(lint.exitCode, 0) << (lint.out + lint.err).toStdString();
}

}  // namespace
