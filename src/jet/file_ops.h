#pragma once
// The few operating-system file calls the writer and its journal need, for Linux and Windows.
// Each failure is a jet::Error naming what could not be done (`what` names the file for it).

#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/value.h"

namespace jet::files {

#ifdef _WIN32
using Handle = void*;
#else
using Handle = int;
#endif

// Which file a handle refers to, whatever name it was opened by (device and inode; volume serial
// number and file index on Windows).
struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const Identity&) const = default;
};
Identity identityOf(Handle h);
std::uint64_t sizeOf(Handle h);

// Who may use a file and how many names it has: its mode bits, owner and group (0 on Windows,
// where a file takes its rights from its folder).
struct Ownership {
    std::uint32_t mode = 0;  // permission bits only
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t links = 1;
};
Ownership ownershipOf(Handle h);
// Gives the file the owner, group and mode bits of `o` (nothing on Windows); throws naming
// `what` when the system refuses, as it does a user who is not root giving a file away.
void setOwnership(Handle h, const Ownership& o, const std::string& what);

// Whether the user with this id may change a file of ownership `file`: its owner, root, a member
// of its group when the group may write it, anyone when everyone may. Always true on Windows.
bool userMayWrite(std::uint32_t user, const Ownership& file);

void writeAt(Handle h, const std::uint8_t* data, std::size_t size, std::uint64_t offset, const std::string& what);
// Reads up to `size` bytes; fewer only at the end of the file.
std::size_t readAt(Handle h, std::uint8_t* out, std::size_t size, std::uint64_t offset, const std::string& what);
void sync(Handle h, const std::string& what);
void truncate(Handle h, std::uint64_t size, const std::string& what);

// A handle closed when it goes out of scope.
class File {
public:
    File() = default;
    explicit File(Handle h) : h_(h) {}
    ~File() { close(); }
    File(File&& o) noexcept : h_(o.release()) {}
    File& operator=(File&& o) noexcept {
        if (this != &o) {
            close();
            h_ = o.release();
        }
        return *this;
    }
    explicit operator bool() const { return h_ != kNone; }
    Handle get() const { return h_; }
    Handle release() {
        Handle h = h_;
        h_ = kNone;
        return h;
    }
    void close();

#ifdef _WIN32
    static constexpr Handle kNone = nullptr;
#else
    static constexpr Handle kNone = -1;
#endif

private:
    Handle h_ = kNone;
};

// Creates a new file for writing. Fails when anything at all is at `path` (a file, a folder, a
// link, even a dangling one): nothing that is already there is followed or overwritten.
File createNew(const std::string& path);

// A temporary file in the folder of `path` for this process alone: it has no name there (or
// loses it at once), only its owner may open it, and it vanishes when closed or when the
// process dies.
File createTemporaryBeside(const std::string& path);

// What sits at a path, opened for reading without following a link and without waiting for a
// writer when it is a pipe. `file` is set for a regular file only.
struct Found {
    enum class Kind { Missing, Regular, Link, Folder, Other } kind = Kind::Missing;
    File file;
    std::uint64_t size = 0;
};
Found openExisting(const std::string& path);

// Removes a file; false when that failed (a missing file counts as removed).
bool remove(const std::string& path);
// Renames whatever is at `path` (a link itself, not its target) to a name that did not exist yet,
// made of `path`, `suffix` and a number when needed; returns the new name.
std::string moveAside(const std::string& path, const std::string& suffix);
// Renames `from` to `to` in one step, replacing what was at `to` (same folder, same volume).
void replace(const std::string& from, const std::string& to);
// Makes the creation, removal or renaming of an entry in the folder of `path` durable.
void syncFolderOf(const std::string& path);

// The path of the file open at `h` with every link resolved, from the name it was opened by.
// Throws when `path` no longer names the open file (it was replaced while opening).
std::string resolvedPath(const std::string& path, Handle h);

}  // namespace jet::files
