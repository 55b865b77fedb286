#include "records/transfer.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>
#include <system_error>

#include "jet/database.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "records/backup.h"
#include "records/connection.h"
#include "records/error_texts.h"
#include "records/result_separator.h"
#include "records/row_key.h"
#include "records/tests_table.h"

namespace records {

namespace {

namespace fs = std::filesystem;

const char* const kExportTable = "ExportTable";
const char* const kDropExportTable = "DROP TABLE ExportTable";

const char* const kAppendNewRows =
    "INSERT INTO Tests "
    "SELECT ExportTable.* "
    "FROM ExportTable LEFT JOIN Tests ON "
    "(ExportTable.SerialNo = Tests.SerialNo) AND "
    "(ExportTable.DeviceID = Tests.DeviceID) AND "
    "(ExportTable.DateTime = Tests.DateTime) AND "
    "(ExportTable.AlcoholContent = Tests.AlcoholContent) "
    "WHERE (Tests.Counter Is Null);";

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(fs::u8path(a), fs::u8path(b), ec) && !ec;
}

// Housekeeping before an import: a failure here is no failure of the import (the copy into
// ExportTable then names the table in the way).
void dropExportTable(jetsql::Connection& sql) noexcept {
    try {
        sql.executeNonQuery(kDropExportTable);
    } catch (...) {
    }
}

// The columns by which the append statement recognises a row Tests already holds.
constexpr const char* kSameRowColumns[] = {"SerialNo", "DeviceID", "DateTime", "AlcoholContent"};
constexpr std::size_t kResultPart = 3;

void appendSameRowKey(std::string& key, std::span<const jet::Value> cells, std::span<const int> columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const jet::Value& v = cells[static_cast<std::size_t>(columns[i])];
        if (i == kResultPart)
            appendResultKeyPart(key, v);
        else
            appendKeyPart(key, v);
    }
}

// Prepares ExportTable for the append statement, which stays as it is:
// - A row is present when Tests holds one with the same four values, an empty value counting
//   as equal to an empty one. The statement's join never matches an empty (null) value, so
//   without this a refusal or an interrupted test came back with every import of its file.
//   Such rows are taken out here; the join then finds no partner for the rest. Results compare
//   as numbers: a file written under another locale spells them with the other separator.
// - The results of the rows that stay are spelled with the separator of Tests (of the file's
//   own first result when Tests has none), so that Tests keeps one.
// - Counter is emptied: the numbers of another file mean nothing here, and a kept one could
//   be the highest a Long holds, after which no row could ever be numbered again. The
//   appended rows get the table's next numbers instead.
void keepOnlyNewRows(jet::Database& db) {
    jet::TableDef def = db.table(kExportTable);
    const jet::TableDef& tests = db.table("Tests");
    std::vector<int> inFile, inTests;
    for (const char* name : kSameRowColumns) {
        inFile.push_back(def.columnIndex(name));
        inTests.push_back(tests.columnIndex(name));
        // The append statement names the missing column itself.
        if (inFile.back() < 0 || inTests.back() < 0) return;
    }
    const int counter = def.columnIndex("Counter");

    const int result = inFile[kResultPart];
    std::optional<char> separator = StoredResultSeparator(db, tests.name);

    KeySet present;
    std::string key;
    constexpr int kPicked[] = {0, 1, 2, 3};  // the scan hands over the picked cells only
    db.scan(
        tests.name,
        [&](jet::RowId, std::span<const jet::Value> cells) {
            key.clear();
            appendSameRowKey(key, cells, kPicked);
            present.insert(key);
            return true;
        },
        inTests);

    std::vector<std::vector<jet::Value>> kept;
    std::size_t dropped = 0, respelled = 0;
    db.scan(def.name, [&](jet::RowId, std::span<const jet::Value> cells) {
        key.clear();
        appendSameRowKey(key, cells, inFile);
        if (present.contains(key)) {
            ++dropped;
            return true;
        }
        kept.emplace_back(cells.begin(), cells.end());
        if (counter >= 0) kept.back()[static_cast<std::size_t>(counter)] = jet::Value{};
        if (auto* text = std::get_if<std::string>(&kept.back()[static_cast<std::size_t>(result)])) {
            if (const std::optional<char> own = ResultSeparatorOf(*text)) {
                if (!separator) {
                    separator = own;
                } else if (*own != *separator) {
                    (*text)[text->find(*own)] = *separator;
                    ++respelled;
                }
            }
        }
        return true;
    });
    if (dropped == 0 && respelled == 0 && counter < 0) return;

    // Made anew: an autonumber column would number the emptied cells again.
    db.dropTable(def.name);
    if (counter >= 0) def.columns[static_cast<std::size_t>(counter)].autoNumber = false;
    def.indexes.clear();
    db.createTable(def);
    constexpr std::size_t kBatch = 2048;
    for (std::size_t at = 0; at < kept.size(); at += kBatch) {
        const std::size_t n = std::min(kBatch, kept.size() - at);
        db.insertRows(def.name, std::span<const std::vector<jet::Value>>(kept.data() + at, n));
    }
}

}  // namespace

std::size_t ExportTests(Connection& connection, const std::string& path, const std::string& condition) {
    jet::Database& db = connection.database();
    // Replacing the open results database would throw all of it away.
    if (sameFile(path, db.path())) throw CreateDatabaseError();
    std::error_code ec;
    if (fs::is_directory(fs::u8path(path), ec)) throw CreateDatabaseError();  // never a folder
    if (fs::exists(fs::u8path(path), ec) || fs::is_symlink(fs::u8path(path), ec)) {
        if (!fs::remove(fs::u8path(path), ec) || ec) throw CreateDatabaseError();
    }
    try {
        // Created and closed again before the copy statement opens it.
        jet::Database::create(path).reset();
    } catch (const std::exception&) {
        throw CreateDatabaseError();
    }

    std::string statement = "Select Tests.* INTO TestsExport IN " + QuoteSql(path) + " From Tests";
    if (!condition.empty()) statement += " where ( " + condition + " )";
    try {
        return jetsql::Connection(db).executeNonQuery(statement);
    } catch (const std::exception& e) {
        ThrowReadError("Не удалось скопировать записи в файл «" + path + "».", e);
    }
}

ImportCounts ImportTests(Connection& connection, const std::string& path) {
    // A file that may not be written refuses before anything is copied.
    connection.checkWritable();
    BackUpBeforeChange(connection);
    jet::Database& db = connection.database();
    jetsql::Connection sql(db);
    dropExportTable(sql);  // left over by an interrupted import of an older version: a unit of its own
    ImportCounts counts;
    try {
        // The whole import is one unit: the scratch table, the append and the drop are written
        // together at the commit or not at all (the statements' own transactions join this one),
        // so a refused file leaves stat.mdb byte for byte as it was, not even grown.
        jet::Database::Transaction tx(db);
        counts.inFile = sql.executeNonQuery("SELECT * INTO ExportTable FROM TestsExport IN " + QuoteSql(path));
        keepOnlyNewRows(db);
        counts.added = sql.executeNonQuery(kAppendNewRows);
        sql.executeNonQuery(kDropExportTable);
        tx.commit();
    } catch (const std::exception& e) {
        ThrowWriteError(connection,
                        "Не удалось импортировать записи из файла «" + path + "»; таблица Tests не изменена.", e);
    }
    return counts;
}

std::string NoDataToExportText() { return "Нет данных для экспорта!"; }

std::string CannotCreateDatabaseText() { return "Невозможно создать базу данных!"; }

std::string ExportSummaryText(std::size_t exported) {
    return "Экспортировано " + std::to_string(exported) + " записей.";
}

std::string ImportFailedText() { return "Ошибка импорта данных!"; }

std::string ImportSummaryText(const ImportCounts& counts) {
    return "Импортировано " + std::to_string(counts.inFile) + " записей. Из них новых " +
           std::to_string(counts.added) + ".";
}

}  // namespace records
