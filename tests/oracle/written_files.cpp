#include "written_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "../jet/write_support.h"
#include "jet/compact.h"
#include "jet/database.h"
#include "jet/database_impl.h"
#include "jetsql/connection.h"
#include "shared_samples.h"

namespace fs = std::filesystem;
using jet::ColumnType;
using jet::Value;
using writetest::column;

namespace oracle {
namespace {

jet::Index index(const std::string& name, const std::string& col, bool primary = false) {
    jet::Index i;
    i.name = name;
    i.columns = {{col, true}};
    i.primaryKey = primary;
    i.unique = primary;
    return i;
}

jet::TableDef testsTable(const std::string& name) {
    jet::TableDef t;
    t.name = name;
    auto counter = column("Counter", ColumnType::Long);
    counter.autoNumber = true;
    t.columns = {counter, column("DeviceID", ColumnType::Text, 50), column("SerialNo", ColumnType::Long),
                 column("DateTime", ColumnType::DateTime), column("AlcoholContent", ColumnType::Text, 255),
                 column("Units", ColumnType::Text, 50), column("Temp", ColumnType::Text, 255),
                 column("Calibr", ColumnType::DateTime), column("GPSLOD", ColumnType::Text, 255),
                 column("GPSLAD", ColumnType::Text, 255)};
    for (int i = 1; i <= 10; ++i) t.columns.push_back(column("Field" + std::to_string(i), ColumnType::Text, i <= 5 ? 50 : 255));
    t.indexes = {index("PrimaryKey", "Counter", true), index("DeviceID", "DeviceID")};
    return t;
}

std::vector<Value> testsRow(int i) {
    std::vector<Value> r(20);
    r[1] = std::string("0A1B") + std::to_string(10 + i % 60);
    r[2] = std::int64_t(i);
    r[3] = jet::DateTime{44000.0 + i / 48.0};
    r[4] = i % 9 == 0 ? std::string("13") : std::to_string(i % 3) + "," + std::to_string(i % 100);
    r[5] = std::string(i % 2 ? "мг/л" : "‰");
    r[6] = std::string(i % 4 ? "+" : "-") + std::to_string(i % 35);
    r[7] = jet::DateTime{i % 5 ? 43000.0 : 0.0};
    r[8] = std::string("37.6") + std::to_string(i % 10);
    r[9] = std::string("55.7") + std::to_string(i % 10);
    r[10] = std::string("Поле «") + std::to_string(i) + "» Ёё";
    if (i % 6 == 1) r[11] = std::string("");
    if (i % 50 == 7) {  // a text of the column's full length
        std::string full;
        for (int k = 0; k < 255; ++k) full += i % 2 ? "w" : "Ж";
        r[19] = full;
    }
    return r;
}

void writeTypes(const std::string& path) {
    auto db = jet::Database::create(path);
    jet::TableDef t;
    t.name = "Типы";
    auto id = column("Id", ColumnType::Long);
    id.autoNumber = true;
    auto num = column("Num", ColumnType::Numeric);
    num.precision = 18;
    num.scale = 4;
    t.columns = {id, column("Yes", ColumnType::Boolean), column("B", ColumnType::Byte), column("I", ColumnType::Integer),
                 column("Money", ColumnType::Currency), column("S", ColumnType::Single), column("D", ColumnType::Double),
                 column("When", ColumnType::DateTime), column("Bin", ColumnType::Binary, 100),
                 column("Name", ColumnType::Text, 100), column("Obj", ColumnType::OLE), column("Note", ColumnType::Memo),
                 column("G", ColumnType::GUID), num};
    t.indexes = {index("PrimaryKey", "Id", true), index("Name", "Name"), index("When", "When")};
    db->createTable(t);
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 40; ++i) {
        std::string note;
        for (int k = 0; k < (i % 4 == 0 ? 2500 : 3); ++k) note += "Запись " + std::to_string(k) + ". ";
        jet::Bytes obj(i % 3 == 0 ? 9000 : 16);
        for (std::size_t k = 0; k < obj.size(); ++k) obj[k] = std::uint8_t(1 + (k * 7 + std::size_t(i)) % 250);
        jet::Guid g;
        for (std::size_t k = 0; k < 16; ++k) g.bytes[k] = std::uint8_t(i * 3 + int(k) + 1);
        jet::Decimal dec;
        dec.negative = i % 2 == 1;
        dec.scale = 4;
        dec.magnitude = {std::uint32_t(98765 + i), 0, 0};
        std::vector<Value> r = {Value{}, i % 2 == 0, std::int64_t(i % 256), std::int64_t(i * 13 - 500),
                                jet::Currency{std::int64_t(i) * 12345 - 99999}, double(float(i * 0.5f)), i * 1.25 - 3.0,
                                jet::DateTime{40000.5 + i}, jet::Bytes{std::uint8_t(i + 1), 1, 2},
                                std::string(i % 5 == 0 ? "" : "Имя ") + std::to_string(i) + " Åsa café", obj, note, g, dec};
        if (i % 7 == 3)
            for (std::size_t c = 2; c < r.size(); ++c) r[c] = Value{};
        rows.push_back(std::move(r));
    }
    db->insertRows("Типы", rows);
}

// Thousands of rows over many pages, written in batches and row by row, scattered deletes
// and rows added again, a column added after rows exist, and a table made and dropped.
void writeTests(const std::string& path) {
    auto db = jet::Database::create(path);
    db->createTable(testsTable("Tests"));
    db->createTable(testsTable("ExportTable"));
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 1000; ++i) rows.push_back(testsRow(batch * 1000 + i));
        db->insertRows("Tests", rows);
        db->insertRows("ExportTable", rows);
    }
    for (int i = 0; i < 50; ++i) {
        std::vector<std::vector<Value>> one = {testsRow(5000 + i)};
        db->insertRows("Tests", one);
    }
    db->dropTable("ExportTable");
    std::vector<jet::RowId> ids;
    db->scan("Tests", [&](jet::RowId id, std::span<const Value>) {
        ids.push_back(id);
        return true;
    });
    std::vector<jet::RowId> doomed;
    for (std::size_t i = 3; i < ids.size(); i += 11) doomed.push_back(ids[i]);
    db->deleteRows("Tests", doomed);
    db->addColumn("Tests", column("TestMode", ColumnType::Text, 50));
    std::vector<std::vector<Value>> again;
    for (int i = 0; i < 200; ++i) {
        auto r = testsRow(7000 + i);
        r.push_back(std::string(i % 2 ? "Авто" : "Ручной"));
        again.push_back(std::move(r));
    }
    db->insertRows("Tests", again);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> writtenFiles() {
    static std::vector<std::pair<std::string, std::string>> files = [] {
        const fs::path dir = fs::temp_directory_path() / ("breathlog_oracle_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        static const fs::path cleanup = dir;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(cleanup, ec);
        });
        std::vector<std::pair<std::string, std::string>> out;
        const std::string empty = (dir / "written_empty.mdb").string();
        jet::Database::create(empty);
        for (const char* t : {"MSysObjects", "MSysACEs"}) out.emplace_back(empty, t);
        const std::string types = (dir / "written_types.mdb").string();
        writeTypes(types);
        out.emplace_back(types, "Типы");
        out.emplace_back(types, "MSysObjects");
        const std::string tests = (dir / "written_tests.mdb").string();
        writeTests(tests);
        out.emplace_back(tests, "Tests");
        out.emplace_back(tests, "MSysObjects");
        // Into files Access wrote: a new table in its empty database, deletes in its tables.
        const std::string access = (dir / "written_into_access.mdb").string();
        const std::string deleted = (dir / "written_deletes.mdb").string();
        if (!shared_samples::Present(shared_samples::AccessDir())) {
            // Listed without their files, so that the tests show up as skipped.
            out.emplace_back(access, "Tests");
            out.emplace_back(deleted, "Table1");
            out.emplace_back((dir / "written_updates.mdb").string(), "Table1");
            return out;
        }
        fs::copy_file(shared_samples::Access("empty.mdb"), access);
        {
            auto db = jet::Database::open(access);
            db->createTable(testsTable("Tests"));
            std::vector<std::vector<Value>> rows;
            for (int i = 0; i < 700; ++i) rows.push_back(testsRow(i));
            db->insertRows("Tests", rows);
        }
        out.emplace_back(access, "Tests");
        out.emplace_back(access, "MSysObjects");
        out.emplace_back(access, "MSysACEs");
        // Fixed-length text: rows added to Access's own table, and a table of ours.
        const std::string fixed = (dir / "written_fixed_text.mdb").string();
        fs::copy_file(shared_samples::Access("fixedTextTestV2000.mdb"), fixed);
        {
            auto db = jet::Database::open(fixed);
            std::vector<std::vector<Value>> rows;
            for (int i = 3; i < 40; ++i)
                rows.push_back({std::int64_t(i), "login" + std::to_string(i), std::string("pw"), std::string("-1"),
                                "Имя " + std::to_string(i), std::int64_t(i), std::int64_t(1), std::int64_t(2),
                                std::string(i % 3 ? "Y" : "Ж"), jet::DateTime{40000.25 + i}});
            db->insertRows("users", rows);
            jet::TableDef t;
            t.name = "Codes";
            auto code = column("Code", ColumnType::Text, 8);
            code.fixedLength = true;
            t.columns = {column("Id", ColumnType::Long), code, column("Name", ColumnType::Text, 30)};
            t.indexes = {index("Code", "Code")};
            db->createTable(t);
            rows.clear();
            for (int i = 0; i < 30; ++i) {
                std::string code;  // 1 to 8 characters, padded to 8 by the engine
                for (int k = 0; k <= i % 8; ++k) code += i % 2 ? "c" : "Ё";
                rows.push_back({std::int64_t(i), i % 7 == 3 ? Value{} : Value{code}, "name " + std::to_string(i)});
            }
            db->insertRows("Codes", rows);
        }
        out.emplace_back(fixed, "users");
        out.emplace_back(fixed, "Codes");
        // Updates and deletes by key through the descending index of Access's own file, each
        // changing the rows the scan finds, with a new index of two columns kept along.
        const std::string updated = (dir / "written_updates.mdb").string();
        fs::copy_file(shared_samples::Access("compIndexTestV2000.mdb"), updated);
        {
            auto db = jet::Database::open(updated);
            jetsql::Connection sql(*db);
            // An index of ours beside Access's, kept by the statements after it.
            sql.execute("CREATE INDEX ByName ON Table1 (RS_AGENTE, DC_AGENTE DESC)");
            for (const char* statement :
                 {"UPDATE Table1 SET RS_AGENTE = 'Обновлено' WHERE CD_AGENTE >= 4000",
                  "UPDATE Table1 SET DC_AGENTE = Null WHERE CD_AGENTE IN (19, 100, 4813)",
                  "UPDATE Table1 SET CD_AGENTE = 5000, DC_AGENTE = 'ключ' WHERE CD_AGENTE = 4813",
                  "DELETE FROM Table1 WHERE CD_AGENTE < 200", "DELETE FROM Table1 WHERE CD_AGENTE = 5000"}) {
                std::string where = statement;
                where = "SELECT COUNT(*) FROM Table1 WHERE NOT NOT (" + where.substr(where.find("WHERE ") + 6) + ")";
                const std::int64_t expected = std::get<std::int64_t>(sql.query(where).at(0, 0));
                EXPECT_GT(expected, 0) << statement;
                EXPECT_EQ(sql.executeNonQuery(statement), std::size_t(expected)) << statement;
            }
        }
        out.emplace_back(updated, "Table1");
        fs::copy_file(shared_samples::Access("indexTestV2000.mdb"), deleted);
        {
            // One row, then a small group (both go down each index from its root), then every
            // other row of the rest (the leaves rewritten).
            auto db = jet::Database::open(deleted);
            for (const auto& table : db->tableNames()) {
                std::vector<jet::RowId> all;
                db->scan(table, [&](jet::RowId id, std::span<const Value>) {
                    all.push_back(id);
                    return true;
                });
                if (all.size() >= 8) {
                    db->deleteRows(table, std::span<const jet::RowId>(&all[all.size() / 2], 1));
                    db->deleteRows(table, std::span<const jet::RowId>(&all[1], 3));
                }
                std::vector<jet::RowId> ids;
                db->scan(table, [&](jet::RowId id, std::span<const Value>) {
                    if (ids.size() % 2 == 0) ids.push_back(id);
                    else ids.push_back(jet::RowId{0, 0});
                    return true;
                });
                std::erase(ids, jet::RowId{0, 0});
                db->deleteRows(table, ids);
                out.emplace_back(deleted, table);
            }
        }
        return out;
    }();
    return files;
}

namespace {

std::map<std::string, std::int32_t> tableIds(const std::string& path) {
    std::map<std::string, std::int32_t> ids;
    const auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
    for (const auto& e : db->internals().catalog)
        if (e.isTable()) ids[e.name] = e.id;
    return ids;
}

}  // namespace

std::vector<CompactedFile> compactedFiles() {
    static std::vector<CompactedFile> files = [] {
        std::vector<std::string> originals;
        for (const auto& [path, table] : writtenFiles())
            if (fs::exists(path) && std::find(originals.begin(), originals.end(), path) == originals.end())
                originals.push_back(path);
        if (shared_samples::Present(shared_samples::AccessDir()))
            for (const char* name : {"adox_jet4.mdb", "empty.mdb", "compIndexTestV2000.mdb", "delColTestV2000.mdb",
                                     "delTestV2000.mdb", "fixedTextTestV2000.mdb", "indexTestV2000.mdb",
                                     "overflowTestV2000.mdb", "testIndexPropertiesV2000.mdb", "testV2000.mdb"})
                originals.push_back(shared_samples::Access(name));
        std::vector<CompactedFile> out;
        for (const std::string& original : originals) {
            CompactedFile f;
            f.original = original;
            f.compacted = (fs::path(writtenFiles().front().first).parent_path() /
                           ("compacted_" + fs::path(original).filename().string())).string();
            jet::compactDatabase(original, f.compacted);
            const auto before = tableIds(original);
            const auto after = tableIds(f.compacted);
            for (const auto& [name, id] : before) f.ids[std::to_string(id)] = std::to_string(after.at(name));
            out.push_back(std::move(f));
        }
        return out;
    }();
    return files;
}

}  // namespace oracle
