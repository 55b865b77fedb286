#pragma once
// The file under the engine: opened and locked once, read in whole pages through a small cache.
// Reading never trusts a page number: anything past the end of the file is an Error.
// Writing (page writes, journal) is added on top of the same class.

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/format.h"
#include "jet/open_mode.h"
#include "jet/value.h"

namespace jet {

using PageBuffer = std::array<std::uint8_t, format::kPageSize>;
// Pages are handed out shared: a caller may hold a few pages at once while the cache moves on.
using PageRef = std::shared_ptr<const PageBuffer>;

// Pages changed by an open transaction: reads through the Pager see them in place of the file's.
class PageOverlay {
public:
    // A copy of the transaction's content of page `number`; null when it did not change it.
    virtual std::shared_ptr<const PageBuffer> changedPage(std::uint32_t number) const = 0;

protected:
    ~PageOverlay() = default;
};

class Pager {
public:
    // Opens and locks the file: exclusively for ReadWrite, shared with other readers for
    // ReadOnly. A lock held elsewhere gives a "file in use" Error.
    Pager(const std::string& path, OpenMode mode);
    // A file image in memory, read-only and unlocked (tests and the fuzzer).
    explicit Pager(std::vector<std::uint8_t> image);
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    // The name the file was opened by, as the user spelled it (for messages).
    const std::string& path() const { return path_; }
    // Its full name with every link resolved: the journal and the lock go by this one, so the
    // same file opened by another name finds the same journal.
    const std::string& resolvedPath() const { return resolvedPath_; }
    OpenMode mode() const { return mode_; }
    std::uint64_t fileSize() const { return size_; }
    // Whole pages in the file; a partial last page does not count.
    std::uint32_t pageCount() const { return overlay_ ? overlayPages_ : pageCount_; }

    PageRef page(std::uint32_t number) const;

    // Reads raw bytes at an offset without the cache (the header before the page size is known).
    std::size_t readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) const;

    // The writer grew or shrank the file.
    void setFileSize(std::uint64_t size);

    // After a failed write that could not be undone: every read is refused until the file is
    // opened again (which plays the journal back).
    void setBroken() { broken_ = true; }

    // Pages changed by an open transaction, seen by reads in its place until it ends (null: none).
    void setOverlay(const PageOverlay* pages, std::uint32_t pageCount) {
        overlay_ = pages;
        overlayPages_ = pageCount;
    }

    bool overlaid() const { return overlay_ != nullptr; }

    // Drops cached copies, e.g. after the writer changed pages.
    void forget(std::uint32_t number);
    void forgetAll();

    // Bytes of pages kept in the cache at most; bounded so scanning stays flat in memory.
    static constexpr std::size_t kCachePages = 512;

#ifdef _WIN32
    void* nativeHandle() const { return handle_; }
#else
    int nativeHandle() const { return fd_; }
#endif

private:
    static constexpr std::uint32_t kReadAhead = 16;  // pages read at once by a scan
#ifdef _WIN32
    static constexpr bool kCanReadAhead = false;  // no preadv: one page per read
#else
    static constexpr bool kCanReadAhead = true;
#endif
    static constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;

    void readPageInto(std::uint32_t number, PageBuffer& out) const;
    // Reads up to `count` pages from `first` in one call; how many it read whole (at least 1).
    std::uint32_t readPagesInto(std::uint32_t first, std::shared_ptr<PageBuffer>* buffers,
                                std::uint32_t count) const;
    // A buffer for a page about to be read: the oldest one the cache lets go, or a new one.
    std::shared_ptr<PageBuffer> freeBuffer() const;

    std::string path_;
    std::string resolvedPath_;
    OpenMode mode_ = OpenMode::ReadOnly;
    std::uint64_t size_ = 0;
    std::uint32_t pageCount_ = 0;
    const PageOverlay* overlay_ = nullptr;
    std::uint32_t overlayPages_ = 0;
    bool broken_ = false;
    std::vector<std::uint8_t> image_;  // set when reading from memory
    bool inMemory_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif

    struct CacheSlot {
        std::uint32_t number;
        std::shared_ptr<PageBuffer> page;
    };
    mutable std::list<CacheSlot> lru_;  // most recent first
    mutable std::unordered_map<std::uint32_t, std::list<CacheSlot>::iterator> index_;
    mutable std::uint32_t nextMiss_ = kNoPage;  // the page after the last one read from the file
};

}  // namespace jet
