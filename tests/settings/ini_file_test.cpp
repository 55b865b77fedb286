/*
 * Pins down, byte by byte, what IniFile reads from a config file and what it leaves on disk after
 * a change. A test usually writes raw bytes, calls the shared ini object and compares the whole
 * file, so that damage to neighbouring lines shows as well as a wrong value. Callers pass and
 * receive UTF-8, while the file is Windows-1251 unless it starts with a byte order mark. The later
 * tests turn to places that cannot be written, refused names, symbolic links and random contents.
 */
#include "settings/ini_file.h"

#include "../support/as_nobody.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <random>

using settings::IniFile;
using testing_support::readBytes;
using testing_support::TempDir;
using testing_support::writeBytes;
using Entries = std::vector<std::string>;

namespace {

// Windows-1251 bytes, typed by hand.
const std::string kStatistikaVestarin =
    "\xD1\xF2\xE0\xF2\xE8\xF1\xF2\xE8\xEA\xE0\x20\xC2\xE5\xF1\xF2\xE0\xF0\xE8\xED";
// ФИО, followed by Место, Знак and Отдел: one byte a letter, where the UTF-8 literals in the tests
// take two.
const std::string kFio = "\xD4\xC8\xCE";
const std::string kMesto = "\xCC\xE5\xF1\xF2\xEE";
const std::string kZnak = "\xC7\xED\xE0\xEA";
const std::string kOtdel = "\xCE\xF2\xE4\xE5\xEB";

class IniFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "config.ini";
    IniFile ini{file};
};

TEST_F(IniFileTest, ReadsRussianTitlesFromWindows1251File) {
    writeBytes(file,
               "[Run]\r\nCaption=" + kStatistikaVestarin + "\r\nMaximized=1\r\n"
               "[Titles]\r\n0=" + kFio + "\r\n1=" + kMesto + "\r\n5=" + kOtdel + "\r\n");
    EXPECT_EQ(ini.readKey("Run", "Caption"), "Статистика Вестарин");
    EXPECT_EQ(ini.readSection("Titles"), (Entries{"0=ФИО", "1=Место", "5=Отдел"}));
}

TEST_F(IniFileTest, WritesRussianTitlesAsWindows1251WithCrLf) {
    // There is no file yet, so the first write creates it. Sections and keys then stand in the
    // order they were first written.
    ASSERT_TRUE(ini.writeKey("Titles", "0", "ФИО"));
    ASSERT_TRUE(ini.writeKey("Titles", "3", "Знак"));
    ASSERT_TRUE(ini.writeKey("Run", "Caption", "Статистика Вестарин"));
    EXPECT_EQ(readBytes(file), "[Titles]\r\n0=" + kFio + "\r\n3=" + kZnak +
                                   "\r\n[Run]\r\nCaption=" + kStatistikaVestarin + "\r\n");
}

TEST_F(IniFileTest, SectionAndKeyNamesIgnoreLetterCase) {
    writeBytes(file, "[RUN]\r\ncaption=A\r\n[\xCF\xEE\xEB\xFF]\r\n\xCA\xEB\xFE\xF7=B\r\n");  // [Поля] Ключ=B
    struct Case { const char* section; const char* key; const char* value; };
    // The Cyrillic rows need case folding that reaches beyond ASCII letters, both in the file's
    // bytes and in the names passed in.
    const Case cases[] = {
        {"Run", "Caption", "A"}, {"run", "CAPTION", "A"}, {"rUn", "cApTiOn", "A"},
        {"ПОЛЯ", "КЛЮЧ", "B"}, {"поля", "ключ", "B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.readKey(c.section, c.key), c.value) << c.section << "/" << c.key;

    ASSERT_TRUE(ini.writeKey("run", "CAPTION", "C"));
    ASSERT_TRUE(ini.deleteKey("поля", "КЛЮЧ"));
    // Written in place under the file's own spelling; no second section or key appears.
    EXPECT_EQ(readBytes(file), "[RUN]\r\ncaption=C\r\n[\xCF\xEE\xEB\xFF]\r\n");
}

TEST_F(IniFileTest, SectionReadKeepsFileOrderAndSkipsWhatIsNoEntry) {
    // Entries come back in file order, so 5 stands before 0. Four kinds of line are passed over:
    // one before the first section, a comment, one without '=' and one with an empty key. Blanks
    // around key and value are trimmed, which turns "  0 =  First  " into "0=First", while an
    // empty value still counts as an entry.
    writeBytes(file,
               "top=outside any section\r\n"
               "[Titles]\r\n"
               "; a comment\r\n"
               "5=Fifth\r\n"
               "no equals sign here\r\n"
               "  0 =  First  \r\n"
               "=no key\r\n"
               "\r\n"
               "2=\r\n"
               "9=a=b\r\n"
               "[Other]\r\n"
               "1=not titles\r\n");
    EXPECT_EQ(ini.readSection("Titles"), (Entries{"5=Fifth", "0=First", "2=", "9=a=b"}));
    EXPECT_EQ(ini.readKey("Titles", "9"), "a=b");
    EXPECT_EQ(ini.readKey("Titles", "2"), "");
    EXPECT_EQ(ini.readKey("Titles", "1"), std::nullopt);
}

TEST_F(IniFileTest, MissingFileOrSectionReadsAsNothingAndIsNotCreated) {
    EXPECT_TRUE(ini.readSection("Run").empty());
    EXPECT_EQ(ini.readKey("Run", "Caption"), std::nullopt);
    // Removing what is not there counts as success, and must not create the file on the way.
    EXPECT_TRUE(ini.deleteKey("Titles", "0"));
    EXPECT_TRUE(ini.eraseSection("GridLayout"));
    EXPECT_FALSE(std::filesystem::exists(file));

    writeBytes(file, "[Run]\r\nCaption=x\r\n");
    EXPECT_TRUE(ini.readSection("Titles").empty());
    EXPECT_EQ(ini.readKey("Titles", "Caption"), std::nullopt);
}

TEST_F(IniFileTest, WriteReplacesValueInPlaceAndAddsMissingKeyAfterItsSection) {
    // The new key 7 belongs directly after "1=keep", ahead of the blank line and the comment, so
    // that these stay next to the [Run] header they precede.
    writeBytes(file,
               "[Titles]\r\n0=old\r\n1=keep\r\n\r\n; next\r\n[Run]\r\nCaption=x\r\n");
    ASSERT_TRUE(ini.writeKey("Titles", "0", "new"));
    ASSERT_TRUE(ini.writeKey("Titles", "7", "added"));
    ASSERT_TRUE(ini.writeKey("Run", "Export", "1"));
    EXPECT_EQ(readBytes(file),
              "[Titles]\r\n0=new\r\n1=keep\r\n7=added\r\n\r\n; next\r\n[Run]\r\nCaption=x\r\nExport=1\r\n");
}

TEST_F(IniFileTest, MissingSectionGoesAtTheEndEvenAfterAnUnterminatedLine) {
    // The last line has no line end. One has to be added before the new header, or the two would
    // run together as "Caption=x[Titles]".
    writeBytes(file, "[Run]\r\nCaption=x");
    ASSERT_TRUE(ini.writeKey("Titles", "0", ""));
    EXPECT_EQ(readBytes(file), "[Run]\r\nCaption=x\r\n[Titles]\r\n0=\r\n");

    // The same holds for a header that ends the file: the key must start on a line of its own.
    writeBytes(file, "[Titles]");
    ASSERT_TRUE(ini.writeKey("Titles", "1", "b"));
    EXPECT_EQ(readBytes(file), "[Titles]\r\n1=b\r\n");
}

TEST_F(IniFileTest, ValuesAreWrittenExactlyAsGiven) {
    // Spaces-only and empty titles, and texts holding '=' or ';', must all go to disk unchanged.
    struct Case { const char* value; const char* line; };
    // Reading trims blanks, so a value of three spaces could not be checked by reading it back;
    // the bytes on disk are compared instead. A ';' or '[' is harmless here because it follows the
    // '=' and does not start the line.
    const Case cases[] = {
        {"", "0=\r\n"}, {"   ", "0=   \r\n"}, {"a=b", "0=a=b\r\n"}, {";x", "0=;x\r\n"},
        {"[y]", "0=[y]\r\n"}, {"Знак", "0=\xC7\xED\xE0\xEA\r\n"},
    };
    for (const auto& c : cases) {
        writeBytes(file, "[Titles]\r\n");
        ASSERT_TRUE(ini.writeKey("Titles", "0", c.value)) << c.value;
        EXPECT_EQ(readBytes(file), std::string("[Titles]\r\n") + c.line) << c.value;
    }
}

TEST_F(IniFileTest, DeleteKeyRemovesEveryCopyAndLeavesOthersAlone) {
    const std::string rest = "[Run]\r\n0=other section\r\n";
    writeBytes(file, "[Titles]\r\n0=a\r\n1=b\r\n0=c\r\n" + rest);
    ASSERT_TRUE(ini.deleteKey("Titles", "0"));
    EXPECT_EQ(readBytes(file), "[Titles]\r\n1=b\r\n" + rest);
    EXPECT_EQ(ini.readKey("Titles", "0"), std::nullopt);

    // Deleting an absent key, or from an absent section, succeeds and leaves the bytes as they
    // were.
    const std::string before = readBytes(file);
    ASSERT_TRUE(ini.deleteKey("Titles", "4"));
    ASSERT_TRUE(ini.deleteKey("Nothing", "0"));
    EXPECT_EQ(readBytes(file), before);
}

TEST_F(IniFileTest, WriteDropsLaterCopiesOfTheKeySoEveryReaderSeesTheNewValue) {
    // The first copy takes the new value in its place and the later one is dropped. If "3=c"
    // stayed, a program that takes the last copy would still see the old value.
    writeBytes(file, "[Titles]\r\n3=a\r\n4=b\r\n3=c\r\n");
    ASSERT_TRUE(ini.writeKey("Titles", "3", "new"));
    EXPECT_EQ(readBytes(file), "[Titles]\r\n3=new\r\n4=b\r\n");
}

TEST_F(IniFileTest, EraseSectionRemovesHeaderAndAllItsLines) {
    // The section runs from its header to the next one, so its comment and blank line go with it.
    // The second copy, spelled in lower case, has to go too.
    writeBytes(file,
               "[Run]\r\nCaption=x\r\n"
               "[GridLayout]\r\nStatDBGridEh.Calibr=0,1,2,3,4,5,6,7,8\r\n; note\r\n\r\n"
               "[Titles]\r\n0=a\r\n"
               "[gridlayout]\r\nsecond copy=1\r\n");
    ASSERT_TRUE(ini.eraseSection("GridLayout"));
    EXPECT_EQ(readBytes(file), "[Run]\r\nCaption=x\r\n[Titles]\r\n0=a\r\n");
    EXPECT_TRUE(ini.readSection("GridLayout").empty());
}

// The file opens with only two of the three byte order mark bytes, so it still counts as
// Windows-1251 and the new title is expected in that encoding.
TEST_F(IniFileTest, WriteKeepsEveryByteOfUnknownSectionsAndOddLines) {
    // Unknown sections, comments, stray bytes, LF-only and unterminated-looking lines, a bare CR,
    // a header without its bracket, entries before the first section, tabs and NUL bytes.
    const std::string head =
        std::string("\xEF\xBB orphan=1\n"
        "[Unknown Section]\r\n"
        "Key With Spaces = value with spaces \r\n"
        "\tTabbed\t=\tx\t\r\n"
        "; comment \xD4\xC8\xCE\r\n"
        "# hash comment\n"
        "[broken header\r\n"
        "junk without equals\r\n"
        "bare\rcr=inside\r\n") +
        std::string("nul\0byte=1\r\n", 12) +
        "\r\n"
        "   \r\n"
        "[Titles]\r\n"
        "0=" + kFio + "\r\n";
    // A line without '=' inside the section being edited has to survive between the deleted key 0
    // and the replaced key 1.
    const std::string titlesTail =
        "x y z\n"
        "1=old title\r\n";
    const std::string tail =
        "[Run]\r\n"
        "Caption=" + kStatistikaVestarin + "\r\n"
        "\xFF\xFE\x80\x81 binary line\n"
        "[GridLayout]\r\n"
        "StatDBGridEh.Calibr=0,64,0,1,-1,7,-1,0,0\r\n"
        "trailing without newline";
    const std::string original = head + titlesTail + tail;
    writeBytes(file, original);

    ASSERT_TRUE(ini.writeKey("Titles", "1", "new title"));
    ASSERT_TRUE(ini.writeKey("Titles", "4", "Знак"));
    ASSERT_TRUE(ini.deleteKey("Titles", "0"));
    ASSERT_TRUE(ini.writeKey("Extra", "k", "v"));

    // The expected file is the original with just the four edits applied, so any other changed
    // byte fails the comparison.
    std::string expected = original;
    // The length is that of the whole line: 2 for "0=", 3 for the title and 2 for the line end, 7
    // bytes in all.
    expected.replace(expected.find("0=" + kFio + "\r\n"), 2 + kFio.size() + 2, "");
    // "1=old title" and its line end are 13 bytes. Key 4 is new and lands after key 1, the last
    // entry of the section.
    expected.replace(expected.find("1=old title\r\n"), 13, "1=new title\r\n4=" + kZnak + "\r\n");
    // The leading line end closes the last line, which had none, before the new section starts.
    expected += "\r\n[Extra]\r\nk=v\r\n";
    EXPECT_EQ(readBytes(file), expected);
    EXPECT_EQ(ini.readSection("Titles"), (Entries{"1=new title", "4=Знак"}));
    EXPECT_EQ(ini.readKey("Unknown Section", "key with spaces"), "value with spaces");
}

TEST_F(IniFileTest, LfOnlyFileIsReadAndItsLinesKept) {
    writeBytes(file, "[Run]\nCaption=" + kStatistikaVestarin + "\n[Titles]\n0=" + kFio + "\n");
    EXPECT_EQ(ini.readKey("Run", "Caption"), "Статистика Вестарин");
    EXPECT_EQ(ini.readSection("Titles"), (Entries{"0=ФИО"}));
    // The lines already there keep their bare LF; only the added line ends in CRLF.
    ASSERT_TRUE(ini.writeKey("Titles", "1", "Место"));
    EXPECT_EQ(readBytes(file), "[Run]\nCaption=" + kStatistikaVestarin + "\n[Titles]\n0=" + kFio +
                                   "\n1=" + kMesto + "\r\n");
}

TEST_F(IniFileTest, Utf8FileWithByteOrderMarkIsReadAndStaysUtf8) {
    // The mark decides the encoding for reading and writing, and must not become part of the first
    // header, or [Run] would not be found.
    writeBytes(file, "\xEF\xBB\xBF[Run]\r\nCaption=Статистика Вестарин\r\n[Titles]\r\n0=ФИО\r\n");
    EXPECT_EQ(ini.readKey("Run", "Caption"), "Статистика Вестарин");
    EXPECT_EQ(ini.readSection("Titles"), (Entries{"0=ФИО"}));
    ASSERT_TRUE(ini.writeKey("Titles", "3", "Знак"));
    EXPECT_EQ(readBytes(file),
              "\xEF\xBB\xBF[Run]\r\nCaption=Статистика Вестарин\r\n[Titles]\r\n0=ФИО\r\n3=Знак\r\n");
}

TEST_F(IniFileTest, EveryCallSeesTheFileAsItIsNow) {
    writeBytes(file, "[Titles]\r\n0=a\r\n");
    EXPECT_EQ(ini.readKey("Titles", "0"), "a");
    writeBytes(file, "[Titles]\r\n0=b\r\n2=other program\r\n");  // written behind our back
    EXPECT_EQ(ini.readKey("Titles", "0"), "b");
    // The change is applied to the file as it now stands, so the entry the other program added is
    // kept.
    ASSERT_TRUE(ini.writeKey("Titles", "1", "c"));
    EXPECT_EQ(readBytes(file), "[Titles]\r\n0=b\r\n2=other program\r\n1=c\r\n");
    std::filesystem::remove(file);
    EXPECT_TRUE(ini.readSection("Titles").empty());
}

TEST_F(IniFileTest, WritesLeaveNoTemporaryFilesBehind) {
    ASSERT_TRUE(ini.writeKey("Run", "Caption", "x"));
    ASSERT_TRUE(ini.writeKey("Run", "Caption", "y"));
    ASSERT_TRUE(ini.deleteKey("Run", "Caption"));
    ASSERT_TRUE(ini.eraseSection("Run"));
    // The writes, the deletion and the erasure must leave one file in the folder, config.ini
    // itself, which stays even when its last section is gone.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "config.ini");
        ++count;
    }
    EXPECT_EQ(count, 1);
}

TEST_F(IniFileTest, ReadOnlyFileIsNeitherChangedNorReplaced) {
    const std::string original = "[Titles]\r\n0=a\r\n[Run]\r\nCaption=x\r\n";
    writeBytes(file, original);
    // The calls below run in the test's own process. Under root, whom file permissions do not
    // stop, a refused open cannot be what makes them fail, so the missing write permission has to
    // be noticed by itself.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    EXPECT_FALSE(ini.writeKey("Titles", "1", "b"));
    EXPECT_FALSE(ini.deleteKey("Titles", "0"));
    EXPECT_FALSE(ini.eraseSection("Run"));
    EXPECT_EQ(readBytes(file), original);
    EXPECT_EQ(ini.readKey("Titles", "0"), "a");
}

TEST_F(IniFileTest, AWritableFileInAWriteProtectedFolderIsStillSaved) {
    namespace fs = std::filesystem;
    writeBytes(file, "[Titles]\r\n0=" + kFio + "\r\n[GridLayout]\r\nStatDBGridEh.Calibr=0,60,0,1,0,7,0,0,0\r\n");
    // Everybody may write the file itself, so the unprivileged user in the child process can
    // change it although it belongs to someone else.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    // No file can be made beside it: not the temporary file, not a new config.ini.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // The body runs in a forked child, where a failed EXPECT would not reach this process. Each
    // result is therefore turned into a word, and the returned text is compared afterwards.
    const std::string report = testing_support::RunAsNobody([&] {
        std::string out;
        out += ini.writeKey("Titles", "3", "Знак") ? "titles " : "titles-failed ";
        out += ini.eraseSection("GridLayout") ? "erased " : "erase-failed ";
        // The section was erased one step earlier, so this write has to make it anew at the end of
        // the file.
        out += ini.writeKey("GridLayout", "StatDBGridEh.DeviceID", "0,80,0,1,0,7,0,0,0") ? "layout " : "layout-failed ";
        out += IniFile(dir / "other.ini").writeKey("Run", "Caption", "x") ? "created" : "not-created";
        return out;
    });
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
    // The last word shows that the folder really refused new files, so the first three changes
    // were made in the existing file.
    EXPECT_EQ(report, "titles erased layout not-created");
    EXPECT_EQ(readBytes(file), "[Titles]\r\n0=" + kFio + "\r\n3=" + kZnak +
                                   "\r\n[GridLayout]\r\nStatDBGridEh.DeviceID=0,80,0,1,0,7,0,0,0\r\n");
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "config.ini");
        ++count;
    }
    EXPECT_EQ(count, 1);
}

TEST_F(IniFileTest, UnwritableOrUnreadablePlacesFailWithoutCreatingAnything) {
    // The folder is missing as well, and a failed write must not create it.
    IniFile inMissingFolder(dir / "no such folder" / "config.ini");
    EXPECT_FALSE(inMissingFolder.writeKey("Run", "Caption", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));

    // A folder where the file should be: nothing to read, and it must not be replaced.
    std::filesystem::create_directory(file);
    EXPECT_TRUE(ini.readSection("Run").empty());
    EXPECT_FALSE(ini.writeKey("Run", "Caption", "x"));
    EXPECT_FALSE(ini.deleteKey("Run", "Caption"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(IniFileTest, NamesAndValuesThatWouldBreakTheFileAreRefused) {
    const std::string original = "[Titles]\r\n0=a\r\n";
    writeBytes(file, original);
    struct Case { std::string section, key, value; };
    // Each case would read back as something else. A line break starts a new line, '=' in the key
    // moves the split, and a leading blank is trimmed away. A key starting with '[' or ';' looks
    // like a header or a comment, and ']' closes the section name early. The explicit length in
    // the last case keeps the NUL byte inside the key.
    const Case cases[] = {
        {"Titles", "0", "two\r\nlines"}, {"Titles", "0", "cr\ronly"}, {"Titles", "0", "lf\nonly"},
        {"Titles", "k=v", "x"}, {"Titles", "", "x"}, {"Titles", " 0", "x"}, {"Titles", "[x]", "x"},
        {"Titles", ";x", "x"}, {"Ti]tles", "0", "x"}, {"", "0", "x"}, {"Tit\nles", "0", "x"},
        {"Titles", std::string("a\0b", 3), "x"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ini.writeKey(c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_EQ(readBytes(file), original);
}

TEST_F(IniFileTest, WritingThroughASymlinkKeepsTheLink) {
    const auto real = dir / "real.ini";
    writeBytes(real, "[Run]\r\nCaption=x\r\n");
    // Renaming a temporary file over this path would replace the link itself and leave real.ini
    // with the old value. The change has to land in the target.
    std::filesystem::create_symlink(real, file);
    ASSERT_TRUE(ini.writeKey("Run", "Caption", "y"));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(readBytes(real), "[Run]\r\nCaption=y\r\n");
}

TEST_F(IniFileTest, GarbageFilesNeverBreakReadsOrWrites) {
    // Whatever the file holds, a written key reads back and a deleted one is gone.
    std::mt19937 rng(12345);
    // The characters are chosen so that headers like [a], entries like b=, comments, mixed line
    // ends and pieces of a byte order mark can turn up by chance.
    static const char kAlphabet[] = "[]=;\r\n \tab01\xD4\xEF\xBB\xBF\x00";
    // The array ends in two NULs, the written one and the terminator; taking one off its size
    // keeps just the first.
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);  // the NUL included
    for (int round = 0; round < 300; ++round) {
        std::string content;
        const int length = static_cast<int>(rng() % 200);
        for (int i = 0; i < length; ++i) content += alphabet[rng() % alphabet.size()];
        writeBytes(file, content);
        (void)ini.readSection("a");
        (void)ini.readKey("b", "a");
        // The order matters: key b is written and read back, deleted and found missing, and only
        // then is its section erased. Deletion must also catch copies of b that the random text
        // already held.
        ASSERT_TRUE(ini.writeKey("a", "b", "value")) << round;
        ASSERT_EQ(ini.readKey("a", "b"), "value") << round;
        ASSERT_TRUE(ini.deleteKey("a", "b")) << round;
        ASSERT_EQ(ini.readKey("a", "b"), std::nullopt) << round;
        ASSERT_TRUE(ini.eraseSection("a")) << round;
        ASSERT_TRUE(ini.readSection("a").empty()) << round;
    }
}

}  // namespace
