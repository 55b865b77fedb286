/*
 * Implements one small set of file calls twice, with Win32 calls under `_WIN32` and POSIX calls
 * otherwise, so that callers see the same results and errors on both. createNew, openExisting and
 * createTemporaryBeside turn a path into an owned handle; reading, writing, flushing and resizing
 * then work on that handle and take explicit offsets, so no shared file position is involved.
 * moveAside, replace and remove work on names instead. On POSIX a flush of the file does not cover
 * its folder entry, so a durable rename needs sync on the file, then replace, then syncFolderOf.
 * Failures mostly throw with the system's last error, which has to be read before another system
 * call overwrites it; the plain queries return default values instead.
 */
#include "jet/file_ops.h"

#include "common/local_time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <libgen.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace jet::files {

namespace {
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Today's date and time for the name of a file set aside, so that the user can tell them apart.
std::string stamp() {
    // Resolution is one second, so two files set aside within the same second get the same stamp;
    // moveAside tells them apart with a number.
    const std::tm tm = common::LocalTime(std::time(nullptr));
    char buf[32];
    // The result has 8 digits, a hyphen and 6 digits: 15 characters plus the terminator, well
    // within the 32 bytes.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// The name of a temporary file beside `path` nobody can guess.
std::string temporaryName(const std::string& path) {
    // Two 32-bit values are printed as 8 hex digits each, zero padded, giving 16 characters plus
    // the terminator in a buffer of 24. The path stays in front, so the file lands in the same
    // folder. A collision remains possible, which is why the callers create the file exclusively
    // and retry.
    std::random_device random;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08x%08x", unsigned(random()), unsigned(random()));
    return path + "-temp-" + buf;
}
}  // namespace

#ifdef _WIN32

namespace {
// Reads the calling thread's last error, so it must run before any other Windows call that could
// replace the value.
std::string lastError() { return "Windows error " + std::to_string(GetLastError()); }
int lastErrorCode() { return static_cast<int>(GetLastError()); }
// Paths are UTF-8 throughout the interface. u8path converts them as such, whereas a plain path
// constructor would read the bytes in the system's narrow encoding.
std::wstring wide(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }
// Converts in two passes: the first call, without a buffer, only measures the bytes needed, and
// the second fills a string of that size. The length is passed explicitly, so no terminator is
// counted or written. Empty input returns early because the Windows function rejects a length of
// 0.
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}
}  // namespace

// Resetting the handle makes a second call harmless: the destructor runs this again after an
// explicit close, and by then the old value could belong to another open object.
void File::close() {
    if (h_ != kNone) CloseHandle(static_cast<HANDLE>(h_));
    h_ = kNone;
}

Identity identityOf(Handle h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(static_cast<HANDLE>(h), &info)) return {};
    // The file index arrives as two 32-bit halves. A high half of 1 and a low half of 2 combine to
    // 0x100000002.
    return {info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Only the link count is filled in here. If the query fails, the defaults stay, including a count
// of 1.
Ownership ownershipOf(Handle h) {
    Ownership o;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(static_cast<HANDLE>(h), &info)) o.links = info.nNumberOfLinks;
    return o;
}

void setOwnership(Handle, const Ownership&, const std::string&) {}

bool userMayWrite(std::uint32_t, const Ownership&) { return true; }

std::uint64_t sizeOf(Handle h) {
    LARGE_INTEGER size;
    return GetFileSizeEx(static_cast<HANDLE>(h), &size) ? std::uint64_t(size.QuadPart) : 0;
}

// Loops until every byte is written, since one call takes a 32-bit length and may write less than
// asked. The cap is 1 GiB per call, so 2.5 GiB goes out as at least three writes. A call that
// succeeds but writes nothing is treated as a failure, otherwise the loop would never end.
void writeAt(Handle h, const std::uint8_t* data, std::size_t size, std::uint64_t offset, const std::string& what) {
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED ov{};
        const std::uint64_t at = offset + done;
        // The 64-bit position is split into two 32-bit halves. At 5 GiB, 0x140000000, the low half
        // is 0x40000000 and the high half is 1.
        ov.Offset = DWORD(at & 0xFFFFFFFFu);
        ov.OffsetHigh = DWORD(at >> 32);
        DWORD wrote = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        if (!WriteFile(static_cast<HANDLE>(h), data + done, chunk, &wrote, &ov) || wrote == 0)
            throw Error("Cannot write " + what + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
        done += wrote;
    }
}

std::size_t readAt(Handle h, std::uint8_t* out, std::size_t size, std::uint64_t offset, const std::string& what) {
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED ov{};
        const std::uint64_t at = offset + done;
        ov.Offset = DWORD(at & 0xFFFFFFFFu);
        ov.OffsetHigh = DWORD(at >> 32);
        DWORD got = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        if (!ReadFile(static_cast<HANDLE>(h), out + done, chunk, &got, &ov)) {
            // Reading at a position at or past the end can be reported as this error rather than
            // as a success with zero bytes. Both count as the end of the file, and the bytes
            // gathered so far are returned.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            throw Error("Cannot read " + what + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// FlushFileBuffers needs a handle with write access, such as createNew and createTemporaryBeside
// give; openExisting opens for reading only.
void sync(Handle h, const std::string& what) {
    if (!FlushFileBuffers(static_cast<HANDLE>(h))) throw Error("Cannot flush " + what + " to disk: " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
}

// Sets the end of the file directly, without moving a file pointer first. It can shorten or extend
// the file and needs write access.
void truncate(Handle h, std::uint64_t size, const std::string& what) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = LONGLONG(size);
    if (!SetFileInformationByHandle(static_cast<HANDLE>(h), FileEndOfFileInfo, &info, sizeof info))
        throw Error("Cannot set the size of " + what + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
}

File createNew(const std::string& path) {
    // CREATE_NEW fails on any existing name, a reparse point (link) included.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not File::kNone (null here).
    // It must be tested before wrapping, or the File would count as open.
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
            throw Error("The file " + quoted(path) + " already exists.", ErrorKind::FileExists, ErrorFacts::ofFile(path));
        throw Error("Cannot create " + quoted(path) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(path, lastErrorCode()));
    }
    return File(h);
}

Found openExisting(const std::string& path) {
    Found found;
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        // A missing file or a missing folder on the way leaves the default kind, Missing. Other
        // errors, such as denied access, become Other, so the caller does not take the path for
        // free.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return found;
        found.kind = Found::Kind::Other;
        return found;
    }
    // Tested before the folder bit because a link to a folder, such as a junction, carries both
    // attributes and must be reported as a link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        found.kind = Found::Kind::Link;
        return found;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        found.kind = Found::Kind::Folder;
        return found;
    }
    // While this handle is open, others may open the file for reading but not for writing or
    // deleting. The reparse flag opens a link that appeared after the attribute check itself
    // instead of following it.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        found.kind = Found::Kind::Other;
        return found;
    }
    // The handle is owned from here on, so the early return below closes it.
    File file(h);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        found.kind = Found::Kind::Other;
        return found;
    }
    found.kind = Found::Kind::Regular;
    // The size is taken from the open handle rather than from the earlier lookup by name.
    found.size = sizeOf(h);
    found.file = std::move(file);
    return found;
}

File createTemporaryBeside(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(path);
        // No sharing, and Windows deletes the file when its one handle closes.
        HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return File(h);
        // Only a name already in use is worth another try, with a new random name. Any other
        // error, such as a missing folder, would simply recur, so the loop stops and the error is
        // reported.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw Error("Cannot create a temporary file beside " + quoted(path) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(path, lastErrorCode()));
}

bool remove(const std::string& path) {
    if (DeleteFileW(wide(path).c_str())) return true;
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// The stamp is taken once, so all attempts share one base name. For path `a` and suffix `old` they
// are a.old-<stamp>, then a.old-<stamp>-2, and so on up to -999. Only a taken name moves on to the
// next number; any other error throws at once.
std::string moveAside(const std::string& path, const std::string& suffix) {
    const std::string base = path + "." + suffix + "-" + stamp();
    for (int n = 1; n < 1000; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
        if (MoveFileExW(wide(path).c_str(), wide(target).c_str(), MOVEFILE_WRITE_THROUGH)) return target;
        const DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
            throw Error("Cannot rename " + quoted(path) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(path, lastErrorCode()));
    }
    throw Error("Cannot rename " + quoted(path) + ": too many files set aside beside it.");
}

// Copying is not allowed by the flags, so a move to another volume fails instead of turning into a
// copy. Write-through makes the call return only after the move has reached the disk.
void replace(const std::string& from, const std::string& to) {
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw Error("Cannot rename " + quoted(from) + " to " + quoted(to) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(from, lastErrorCode()));
}

void syncFolderOf(const std::string&) {}  // NTFS journals the folder change itself

// Asks the handle itself for its name, so `path` serves only the error message.
std::string resolvedPath(const std::string& path, Handle h) {
    std::wstring buf(1024, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(static_cast<HANDLE>(h), buf.data(), DWORD(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) throw Error("Cannot find the full name of " + quoted(path) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(path, lastErrorCode()));
        // On success the result is the length without the terminator, hence less than the buffer
        // size. When the buffer is too small, it is the size needed, so the buffer grows and the
        // call is repeated; looping covers a name that changes in between.
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.assign(n + 1, L'\0');
    }
    // Strips the extended-length prefix. `\\?\UNC\server\share` loses 8 characters and gets two
    // backslashes back, giving `\\server\share`; `\\?\C:\x` loses 4 and becomes `C:\x`. The UNC
    // form must be tested first because it also begins with the shorter prefix.
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) buf = L"\\\\" + buf.substr(8);
    else if (buf.rfind(L"\\\\?\\", 0) == 0) buf = buf.substr(4);
    return narrow(buf);
}

#else

namespace {
std::string lastError() { return std::strerror(errno); }
int lastErrorCode() { return errno; }
}  // namespace

// The descriptor is forgotten after closing because the system reuses numbers: a second close
// could hit a file opened since.
void File::close() {
    if (h_ != kNone) ::close(h_);
    h_ = kNone;
}

Identity identityOf(Handle fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

Ownership ownershipOf(Handle fd) {
    struct stat st {};
    Ownership o;
    if (::fstat(fd, &st) != 0) return o;
    // The mask keeps the nine read, write and execute bits plus set-user-id, set-group-id and
    // sticky, and drops the file type bits that st_mode also holds.
    o.mode = std::uint32_t(st.st_mode & 07777);
    o.owner = std::uint32_t(st.st_uid);
    o.group = std::uint32_t(st.st_gid);
    o.links = std::uint64_t(st.st_nlink);
    return o;
}

// The change of owner is skipped when owner and group already match, so the common case needs no
// special privilege. The mode is set in every case.
void setOwnership(Handle fd, const Ownership& o, const std::string& what) {
    const Ownership now = ownershipOf(fd);
    // The owner first: a change of owner may clear the set-id bits that the mode then restores.
    if ((now.owner != o.owner || now.group != o.group) && ::fchown(fd, uid_t(o.owner), gid_t(o.group)) != 0)
        throw Error("Cannot give " + what + " the owner and group of the original: " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
    if (::fchmod(fd, mode_t(o.mode)) != 0)
        throw Error("Cannot give " + what + " the rights of the original: " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
}

bool userMayWrite(std::uint32_t user, const Ownership& file) {
    // The owner passes even without the owner's write bit, since an owner can grant it to
    // themselves.
    if (user == 0 || user == file.owner || (file.mode & S_IWOTH) != 0) return true;
    // With mode 0640 the answer is already no, without looking the user up. With 0664 it is
    // already yes above, and only a mode such as 0660 needs the membership check below.
    if ((file.mode & S_IWGRP) == 0) return false;
    // The user's groups, as the system would give them at login.
    std::vector<char> buffer(16384);
    // The strings of this entry, the login name among them, live in `buffer`, which must therefore
    // outlast every use of `found`.
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an account, or a failed lookup, counts as no right to write.
    if (::getpwuid_r(uid_t(user), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    // The primary group comes from the account entry itself, so a match here saves building the
    // full list.
    if (gid_t(file.group) == found->pw_gid) return true;
    std::vector<gid_t> groups(64);
    int count = int(groups.size());
    // A negative result means the array was too small, and `count` then holds the number of groups
    // found. For 100 groups the first call with 64 slots fails, the array grows to 164, and the
    // second call fits.
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count) + 64);
        count = int(groups.size());
    }
    // Only the first `count` slots are searched. The rest are zero filled and would otherwise pass
    // for membership of group 0.
    return std::find(groups.begin(), groups.begin() + count, gid_t(file.group)) != groups.begin() + count;
}

std::uint64_t sizeOf(Handle fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

void writeAt(Handle fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset, const std::string& what) {
    std::size_t done = 0;
    while (done < size) {
        // pwrite takes the position as an argument and may write only part of the data, so each
        // round continues behind what is done.
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(offset + done));
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            throw Error("Cannot write " + what + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
        }
        // A zero result sets no errno, so the error code is given explicitly instead of being read
        // from a stale value.
        if (n == 0) throw Error("Cannot write " + what + ": no space left.", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), ENOSPC));
        done += std::size_t(n);
    }
}

std::size_t readAt(Handle fd, std::uint8_t* out, std::size_t size, std::uint64_t offset, const std::string& what) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("Cannot read " + what + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
        }
        // Zero bytes mean the end of the file; the shorter count returned tells the caller so.
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

// Flushes the file's content and metadata, not the folder entry that names it; syncFolderOf
// handles that.
void sync(Handle fd, const std::string& what) {
    if (::fsync(fd) != 0) throw Error("Cannot flush " + what + " to disk: " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
}

// Can also extend the file, in which case the added range reads as zeros.
void truncate(Handle fd, std::uint64_t size, const std::string& what) {
    if (::ftruncate(fd, off_t(size)) != 0) throw Error("Cannot set the size of " + what + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(std::string(), lastErrorCode()));
}

File createNew(const std::string& path) {
    // O_CREAT with O_EXCL makes the check and the creation one step, so no other process can slip
    // a file in between. The umask may take away some of the 0644 bits, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) throw Error("The file " + quoted(path) + " already exists.", ErrorKind::FileExists, ErrorFacts::ofFile(path));
        throw Error("Cannot create " + quoted(path) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(path, lastErrorCode()));
    }
    return File(fd);
}

// Looks at the name first, then opens it and checks again on the descriptor, since the name may
// lead elsewhere by then. The first look keeps devices and pipes from being opened at all in the
// ordinary case.
Found openExisting(const std::string& path) {
    Found found;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR means that a part of the path before the last name is not a folder, so nothing
        // can exist there: also Missing.
        if (errno == ENOENT || errno == ENOTDIR) return found;
        found.kind = Found::Kind::Other;
        return found;
    }
    if (S_ISLNK(st.st_mode)) found.kind = Found::Kind::Link;
    else if (S_ISDIR(st.st_mode)) found.kind = Found::Kind::Folder;
    else if (!S_ISREG(st.st_mode)) found.kind = Found::Kind::Other;
    // Missing is still the initial value here and means that none of the other kinds matched, so
    // the name led to a regular file.
    if (found.kind != Found::Kind::Missing) return found;
    // O_NONBLOCK: a pipe swapped in after lstat must not make the open wait for a writer.
    File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A failed open returns -1, which equals File::kNone, so the File is simply empty and nothing
    // gets closed.
    if (!file) {
        // With O_NOFOLLOW, ELOOP signals that the last name has become a link since lstat.
        found.kind = errno == ELOOP ? Found::Kind::Link : Found::Kind::Other;
        return found;
    }
    // This second query overwrites `st`, so both the type and the size reported below belong to
    // the file actually open.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        found.kind = S_ISDIR(st.st_mode) ? Found::Kind::Folder : Found::Kind::Other;
        return found;
    }
    found.kind = Found::Kind::Regular;
    found.size = std::uint64_t(st.st_size);
    found.file = std::move(file);
    return found;
}

File createTemporaryBeside(const std::string& path) {
    // dirname may change the string it is given, so it works on a copy. It gives `/a` for `/a/b`
    // and `.` for a bare name.
    std::string copy = path;
    const std::string dir = ::dirname(copy.data());
#ifdef O_TMPFILE
    // A file without a name from the start.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A failure here is not reported, whatever its cause: the code below tries a named file, and
    // its error is the one the caller sees.
    if (fd >= 0) return File(fd);
#endif
    // File systems without unnamed files: a fresh name, removed at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(path);
        const int named = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (named >= 0) {
            // Ownership is taken before the unlink, so the descriptor is closed if that throws.
            // After the unlink the data stays reachable through the descriptor alone, and the
            // system frees it on the last close.
            File file(named);
            if (::unlink(name.c_str()) != 0)
                throw Error("Cannot remove the temporary file " + quoted(name) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(name, lastErrorCode()));
            return file;
        }
        if (errno != EEXIST) break;
    }
    throw Error("Cannot create a temporary file beside " + quoted(path) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(path, lastErrorCode()));
}

bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// Tries up to 999 names under a single stamp, the first without a number and the rest from -2 to
// -999. Renaming acts on the link itself when `path` is one.
std::string moveAside(const std::string& path, const std::string& suffix) {
    const std::string base = path + "." + suffix + "-" + stamp();
    for (int n = 1; n < 1000; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE: never overwrite what was set aside before.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {  // a file system without RENAME_NOREPLACE
            struct stat st {};
            // Stands in for the missing flag: plain rename would replace an existing target, so a
            // taken name moves on to the next number. lstat also notices a dangling link.
            if (::lstat(target.c_str(), &st) == 0) continue;
            if (::rename(path.c_str(), target.c_str()) == 0) return target;
        }
        throw Error("Cannot rename " + quoted(path) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(path, lastErrorCode()));
    }
    throw Error("Cannot rename " + quoted(path) + ": too many files set aside beside it.");
}

// rename swaps the name in one step, so others find either the old file or the new one at `to`.
// Both names must be on the same file system, otherwise the call fails.
void replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw Error("Cannot rename " + quoted(from) + " to " + quoted(to) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(from, lastErrorCode()));
}

// Best effort: neither a folder that cannot be opened nor a failed flush is reported to the
// caller.
void syncFolderOf(const std::string& path) {
    std::string copy = path;
    const std::string dir = ::dirname(copy.data());
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// realpath works from the name, not from the descriptor, so the result has to be compared with the
// open file before it can be returned.
std::string resolvedPath(const std::string& path, Handle fd) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf))
        throw Error("Cannot find the full name of " + quoted(path) + ": " + lastError() + ".", ErrorKind::SystemCall, ErrorFacts::ofFile(path, lastErrorCode()));
    // The name must still lead to the file that is open (not one swapped in meanwhile).
    struct stat named {}, open {};
    // Device and inode together identify a file; an inode number alone can recur on another file
    // system. A name that no longer resolves, or a failed query, is reported the same way as a
    // replaced file.
    if (::stat(buf, &named) != 0 || ::fstat(fd, &open) != 0 || named.st_dev != open.st_dev ||
        named.st_ino != open.st_ino)
        throw Error("The file " + quoted(path) + " was replaced while it was being opened; try again.");
    return buf;
}

#endif

}  // namespace jet::files
