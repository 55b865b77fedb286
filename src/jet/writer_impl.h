#pragma once
// Inside of jet::Writer, shared by its files: the page session of the open operation and the
// parts that each lay out one kind of page in it.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "jet/index_writer.h"
#include "jet/long_value_writer.h"
#include "jet/page_allocator.h"
#include "jet/page_session.h"
#include "jet/row_writer.h"
#include "jet/writer.h"

namespace jet {

struct Writer::Impl {
    Pager& pager;
    PageSession session;
    PageAllocator pages;
    LongValueWriter longValues;
    RowWriter rows;
    IndexWriter indexes;

    explicit Impl(Pager& p)
        : pager(p), session(p), pages(session), longValues(session, pages), rows(session, pages, longValues),
          indexes(session, pages) {}

    // The highest number of the table's autonumber column, read from the last entry of an
    // ascending index that begins with it (a few pages down the right edge); nothing when no
    // index orders the column or the table is empty.
    std::optional<std::int64_t> highestAutoNumber(const TableDefinition& def);
    // Access-made files may store a next autonumber below the highest number in use; counting
    // on from there would give numbers twice. Moves it up to the highest number.
    void repairAutoNumber(TableDefinition& def);
};

template <class F>
auto Writer::operation(F&& f) -> decltype(f()) {
    const bool outer = depth_ == 0;
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            if (outer) impl_->session.commit();
            else impl_->session.showToReaders();
        } else {
            auto r = f();
            if (outer) impl_->session.commit();
            else impl_->session.showToReaders();
            return r;
        }
    } catch (const Error&) {
        // A failed step spoils the whole unit, inside a transaction too.
        impl_->session.discard();
        depth_ = 0;
        throw;
    }
}

}  // namespace jet
