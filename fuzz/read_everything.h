#pragma once
// What the fuzzer does with one file image, shared with the regression test that replays the
// inputs it once found faults with: open it, then read every table, row, long value and index,
// and run the integrity check over it.
// A damaged image may only end in a jet::Error.

#include <cstdint>
#include <span>
#include <vector>

#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/index_reader.h"
#include "jet/integrity_check.h"

namespace fuzzing {

inline void readEverything(std::span<const std::uint8_t> image) {
    try {
        const auto db = jet::Database::openImage(std::vector<std::uint8_t>(image.begin(), image.end()));
        const auto& impl = db->internals();
        for (const auto* list : {&impl.tables, &impl.systemTables}) {
            for (const auto& slot : *list) {
                try {
                    const auto& loaded = impl.loaded(slot);
                    db->scan(slot.name, [](jet::RowId, std::span<const jet::Value>) { return true; });
                    for (const auto& ri : loaded.definition.realIndexes)
                        jet::forEachIndexEntry(*impl.pager, ri.firstPage, [](const jet::IndexEntry&) { return true; });
                } catch (const jet::Error&) {
                    // One damaged table does not keep us from reading the others.
                }
            }
        }
        // The integrity check walks all of it again its own way: it reports damage, never fails on it.
        (void)jet::checkIntegrity(*db);
    } catch (const jet::Error&) {
    }
}

}  // namespace fuzzing
