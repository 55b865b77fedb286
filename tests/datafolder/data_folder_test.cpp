// Which folder the programs keep their files in, and how the user's data folder is filled from
// the share folder without ever replacing a user's file.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "datafolder/data_folder.h"

namespace {

// The assertion leaves only this helper, which must return void for it to compile; the calling
// test goes on after a failure.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A program folder, an installed share folder with the delivered files, and a user folder
// that does not exist yet, all in one scratch folder.
class DataFolderTest : public ::testing::Test {
protected:
    // Only the program and share folders are made here. The user folder is named but left for
    // PrepareDataFolder to create, which the first-start test depends on.
    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        const QDir root(scratch_.path());
        ASSERT_TRUE(root.mkpath("usr/bin"));
        ASSERT_TRUE(root.mkpath("usr/share/breathlog"));
        where_ = {root.filePath("usr/bin"), root.filePath("usr/share/breathlog"),
                  root.filePath("home/.local/share/breathlog")};
    }

    QString shared(const char* name) const { return QDir(where_.shareFolder).filePath(name); }
    QString user(const char* name) const { return QDir(where_.userFolder).filePath(name); }

    void deliver(const char* name, const QByteArray& bytes) { write(shared(name), bytes); }
    // The four files differ in content, so a copy made under the wrong name shows up when the
    // bytes are compared.
    void deliverAll() {
        deliver("config.ini", "[Run]\r\n");
        deliver("stat.mdb", QByteArray(4096, '\x01'));
        deliver("report.fr3", "<TfrxReport/>");
        deliver("statistics.fr3", "<TfrxReport><Variables/></TfrxReport>");
    }

    // The folder is removed with the fixture, and gtest builds a new fixture for each test, so no
    // files carry over.
    QTemporaryDir scratch_;
    // Passed to PrepareDataFolder in place of the system's own locations, which keeps these tests
    // inside the scratch folder.
    datafolder::Locations where_;
};

// A config.ini in the program folder decides the choice even though the share folder is complete;
// the user folder must not even be created.
TEST_F(DataFolderTest, ConfigBesideTheProgramKeepsEverythingThereAndTouchesNothingElse) {
    deliverAll();
    write(QDir(where_.programFolder).filePath("config.ini"), "[Run]\r\nCaption=Своя\r\n");
    EXPECT_EQ(datafolder::PrepareDataFolder(where_), where_.programFolder);
    EXPECT_FALSE(QDir(where_.userFolder).exists());
}

TEST_F(DataFolderTest, FirstStartMakesTheUserFolderWithTheDeliveredFiles) {
    deliverAll();
    // Installed files belong to root and are read-only to the user; the user's copies take writes.
    for (const char* name : datafolder::kDeliveredFiles)
        QFile::setPermissions(shared(name), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

    EXPECT_EQ(datafolder::PrepareDataFolder(where_), where_.userFolder);
    for (const char* name : datafolder::kDeliveredFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(user(name)), read(shared(name)));
        // QFile::copy takes the source's permissions along, so a bare copy of a read-only file
        // would be read-only as well. Write permission for the owner has to be given to the copy.
        EXPECT_TRUE(QFile::permissions(user(name)) & QFile::WriteOwner);
    }
    // Hidden files are counted too, so a leftover under a dotted temporary name would make the
    // number too large.
    EXPECT_EQ(QDir(where_.userFolder).entryList(QDir::Files | QDir::Hidden).size(),
              qsizetype(datafolder::kDeliveredFiles.size()))
        << "no temporary files left";
}

// The second call meets three cases: files the user changed, one the user deleted, and a delivered
// file that is newer. Only the deleted file may come from the share folder again.
TEST_F(DataFolderTest, LaterStartsKeepTheUsersFilesAndOnlyAddWhatIsMissing) {
    deliverAll();
    ASSERT_EQ(datafolder::PrepareDataFolder(where_), where_.userFolder);
    write(user("config.ini"), "[Titles]\r\n0=Мой\r\n");
    write(user("stat.mdb"), "the user's results");
    ASSERT_TRUE(QFile::remove(user("report.fr3")));
    deliver("config.ini", "[Run]\r\nCaption=Новая версия\r\n");  // an upgrade brings new defaults

    EXPECT_EQ(datafolder::PrepareDataFolder(where_), where_.userFolder);
    EXPECT_EQ(read(user("config.ini")), QByteArray("[Titles]\r\n0=Мой\r\n"));
    EXPECT_EQ(read(user("stat.mdb")), QByteArray("the user's results"));
    EXPECT_EQ(read(user("report.fr3")), read(shared("report.fr3")));
}

// A missing delivered file does not stop the others from being copied, and no empty file is put in
// its place.
TEST_F(DataFolderTest, FilesTheShareFolderLacksAreLeftOut) {
    deliver("config.ini", "[Run]\r\n");
    deliver("stat.mdb", "mdb");
    EXPECT_EQ(datafolder::PrepareDataFolder(where_), where_.userFolder);
    EXPECT_EQ(read(user("config.ini")), QByteArray("[Run]\r\n"));
    EXPECT_EQ(read(user("stat.mdb")), QByteArray("mdb"));
    EXPECT_FALSE(QFile::exists(user("report.fr3")));
}

TEST_F(DataFolderTest, AFolderThatCannotBeMadeIsStillNamedAndNothingIsCopiedElsewhere) {
    deliverAll();
    // A plain file where the folder's parent should be: no user, root included, can make it.
    QDir(scratch_.path()).mkpath("home/.local");
    // The user folder would be home/.local/share/breathlog, so a file named share blocks its
    // creation without relying on permissions, which root would bypass.
    write(QDir(scratch_.path()).filePath("home/.local/share"), "in the way");
    // The result is the intended path even though the folder does not exist; a caller learns of
    // the failure only when it uses the path.
    EXPECT_EQ(datafolder::PrepareDataFolder(where_), where_.userFolder);
    EXPECT_FALSE(QFile::exists(user("config.ini")));
}

TEST(DataFolderSystem, BothProgramsNameTheSameUserFolderAndTheShareFolderBesideBin) {
    int argc = 1;
    // The application object keeps references to argc and argv, so these locals are declared
    // before it and outlive it.
    char name[] = "datafolder_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QCoreApplication::setApplicationName("breathlog");
    const datafolder::Locations breathlog = datafolder::SystemLocations();
    // Qt builds its standard data paths from the application name, so the name is changed between
    // the two calls to show that the user folder does not follow it.
    QCoreApplication::setApplicationName("fieldtitles");
    const datafolder::Locations fieldtitles = datafolder::SystemLocations();

    EXPECT_EQ(QCoreApplication::applicationName(), QString("fieldtitles")) << "the program keeps its own name";
    EXPECT_EQ(fieldtitles.userFolder, breathlog.userFolder);
    EXPECT_EQ(QDir(breathlog.userFolder).dirName(), QString("breathlog"));
    EXPECT_EQ(breathlog.programFolder, QCoreApplication::applicationDirPath());
    // cleanPath resolves the "..": a program in /usr/bin gives /usr/share/breathlog.
    EXPECT_EQ(breathlog.shareFolder, QDir::cleanPath(breathlog.programFolder + "/../share/breathlog"));
}

}  // namespace
