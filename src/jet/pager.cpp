#include "jet/pager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jet/bytes.h"
#include "jet/file_ops.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace jet {

void throwDamaged(const std::string& what) {
    throw Error("The database file is damaged: " + what + ".", ErrorKind::Damaged);
}

void throwDamagedPage(std::uint32_t page, const std::string& what) {
    ErrorFacts facts;
    facts.page = page;
    throw Error("The database file is damaged: " + what + ".", ErrorKind::Damaged, std::move(facts));
}

void throwDamaged(const char* what) { throwDamaged(std::string(what)); }

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

#ifdef _WIN32
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
    return w;
}
#endif

}  // namespace

Pager::Pager(const std::string& path, OpenMode mode) : path_(path), mode_(mode) {
#ifdef _WIN32
    // Share modes do the locking: a writer shares nothing, readers share reading only.
    const DWORD access = mode == OpenMode::ReadWrite ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    const DWORD share = mode == OpenMode::ReadWrite ? 0 : FILE_SHARE_READ;
    HANDLE h = CreateFileW(widen(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            throw Error("The database " + quoted(path) +
                        " is in use by another program (file in use). Close it there and try again.",
                        ErrorKind::FileInUse, ErrorFacts::ofFile(path));
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            throw Error("The database " + quoted(path) + " does not exist.", ErrorKind::FileMissing, ErrorFacts::ofFile(path));
        if (err == ERROR_ACCESS_DENIED)
            throw Error("No permission to open the database " + quoted(path) + ".", ErrorKind::NoPermission,
                        ErrorFacts::ofFile(path, int(err)));
        throw Error("Cannot open the database " + quoted(path) + " (Windows error " + std::to_string(err) + ").",
                    ErrorKind::SystemCall, ErrorFacts::ofFile(path, int(err)));
    }
    handle_ = h;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        throw Error("Cannot read the size of the database " + quoted(path) + ".");
    }
    size_ = std::uint64_t(size.QuadPart);
#else
    // O_NONBLOCK: a pipe given as a database must not make the open wait for its other end; it
    // is refused below like anything else that is not a regular file.
    const int flags = (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) {
        const int err = errno;
        if (err == ENOENT) throw Error("The database " + quoted(path) + " does not exist.", ErrorKind::FileMissing, ErrorFacts::ofFile(path));
        if (err == EACCES || err == EROFS || err == EPERM)
            throw Error("No permission to open the database " + quoted(path) +
                            (mode == OpenMode::ReadWrite ? " for writing." : "."),
                        ErrorKind::NoPermission, ErrorFacts::ofFile(path, err));
        throw Error("Cannot open the database " + quoted(path) + ": " + std::strerror(err) + ".", ErrorKind::SystemCall,
                    ErrorFacts::ofFile(path, err));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw Error("Cannot open the database " + quoted(path) +
                    ": it is not a regular file (a pipe, a device or another special file).",
                    ErrorKind::NotAccessFile, ErrorFacts::ofFile(path));
    }
    if (mode == OpenMode::ReadWrite && st.st_nlink > 1) {
        ::close(fd_);
        fd_ = -1;
        throw Error("The database " + quoted(path) + " has " + std::to_string(st.st_nlink) +
                        " names (hard links): it is not opened for writing, since a write cut short through one "
                        "name would not be repaired through another. It can be opened for reading.",
                    ErrorKind::HardLinks, ErrorFacts::ofFile(path));
    }
    // Reads and writes of a regular file never return early; the flag goes all the same.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    // flock belongs to this open file, so a second opener in the same process is refused
    // as well as one in another process.
    if (::flock(fd_, (mode == OpenMode::ReadWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK)
            throw Error("The database " + quoted(path) +
                            " is in use by another program (file in use). Close it there and try again.",
                        ErrorKind::FileInUse, ErrorFacts::ofFile(path));
        throw Error("Cannot lock the database " + quoted(path) + ": " + std::strerror(err) + ".", ErrorKind::SystemCall,
                    ErrorFacts::ofFile(path, err));
    }
    // The size as the lock holder sees it.
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw Error("Cannot read the size of the database " + quoted(path) + ": " + std::strerror(err) + ".",
                    ErrorKind::SystemCall, ErrorFacts::ofFile(path, err));
    }
    size_ = std::uint64_t(st.st_size);
#endif
    try {
        resolvedPath_ = files::resolvedPath(path, nativeHandle());
    } catch (...) {
#ifdef _WIN32
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
#else
        ::close(fd_);
        fd_ = -1;
#endif
        throw;
    }
    const std::uint64_t pages = size_ / format::kPageSize;
    pageCount_ = pages > 0xFFFFFFu ? 0xFFFFFFu : std::uint32_t(pages);  // page numbers have 24 bits
}

Pager::Pager(std::vector<std::uint8_t> image)
    : path_("(memory)"), resolvedPath_("(memory)"), mode_(OpenMode::ReadOnly), image_(std::move(image)), inMemory_(true) {
    size_ = image_.size();
    const std::uint64_t pages = size_ / format::kPageSize;
    pageCount_ = pages > 0xFFFFFFu ? 0xFFFFFFu : std::uint32_t(pages);
}

Pager::~Pager() {
#ifdef _WIN32
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
#else
    if (fd_ >= 0) ::close(fd_);  // also releases the flock
#endif
}

std::size_t Pager::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
    if (offset >= size_) return 0;
    length = std::size_t(std::min<std::uint64_t>(length, size_ - offset));
    if (inMemory_) {
        std::memcpy(out, image_.data() + offset, length);
        return length;
    }
    std::size_t done = 0;
    while (done < length) {
#ifdef _WIN32
        OVERLAPPED ov{};
        const std::uint64_t at = offset + done;
        ov.Offset = DWORD(at & 0xFFFFFFFFu);
        ov.OffsetHigh = DWORD(at >> 32);
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), out + done, DWORD(length - done), &got, &ov) || got == 0)
            throw Error("Cannot read the database " + quoted(path_) + ".");
        done += got;
#else
        const ssize_t got = ::pread(fd_, out + done, length - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error("Cannot read the database " + quoted(path_) + ": " + std::strerror(errno) + ".",
                        ErrorKind::SystemCall, ErrorFacts::ofFile(path_, errno));
        }
        if (got == 0) break;  // the file shrank under us; the caller sees a short read
        done += std::size_t(got);
#endif
    }
    return done;
}

void Pager::readPageInto(std::uint32_t number, PageBuffer& out) const {
    const std::uint64_t offset = std::uint64_t(number) * format::kPageSize;
    if (readAt(offset, out.data(), out.size()) != out.size())
        throwDamagedPage(number, "page " + std::to_string(number) + " cannot be read in full");
}

PageRef Pager::page(std::uint32_t number) const {
    if (broken_)
        throw Error("The database '" + path_ + "' could not be restored after a failed write; close it and "
                    "open it again to repair it.",
                    ErrorKind::NeedsReopening, ErrorFacts::ofFile(path_));
    if (overlay_)
        if (PageRef changed = overlay_->changedPage(number)) return changed;
    if (number >= pageCount())
        throwDamagedPage(number, "page " + std::to_string(number) + " lies beyond the end of the file (" +
                     std::to_string(pageCount_) + " pages)");
    if (auto it = index_.find(number); it != index_.end()) {
        if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
        return lru_.front().page;
    }
    // Pages missed one after the other are a scan: the pages after this one come with it in
    // one read, which spares a system call per page. Not while a transaction's pages overlay
    // the file: those must never be read from it.
    const bool sequential = kCanReadAhead && number == nextMiss_ && !overlay_ && !inMemory_;
    std::uint32_t run = 1;
    if (sequential) {
        while (run < kReadAhead && number + run < pageCount() && !index_.count(number + run)) ++run;
    }
    std::shared_ptr<PageBuffer> buffers[kReadAhead];
    for (std::uint32_t i = 0; i < run; ++i) buffers[i] = freeBuffer();
    const std::uint32_t got = run == 1 ? (readPageInto(number, *buffers[0]), 1) : readPagesInto(number, buffers, run);
    // The first page last, so that it is the most recent in the cache.
    for (std::uint32_t i = got; i-- > 0;) {
        lru_.push_front(CacheSlot{number + i, buffers[i]});
        index_[number + i] = lru_.begin();
    }
    nextMiss_ = number + got;
    return buffers[0];
}

std::shared_ptr<PageBuffer> Pager::freeBuffer() const {
    std::shared_ptr<PageBuffer> buffer;
    if (lru_.size() >= kCachePages) {
        // Reuse the oldest buffer when nobody holds it any more, so a long scan allocates nothing.
        auto last = std::prev(lru_.end());
        index_.erase(last->number);
        if (last->page.use_count() == 1) buffer = std::move(last->page);
        lru_.erase(last);
    }
    if (!buffer) buffer = std::make_shared<PageBuffer>();
    return buffer;
}

std::uint32_t Pager::readPagesInto(std::uint32_t first, std::shared_ptr<PageBuffer>* buffers,
                                   std::uint32_t count) const {
#ifdef _WIN32
    (void)count;  // never asked for more than one page (kCanReadAhead)
    readPageInto(first, *buffers[0]);
    return 1;
#else
    iovec parts[kReadAhead];
    for (std::uint32_t i = 0; i < count; ++i) parts[i] = {buffers[i]->data(), format::kPageSize};
    const off_t offset = off_t(std::uint64_t(first) * format::kPageSize);
    ssize_t got;
    do {
        got = ::preadv(fd_, parts, int(count), offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw Error("Cannot read the database " + quoted(path_) + ": " + std::strerror(errno) + ".", ErrorKind::SystemCall,
                    ErrorFacts::ofFile(path_, errno));
    const auto whole = std::uint32_t(std::size_t(got) / format::kPageSize);
    if (whole == 0) {
        // A short read (the file shrank under us): the first page alone, as any other read.
        readPageInto(first, *buffers[0]);
        return 1;
    }
    return whole;
#endif
}

void Pager::forget(std::uint32_t number) {
    if (auto it = index_.find(number); it != index_.end()) {
        lru_.erase(it->second);
        index_.erase(it);
    }
}

void Pager::setFileSize(std::uint64_t size) {
    size_ = size;
    const std::uint64_t pages = size_ / format::kPageSize;
    pageCount_ = pages > 0xFFFFFFu ? 0xFFFFFFu : std::uint32_t(pages);
}

void Pager::forgetAll() {
    lru_.clear();
    index_.clear();
    nextMiss_ = kNoPage;
}

}  // namespace jet
