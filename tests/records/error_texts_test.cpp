// The engine's failures as the user reads them: a Russian sentence from the failure's kind and
// facts, no English but for a failure the engine does not classify; and the kinds the engine
// really gives for files it refuses.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "jet/database.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "records/connection.h"
#include "records/error_texts.h"
#include "records_fixture.h"

using namespace records;
using namespace records_test;

namespace {

// Checks how failures are worded, from three sides: engine errors built by hand, files the engine
// really refuses, and SQL statements that really fail. Most tests walk a table of cases, provoke
// or build each failure, and compare its kind, its facts and the sentence made from them. Engine
// errors are also passed through the SQL layer's error type, which must hand back the same cause.
// Errors built by hand carry the message "English words", so a leak of the engine's own text into
// a sentence breaks the comparison.
jet::Error Failure(jet::ErrorKind kind, jet::ErrorFacts facts) { return jet::Error("English words", kind, std::move(facts)); }

// The paths under /d are not created here, so the sentences have to come from the facts alone.
// Sentences are compared whole, which also catches a missing full stop or a fact that should have
// been left out.
TEST(EngineErrorTexts, EachKindIsWordedInRussianFromItsFacts) {
    using K = jet::ErrorKind;
    using F = jet::ErrorFacts;
    struct Case { K kind; F facts; std::string text; };
    // Damaged is tried with a page, a table, both and neither. Page 0 is a page like the rest: the
    // row with table Tests and page 0 expects «страница 0», while ofTable expects no page at all,
    // so zero cannot mean "no page". In the SystemCall rows an empty path drops the quoted name,
    // and an errno without its own wording, 9999, is shown as a number.
    const Case cases[] = {
        {K::FileMissing, F::ofFile("/d/stat.mdb"), "Файл «/d/stat.mdb» не найден."},
        {K::NoPermission, F::ofFile("/d/stat.mdb", EACCES), "Нет прав на файл «/d/stat.mdb»."},
        {K::NotAccessFile, F::ofFile("/d/a.txt"), "Файл «/d/a.txt» не является базой данных Access."},
        {K::Jet3File, F::ofFile("/d/97.mdb"),
         "Файл «/d/97.mdb» — база данных Access 97. Программа открывает только базы данных Access 2000–2003 (.mdb): "
         "преобразуйте файл в Access в формат Access 2000."},
        {K::AceFile, F::ofFile("/d/new.accdb"),
         "Файл «/d/new.accdb» — база данных Access 2007 или новее (.accdb). Программа открывает только базы данных "
         "Access 2000–2003 (.mdb): сохраните файл в Access как «База данных Access 2002-2003»."},
        {K::Encrypted, F::ofFile("/d/e.mdb"),
         "База данных «/d/e.mdb» зашифрована. Зашифрованные базы данных не открываются: расшифруйте её в Access."},
        {K::PasswordProtected, F::ofFile("/d/p.mdb"),
         "База данных «/d/p.mdb» защищена паролем. Такие базы данных не открываются: снимите пароль в Access."},
        {K::Damaged, F::ofPage("/d/stat.mdb", 17), "База данных «/d/stat.mdb» повреждена: страница 17."},
        {K::Damaged, F::ofTable("/d/stat.mdb", "Tests"), "База данных «/d/stat.mdb» повреждена: таблица «Tests»."},
        {K::Damaged, F{"/d/stat.mdb", 0, "Tests", 0},
         "База данных «/d/stat.mdb» повреждена: таблица «Tests», страница 0."},
        {K::Damaged, F{}, "База данных повреждена."},
        {K::SystemCall, F::ofFile("/d/stat.mdb", ENOSPC),
         "Ошибка работы с файлом «/d/stat.mdb»: на диске нет свободного места."},
        {K::SystemCall, F::ofFile("", EIO), "Ошибка работы с файлом: ошибка чтения или записи на диске."},
        {K::SystemCall, F::ofFile("/d/x", EROFS), "Ошибка работы с файлом «/d/x»: диск доступен только для чтения."},
        {K::SystemCall, F::ofFile("/d/x", 9999), "Ошибка работы с файлом «/d/x»: системная ошибка 9999."},
        {K::FileExists, F::ofFile("/d/out.mdb"), "Файл «/d/out.mdb» уже существует."},
        {K::TableMissing, F::ofTable("/d/in.mdb", "Tests"), "В базе данных «/d/in.mdb» нет таблицы «Tests»."},
        {K::FileFull, F::ofFile("/d/stat.mdb"),
         "База данных «/d/stat.mdb» достигла наибольшего размера, который допускает её формат. Сожмите базу данных "
         "или перенесите старые записи в другой файл."},
        {K::NeedsReopening, F::ofFile("/d/stat.mdb"),
         "Запись в базу данных «/d/stat.mdb» прервалась, и её не удалось отменить. Перезапустите программу: при "
         "открытии база данных будет восстановлена."},
        // Unclassified: a Russian sentence, then the engine's own words.
        {K::General, F::ofFile("/d/stat.mdb"), "Ошибка базы данных «/d/stat.mdb».\nEnglish words"},
    };
    for (const Case& c : cases) {
        const jet::Error error = Failure(c.kind, c.facts);
        EXPECT_EQ(EngineErrorText(error), c.text) << static_cast<int>(c.kind);
        // The same failure passed on by the SQL layer keeps its kind and facts.
        const jetsql::Error passed(error);
        // An ASSERT, because the next line dereferences the pointer; a null here ends the test
        // instead of crashing it.
        ASSERT_NE(EngineCause(passed), nullptr);
        EXPECT_EQ(EngineErrorText(*EngineCause(passed)), c.text);
    }
    // An error that starts in the SQL layer has no engine failure beneath it, and callers learn
    // that from the null pointer.
    EXPECT_EQ(EngineCause(jetsql::Error("Overflow")), nullptr);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Truncation lets a test overwrite a file with a shorter one at the same path. The stream is a
    // temporary, so the file is closed at the end of this statement and can be opened by the
    // engine right after it.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// A header page: the Jet magic with this name and version byte, the rest zeros.
std::string Header(const char* name, char version) {
    std::string page(4096, '\0');
    page[1] = '\x01';
    // Replaces as many bytes as the name has, so the page stays 4096 long. "Standard Jet DB" takes
    // bytes 4 to 18, byte 19 stays zero, and the version goes to byte 20 (0x14).
    page.replace(4, std::char_traits<char>::length(name), name);
    page[0x14] = version;
    return page;
}

// Each file is opened twice: directly by the engine, to check the kind and path it reports, and
// through records::Connection, to check the text the user gets.
TEST(EngineErrorTexts, FilesTheEngineRefusesAreNamedByKindAndTheUserReadsNoEnglish) {
    ScratchDir dir;
    struct Case { std::string name, bytes; jet::ErrorKind kind; std::string says; };
    // The text file is longer than a 4096-byte page, so it is its content that gets it refused,
    // not its length. The short file has a good header but only 2000 bytes, and must count as a
    // damaged database rather than as something foreign.
    const Case cases[] = {
        {"empty.mdb", "", jet::ErrorKind::NotAccessFile, "не является базой данных Access"},
        {"text.mdb", std::string(5000, 'x'), jet::ErrorKind::NotAccessFile, "не является базой данных Access"},
        {"ace.mdb", Header("Standard ACE DB", '\x02'), jet::ErrorKind::AceFile, "Access 2007 или новее"},
        {"jet3.mdb", Header("Standard Jet DB", '\x00'), jet::ErrorKind::Jet3File, "Access 97"},
        {"short.mdb", Header("Standard Jet DB", '\x01').substr(0, 2000), jet::ErrorKind::Damaged, "повреждена"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        WriteFile(path, c.bytes);
        try {
            jet::Database::open(path, jet::OpenMode::ReadOnly);
            // The checks sit in the catch block, so without this line a file that opened would
            // pass unnoticed.
            ADD_FAILURE() << c.name << " opened";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
            EXPECT_EQ(e.facts().path, path) << c.name;
        }
        // Constructed outside the try: the constructor must not throw for a bad file, and the
        // refusal is expected from database().
        Connection connection(path);
        try {
            connection.database();
            ADD_FAILURE() << c.name << " opened";
        } catch (const Error& e) {
            const std::string text = e.what();
            // rfind with position 0 can match only at the start, so a result of 0 means the text
            // begins with this line. The reason follows after the line break.
            EXPECT_EQ(text.rfind("Не удалось открыть базу данных «" + path + "».\n", 0), 0u) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            // The search is case-sensitive and covers the path inside the text. "jet3.mdb"
            // therefore does not trip on "Jet", but a file or test name containing one of these
            // words would.
            for (const char* english : {"database", "Access database", "damaged", "Jet"})
                EXPECT_EQ(text.find(english), std::string::npos) << english << " in " << text;
        }
    }
}

TEST(EngineErrorTexts, AMissingTableAndADamagedPageCarryTheirFacts) {
    ScratchDir dir;
    const std::string path = NewStatDatabase(dir);
    auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
    try {
        db->table("Нет такой");
        ADD_FAILURE() << "found";
    } catch (const jet::Error& e) {
        EXPECT_EQ(e.kind(), jet::ErrorKind::TableMissing);
        EXPECT_EQ(EngineErrorText(e), "В базе данных «" + path + "» нет таблицы «Нет такой».");
    }
    // Lets go of the open database before its file is rewritten below.
    db.reset();
    // The file cut after its catalog's first page: the catalog's pages lie beyond the end.
    auto bytes = ReadBytes(path);
    // 4096 * 2 bytes keep pages 0 and 1 and drop everything from page 2 on.
    WriteFile(path, std::string(bytes.begin(), bytes.begin() + 4096 * 2));
    try {
        jet::Database::open(path, jet::OpenMode::ReadOnly);
        ADD_FAILURE() << "opened";
    } catch (const jet::Error& e) {
        EXPECT_EQ(e.kind(), jet::ErrorKind::Damaged) << e.what();
        EXPECT_EQ(e.facts().path, path);
        // Pages 0 and 1 survived the cut, so the page reported must be 2 or later. Which one is
        // read first is left to the engine.
        EXPECT_GE(e.facts().page, 2) << e.what();
    }
}

}  // namespace

namespace {

// The SQL layer's own failures, made by real statements, reach the user in Russian with the
// table and column they concern; only an unclassified one keeps the English words after it.
TEST(SqlErrorTexts, EachKindIsWordedInRussianWithItsTableAndColumn) {
    ScratchDir dir;
    auto db = jet::Database::create(dir.file("t.mdb"));
    jetsql::Connection sql(*db);
    // The columns are chosen for the failures below: SHORT is a 16-bit number, which 40000
    // overflows (the largest is 32767), and TEXT(5) is too short for the seven letters of
    // 'длинный'.
    sql.execute("CREATE TABLE T (Id LONG, Small SHORT NOT NULL, Name TEXT(5), Money CURRENCY)");
    sql.execute("INSERT INTO T (Id, Small, Name, Money) VALUES (1, 1, 'a', 1)");
    struct Case {
        const char* statement;
        jetsql::ErrorKind kind;
        const char* text;
    };
    // All rows run against the same database and each must fail, so none changes it for the next.
    // An unknown column is worded with its table when an INSERT names one, and without it for a
    // SELECT.
    const Case cases[] = {
        {"INSERT INTO T (Id, Small) VALUES (2, 40000)", jetsql::ErrorKind::Overflow, "Число слишком велико для поля «Small»."},
        {"INSERT INTO T (Id, Small, Name) VALUES (2, 1, 'длинный')", jetsql::ErrorKind::TextTooLong,
         "Текст длиннее, чем допускает поле «Name»."},
        {"INSERT INTO T (Id, Small) VALUES ('x', 1)", jetsql::ErrorKind::TypeMismatch, "Значение не подходит к типу поля «Id»."},
        {"SELECT * FROM T WHERE Name = 5", jetsql::ErrorKind::TypeMismatch, "Несовместимые типы данных в запросе к базе данных."},
        {"SELECT Nope FROM T", jetsql::ErrorKind::UnknownColumn, "В базе данных нет поля «Nope»."},
        {"INSERT INTO T (Nope) VALUES (1)", jetsql::ErrorKind::UnknownColumn, "В таблице «T» нет поля «Nope»."},
        {"SELECT * FROM Nowhere", jetsql::ErrorKind::UnknownTable, "В базе данных нет таблицы «Nowhere»."},
        {"INSERT INTO T (Id, Id) VALUES (1, 1)", jetsql::ErrorKind::General, "Ошибка запроса к базе данных.\n"},
        {"CREATE TABLE T (X LONG)", jetsql::ErrorKind::TableExists, "Таблица «T» уже есть в базе данных."},
        {"SELECT * FROM T WHERE Name LIKE '[a'", jetsql::ErrorKind::InvalidPattern, "Неверный образец для поиска текста."},
        {"SELEKT * FROM T", jetsql::ErrorKind::Syntax, "Запрос к базе данных составлен неверно."},
    };
    for (const Case& c : cases) {
        try {
            sql.execute(c.statement);
            ADD_FAILURE() << c.statement << " ran";
        } catch (const jetsql::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.statement << ": " << e.what();
            const std::string text = SqlErrorText(e);
            // For General the table holds only the Russian first line, and the engine's message is
            // appended here. The other kinds must match exactly, which proves that no English
            // follows them.
            if (c.kind == jetsql::ErrorKind::General) {
                EXPECT_EQ(text, c.text + std::string(e.what())) << c.statement;
            } else {
                EXPECT_EQ(text, c.text) << c.statement << ": " << e.what();
            }
            // The general entry point must give the same sentence as the SQL one.
            EXPECT_EQ(UserErrorText(e), text);
        }
    }
}

// A failure of the engine under a statement is worded as the engine's own.
TEST(SqlErrorTexts, TheEnginesFailureUnderAStatementIsTheEnginesText) {
    ScratchDir dir;
    auto db = jet::Database::create(dir.file("t.mdb"));
    jetsql::Connection sql(*db);
    const std::string missing = dir.file("missing.mdb");
    try {
        // The IN clause sends the query to another database file. The open one is in order, so the
        // failure comes from the engine trying to open the missing file.
        sql.execute("SELECT * FROM TestsExport IN '" + missing + "'");
        ADD_FAILURE() << "ran";
    } catch (const jetsql::Error& e) {
        // An ASSERT, since engineCause() is dereferenced next and is needed only for this kind.
        ASSERT_EQ(e.kind(), jetsql::ErrorKind::Engine) << e.what();
        EXPECT_EQ(SqlErrorText(e), EngineErrorText(*e.engineCause()));
        // The comparison above would also hold if both functions returned the same wrong text, so
        // the sentence itself is pinned here.
        EXPECT_EQ(SqlErrorText(e), "Файл «" + missing + "» не найден.");
    }
}

}  // namespace
