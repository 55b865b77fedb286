/*
 * Inserts and deletes table rows while keeping the data pages, the indexes and the counts in the
 * table definition in step. Both jobs read the definition through the session, check that its
 * indexes can be maintained, change the rows, then the indexes, and write the definition last,
 * because its counters are updated in a local copy along the way. Small changes go down each index
 * entry by entry, and larger ones, or entries that could not be handled that way, go to
 * updateIndex in one batch. Page changes collect in the shared session, which the outermost commit
 * writes and rollback discards.
 */
#include "jet/writer.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/index_key.h"
#include "jet/pager.h"
#include "jet/row_codec.h"
#include "jet/table_definition_write.h"
#include "jet/writer_impl.h"

namespace jet {
namespace {

using format::kPageSize;
// The row slots of a data page start here, two bytes each, so slot n is at kDataHeader + 2 * n.
constexpr std::size_t kDataHeader = format::kDataRowTable;
// Writes with at most this many index changes find each entry's leaf from the root.
constexpr std::size_t kFewIndexChanges = 64;
// Jet marks a deleted row with both flag bits; some readers look only at one of them.
constexpr std::uint16_t kDeletedFlags = format::kRowDeleted | format::kRowOverflow;

}  // namespace

// Finds the highest number in use without scanning the table: it takes the last entry of a
// suitable index and decodes the counter cell of the row it points to. Gives nothing when there is
// no Long autonumber column, no suitable index, no entry in it, or no readable number in the row.
std::optional<std::int64_t> Writer::Impl::highestAutoNumber(const TableDefinition& def) {
    const ColumnDefinition* counter = nullptr;
    std::size_t position = 0;
    for (std::size_t i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].autoNumber() && def.columns[i].type == ColumnType::Long) {
            counter = &def.columns[i];
            position = i;
        }
    if (!counter) return std::nullopt;
    for (const auto& ri : def.realIndexes) {
        // The last entry holds the highest number only if the counter is the index's first column
        // and ascending; in a descending index it would be the lowest.
        if (ri.columns.empty() || ri.columns[0].columnNumber != counter->number || !ri.columns[0].ascending) continue;
        const auto last = indexes.lastEntry(ri);
        if (!last) return std::nullopt;
        const auto bytes = rows.storedRow(last->page, last->row);
        if (bytes.empty()) return std::nullopt;
        const RowLayout layout(def);
        RowReader reader(pager, layout);
        // The reader wants the column's position in def.columns, whereas the index names it by
        // column number; the two can differ.
        const int at = int(position);
        Value v;
        reader.decode(bytes, std::span<const int>(&at, 1), std::span<Value>(&v, 1));
        if (auto n = std::get_if<std::int64_t>(&v)) return *n;
        return std::nullopt;
    }
    return std::nullopt;
}

// Only ever raises the counter, and only in the definition passed in; the caller decides whether
// to write it. The field holds the last number given out, so with 5 stored and 9 found in the
// index it becomes 9 and the next row gets 10.
void Writer::Impl::repairAutoNumber(TableDefinition& def) {
    if (auto highest = highestAutoNumber(def); highest && *highest > std::int64_t(def.nextAutoNumber) && *highest <= INT32_MAX)
        def.nextAutoNumber = std::uint32_t(*highest);
}

Writer::Writer(Pager& pager) : pager_(pager), impl_(std::make_unique<Impl>(pager)) {
    if (pager.mode() != OpenMode::ReadWrite) throw Error("The database '" + pager.path() + "' is open read-only.");
}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Writer::~Writer() = default;

void Writer::begin() { ++depth_; }

// Only the outermost commit writes: after two begins the first commit just lowers the depth.
// Without an open transaction it does nothing.
void Writer::commit() {
    if (depth_ == 0) return;
    if (--depth_ > 0) return;
    try {
        impl_->session.commit();
    } catch (const Error&) {
        // As a failed operation does: the transaction's pages must not ride along with the next write.
        rollback();
        throw;
    }
}

// Ends all nested levels at once, so a commit still to come from an outer level finds depth 0 and
// does nothing.
void Writer::rollback() {
    depth_ = 0;
    impl_->session.discard();
    impl_->longValues.forget();
}

// Runs before any row is changed, since a row whose index entry cannot be built would leave table
// and index disagreeing.
void Writer::checkIndexesWritable(const TableDefinition& def, const std::string& tableName) {
    for (std::size_t r = 0; r < def.realIndexes.size(); ++r) {
        for (const auto& ic : def.realIndexes[r].columns) {
            const ColumnDefinition* col = nullptr;
            for (const auto& c : def.columns)
                if (c.number == ic.columnNumber) col = &c;
            // An index column whose number matches no column of the table is refused like an
            // unsupported type.
            if (!col || !indexkey::typeSupported(col->type))
                throw Error("Table '" + tableName + "' cannot be written: its index '" + indexNameOf(def, r) +
                            "' is on a column type this program cannot maintain.");
            // Text keys are ordered by their sort rules, so a key built under different rules
            // would land in the wrong place in the index.
            if ((col->type == ColumnType::Text || col->type == ColumnType::Memo) &&
                !indexkey::textSortOrderSupported(col->misc, col->miscExt))
                throw Error("Table '" + tableName + "' cannot be written: its index '" + indexNameOf(def, r) +
                            "' uses a sort order other than General.");
        }
    }
}

std::size_t Writer::insertRows(std::uint32_t tdefPage, const std::string& tableName,
                               std::span<const std::vector<Value>> rows) {
    return operation([&]() -> std::size_t { return insertUnit(tdefPage, tableName, rows); });
}

// Works in three passes: encode all rows and build their index keys, place the rows, then enter
// the keys with the places now known. A row with the wrong number of values throws before any row
// is placed. Nothing is undone here when a later step throws; that is left to the callers of this
// unit.
std::size_t Writer::insertUnit(std::uint32_t tdefPage, const std::string& tableName,
                               std::span<const std::vector<Value>> rows) {
    {
        Impl& m = *impl_;
        TableDefinition def = readDefinition(m.session, tdefPage);
        checkIndexesWritable(def, tableName);
        m.repairAutoNumber(def);
        // One more than the highest column number, the size byNumber needs to be indexed by
        // number. Columns numbered 0, 1 and 4 give 5, and slots 2 and 3 stay null.
        std::uint16_t maxNumber = 0;
        for (const auto& c : def.columns) maxNumber = std::max<std::uint16_t>(maxNumber, std::uint16_t(c.number + 1));
        // The caller's cells are read where they are; only those the writer changes (autonumbers
        // given, fixed-length values padded) are copied, into room reserved so none moves.
        std::size_t changing = 0;
        auto padded = [](const ColumnDefinition& c) {
            return c.fixed() && (c.type == ColumnType::Text || c.type == ColumnType::Binary);
        };
        for (const auto& c : def.columns)
            if ((c.autoNumber() && c.type == ColumnType::Long) || padded(c)) ++changing;
        std::vector<Value> changed;
        // byNumber points into this vector, so growth would leave its pointers dangling. By its
        // type a column is either a counter or padded, so it adds at most one cell per row: 100
        // rows with two such columns need 200.
        changed.reserve(rows.size() * changing);
        // Every row's bytes one after the other, and each index's new entries with the row
        // they belong to; the entries learn their page once the rows are placed.
        std::vector<std::uint8_t> encoded;
        // End offset of each row in encoded; a row starts where the one before ends. Rows of 20
        // and 35 bytes give 20 and 55.
        std::vector<std::size_t> ends;
        ends.reserve(rows.size());
        std::vector<std::vector<LeafEntry>> addedTo(def.realIndexes.size());
        // Runs parallel to addedTo and names the input row of each entry, since skipped null keys
        // make the position in the list differ from the row number.
        std::vector<std::vector<std::uint32_t>> entryRows(def.realIndexes.size());
        std::vector<std::size_t> allNull(def.realIndexes.size());
        for (std::size_t ri = 0; ri < def.realIndexes.size(); ++ri) {
            addedTo[ri].reserve(rows.size());
            entryRows[ri].reserve(rows.size());
            // A key of null flags only (one byte per column) is a row with no value to index.
            allNull[ri] = IndexWriter::allNullKeyLength(def, def.realIndexes[ri]);
        }
        std::vector<const Value*> byNumber(maxNumber);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto& row = rows[r];
            if (row.size() != def.columns.size())
                throw Error("A row for table '" + tableName + "' has " + std::to_string(row.size()) +
                            " values; the table has " + std::to_string(def.columns.size()) + " columns.");
            std::fill(byNumber.begin(), byNumber.end(), nullptr);
            for (std::size_t i = 0; i < def.columns.size(); ++i) {
                const auto& c = def.columns[i];
                const Value* v = &row[i];
                // With the counter at 7, a null cell gets 8; a given 20 is stored as it is and
                // moves the counter to 20, so the next null gets 21. A given 5 is stored too but
                // leaves the counter alone.
                if (c.autoNumber() && c.type == ColumnType::Long) {
                    if (isNull(*v)) {
                        v = &changed.emplace_back(std::int64_t(++def.nextAutoNumber));
                    } else if (auto p = std::get_if<std::int64_t>(v); p && *p > std::int64_t(def.nextAutoNumber) &&
                                                                       *p <= INT32_MAX) {
                        def.nextAutoNumber = std::uint32_t(*p);
                    }
                }
                if (padded(c) && !isNull(*v)) {
                    Value full = *v;
                    padFixedLength(c, full);
                    if (full != *v) v = &changed.emplace_back(std::move(full));
                }
                // The row encoder and the key builder both read from here, so the stored cell and
                // its index entry agree on the assigned number or the padding.
                byNumber[c.number] = v;
            }
            m.rows.encodeRow(def, byNumber, tableName, encoded);
            ends.push_back(encoded.size());
            for (std::size_t ri = 0; ri < def.realIndexes.size(); ++ri) {
                LeafEntry e;
                e.key = m.indexes.entryKey(def, def.realIndexes[ri], byNumber);
                // Such an index leaves out rows without a value; deleteUnit makes the same test so
                // that it does not search for an entry that was never made.
                if ((def.realIndexes[ri].flags & format::kIndexIgnoreNulls) && e.key.size() == allNull[ri]) continue;
                addedTo[ri].push_back(std::move(e));
                entryRows[ri].push_back(std::uint32_t(r));
            }
        }
        const std::vector<RowId> placed = m.rows.placeRows(def, encoded, ends);
        for (std::size_t ri = 0; ri < def.realIndexes.size(); ++ri) {
            auto& index = def.realIndexes[ri];
            std::vector<LeafEntry>& added = addedTo[ri];
            for (std::size_t k = 0; k < added.size(); ++k) {
                const RowId& at = placed[entryRows[ri][k]];
                added[k].page = at.page;
                added[k].row = std::uint8_t(at.row);
            }
            // Must follow the loop above, which pairs added with entryRows by position; sorting
            // earlier would give entries the places of other rows.
            std::sort(added.begin(), added.end());
            // Like Access, a unique index takes any number of rows without a value.
            const bool unique = (index.flags & format::kIndexUnique) != 0;
            const std::string clash = "Cannot add the rows to table '" + tableName + "': the index '" +
                                      indexNameOf(def, ri) + "' allows each value only once.";
            if (added.size() <= kFewIndexChanges) {
                std::vector<LeafEntry> rest;
                for (auto& e : added) {
                    bool newKey = false;
                    if (m.indexes.insertEntryDown(def.firstPage, index, e, unique, allNull[ri], clash, newKey)) {
                        // Counts different keys, not entries: three rows sharing one new value
                        // raise it by one.
                        if (newKey) ++index.rowCount;
                    } else {
                        // An entry that could not be put in this way is kept for the batch update
                        // below.
                        rest.push_back(std::move(e));
                    }
                }
                // Also taken when the index had nothing to add, for instance when all its new keys
                // were null and ignored.
                if (rest.empty()) continue;
                added = std::move(rest);
            }
            // The returned count replaces the running one, including any increments made entry by
            // entry above.
            index.rowCount = std::uint32_t(m.indexes.updateIndex(def.firstPage, index, {}, std::move(added), unique, allNull[ri], clash));
        }
        def.rowCount += std::uint32_t(rows.size());
        // Comes last because the autonumber counter, the index counts and the row count have so
        // far changed only in def.
        writeDefinition(m.session, m.pages, def);
        return rows.size();
    }
}

// Reads through the session, so it sees numbers given out by a transaction still open. The
// repaired counter is only returned, not stored.
std::int64_t Writer::lastAutoNumber(std::uint32_t tdefPage) {
    TableDefinition def = readDefinition(impl_->session, tdefPage);
    impl_->repairAutoNumber(def);
    return std::int64_t(def.nextAutoNumber);
}

std::size_t Writer::deleteRows(std::uint32_t tdefPage, const std::string& tableName, std::span<const RowId> rows) {
    return operation([&]() -> std::size_t { return deleteUnit(tdefPage, tableName, rows); });
}

// Deleting sets flags in the row slots, then removes the index entries and lowers the counts. Each
// RowId must name a slot on a data page of this table, otherwise the call throws; rows already
// deleted are passed over.
std::size_t Writer::deleteUnit(std::uint32_t tdefPage, const std::string& tableName, std::span<const RowId> rows) {
    {
        Impl& m = *impl_;
        TableDefinition def = readDefinition(m.session, tdefPage);
        checkIndexesWritable(def, tableName);
        RowSet gone;  // a row named twice is found deleted the second time
        gone.reserve(rows.size());  // one array of the final size: no copy while it grows
        // Memo and OLE data outside the rows goes with them; its pages are given back.
        const RowLayout lvLayout(def);
        const bool longValues = std::any_of(def.columns.begin(), def.columns.end(), [](const ColumnDefinition& c) {
            return c.type == ColumnType::Memo || c.type == ColumnType::OLE;
        });
        std::vector<LongValueWriter::LongValueRow> longValueRows;
        // The stored bytes of the rows going, while few: their index entries are then found
        // by key, down each index, instead of through every leaf.
        std::vector<std::pair<RowId, std::vector<std::uint8_t>>> goneRows;
        for (const RowId& id : rows) {
            // Tested before the page is read, as the number comes from the caller and may lie past
            // the end of the file.
            if (id.page >= m.session.pageCount())
                throw Error("Table '" + tableName + "' has no row " + std::to_string(id.page) + ":" +
                            std::to_string(id.row) + " to delete.");
            const PageImage& p = m.session.read(id.page);
            // The owner test refuses a RowId that points into another table's page.
            if (p[0] != format::kDataPage || load32(p.data() + format::kDataOwner) != tdefPage || id.row >= rowCount(p))
                throw Error("Table '" + tableName + "' has no row " + std::to_string(id.page) + ":" +
                            std::to_string(id.row) + " to delete.");
            const std::uint16_t raw = slotRaw(p, id.row);
            if (raw & format::kRowDeleted) continue;
            gone.add(id.page, id.row);
            if (raw & format::kRowOverflow) {
                // The row was moved: its slot holds a pointer to where it lives now.
                const std::size_t at = raw & format::kRowOffsetMask;
                // The pointer takes four bytes, so an offset of kPageSize - 3 or more would read
                // past the page.
                if (at + 4 > kPageSize) throw Error("The database file is damaged: a moved row's pointer is cut short.");
                const std::uint32_t target = load32(p.data() + at);
                const std::uint32_t tp = format::pointerPage(target);
                const std::uint16_t tr = format::pointerRow(target);
                // When the pointer leads outside the file or to no existing row, only the table's
                // own slot is marked.
                if (tp < m.session.pageCount()) {
                    PageImage& t = m.session.modify(tp);
                    if (t[0] == format::kDataPage && tr < rowCount(t))
                        store16(t.data() + kDataHeader + 2 * tr, std::uint16_t(slotRaw(t, tr) | kDeletedFlags));
                }
            }
            // With Memo or OLE columns every row is read, to find its outside data; otherwise only
            // the first 64 are, for their index keys. The slot itself is marked only after this
            // read.
            if (gone.size() <= kFewIndexChanges || longValues) {
                auto bytes = m.rows.storedRow(id.page, id.row);
                if (longValues) m.longValues.longValueRowsOf(def, lvLayout, bytes, longValueRows);
                if (gone.size() <= kFewIndexChanges) goneRows.emplace_back(id, std::move(bytes));
            }
            PageImage& w = m.session.modify(id.page);
            // Only flag bits are added: the offset stays in the slot and the other rows keep their
            // numbers, so their RowIds and index entries still hold.
            store16(w.data() + kDataHeader + 2 * id.row, std::uint16_t(slotRaw(w, id.row) | kDeletedFlags));
        }
        // Nothing was named, or everything named was already deleted, so indexes and definition
        // stay untouched.
        if (gone.empty()) return 0;
        gone.seal();
        m.longValues.freeLongValueRows(longValueRows);
        // At 64 rows the bytes of each were kept and this holds; at 65 goneRows has stopped
        // growing, so all indexes take the batch route.
        const bool down = gone.size() <= kFewIndexChanges && goneRows.size() == gone.size();
        const RowLayout layout(def);
        RowReader reader(m.pager, layout);
        std::uint16_t maxNumber = 0;
        for (const auto& c : def.columns) maxNumber = std::max<std::uint16_t>(maxNumber, std::uint16_t(c.number + 1));
        for (auto& index : def.realIndexes) {
            RowSet rest;
            if (down) {
                // Places of the indexed columns in def.columns, in index order, so that only the
                // cells the key needs are decoded.
                std::vector<int> positions;
                for (const auto& ic : index.columns)
                    for (std::size_t i = 0; i < def.columns.size(); ++i)
                        if (def.columns[i].number == ic.columnNumber) positions.push_back(int(i));
                std::vector<Value> cells(positions.size());
                std::vector<const Value*> byNumber(maxNumber, nullptr);
                const std::size_t allNull = IndexWriter::allNullKeyLength(def, index);
                const bool ignoreNulls = (index.flags & format::kIndexIgnoreNulls) != 0;
                for (const auto& [id, bytes] : goneRows) {
                    bool removed = false;
                    // Without stored bytes no key can be built, and the row goes to the batch
                    // update instead.
                    if (!bytes.empty() && positions.size() == index.columns.size()) {
                        reader.decode(bytes, positions, cells);
                        std::fill(byNumber.begin(), byNumber.end(), nullptr);
                        for (std::size_t k = 0; k < positions.size(); ++k)
                            byNumber[def.columns[std::size_t(positions[k])].number] = &cells[k];
                        LeafEntry e;
                        e.key = m.indexes.entryKey(def, index, byNumber);
                        e.page = id.page;
                        e.row = std::uint8_t(id.row);
                        bool lastOfKey = false;
                        if (ignoreNulls && e.key.size() == allNull) removed = true;  // never entered
                        else removed = m.indexes.removeEntryDown(def.firstPage, index, e, lastOfKey);
                        // Falls only when the last entry with that key has gone, matching how
                        // insertUnit counts, and stops at zero.
                        if (lastOfKey && index.rowCount > 0) --index.rowCount;
                    }
                    // Rows whose entry was not found by key are left to updateIndex, which gets
                    // only their page and row numbers and so does not depend on the key.
                    if (!removed) rest.add(id.page, id.row);
                }
                if (rest.empty()) continue;
                rest.seal();
            }
            // Nothing is added here, so the uniqueness, null-length and message arguments are left
            // empty.
            index.rowCount = std::uint32_t(m.indexes.updateIndex(def.firstPage, index, down ? rest : gone, {}, false, 0, {}));
        }
        // Stops at zero instead of wrapping when the stored count is too low: 3 stored and 5
        // deleted give 0.
        def.rowCount = def.rowCount >= gone.size() ? def.rowCount - std::uint32_t(gone.size()) : 0;
        writeDefinition(m.session, m.pages, def);
        // Counts rows newly deleted: five ids of live rows with one repeated give 4.
        return gone.size();
    }
}

}  // namespace jet
