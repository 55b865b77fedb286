// Indexes made and dropped on a table that exists: the definition gains or loses a logical
// index and its real index, whose B-tree is built from the table's rows or given back.

#include <algorithm>
#include <set>

#include "jet/format.h"
#include "jet/table_definition_write.h"
#include "jet/text_codec.h"
#include "jet/writer.h"
#include "jet/writer_impl.h"

namespace jet {

namespace {

// One sign of a relationship is enough: the foreign key kind, a related table page, or a related
// index number, where -1 stands for none.
bool related(const LogicalIndexDefinition& li) {
    return li.kind == format::kLogicalForeignKey || li.relatedTablePage != 0 || li.relatedIndex >= 0;
}

}  // namespace

// Takes the finished key of each row from the caller and does not read the rows itself. The name,
// column count, index count and primary key are checked before the first page is allocated. The
// definition is written last, when the tree is filled and its entry count is known.
void Writer::createIndex(std::uint32_t tdefPage, const std::string& tableName, const Index& index,
                         std::vector<std::pair<RowId, Bytes>> entries) {
    operation([&] {
        Impl& m = *impl_;
        TableDefinition def = readDefinition(m.session, tdefPage);
        for (const auto& li : def.logicalIndexes)
            if (sameName(li.name, index.name))
                throw Error("The table '" + tableName + "' already has an index '" + li.name + "'.");
        if (index.columns.empty() || index.columns.size() > format::kMaxIndexColumns)
            throw Error("The index '" + index.name + "' must have 1 to 10 columns.");
        if (def.logicalIndexes.size() >= format::kMaxIndexes)
            throw Error("The table '" + tableName + "' has as many indexes as a table can have.");
        if (index.primaryKey)
            for (const auto& li : def.logicalIndexes)
                if (li.kind == format::kLogicalPrimaryKey)
                    throw Error("The table '" + tableName + "' already has a primary key ('" + li.name + "').");
        RealIndexDefinition ri;
        ri.tag = kDefinitionTag;
        // Column names are resolved to column numbers, which is what the definition stores.
        // Repeats are found by number, so two spellings that sameName treats as equal count as the
        // same column.
        for (const auto& ic : index.columns) {
            const ColumnDefinition* col = nullptr;
            for (const auto& c : def.columns)
                if (sameName(c.name, ic.column)) col = &c;
            if (!col) throw Error("The index '" + index.name + "' names a missing column '" + ic.column + "'.");
            for (const auto& done : ri.columns)
                if (done.columnNumber == col->number)
                    throw Error("The index '" + index.name + "' names the column '" + col->name + "' twice.");
            ri.columns.push_back({col->number, ic.ascending});
        }
        // A primary key is made unique and required whatever the caller set in those two fields,
        // so its flags hold at least 0x01 + 0x08 = 0x09.
        if (index.primaryKey || index.unique) ri.flags |= format::kIndexUnique;
        if (index.ignoreNulls) ri.flags |= format::kIndexIgnoreNulls;
        if (index.primaryKey || index.required) ri.flags |= format::kIndexRequired;
        // The new usage map row is requested with the page that holds the table's own used-pages
        // map. A pointer of 0x00000501 means page 5, row 1, and only the page part is passed on.
        std::uint32_t holder = format::pointerPage(def.usedPages);
        ri.usedPages = m.pages.newMapRow(holder);
        ri.firstPage = m.pages.allocatePage();
        // The tree starts as a single page without entries, entered in the index's own usage map,
        // and updateIndex fills it further down.
        writeIndexPage(m.session.modify(ri.firstPage), true, tdefPage, 0, 0, 0, {});
        m.pages.setInMap(ri.usedPages, ri.firstPage, true);
        // Added before the check so that checkIndexesWritable sees the new index together with the
        // old ones.
        def.realIndexes.push_back(ri);
        checkIndexesWritable(def, tableName);

        LogicalIndexDefinition li;
        li.name = index.name;
        li.tag = kDefinitionTag;
        // The number is the position the entry is about to take: with three logical indexes
        // present it is 3. The real index was already appended, hence the minus one in the next
        // line.
        li.number = std::uint32_t(def.logicalIndexes.size());
        li.realIndex = std::uint32_t(def.realIndexes.size() - 1);
        li.relatedIndex = -1;
        li.cascadeUpdates = 0x04;  // as Jet writes them for indexes without a relationship
        li.cascadeDeletes = 0x04;
        li.kind = index.primaryKey ? format::kLogicalPrimaryKey : 0;
        def.logicalIndexes.push_back(li);

        // This refers to an element of the vector, so nothing may be added to realIndexes from
        // here until the definition is written.
        RealIndexDefinition& built = def.realIndexes.back();
        const std::size_t allNull = IndexWriter::allNullKeyLength(def, built);
        const bool required = (built.flags & format::kIndexRequired) != 0;
        const bool ignoreNulls = (built.flags & format::kIndexIgnoreNulls) != 0;
        std::vector<LeafEntry> added;
        added.reserve(entries.size());
        for (auto& [id, key] : entries) {
            // Rows without a value are recognised by key length alone. With two Long columns a
            // null takes one flag byte and a value five, so a key of nulls has 2 bytes and one
            // with a single value has 6. The required test comes first, so an index that also
            // ignores nulls still refuses such a row instead of skipping it.
            if (key.size() == allNull) {
                if (required)
                    throw Error("The index '" + index.name + "' of table '" + tableName +
                                "' cannot be made: a row has no value for it.");
                if (ignoreNulls) continue;
            }
            LeafEntry e;
            e.key = std::move(key);
            e.page = id.page;
            e.row = std::uint8_t(id.row);
            added.push_back(std::move(e));
        }
        entries.clear();
        // The caller's entries may come in any order, while the leaves of the tree hold theirs in
        // key order.
        std::sort(added.begin(), added.end());
        const bool unique = (built.flags & format::kIndexUnique) != 0;
        const std::string clash = "The unique index '" + index.name + "' of table '" + tableName +
                                  "' cannot be made: rows hold the same value.";
        // The empty list means that no entries are removed. The clash text is made here because
        // this method knows the names of the table and the index.
        built.rowCount = std::uint32_t(m.indexes.updateIndex(tdefPage, built, {}, std::move(added), unique, allNull, clash));
        writeDefinition(m.session, m.pages, def);
    });
}

// Removes the logical index, and its real index and pages only when no other logical index uses
// them. One relationship on any index of the table blocks the drop, even if the named index has no
// part in it, because the numbers of all of them may change below.
void Writer::dropIndex(std::uint32_t tdefPage, const std::string& tableName, const std::string& index) {
    operation([&] {
        Impl& m = *impl_;
        TableDefinition def = readDefinition(m.session, tdefPage);
        auto it = std::find_if(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                               [&](const LogicalIndexDefinition& li) { return sameName(li.name, index); });
        if (it == def.logicalIndexes.end())
            throw Error("The table '" + tableName + "' has no index '" + index + "'.");
        // Relationships name indexes by number from both tables; renumbering would break them.
        for (const auto& li : def.logicalIndexes)
            if (related(li))
                throw Error("The index '" + it->name + "' cannot be dropped: the table '" + tableName +
                            "' is in a relationship. Delete the relationship in Access first.");
        // Copied now because the erase below makes the iterator invalid.
        const std::uint32_t real = it->realIndex;
        const std::string name = it->name;
        def.logicalIndexes.erase(it);
        // Several logical indexes can share one real index. The dropped one is already out of the
        // list, so it does not count as a user of its own tree.
        const bool shared = std::any_of(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                                        [&](const LogicalIndexDefinition& li) { return li.realIndex == real; });
        if (!shared) {
            const RealIndexDefinition& ri = def.realIndexes[real];
            // The index's pages go back to the file; its usage map row is emptied so that no
            // structure claims them.
            for (std::uint32_t p : m.indexes.indexPages(ri)) {
                // Pages 0 and 1 and numbers past the end of the file are not given back, though
                // their bits in the map are still cleared.
                m.pages.setInMap(ri.usedPages, p, false);
                if (p > 1 && p < m.session.pageCount()) m.pages.freePage(p);
            }
            // Later real indexes move down one place and the references follow: after dropping
            // real index 1, references to 2 and 3 become 1 and 2. None can equal the removed
            // number, since it was not shared.
            def.realIndexes.erase(def.realIndexes.begin() + real);
            for (auto& li : def.logicalIndexes)
                if (li.realIndex > real) --li.realIndex;
        }
        // Numbers are kept equal to positions because createIndex uses the list's size as the next
        // number. Left at 0 and 2, a new index would be given 2 a second time.
        for (std::size_t i = 0; i < def.logicalIndexes.size(); ++i) def.logicalIndexes[i].number = std::uint32_t(i);
        writeDefinition(m.session, m.pages, def);
    });
}

}  // namespace jet
