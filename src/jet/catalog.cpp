#include "jet/catalog.h"

#include <array>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/pager.h"
#include "jet/row_codec.h"
#include "jet/table_definition.h"
#include "jet/table_scan.h"
#include "jet/text_codec.h"

namespace jet {

std::vector<CatalogEntry> readCatalog(const Pager& pager) {
    const TableDefinition def = readTableDefinition(pager, format::kCatalogPage);
    const RowLayout layout(def);
    static constexpr std::array<const char*, 5> kNames{"Id", "ParentId", "Name", "Type", "Flags"};
    std::array<int, 5> positions{};
    for (std::size_t k = 0; k < kNames.size(); ++k) {
        positions[k] = -1;
        for (std::size_t i = 0; i < def.columns.size(); ++i)
            if (sameName(def.columns[i].name, kNames[k])) positions[k] = int(i);
        if (positions[k] < 0)
            throwDamaged(std::string("the catalog (MSysObjects) has no column ") + kNames[k]);
    }
    RowReader reader(pager, layout);
    std::array<Value, 5> cells;
    std::vector<CatalogEntry> entries;
    auto asInt = [](const Value& v) -> std::int64_t {
        if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
        return 0;
    };
    scanStoredRows(pager, def, [&](RowId id, std::span<const std::uint8_t> row) {
        reader.decode(row, positions, cells);
        CatalogEntry e;
        e.row = id;
        e.id = std::int32_t(asInt(cells[0]));
        e.parentId = std::int32_t(asInt(cells[1]));
        if (auto* s = std::get_if<std::string>(&cells[2])) e.name = *s;
        e.type = std::int32_t(asInt(cells[3]));
        e.flags = std::uint32_t(asInt(cells[4]));
        entries.push_back(std::move(e));
        return true;
    });
    return entries;
}

}  // namespace jet
