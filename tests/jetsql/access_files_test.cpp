// Every table of the Access-written sample files through SQL: all rows come back, and each
// column sorts in Jet's order (nulls first, each row not below the one before) without a
// type error, whatever types the column holds.

#include <gtest/gtest.h>

#include <filesystem>

#include "jet/database.h"
#include "jetsql/connection.h"
#include "jetsql/values.h"
#include "shared_samples.h"

namespace {

namespace fs = std::filesystem;

// Opens each sample read-only and sets the SQL layer against a direct scan of the same table. For
// each table the scan gives the expected row count, SELECT * must match it, and then one query per
// sortable column returns that column alone in its own order. Neighbouring cells of that result
// are compared in pairs, which is enough to prove the whole column ordered.
TEST(AccessFiles, EveryTableSelectsAndSortsByEveryColumn) {
    SKIP_WITHOUT_ACCESS_SAMPLES();
    const char* files[] = {"testV2000.mdb", "indexTestV2000.mdb", "delColTestV2000.mdb",
                           "overflowTestV2000.mdb", "testUnicodeCompV2003.mdb",
                           "fixedTextTestV2000.mdb", "compIndexTestV2000.mdb"};
    int tablesSeen = 0;
    for (const char* name : files) {
        const fs::path path = fs::path(shared_samples::Access(name));
        if (!fs::exists(path)) {
            // A missing file fails the test without ending it, so the remaining samples are still
            // checked.
            ADD_FAILURE() << "missing sample " << path;
            continue;
        }
        auto db = jet::Database::open(path.string(), jet::OpenMode::ReadOnly);
        jetsql::Connection sql(*db);
        for (const auto& table : db->tableNames()) {
            ++tablesSeen;
            std::size_t stored = 0;
            // The callback returns true to keep the scan going; the count comes from the storage
            // layer and owes nothing to the SELECT it is compared with.
            db->scan(table, [&](jet::RowId, std::span<const jet::Value>) { return ++stored, true; });
            const auto all = sql.query("SELECT * FROM [" + table + "]");
            ASSERT_EQ(all.rowCount(), stored) << name << " " << table;
            const auto& def = db->table(table);
            for (std::size_t c = 0; c < def.columns.size(); ++c) {
                const auto& col = def.columns[c];
                if (col.type == jet::ColumnType::OLE || col.type == jet::ColumnType::Memo) continue;
                const std::string where = std::string(name) + " " + table + "." + col.name;
                jetsql::ResultSet sorted;
                // The result is declared before the macro because the assignment happens inside
                // the macro's own block and the rows are needed after it.
                ASSERT_NO_THROW(sorted = sql.query("SELECT [" + col.name + "] FROM [" + table +
                                                   "] ORDER BY [" + table + "].[" + col.name + "]"))
                    << where;
                ASSERT_EQ(sorted.rowCount(), stored) << where;
                for (std::size_t r = 1; r < sorted.rowCount(); ++r) {
                    const jet::Value& a = sorted.at(r - 1, 0);
                    const jet::Value& b = sorted.at(r, 0);
                    // Nulls must form one run at the top, so a null in row r is right only if row
                    // r - 1 is null too.
                    if (jet::isNull(b)) {
                        EXPECT_TRUE(jet::isNull(a)) << where << " row " << r << ": null after a value";
                    } else if (!jet::isNull(a)) {
                        EXPECT_LE(*jetsql::compareValues(a, b), 0) << where << " row " << r;
                    }
                }
            }
        }
    }
    EXPECT_GT(tablesSeen, 5);
}

}  // namespace
