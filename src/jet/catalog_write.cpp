#include "jet/writer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/row_codec.h"
#include "jet/table_definition_write.h"
#include "jet/text_codec.h"
#include "jet/writer_impl.h"

// Tables and the catalog: building a table's definition with its usage maps and index roots,
// its rows in MSysObjects and MSysACEs, the system tables of a new file, added columns and
// dropped tables.

namespace jet {
namespace {

constexpr std::uint32_t kTablesContainerId = 0x0F000001;  // MSysObjects parent of every table

double nowAsJetDate() {
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return seconds / 86400.0 + 25569.0;  // 1970-01-01 is day 25569 after 1899-12-30
}

// A column's size in a table definition: as in a row, but a Yes/No column, which takes no row
// bytes (its value is the null bit), is written with one.
std::uint16_t fixedSize(ColumnType t) {
    return t == ColumnType::Boolean ? 1 : std::uint16_t(fixedSizeOf(t));
}

bool isLongValue(ColumnType t) { return t == ColumnType::Memo || t == ColumnType::OLE; }

ColumnDefinition columnDefinition(const Column& c, std::uint16_t number, std::uint16_t& fixedEnd,
                                  std::uint16_t& varNext, bool system) {
    ColumnDefinition d;
    d.name = c.name;
    d.type = c.type;
    d.tag = kDefinitionTag;
    d.number = number;
    d.misc = 0x0409;
    if (c.type == ColumnType::Numeric)
        d.misc = std::uint16_t((c.precision & 0xFF) | ((c.scale & 0xFF) << 8));
    const std::uint16_t size = fixedSize(c.type);
    if (size) {
        d.flags = format::kColumnFixed;
        d.length = size;
        if (c.type != ColumnType::Boolean) {
            d.fixedOffset = fixedEnd;
            fixedEnd = std::uint16_t(fixedEnd + size);
        }
    } else if (c.fixedLength && (c.type == ColumnType::Text || c.type == ColumnType::Binary)) {
        // Stored uncompressed at full length among the fixed columns, as Access stores them.
        const int units = c.length > 0 ? c.length : c.type == ColumnType::Text ? 255 : 510;
        if (units > 255 && c.type == ColumnType::Text)
            throw Error("The text column '" + c.name + "' may hold at most 255 characters.");
        if (units > 510) throw Error("The binary column '" + c.name + "' may hold at most 510 bytes.");
        d.flags = format::kColumnFixed;
        d.length = std::uint16_t(c.type == ColumnType::Text ? 2 * units : units);
        d.fixedOffset = fixedEnd;
        fixedEnd = std::uint16_t(fixedEnd + d.length);
    } else {
        d.varIndex = varNext++;
        if (c.type == ColumnType::Text) {
            const int chars = c.length > 0 ? c.length : 255;
            if (chars > 255) throw Error("The text column '" + c.name + "' may hold at most 255 characters.");
            d.length = std::uint16_t(2 * chars);
            if (!system) d.extraFlags = format::kColumnCompressedText;
        } else if (c.type == ColumnType::Binary) {
            d.length = std::uint16_t(c.length > 0 ? std::min(c.length, 510) : 510);
        } else if (c.type == ColumnType::Memo) {
            if (!system) d.extraFlags = format::kColumnCompressedText;
        } else if (!isLongValue(c.type)) {
            throw Error("The column '" + c.name + "' has a type that cannot be created.");
        }
    }
    if (!c.required) d.flags |= format::kColumnNullable;
    if (c.autoNumber) {
        if (c.type != ColumnType::Long) throw Error("Only a Long column can be an autonumber ('" + c.name + "').");
        d.flags |= format::kColumnAutoLong;
    }
    if (system) d.flags |= 0x10;
    return d;
}

}  // namespace

std::uint32_t Writer::buildTable(const TableDef& def, std::uint32_t tdefPage, bool system) {
    Impl& m = *impl_;
    if (def.columns.empty()) throw Error("The table '" + def.name + "' needs at least one column.");
    TableDefinition td;
    td.firstPage = tdefPage;
    td.tableType = system ? format::kSystemTable : format::kUserTable;
    std::uint16_t fixedEnd = 0, varNext = 0;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (sameName(def.columns[i].name, def.columns[j].name))
                throw Error("The table '" + def.name + "' names the column '" + def.columns[i].name + "' twice.");
        td.columns.push_back(columnDefinition(def.columns[i], std::uint16_t(i), fixedEnd, varNext, system));
    }
    td.maxColumns = std::uint16_t(td.columns.size());
    std::uint32_t holder = 0;
    td.usedPages = m.pages.newMapRow(holder);
    td.freePages = m.pages.newMapRow(holder);
    for (const auto& c : td.columns)
        if (isLongValue(c.type)) {
            VariableColumnUsage u;
            u.columnNumber = c.number;
            u.usedPages = m.pages.newMapRow(holder);
            u.freePages = m.pages.newMapRow(holder);
            td.variableColumnUsage.push_back(u);
        }
    for (std::size_t i = 0; i < def.indexes.size(); ++i) {
        const Index& ix = def.indexes[i];
        if (ix.columns.empty() || ix.columns.size() > format::kMaxIndexColumns)
            throw Error("The index '" + ix.name + "' must have 1 to 10 columns.");
        RealIndexDefinition ri;
        ri.tag = kDefinitionTag;
        for (const auto& ic : ix.columns) {
            const int pos = def.columnIndex(ic.column);
            if (pos < 0) throw Error("The index '" + ix.name + "' names a missing column '" + ic.column + "'.");
            ri.columns.push_back({std::uint16_t(pos), ic.ascending});
        }
        if (ix.primaryKey || ix.unique) ri.flags |= format::kIndexUnique;
        if (ix.ignoreNulls) ri.flags |= format::kIndexIgnoreNulls;
        if (ix.primaryKey || ix.required) ri.flags |= format::kIndexRequired;
        ri.usedPages = m.pages.newMapRow(holder);
        ri.firstPage = m.pages.allocatePage();
        writeIndexPage(m.session.modify(ri.firstPage), true, tdefPage, 0, 0, 0, {});
        m.pages.setInMap(ri.usedPages, ri.firstPage, true);
        td.realIndexes.push_back(std::move(ri));
        LogicalIndexDefinition li;
        li.name = ix.name;
        li.tag = kDefinitionTag;
        li.number = std::uint32_t(i);
        li.realIndex = std::uint32_t(i);
        li.relatedIndex = -1;
        li.cascadeUpdates = 0x04;  // as Jet writes them for indexes without a relationship
        li.cascadeDeletes = 0x04;
        li.kind = ix.primaryKey ? format::kLogicalPrimaryKey : ix.foreignKey ? format::kLogicalForeignKey : 0;
        td.logicalIndexes.push_back(std::move(li));
    }
    checkIndexesWritable(td, def.name);
    PageImage& p = m.session.modify(tdefPage);
    std::fill(p.begin(), p.end(), 0);
    writeDefinition(m.session, m.pages, td);
    return tdefPage;
}

std::vector<std::uint32_t> Writer::createTablesLike(std::span<const TableDefinition> sources) {
    return operation([&] {
        Impl& m = *impl_;
        std::vector<std::uint32_t> pages;
        std::map<std::uint32_t, std::uint32_t> moved;
        for (const TableDefinition& s : sources) {
            pages.push_back(m.pages.allocatePage());
            moved[s.firstPage] = pages.back();
        }
        std::uint32_t holder = 0;  // usage map rows of all the tables share pages
        for (std::size_t i = 0; i < sources.size(); ++i) {
            TableDefinition td = sources[i];
            td.firstPage = pages[i];
            td.rowCount = 0;
            td.usedPages = m.pages.newMapRow(holder);
            td.freePages = m.pages.newMapRow(holder);
            for (auto& u : td.variableColumnUsage) {
                u.usedPages = m.pages.newMapRow(holder);
                u.freePages = m.pages.newMapRow(holder);
            }
            for (auto& ri : td.realIndexes) {
                ri.rowCount = 0;
                ri.usedPages = m.pages.newMapRow(holder);
                ri.firstPage = m.pages.allocatePage();
                writeIndexPage(m.session.modify(ri.firstPage), true, td.firstPage, 0, 0, 0, {});
                m.pages.setInMap(ri.usedPages, ri.firstPage, true);
            }
            for (auto& li : td.logicalIndexes) {
                if (li.relatedTablePage == 0) continue;
                const auto to = moved.find(li.relatedTablePage);
                li.relatedTablePage = to == moved.end() ? 0 : to->second;  // a table that is gone links nowhere
            }
            PageImage& p = m.session.modify(td.firstPage);
            std::fill(p.begin(), p.end(), 0);
            writeDefinition(m.session, m.pages, td);
        }
        return pages;
    });
}

namespace {

// The MSysObjects row of a table or container.
std::vector<Value> catalogRow(const TableDefinition& objects, std::int64_t id, std::int64_t parent,
                              const std::string& name, std::int64_t type, double when, std::uint32_t flags,
                              Bytes owner) {
    std::vector<Value> row(objects.columns.size());
    for (std::size_t i = 0; i < objects.columns.size(); ++i) {
        const std::string& c = objects.columns[i].name;
        if (c == "Id") row[i] = id;
        else if (c == "ParentId") row[i] = parent;
        else if (c == "Name") row[i] = name;
        else if (c == "Type") row[i] = type;
        else if (c == "DateCreate" || c == "DateUpdate") row[i] = DateTime{when};
        else if (c == "Owner") row[i] = owner;
        else if (c == "Flags") row[i] = std::int64_t(std::int32_t(flags));
    }
    return row;
}

const Bytes kAdminOwner{0x65, 0x89};
constexpr std::int64_t kFullAccess = 0xFFFFF;  // every right, as Jet grants a new object's users
const Bytes kEngineOwner{0x64, 0x8B};

}  // namespace

std::uint32_t Writer::createTable(const TableDef& def, const Bytes& owner, const std::vector<Bytes>& aceSids,
                                  std::uint32_t acesPage) {
    return operation([&]() -> std::uint32_t {
        Impl& m = *impl_;
        const std::uint32_t page = m.pages.allocatePage();
        buildTable(def, page, false);
        TableDefinition objects = readDefinition(m.session, format::kCatalogPage);
        const double now = nowAsJetDate();
        std::vector<std::vector<Value>> rows{catalogRow(objects, std::int64_t(page), kTablesContainerId, def.name, 1,
                                                        now, 0, owner.empty() ? kEngineOwner : owner)};
        insertUnit(format::kCatalogPage, "MSysObjects", rows);
        if (acesPage != 0 && !aceSids.empty()) {
            TableDefinition aces = readDefinition(m.session, acesPage);
            std::vector<std::vector<Value>> aceRows;
            for (const Bytes& sid : aceSids) {
                std::vector<Value> r(aces.columns.size());
                for (std::size_t i = 0; i < aces.columns.size(); ++i) {
                    const std::string& c = aces.columns[i].name;
                    if (c == "ObjectId") r[i] = std::int64_t(page);
                    else if (c == "SID") r[i] = sid;
                    else if (c == "ACM") r[i] = std::int64_t(kFullAccess);
                    else if (c == "FInheritable") r[i] = false;
                }
                aceRows.push_back(std::move(r));
            }
            insertUnit(acesPage, "MSysACEs", aceRows);
        }
        return page;
    });
}

void Writer::createSystemCatalog(double created) {
    operation([&] {
        Impl& m = *impl_;
        const std::uint32_t pages[4] = {m.pages.allocatePage(), m.pages.allocatePage(), m.pages.allocatePage(), m.pages.allocatePage()};
        if (pages[0] != format::kCatalogPage) throw Error("A new database must start empty.");
        auto col = [](const char* name, ColumnType t, int len = 0) {
            Column c;
            c.name = name;
            c.type = t;
            c.length = len;
            return c;
        };
        auto idx = [](const char* name, std::vector<const char*> cols, bool pk, bool unique, bool ignoreNulls) {
            Index i;
            i.name = name;
            for (auto c : cols) i.columns.push_back({c, true});
            i.primaryKey = pk;
            i.unique = unique;
            i.ignoreNulls = ignoreNulls;
            return i;
        };
        TableDef objects{"MSysObjects",
                         {col("Id", ColumnType::Long), col("ParentId", ColumnType::Long),
                          col("Name", ColumnType::Text, 255), col("Type", ColumnType::Integer),
                          col("DateCreate", ColumnType::DateTime), col("DateUpdate", ColumnType::DateTime),
                          col("Owner", ColumnType::Binary, 255), col("Flags", ColumnType::Long),
                          col("Database", ColumnType::Memo), col("Connect", ColumnType::Memo),
                          col("ForeignName", ColumnType::Text, 255), col("RmtInfoShort", ColumnType::Binary, 255),
                          col("RmtInfoLong", ColumnType::OLE), col("Lv", ColumnType::OLE),
                          col("LvProp", ColumnType::OLE), col("LvModule", ColumnType::OLE),
                          col("LvExtra", ColumnType::OLE)},
                         {idx("ParentIdName", {"ParentId", "Name"}, false, true, false),
                          idx("Id", {"Id"}, true, true, false)}};
        TableDef aces{"MSysACEs",
                      {col("ObjectId", ColumnType::Long), col("SID", ColumnType::Binary, 255),
                       col("ACM", ColumnType::Long), col("FInheritable", ColumnType::Boolean)},
                      {idx("ObjectId", {"ObjectId"}, false, false, false)}};
        TableDef queries{"MSysQueries",
                         {col("ObjectId", ColumnType::Long), col("Attribute", ColumnType::Byte),
                          col("Order", ColumnType::Binary, 255), col("Name1", ColumnType::Text, 255),
                          col("Name2", ColumnType::Text, 255), col("Expression", ColumnType::Memo),
                          col("Flag", ColumnType::Integer), col("LvExtra", ColumnType::Long)},
                         {idx("ObjectIdAttribute", {"ObjectId", "Attribute"}, false, false, false)}};
        TableDef relationships{"MSysRelationships",
                               {col("szRelationship", ColumnType::Text, 255), col("grbit", ColumnType::Long),
                                col("ccolumn", ColumnType::Long), col("icolumn", ColumnType::Long),
                                col("szObject", ColumnType::Text, 255), col("szColumn", ColumnType::Text, 255),
                                col("szReferencedObject", ColumnType::Text, 255),
                                col("szReferencedColumn", ColumnType::Text, 255)},
                               {idx("szObject", {"szObject"}, false, false, true),
                                idx("szReferencedObject", {"szReferencedObject"}, false, false, true),
                                idx("szRelationship", {"szRelationship"}, false, false, true)}};
        buildTable(objects, pages[0], true);
        buildTable(aces, pages[1], true);
        buildTable(queries, pages[2], true);
        buildTable(relationships, pages[3], true);

        TableDefinition od = readDefinition(m.session, format::kCatalogPage);
        const std::uint32_t sys = 0x80000000u;
        std::vector<std::vector<Value>> rows{
            catalogRow(od, 0x0F000001, 0x0F000000, "Tables", 3, created, sys, kAdminOwner),
            catalogRow(od, 0x0F000002, 0x0F000000, "Databases", 3, created, sys, kAdminOwner),
            catalogRow(od, 0x0F000003, 0x0F000000, "Relationships", 3, created, sys, kAdminOwner),
            catalogRow(od, 0x10000000, 0x0F000002, "MSysDb", 2, created, sys, kEngineOwner),
            catalogRow(od, pages[0], 0x0F000001, "MSysObjects", 1, created, sys, kAdminOwner),
            catalogRow(od, pages[1], 0x0F000001, "MSysACEs", 1, created, sys, kAdminOwner),
            catalogRow(od, pages[2], 0x0F000001, "MSysQueries", 1, created, sys, kAdminOwner),
            catalogRow(od, pages[3], 0x0F000001, "MSysRelationships", 1, created, sys, kAdminOwner)};
        insertUnit(format::kCatalogPage, "MSysObjects", rows);
        // Access rights as Jet grants them in a new file.
        TableDefinition ad = readDefinition(m.session, pages[1]);
        auto ace = [&](std::int64_t object, const Bytes& sid, std::int64_t acm, bool inheritable) {
            std::vector<Value> r(ad.columns.size());
            for (std::size_t i = 0; i < ad.columns.size(); ++i) {
                const std::string& c = ad.columns[i].name;
                if (c == "ObjectId") r[i] = object;
                else if (c == "SID") r[i] = sid;
                else if (c == "ACM") r[i] = acm;
                else if (c == "FInheritable") r[i] = inheritable;
            }
            return r;
        };
        std::vector<std::vector<Value>> aceRows{
            ace(pages[0], kEngineOwner, 393216, false), ace(pages[1], kEngineOwner, 393216, false),
            ace(pages[2], kEngineOwner, 393216, false), ace(pages[3], kEngineOwner, 917504, false),
            ace(0x0F000001, kAdminOwner, 983294, true), ace(0x0F000001, kEngineOwner, 393217, false),
            ace(0x0F000003, kAdminOwner, 983294, true), ace(0x0F000003, kEngineOwner, 393217, false),
            ace(0x0F000002, kEngineOwner, 393216, false)};
        insertUnit(pages[1], "MSysACEs", aceRows);
    });
}

void Writer::addColumn(std::uint32_t tdefPage, const Column& column) {
    operation([&] {
        Impl& m = *impl_;
        TableDefinition def = readDefinition(m.session, tdefPage);
        std::uint16_t number = def.maxColumns, fixedEnd = 0, varNext = 0;
        for (const auto& c : def.columns) {
            number = std::max<std::uint16_t>(number, std::uint16_t(c.number + 1));
            if (c.fixed() && c.type != ColumnType::Boolean)
                fixedEnd = std::max<std::uint16_t>(fixedEnd, std::uint16_t(c.fixedOffset + c.length));
            if (!c.fixed()) varNext = std::max<std::uint16_t>(varNext, std::uint16_t(c.varIndex + 1));
        }
        if (column.autoNumber)
            throw Error("An autonumber column cannot be added to an existing table ('" + column.name + "').");
        const Column& c = column;
        ColumnDefinition d = columnDefinition(c, number, fixedEnd, varNext, def.tableType == format::kSystemTable);
        def.columns.push_back(d);
        def.maxColumns = std::uint16_t(number + 1);
        if (isLongValue(d.type)) {
            std::uint32_t holder = format::pointerPage(def.usedPages);
            VariableColumnUsage u;
            u.columnNumber = d.number;
            u.usedPages = m.pages.newMapRow(holder);
            u.freePages = m.pages.newMapRow(holder);
            def.variableColumnUsage.push_back(u);
        }
        writeDefinition(m.session, m.pages, def);
    });
}

void Writer::dropTable(std::uint32_t tdefPage, RowId catalogRow) {
    operation([&] {
        Impl& m = *impl_;
        TableDefinition def = readDefinition(m.session, tdefPage);
        std::set<std::uint32_t> pages;
        for (std::uint32_t p : m.pages.mapPages(def.usedPages)) pages.insert(p);
        for (const auto& u : def.variableColumnUsage)
            for (std::uint32_t p : m.pages.mapPages(u.usedPages)) pages.insert(p);
        for (const auto& ri : def.realIndexes)
            for (std::uint32_t p : m.indexes.indexPages(ri)) pages.insert(p);
        std::vector<RowId> row{catalogRow};
        if (deleteUnit(format::kCatalogPage, "MSysObjects", row) != 1)
            throw Error("The catalog entry of the table is missing.");
        pages.insert(tdefPage);
        // Pages of usage map rows that belong to this table alone go too.
        std::set<std::uint32_t> maps{def.usedPages, def.freePages};
        for (const auto& u : def.variableColumnUsage) maps.insert({u.usedPages, u.freePages});
        for (const auto& ri : def.realIndexes) maps.insert(ri.usedPages);
        std::set<std::uint32_t> holders;
        for (std::uint32_t ptr : maps) holders.insert(format::pointerPage(ptr));
        for (std::uint32_t h : holders) {
            if (h <= 1) continue;
            const PageImage& hp = m.session.read(h);
            bool own = hp[0] == format::kDataPage && load32(hp.data() + format::kDataOwner) == 0;
            for (std::uint16_t r = 0; own && r < rowCount(hp); ++r)
                own = maps.count(format::makePointer(h, r)) != 0;
            if (own) pages.insert(h);
        }
        for (std::uint32_t p : pages)
            if (p > 1 && p < m.session.pageCount()) m.pages.freePage(p);
    });
}

}  // namespace jet
