/*
 * Builds the fixtures the write tests run on and reads results back for comparison. A test takes a
 * path from a scratch folder, creates or copies a database there, fills it with generated rows,
 * then compares scanned rows or the raw bytes of the file. Soundness is judged by the engine's own
 * integrity report, while the shell helpers let an outside program read the same file. One helper
 * edits bytes of a file in place, so no open database may hold that file while it runs.
 */
#pragma once
// Shared by the write tests: scratch folders, whole-file bytes, table fixtures.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/format.h"
#include "jet/integrity_check.h"

namespace writetest {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        // The process id keeps test processes running side by side apart; within one process just
        // the tag does, so two folders alive together need different tags.
        path_ = fs::temp_directory_path() / ("jetwrite_" + tag + "_" + std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        // The error_code forms report failure without throwing, since an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        // Owner rights come back first: a folder without write permission could not be emptied.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Standard output of a shell command; empty when it cannot run.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    // Appends exactly the n bytes read, so zero bytes in the output are kept; a read of 0 ends the
    // loop.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

inline bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

inline jet::Column column(const std::string& name, jet::ColumnType type, int length = 0) {
    jet::Column c;
    c.name = name;
    c.type = type;
    c.length = length;
    return c;
}

inline jet::Index index(const std::string& name, std::vector<std::string> columns, bool primary = false,
                        bool unique = false) {
    jet::Index i;
    i.name = name;
    for (auto& c : columns) i.columns.push_back({c, true});
    i.primaryKey = primary;
    // A primary key is marked unique even when the caller leaves `unique` false.
    i.unique = unique || primary;
    return i;
}

// The program's results table, as the delivered stat.mdb declares it.
inline jet::TableDef testsTable() {
    jet::TableDef t;
    t.name = "Tests";
    auto counter = column("Counter", jet::ColumnType::Long);
    counter.autoNumber = true;
    // This order fixes the positions testsRow fills: Counter is 0, TestMode 7, GPSLAD 10.
    t.columns = {counter, column("DeviceID", jet::ColumnType::Text, 50), column("SerialNo", jet::ColumnType::Long),
                 column("DateTime", jet::ColumnType::DateTime), column("AlcoholContent", jet::ColumnType::Text, 255),
                 column("Units", jet::ColumnType::Text, 50), column("Temp", jet::ColumnType::Text, 255),
                 column("TestMode", jet::ColumnType::Text, 50), column("Calibr", jet::ColumnType::DateTime),
                 column("GPSLOD", jet::ColumnType::Text, 255), column("GPSLAD", jet::ColumnType::Text, 255)};
    // Field1 to Field5 hold 50 characters, Field6 to Field10 hold 255. They take positions 11 to
    // 20, which makes 21 columns.
    for (int i = 1; i <= 10; ++i)
        t.columns.push_back(column("Field" + std::to_string(i), jet::ColumnType::Text, i <= 5 ? 50 : 255));
    t.indexes = {index("PrimaryKey", {"Counter"}, true)};
    return t;
}

// A Tests row numbered `i` (Counter left to the autonumber).
inline std::vector<jet::Value> testsRow(int i) {
    std::vector<jet::Value> r(21);
    // Repeats every 80 rows: rows 1 and 81 both give 1A2B11, so an index on DeviceID meets equal
    // keys.
    r[1] = std::string("1A2B") + std::to_string(10 + i % 80);
    r[2] = std::int64_t(i);
    r[3] = jet::DateTime{45000.25 + i / 24.0};
    r[4] = std::to_string(i % 3) + "," + std::to_string(i % 100);
    r[5] = std::string("мг/л");
    r[6] = std::string("+") + std::to_string(i % 35);
    r[7] = std::string(i % 2 ? "Авто" : "Ручной");
    r[8] = jet::DateTime{0};
    r[9] = std::string("37.61");
    r[10] = std::string("55.75");
    r[11] = std::string("Поле ") + std::to_string(i);
    return r;
}

inline std::vector<std::vector<jet::Value>> readAll(const jet::Database& db, const std::string& table,
                                                    std::vector<jet::RowId>* ids = nullptr) {
    std::vector<std::vector<jet::Value>> rows;
    db.scan(table, [&](jet::RowId id, std::span<const jet::Value> cells) {
        // The span does not own its cells, so they are copied; ids[k] belongs to rows[k].
        rows.emplace_back(cells.begin(), cells.end());
        if (ids) ids->push_back(id);
        return true;
    });
    return rows;
}

// The engine's integrity check passes (warnings, which Access' own files carry, aside).
inline void expectSound(const jet::Database& db) {
    const jet::IntegrityReport report = jet::checkIntegrity(db);
    // Gathers the findings that are not warnings, so that a failed check says what caused it.
    std::string lines;
    for (const auto& f : report.findings)
        if (!f.warning) lines += f.line() + "\n";
    EXPECT_TRUE(report.sound()) << lines;
}

inline void expectSound(const std::string& path) {
    expectSound(*jet::Database::open(path, jet::OpenMode::ReadOnly));
}

// Marks a Text column of a closed file with the sort order Access 2010 and later give new
// columns (General, version 1: the byte above the column's sort order word), whose key codes
// differ from those of Access 2000-2007.
inline void markNewerGeneralSortOrder(const std::string& path, const std::string& table, const std::string& column) {
    std::uint32_t page = 0;
    std::uint16_t number = 0;
    std::size_t columns = 0, realIndexes = 0;
    {
        // Opened just to look up the definition page, the column's number and the counts; the
        // block closes it before the raw edit below.
        const auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
        const jet::TableSlot* slot = db->internals().find(table);
        ASSERT_NE(slot, nullptr);
        const jet::TableDefinition& def = db->internals().loaded(*slot).definition;
        page = slot->definitionPage;
        columns = def.columns.size();
        realIndexes = def.realIndexes.size();
        for (const auto& c : def.columns)
            if (c.name == column) number = c.number;
    }
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // The column entries follow a fixed block and one count entry per real index, so their start
    // moves with the number of indexes.
    const std::streamoff first = std::streamoff(page) * std::streamoff(jet::format::kPageSize) +
                                 std::streamoff(jet::format::kTdefBlockEnd + realIndexes * jet::format::kRealIndexCountEntry);
    for (std::size_t i = 0; i < columns; ++i) {
        const std::streamoff entry = first + std::streamoff(i * jet::format::kColumnEntry);
        unsigned char n[2];
        // Bytes 5 and 6 of an entry hold the column's number, low byte first; entries are matched
        // by it and not by position.
        f.seekg(entry + 5);
        f.read(reinterpret_cast<char*>(n), 2);
        if (std::uint16_t(n[0] | (n[1] << 8)) != number) continue;
        // A file stream needs a seek between reading and writing, besides the move to offset 14.
        f.seekp(entry + 14);
        f.put(char(1));
        ASSERT_TRUE(f.good());
        return;
    }
    FAIL() << "column " << column << " not found";
}

}  // namespace writetest
