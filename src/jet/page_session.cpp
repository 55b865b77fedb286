#include "jet/page_session.h"

#include <algorithm>
#include <cstring>

#include "jet/journal.h"

namespace jet {

std::function<void(std::size_t)>& CommitFaultHook::get() {
    static std::function<void(std::size_t)> hook;
    return hook;
}

std::size_t& PageSession::memoryBudget() {
    static std::size_t budget = kDefaultMemoryBudget;
    return budget;
}

PageSession::PageSession(Pager& pager)
    : pager_(pager), originalPages_(pager.pageCount()), pageCount_(pager.pageCount()) {}

void PageSession::touch(Held& held) {
    if (held.recent != recent_.begin()) recent_.splice(recent_.begin(), recent_, held.recent);
}

const PageImage& PageSession::read(std::uint32_t page) {
    if (auto it = held_.find(page); it != held_.end()) {
        touch(it->second);
        return it->second.image;
    }
    return hold(page).image;
}

PageImage& PageSession::modify(std::uint32_t page) {
    auto it = held_.find(page);
    Held& held = it != held_.end() ? it->second : hold(page);
    if (it != held_.end()) touch(held);
    if (!held.changed) {
        held.changed = true;
        changed_.emplace(page, kNoSlot);
    }
    held.sameAsSpilled = false;  // the caller writes into it
    return held.image;
}

std::uint32_t PageSession::append() {
    if (pageCount_ >= 0xFFFFFFu) throw Error("The database file has reached its largest size.", ErrorKind::FileFull,
                                              ErrorFacts::ofFile(pager_.path()));
    const std::uint32_t page = pageCount_;
    holdNew(page, PageImage(format::kPageSize, 0), true);
    changed_.emplace(page, kNoSlot);
    ++pageCount_;
    return page;
}

PageSession::Held& PageSession::hold(std::uint32_t page) {
    PageImage image(format::kPageSize);
    const auto changed = changed_.find(page);
    if (changed != changed_.end()) {
        readSpilled(changed->second, image.data());
    } else {
        if (page >= originalPages_)
            throw Error("The database file is damaged: page " + std::to_string(page) + " is missing.", ErrorKind::Damaged,
                        ErrorFacts::ofPage(pager_.path(), page));
        PageRef ref = pager_.page(page);
        std::copy(ref->begin(), ref->end(), image.begin());
    }
    Held& held = holdNew(page, std::move(image), changed != changed_.end());
    held.sameAsSpilled = held.changed;
    return held;
}

PageSession::Held& PageSession::holdNew(std::uint32_t page, PageImage image, bool changed) {
    makeRoom();
    recent_.push_front(page);
    try {
        Held& held = held_[page];
        held.image = std::move(image);
        held.changed = changed;
        held.recent = recent_.begin();
        return held;
    } catch (...) {
        recent_.pop_front();
        throw;
    }
}

void PageSession::makeRoom() {
    const std::size_t limit = std::max(memoryBudget() / format::kPageSize, kKeptRecent);
    while (!recent_.empty() && held_.size() >= limit) {
        const std::uint32_t page = recent_.back();
        const auto it = held_.find(page);
        if (it->second.changed && !it->second.sameAsSpilled) spill(page, it->second);
        held_.erase(it);
        recent_.pop_back();
    }
}

void PageSession::spill(std::uint32_t page, Held& held) {
    std::uint32_t& slot = changed_.at(page);
    if (!spill_) {
        try {
            spill_ = files::createTemporaryBeside(pager_.resolvedPath());
        } catch (const Error& e) {
            throw Error(std::string(e.what()) + " A change this large needs it. The database '" + pager_.path() +
                        "' was not changed.");
        }
    }
    const std::uint32_t at = slot == kNoSlot ? spillSlots_ : slot;
    files::writeAt(spill_.get(), held.image.data(), format::kPageSize, std::uint64_t(at) * format::kPageSize,
                   "the temporary file of a change to '" + pager_.path() + "'");
    if (slot == kNoSlot) slot = spillSlots_++;
}

void PageSession::readSpilled(std::uint32_t slot, std::uint8_t* out) const {
    const std::string what = "the temporary file of a change to '" + pager_.path() + "'";
    if (slot == kNoSlot || !spill_ ||
        files::readAt(spill_.get(), out, format::kPageSize, std::uint64_t(slot) * format::kPageSize, what) !=
            format::kPageSize)
        throw Error("Cannot read " + what + ": it is shorter than it was.");
}

std::shared_ptr<const PageBuffer> PageSession::changedPage(std::uint32_t number) const {
    const auto changed = changed_.find(number);
    if (changed == changed_.end()) return nullptr;
    auto copy = std::make_shared<PageBuffer>();
    if (auto it = held_.find(number); it != held_.end()) std::copy(it->second.image.begin(), it->second.image.end(), copy->begin());
    else readSpilled(changed->second, copy->data());
    return copy;
}

const std::uint8_t* PageSession::committedContent(std::uint32_t page, PageImage& scratch) const {
    if (auto it = held_.find(page); it != held_.end()) return it->second.image.data();
    readSpilled(changed_.at(page), scratch.data());
    return scratch.data();
}

void PageSession::showToReaders() { pager_.setOverlay(this, pageCount_); }

void PageSession::forgetChanges() {
    held_.clear();
    recent_.clear();
    changed_.clear();
    spill_.close();  // nameless: closing it frees its space
    spillSlots_ = 0;
}

void PageSession::discard() {
    pager_.setOverlay(nullptr, 0);
    forgetChanges();
    pageCount_ = originalPages_;
}

void PageSession::commit() {
    if (broken_)
        throw Error("The database '" + pager_.path() + "' could not be restored after a failed write; "
                    "close it and open it again to repair it.",
                    ErrorKind::NeedsReopening, ErrorFacts::ofFile(pager_.path()));
    pager_.setOverlay(nullptr, 0);  // the originals come from the file
    if (changed_.empty()) return;
    const std::string what = "the database '" + pager_.path() + "'";
    const files::Handle fd = pager_.nativeHandle();
    std::vector<std::uint32_t> pages;
    pages.reserve(changed_.size());
    for (const auto& [page, slot] : changed_) pages.push_back(page);
    PageImage scratch(format::kPageSize);
    const auto content = [&](std::uint32_t page) { return committedContent(page, scratch); };

    // 1. The journal: original copies of the pages that exist now, flushed.
    CommitJournal journal(pager_, pages, content, pageCount_);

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
        for (const std::uint32_t page : pages) {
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
            const std::uint8_t* image = content(page);
            run.insert(run.end(), image, image + format::kPageSize);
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
    try {
        journal.remove();
    } catch (const Error&) {
        // A journal that stays undoes this change at the next open, so the change has failed;
        // the file holds it until then, so nothing more is read or written before a reopen.
        broken_ = true;
        pager_.forgetAll();
        discard();
        pager_.setBroken();
        throw;
    }

    for (const std::uint32_t page : pages) pager_.forget(page);
    pager_.setFileSize(std::uint64_t(pageCount_) * format::kPageSize);
    forgetChanges();
    originalPages_ = pageCount_;
}

}  // namespace jet
