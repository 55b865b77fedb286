#include "records/transfer.h"

#include <filesystem>
#include <system_error>

#include "jet/database.h"
#include "jetsql/connection.h"
#include "jetsql/error.h"
#include "records/connection.h"
#include "records/tests_table.h"

namespace records {

namespace {

namespace fs = std::filesystem;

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
    return fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

// Housekeeping: a failure here is no failure of the import.
void dropExportTable(jetsql::Connection& sql) {
    try {
        sql.executeNonQuery(kDropExportTable);
    } catch (const std::exception&) {
    }
}

}  // namespace

std::size_t ExportTests(Connection& connection, const std::string& path, const std::string& condition) {
    jet::Database& db = connection.database();
    // Replacing the open results database would throw all of it away.
    if (sameFile(path, db.path())) throw CreateDatabaseError();
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) throw CreateDatabaseError();  // never a folder
    if (fs::exists(fs::path(path), ec) || fs::is_symlink(fs::path(path), ec)) {
        if (!fs::remove(fs::path(path), ec) || ec) throw CreateDatabaseError();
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
    } catch (const jetsql::Error& e) {
        throw Error(e.what());
    } catch (const jet::Error& e) {
        throw Error(e.what());
    }
}

ImportCounts ImportTests(Connection& connection, const std::string& path) {
    jet::Database& db = connection.database();
    jetsql::Connection sql(db);
    dropExportTable(sql);  // left over by an interrupted import
    ImportCounts counts;
    try {
        // Each statement is all or nothing: a failed append leaves Tests as it was.
        counts.inFile = sql.executeNonQuery("SELECT * INTO ExportTable FROM TestsExport IN " + QuoteSql(path));
        counts.added = sql.executeNonQuery(kAppendNewRows);
    } catch (const jetsql::Error& e) {
        dropExportTable(sql);
        throw Error(e.what());
    } catch (const jet::Error& e) {
        dropExportTable(sql);
        throw Error(e.what());
    }
    dropExportTable(sql);
    return counts;
}

}  // namespace records
