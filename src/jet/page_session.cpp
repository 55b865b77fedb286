#include "jet/page_session.h"

#include <optional>

#include "jet/file_ops.h"
#include "jet/journal.h"
#include "jet/pager.h"

namespace jet {

std::function<void(std::size_t)>& CommitFaultHook::get() {
    static std::function<void(std::size_t)> hook;
    return hook;
}

PageSession::PageSession(Pager& pager)
    : pager_(pager), originalPages_(pager.pageCount()), pageCount_(pager.pageCount()) {}

const PageImage& PageSession::read(std::uint32_t page) {
    if (auto it = dirty_.find(page); it != dirty_.end()) return it->second;
    if (auto it = clean_.find(page); it != clean_.end()) return it->second;
    if (page >= originalPages_)
        throw Error("The database file is damaged: page " + std::to_string(page) + " is missing.");
    PageRef ref = pager_.page(page);
    if (clean_.size() > 4096) clean_.clear();  // bounded: a scan through a session stays flat
    return clean_.emplace(page, PageImage(ref->begin(), ref->end())).first->second;
}

PageImage& PageSession::modify(std::uint32_t page) {
    if (auto it = dirty_.find(page); it != dirty_.end()) return it->second;
    PageImage copy = read(page);
    clean_.erase(page);
    return dirty_.emplace(page, std::move(copy)).first->second;
}

std::uint32_t PageSession::append() {
    if (pageCount_ >= 0xFFFFFFu) throw Error("The database file has reached its largest size.");
    const std::uint32_t page = pageCount_++;
    dirty_.emplace(page, PageImage(format::kPageSize, 0));
    return page;
}

void PageSession::showToReaders() { pager_.setOverlay(&dirty_, pageCount_); }

void PageSession::discard() {
    pager_.setOverlay(nullptr, 0);
    dirty_.clear();
    clean_.clear();
    pageCount_ = originalPages_;
}

void PageSession::commit() {
    if (broken_)
        throw Error("The database '" + pager_.path() + "' could not be restored after a failed write; "
                    "close it and open it again to repair it.");
    pager_.setOverlay(nullptr, 0);  // the originals come from the file
    if (dirty_.empty()) return;
    const std::string what = "the database '" + pager_.path() + "'";
    const files::Handle fd = pager_.nativeHandle();

    // 1. The journal: original copies of the pages that exist now, flushed.
    CommitJournal journal(pager_, dirty_, pageCount_);

    // 2. The file itself.
    // Pages that follow each other go out in one write; a stop requested by the test hook
    // still leaves exactly the pages before it written.
    std::size_t writes = 0;
    std::vector<std::uint8_t> run;
    std::uint32_t runStart = 0;
    auto flush = [&]() {
        if (run.empty()) return;
        files::writeAt(fd, run.data(), run.size(), std::uint64_t(runStart) * format::kPageSize, what);
        run.clear();
    };
    try {
        for (const auto& [page, image] : dirty_) {
            if (auto& hook = CommitFaultHook::get()) {
                try {
                    hook(writes);
                } catch (...) {
                    flush();
                    throw;
                }
            }
            ++writes;
            if (!run.empty() && page != runStart + run.size() / format::kPageSize) flush();
            if (run.empty()) runStart = page;
            run.insert(run.end(), image.begin(), image.end());
            if (run.size() >= (std::size_t(1) << 20)) flush();
        }
        flush();
        files::sync(fd, what);
    } catch (const Error&) {
        // Undo now from the journal; if that fails too, the journal stays for the next open.
        try {
            journal.undo();
            journal.remove();
        } catch (const Error&) {
            // The file may be half written: no more writes or reads until it is reopened.
            broken_ = true;
        }
        pager_.forgetAll();
        discard();
        if (broken_) pager_.setBroken();
        throw;
    }

    // 3. Commit point: the journal goes.
    if (auto& hook = CommitFaultHook::get()) hook(writes);
    journal.remove();

    for (const auto& [page, image] : dirty_) pager_.forget(page);
    pager_.setFileSize(std::uint64_t(pageCount_) * format::kPageSize);
    dirty_.clear();
    clean_.clear();
    originalPages_ = pageCount_;
}

}  // namespace jet
