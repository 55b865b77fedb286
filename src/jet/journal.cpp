#include "jet/journal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "jet/bytes.h"
#include "jet/pager.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jet {
namespace {

constexpr char kMagic[8] = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kHeader = 8 + 8 + 4;  // magic, original size, page count
constexpr std::size_t kRecord = 4 + format::kPageSize;
constexpr std::size_t kTrailer = 8 + 8;  // checksum, magic again

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ull) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// --- the few file operations the writer needs, on the pager's own handle where it has one ---

using Handle = decltype(std::declval<Pager&>().nativeHandle());

#ifdef _WIN32
std::string lastError() { return "Windows error " + std::to_string(GetLastError()); }

std::wstring widePath(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }

void writeAt(Handle h, const std::uint8_t* data, std::size_t size, std::uint64_t offset, const std::string& what) {
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED ov{};
        const std::uint64_t at = offset + done;
        ov.Offset = DWORD(at & 0xFFFFFFFFu);
        ov.OffsetHigh = DWORD(at >> 32);
        DWORD wrote = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        if (!WriteFile(static_cast<HANDLE>(h), data + done, chunk, &wrote, &ov) || wrote == 0)
            throw Error("Cannot write " + what + ": " + lastError() + ".");
        done += wrote;
    }
}

void syncHandle(Handle h, const std::string& what) {
    if (!FlushFileBuffers(static_cast<HANDLE>(h))) throw Error("Cannot flush " + what + " to disk: " + lastError() + ".");
}

void truncateHandle(Handle h, std::uint64_t size, const std::string& what) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = LONGLONG(size);
    if (!SetFileInformationByHandle(static_cast<HANDLE>(h), FileEndOfFileInfo, &info, sizeof info))
        throw Error("Cannot restore the size of " + what + ": " + lastError() + ".");
}

std::uint64_t sizeOf(Handle h) {
    LARGE_INTEGER size;
    return GetFileSizeEx(static_cast<HANDLE>(h), &size) ? std::uint64_t(size.QuadPart) : 0;
}

// Writes a whole new file; `exclusive` fails when it exists.
void writeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool exclusive) {
    HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) throw Error("The file '" + path + "' already exists.");
        throw Error("Cannot create '" + path + "': " + lastError() + ".");
    }
    try {
        writeAt(h, bytes.data(), bytes.size(), 0, "'" + path + "'");
        syncHandle(h, "'" + path + "'");
    } catch (...) {
        CloseHandle(h);
        throw;
    }
    CloseHandle(h);
}

void syncFolderOf(const std::string&) {}  // NTFS journals the directory change itself
#else
std::string lastError() { return std::strerror(errno); }

void writeAt(Handle fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset, const std::string& what) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("Cannot write " + what + ": " + lastError() + ".");
        }
        if (n == 0) throw Error("Cannot write " + what + ": no space left.");
        done += std::size_t(n);
    }
}

void syncHandle(Handle fd, const std::string& what) {
    if (::fsync(fd) != 0) throw Error("Cannot flush " + what + " to disk: " + lastError() + ".");
}

void truncateHandle(Handle fd, std::uint64_t size, const std::string& what) {
    if (::ftruncate(fd, off_t(size)) != 0) throw Error("Cannot restore the size of " + what + ": " + lastError() + ".");
}

std::uint64_t sizeOf(Handle fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

void writeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool exclusive) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0644);
    if (fd < 0) {
        if (errno == EEXIST) throw Error("The file '" + path + "' already exists.");
        throw Error("Cannot create '" + path + "': " + lastError() + ".");
    }
    try {
        writeAt(fd, bytes.data(), bytes.size(), 0, "'" + path + "'");
        syncHandle(fd, "'" + path + "'");
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// Makes the creation or removal of the journal itself durable.
void syncFolderOf(const std::string& path) {
    std::string copy = path;
    std::string dir = ::dirname(copy.data());
    int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
#endif

bool removeFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path), ec);
    return !ec;
}

struct Journal {
    std::uint64_t originalSize = 0;
    std::vector<std::pair<std::uint32_t, PageImage>> pages;
};

// Reads a journal; nothing when it is missing, cut short or does not check out.
bool readJournal(const std::string& path, Journal& out) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) return false;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < kHeader + kTrailer || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
    const std::uint64_t size = load64(bytes.data() + 8);
    const std::uint32_t count = load32(bytes.data() + 16);
    if (bytes.size() != kHeader + std::size_t(count) * kRecord + kTrailer) return false;
    const std::size_t body = kHeader + std::size_t(count) * kRecord;
    if (load64(bytes.data() + body) != fnv1a(bytes.data(), body)) return false;
    if (std::memcmp(bytes.data() + body + 8, kMagic, 8) != 0) return false;
    out.originalSize = size;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* rec = bytes.data() + kHeader + std::size_t(i) * kRecord;
        out.pages.emplace_back(load32(rec), PageImage(rec + 4, rec + kRecord));
    }
    return true;
}

void playBack(Handle fd, const Journal& j, const std::string& dbPath) {
    const std::string what = "the database '" + dbPath + "'";
    for (const auto& [page, image] : j.pages)
        writeAt(fd, image.data(), image.size(), std::uint64_t(page) * format::kPageSize, what);
    truncateHandle(fd, j.originalSize, what);
    syncHandle(fd, what);
}

}  // namespace

std::string journalPath(const std::string& databasePath) { return databasePath + "-journal"; }

std::function<void(std::size_t)>& CommitFaultHook::get() {
    static std::function<void(std::size_t)> hook;
    return hook;
}

bool hasHotJournal(const std::string& databasePath) {
    Journal j;
    return readJournal(journalPath(databasePath), j);
}

namespace {

bool recoverJournal(const std::string& databasePath, Handle fd) {
    const std::string jpath = journalPath(databasePath);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::u8path(jpath), ec)) return false;
    Journal j;
    bool changed = false;
    if (readJournal(jpath, j)) {
        playBack(fd, j, databasePath);
        changed = true;
    }
    if (!removeFile(jpath)) throw Error("Cannot remove the journal '" + jpath + "'.");
    syncFolderOf(jpath);
    return changed;
}

}  // namespace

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
    const std::string dbPath = pager_.path();
    const Handle fd = pager_.nativeHandle();
    const std::uint64_t originalSize = pager_.fileSize();

    // 1. The journal: original copies of the pages that exist now.
    std::vector<std::uint8_t> journal(kHeader);
    std::memcpy(journal.data(), kMagic, 8);
    store64(journal.data() + 8, originalSize);
    std::uint32_t count = 0;
    Journal undo;  // the same originals, kept for undoing a failed write at once
    undo.originalSize = originalSize;
    for (const auto& [page, image] : dirty_) {
        if (page >= originalPages_) continue;
        PageRef old = pager_.page(page);
        std::uint8_t num[4];
        store32(num, page);
        journal.insert(journal.end(), num, num + 4);
        journal.insert(journal.end(), old->begin(), old->end());
        undo.pages.emplace_back(page, PageImage(old->begin(), old->end()));
        ++count;
    }
    store32(journal.data() + 16, count);
    std::uint8_t trailer[kTrailer];
    store64(trailer, fnv1a(journal.data(), journal.size()));
    std::memcpy(trailer + 8, kMagic, 8);
    journal.insert(journal.end(), trailer, trailer + kTrailer);

    const std::string jpath = journalPath(dbPath);
    try {
        writeNewFile(jpath, journal, false);
    } catch (const Error& e) {
        removeFile(jpath);
        throw Error(std::string(e.what()) + " The database '" + dbPath + "' was not changed.");
    }
    syncFolderOf(jpath);

    // 2. The file itself.
    // Pages that follow each other go out in one write; a stop requested by the test hook
    // still leaves exactly the pages before it written.
    std::size_t writes = 0;
    std::vector<std::uint8_t> run;
    std::uint32_t runStart = 0;
    auto flush = [&]() {
        if (run.empty()) return;
        writeAt(fd, run.data(), run.size(), std::uint64_t(runStart) * format::kPageSize, "the database '" + dbPath + "'");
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
        syncHandle(fd, "the database '" + dbPath + "'");
    } catch (const Error&) {
        // Undo now from the journal; if that fails too, the journal stays for the next open.
        try {
            playBack(fd, undo, dbPath);
            removeFile(jpath);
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
    if (!removeFile(jpath)) throw Error("Cannot remove the journal '" + jpath + "'.");
    syncFolderOf(jpath);

    for (const auto& [page, image] : dirty_) pager_.forget(page);
    pager_.setFileSize(std::uint64_t(pageCount_) * format::kPageSize);
    dirty_.clear();
    clean_.clear();
    originalPages_ = pageCount_;
}

}  // namespace jet

namespace jet {

void writeWholeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeNewFile(path, bytes, true);
}

void recoverInterruptedWrite(Pager& pager) {
    const std::string& path = pager.path();
    if (pager.mode() != OpenMode::ReadWrite) {
        if (hasHotJournal(path))
            throw Error("The database '" + path + "' was left by an interrupted write; open it for "
                        "writing once so that it can be repaired.");
        return;
    }
    if (recoverJournal(path, pager.nativeHandle())) {
        pager.setFileSize(sizeOf(pager.nativeHandle()));
        pager.forgetAll();
    }
}

}  // namespace jet
