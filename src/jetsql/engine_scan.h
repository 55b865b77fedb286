#pragma once
// A scan that decodes a row's remaining cells only when its filter cells pass: a WHERE over a
// million rows then costs one or two decoded columns per rejected row instead of all of them.
// It reaches into the engine's inner parts; its place is jet::Database, where it can move
// unchanged once the engine offers it.

#include <functional>
#include <span>
#include <string_view>

#include "jet/database.h"

namespace jetsql {

using RowFilter = std::function<bool(std::span<const jet::Value>)>;

// `keep` sees the cells of `filterColumns`; for rows it keeps, `visit` gets those of `columns`
// (neither list may be empty). Throws jet::Error like jet::Database::scan.
void filteredScan(const jet::Database& db, std::string_view table,
                  std::span<const int> filterColumns, const RowFilter& keep,
                  std::span<const int> columns, const jet::Database::RowVisitor& visit);

}  // namespace jetsql
