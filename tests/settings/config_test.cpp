/*
 * Checks how typed settings are derived from raw ini text. The first tests hand "key=value" lists
 * straight to the helpers; the others write a config.ini into a temporary folder and read it
 * through IniFile. There the IniFile object is built before the file exists and the file is
 * rewritten under it, so the tests rely on reads going back to disk. Fallbacks for absent, empty
 * or unacceptable input are checked beside the accepted values.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace settings;
using Entries = std::vector<std::string>;

// The key matches in any letter case, the first of two copies wins, and only the first '=' splits
// key from value, so "Caption=a=b" yields "a=b".
TEST(Config, DisplayNameFallsBackWhenCaptionIsMissingOrEmpty) {
    struct Case { Entries run; std::string expected; };
    const Case cases[] = {
        {{}, "Статистика Вестарин"},
        {{"Maximized=1"}, "Статистика Вестарин"},
        {{"Caption="}, "Статистика Вестарин"},
        {{"Caption=Пост ДПС"}, "Пост ДПС"},
        {{"caption=lower key"}, "lower key"},
        {{"Caption=first", "Caption=second"}, "first"},
        {{"Caption=a=b"}, "a=b"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayName(c.run), c.expected);
}

TEST(Config, SwitchesAreOnOnlyForExactlyOne) {
    struct Case { Entries run; bool on; };
    // The value is compared as text: "01" is one as a number and is still off.
    const Case cases[] = {
        {{"Maximized=1"}, true}, {{"maximized=1"}, true}, {{}, false}, {{"Maximized="}, false},
        {{"Maximized=0"}, false}, {{"Maximized=01"}, false}, {{"Maximized=true"}, false},
        {{"Maximized=yes"}, false}, {{"Maximized=11"}, false}, {{"Export=1"}, false},
    };
    // The entry is printed only if there is one, since the list may be empty.
    for (const auto& c : cases)
        EXPECT_EQ(switchOn(c.run, kMaximizedKey), c.on) << (c.run.empty() ? "" : c.run[0]);
}

TEST(Config, MapHostsComeFromTheirOwnSectionWithPublicDefaults) {
    testing_support::TempDir dir;
    const IniFile ini(dir / "config.ini");
    const MapHosts none = readMapHosts(ini);  // no file at all
    EXPECT_EQ(none.script, "api-maps.yandex.ru");
    EXPECT_EQ(none.site, "yandex.ru");
    EXPECT_EQ(none.check, "ya.ru");

    // CheckHost under [Run] is a decoy that must not be picked up. The spaces around the script
    // host are trimmed and its port stays.
    testing_support::writeBytes(dir / "config.ini",
                                "[Run]\r\nCheckHost=not.here\r\n[map]\r\nscripthost = maps.example:8443 \r\n"
                                "SiteHost=\r\nCheckHost=127.0.0.1:8080\r\n");
    const MapHosts set = readMapHosts(ini);
    EXPECT_EQ(set.script, "maps.example:8443");
    EXPECT_EQ(set.site, "yandex.ru");  // empty: the default
    EXPECT_EQ(set.check, "127.0.0.1:8080");
}

TEST(Config, BackupKeepIsAWholeNumberInRangeOrTheDefault) {
    testing_support::TempDir dir;
    const IniFile ini(dir / "config.ini");
    EXPECT_EQ(readBackupKeep(ini), 10);  // no file at all
    struct Case { std::string value; int keep; };
    // Both ends of 1 to 1000 are accepted, while 0 and 1001 give the default 10. The last value
    // does not fit a 32-bit int and must fall back too, not wrap into some other number.
    const Case cases[] = {
        {"3", 3}, {"1", 1}, {"1000", 1000}, {" 25 ", 25}, {"", 10}, {"0", 10}, {"-2", 10},
        {"1001", 10}, {"5 копий", 10}, {"2.5", 10}, {"99999999999", 10},
    };
    for (const auto& c : cases) {
        testing_support::writeBytes(dir / "config.ini", "[Sort]\r\nKeep=2\r\n[backup]\r\nkeep=" + c.value + "\r\n");
        EXPECT_EQ(readBackupKeep(ini), c.keep) << c.value;
    }
}

TEST(Config, FoldersAreKeptOnlyAsTheFileCanHoldThem) {
    testing_support::TempDir dir;
    const auto path = dir / "config.ini";
    testing_support::writeBytes(path, "[Run]\r\nCaption=x\r\n");
    IniFile ini(path);
    EXPECT_EQ(readFolder(ini, kAccessFolderKey), std::nullopt);

    ASSERT_TRUE(writeFolder(ini, kAccessFolderKey, "/home/пользователь/Документы"));
    ASSERT_TRUE(writeFolder(ini, kPdfFolderKey, "/tmp/pdf"));
    EXPECT_EQ(readFolder(ini, kAccessFolderKey), std::optional<std::string>("/home/пользователь/Документы"));
    // Windows-1251 on disk, the other section untouched.
    EXPECT_EQ(testing_support::readBytes(path),
              "[Run]\r\nCaption=x\r\n[Folders]\r\nAccess=/home/\xEF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xF2\xE5\xEB\xFC/"
              "\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\r\nPdf=/tmp/pdf\r\n");

    // A name outside Windows-1251 would come back with '?': not kept, and the older one goes.
    EXPECT_FALSE(writeFolder(ini, kAccessFolderKey, "/home/用户"));
    EXPECT_EQ(readFolder(ini, kAccessFolderKey), std::nullopt);
    EXPECT_EQ(readFolder(ini, kPdfFolderKey), std::optional<std::string>("/tmp/pdf"));

    // A UTF-8 file holds any name.
    const auto utf8Path = dir / "utf8.ini";
    // The byte order mark is what makes this a UTF-8 file; the same folder name was refused in the
    // file without it.
    testing_support::writeBytes(utf8Path, "\xEF\xBB\xBF[Run]\r\n");
    IniFile utf8(utf8Path);
    EXPECT_TRUE(writeFolder(utf8, kSheetFolderKey, "/home/用户"));
    EXPECT_EQ(readFolder(utf8, kSheetFolderKey), std::optional<std::string>("/home/用户"));
}
