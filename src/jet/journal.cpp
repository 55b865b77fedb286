#include "jet/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>

#include "jet/bytes.h"
#include "jet/database.h"
#include "jet/pager.h"

namespace jet {
namespace {

// Layout, little-endian:
//   header  80 bytes: magic "JETJRNL2", commit id (16), file identity (volume 8, file 8),
//           size before the commit (8), size after it (8), header page fingerprint (8),
//           number of records (4), number of new pages (4), checksum of the 72 bytes before it (8)
//   records, one for each page the commit overwrites, in ascending page order, 4168 bytes each:
//           page number (4), zero (4), checksum of each 512-byte sector of the page as the commit
//           writes it (8 x 8), the original page (4096)
//   new pages, one for each page the commit adds, in ascending order, 72 bytes each: page number
//           (4), zero (4), checksum of each 512-byte sector as the commit writes it (8 x 8)
//   trailer 32 bytes: checksum of all before it (8), commit id (16), magic
constexpr std::size_t kSector = 512;
constexpr std::size_t kSectors = format::kPageSize / kSector;
constexpr std::size_t kHeaderSize = 80;
constexpr std::size_t kRecordSize = 8 + 8 * kSectors + format::kPageSize;
constexpr std::size_t kNewPageSize = 8 + 8 * kSectors;
constexpr std::uint64_t kMaxPages = 0x1000000;  // page numbers have 24 bits
constexpr std::size_t kTrailerSize = 32;
constexpr std::size_t kImageAt = 8 + 8 * kSectors;  // the original page inside a record

// A 64-bit checksum over whole words (MurmurHash3's mixing): fast enough to run over every page a
// commit writes, and every bit of the input reaches every bit of the result.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
std::uint64_t fmix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}
std::uint64_t checksum(const std::uint8_t* p, std::size_t n, std::uint64_t seed = 0x4a45544a524e4c32ull) {
    std::uint64_t h = seed ^ (n * 0x9e3779b97f4a7c15ull);
    std::size_t i = 0;
    auto mixIn = [&](std::uint64_t k) {
        k *= 0x87c37b91114253d5ull;
        k = rotl(k, 31);
        k *= 0x4cf5ad432745937full;
        h ^= k;
        h = rotl(h, 27) * 5 + 0x52dce729;
    };
    for (; i + 8 <= n; i += 8) mixIn(load64(p + i));
    if (i < n) {
        std::uint8_t tail[8] = {};
        std::memcpy(tail, p + i, n - i);
        mixIn(load64(tail));
    }
    return fmix(h);
}

struct Header {
    std::array<std::uint8_t, 16> commitId{};
    files::Identity identity;
    std::uint64_t originalSize = 0;
    std::uint64_t newSize = 0;
    std::uint64_t fingerprint = 0;
    std::uint32_t records = 0;
    std::uint32_t newPages = 0;

    std::uint64_t size() const {
        return kHeaderSize + std::uint64_t(records) * kRecordSize + std::uint64_t(newPages) * kNewPageSize + kTrailerSize;
    }

    std::array<std::uint8_t, kHeaderSize> encode() const {
        std::array<std::uint8_t, kHeaderSize> b{};
        std::memcpy(b.data(), kJournalMagic, 8);
        std::memcpy(b.data() + 8, commitId.data(), 16);
        store64(b.data() + 24, identity.volume);
        store64(b.data() + 32, identity.file);
        store64(b.data() + 40, originalSize);
        store64(b.data() + 48, newSize);
        store64(b.data() + 56, fingerprint);
        store32(b.data() + 64, records);
        store32(b.data() + 68, newPages);
        store64(b.data() + 72, checksum(b.data(), 72));
        return b;
    }
    // False when the bytes are not a header this program wrote.
    bool decode(const std::uint8_t* b) {
        if (std::memcmp(b, kJournalMagic, 8) != 0) return false;
        std::memcpy(commitId.data(), b + 8, 16);
        identity = {load64(b + 24), load64(b + 32)};
        originalSize = load64(b + 40);
        newSize = load64(b + 48);
        fingerprint = load64(b + 56);
        records = load32(b + 64);
        newPages = load32(b + 68);
        return load64(b + 72) == checksum(b, 72);
    }
};

std::array<std::uint8_t, kTrailerSize> encodeTrailer(std::uint64_t sum, const std::array<std::uint8_t, 16>& id) {
    std::array<std::uint8_t, kTrailerSize> t{};
    store64(t.data(), sum);
    std::memcpy(t.data() + 8, id.data(), 16);
    std::memcpy(t.data() + 24, kJournalMagic, 8);
    return t;
}

std::uint64_t headerFingerprint(const Pager& pager) {
    std::vector<std::uint8_t> first(format::kPageSize);
    first.resize(pager.readAt(0, first.data(), first.size()));
    return checksum(first.data(), first.size());
}

std::array<std::uint8_t, 16> newCommitId() {
    std::random_device random;
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < id.size(); i += 4) store32(id.data() + i, random());
    return id;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Writes the original pages of `records` records (read one at a time from the journal) back
// into the database and gives it its size from before the commit.
void playBack(files::Handle journal, std::uint32_t records, const Pager& pager, std::uint64_t originalSize) {
    const std::string what = "the database " + quoted(pager.path());
    const std::string journalWhat = "the journal of " + quoted(pager.path());
    std::vector<std::uint8_t> record(kRecordSize);
    for (std::uint32_t i = 0; i < records; ++i) {
        if (files::readAt(journal, record.data(), kRecordSize, kHeaderSize + std::uint64_t(i) * kRecordSize,
                          journalWhat) != kRecordSize)
            throw Error("Cannot read " + journalWhat + ": it is shorter than it was.");
        files::writeAt(pager.nativeHandle(), record.data() + kImageAt, format::kPageSize,
                       std::uint64_t(load32(record.data())) * format::kPageSize, what);
    }
    files::truncate(pager.nativeHandle(), originalSize, what);
    files::sync(pager.nativeHandle(), what);
}

// Why a journal found beside the file cannot be played back.
struct Problem {
    JournalSetAside::Reason reason;
    std::string why;
};

// Reads the whole journal once, a record at a time, and compares it with the file. Nothing
// (and `header` filled) when it belongs to an interrupted commit of exactly this file.
std::optional<Problem> examine(const files::Found& found, const Pager& pager, Header& header) {
    using Reason = JournalSetAside::Reason;
    using Kind = files::Found::Kind;
    if (found.kind != Kind::Regular)
        return Problem{Reason::NotAFile, found.kind == Kind::Link     ? "is a link, not a file"
                                         : found.kind == Kind::Folder ? "is a folder, not a file"
                                                                      : "is not a regular file"};
    // Only someone who may change the file can have been writing it: a journal that another user
    // made (in a folder others may add files to) or that others may rewrite is never trusted, since
    // playing it back would let them set any page.
    const files::Ownership journalOwner = files::ownershipOf(found.file.get());
    if ((journalOwner.mode & 022) != 0 ||
        !files::userMayWrite(journalOwner.owner, files::ownershipOf(pager.nativeHandle())))
        return Problem{Reason::Untrusted, "was made or may be changed by a user who may not change the database"};
    const std::uint64_t dbSize = pager.fileSize();
    // At most a record for every page the file has, and a new page up to the largest file there can be.
    const std::uint64_t largest =
        kHeaderSize + (dbSize / format::kPageSize) * kRecordSize + kMaxPages * kNewPageSize + kTrailerSize;
    if (found.size > largest) return Problem{Reason::TooLarge, "is larger than any journal of this database can be"};
    const files::Handle j = found.file.get();
    const std::string journalWhat = "the journal of " + quoted(pager.path());
    std::array<std::uint8_t, kHeaderSize> head{};
    const std::size_t got = files::readAt(j, head.data(), std::size_t(std::min<std::uint64_t>(found.size, kHeaderSize)), 0, journalWhat);
    if (got >= 8 && std::memcmp(head.data(), kJournalMagic, 8) != 0)
        return Problem{Reason::NotAJournal, "is not a journal written by this program"};
    if (got < kHeaderSize) return Problem{Reason::Damaged, "is cut short"};
    if (!header.decode(head.data())) return Problem{Reason::Damaged, "is damaged"};
    const std::uint64_t expected = header.size();
    if (found.size < expected) return Problem{Reason::Damaged, "is cut short"};
    if (found.size > expected) return Problem{Reason::Damaged, "is damaged"};

    // Every record is read (and checksummed) before the file is compared with any of them, so that
    // a damaged journal is told apart from one of another state.
    // The content decides; the file's identity only tells "another file" from "another state of this
    // one" in the report. (Device numbers change when removable media is mounted again and FAT has
    // no lasting inode numbers, so a journal after a crash and a reboot may see a new identity.)
    const bool sameFile = header.identity == files::identityOf(pager.nativeHandle());
    bool sameState = header.originalSize <= dbSize && dbSize <= std::max(header.originalSize, header.newSize);
    bool coversHeaderPage = false;
    // A sector that is still only the original, or a new page not yet all there: the commit had
    // not finished writing.
    bool unfinished = dbSize != header.newSize;
    std::uint64_t sum = checksum(head.data(), head.size());
    std::vector<std::uint8_t> record(kRecordSize);
    std::vector<std::uint8_t> current(format::kPageSize);
    std::int64_t previous = -1;
    for (std::uint32_t i = 0; i < header.records; ++i) {
        if (files::readAt(j, record.data(), kRecordSize, kHeaderSize + std::uint64_t(i) * kRecordSize, journalWhat) !=
            kRecordSize)
            return Problem{Reason::Damaged, "is cut short"};
        sum = checksum(record.data(), kRecordSize, sum);
        const std::uint32_t page = load32(record.data());
        const std::uint64_t at = std::uint64_t(page) * format::kPageSize;
        if (std::int64_t(page) <= previous || load32(record.data() + 4) != 0 ||
            at + format::kPageSize > header.originalSize)
            return Problem{Reason::Damaged, "is damaged"};
        previous = page;
        if (page == 0) coversHeaderPage = true;
        if (!sameState) continue;
        // Each sector of the page must be either still the original or already what the commit wrote;
        // a page written only in part (a sector at a time) is still the same commit.
        if (pager.readAt(at, current.data(), current.size()) != current.size()) {
            sameState = false;
            continue;
        }
        for (std::size_t s = 0; s < kSectors && sameState; ++s) {
            const std::uint8_t* now = current.data() + s * kSector;
            if (checksum(now, kSector) == load64(record.data() + 8 + 8 * s)) continue;
            if (std::memcmp(now, record.data() + kImageAt + s * kSector, kSector) == 0) unfinished = true;
            else sameState = false;
        }
    }
    // Pages the commit adds: present in the file only as far as it got, each sector either not yet
    // written (zero) or as the commit writes it.
    const std::uint64_t firstNew = header.originalSize / format::kPageSize;
    std::array<std::uint8_t, kNewPageSize> added{};
    for (std::uint32_t i = 0; i < header.newPages; ++i) {
        const std::uint64_t at = kHeaderSize + std::uint64_t(header.records) * kRecordSize + std::uint64_t(i) * kNewPageSize;
        if (files::readAt(j, added.data(), kNewPageSize, at, journalWhat) != kNewPageSize)
            return Problem{Reason::Damaged, "is cut short"};
        sum = checksum(added.data(), kNewPageSize, sum);
        const std::uint32_t page = load32(added.data());
        if (page < firstNew || std::int64_t(page) <= previous || load32(added.data() + 4) != 0 ||
            (std::uint64_t(page) + 1) * format::kPageSize > header.newSize)
            return Problem{Reason::Damaged, "is damaged"};
        previous = page;
        if (!sameState) continue;
        const std::size_t present = pager.readAt(std::uint64_t(page) * format::kPageSize, current.data(), current.size());
        if (present < current.size()) unfinished = true;
        for (std::size_t s = 0; s + kSector <= present && sameState; s += kSector) {
            const std::uint8_t* now = current.data() + s;
            if (checksum(now, kSector) == load64(added.data() + 8 + 8 * (s / kSector))) continue;
            if (std::all_of(now, now + kSector, [](std::uint8_t b) { return b == 0; })) unfinished = true;
            else sameState = false;
        }
    }
    std::array<std::uint8_t, kTrailerSize> tail{};
    if (files::readAt(j, tail.data(), kTrailerSize, expected - kTrailerSize, journalWhat) != kTrailerSize ||
        tail != encodeTrailer(sum, header.commitId))
        return Problem{Reason::Damaged, "is damaged"};
    if (!coversHeaderPage && headerFingerprint(pager) != header.fingerprint) sameState = false;
    if (!sameState && !sameFile) return Problem{Reason::OtherFile, "was written for another file"};
    if (!sameState) return Problem{Reason::OtherState, "was written for another state of this database"};
    // A file that holds every write of the commit cannot tell by its content whether the commit
    // stopped just before its end or whether it is a copy that has since made the same change
    // (and playing the journal back onto the copy would take that change away). Here the
    // identity decides: the file the journal was written beside gets the commit undone, as any
    // unfinished commit; another file keeps what it holds.
    if (!unfinished && !sameFile)
        return Problem{Reason::OtherFile, "was written for another file, whose change this one already holds"};
    return std::nullopt;
}

}  // namespace

std::string journalPath(const std::string& resolvedDatabasePath) { return resolvedDatabasePath + "-journal"; }

CommitJournal::CommitJournal(Pager& pager, const std::vector<std::uint32_t>& pages, const NewContent& content,
                             std::uint32_t newPageCount)
    : pager_(pager), path_(journalPath(pager.resolvedPath())), originalSize_(pager.fileSize()) {
    const std::string dbPath = pager.path();
    const std::uint32_t originalPages = pager.pageCount();
    Header header;
    header.commitId = newCommitId();
    header.identity = files::identityOf(pager.nativeHandle());
    header.originalSize = originalSize_;
    header.newSize = std::uint64_t(newPageCount) * format::kPageSize;
    header.fingerprint = headerFingerprint(pager);
    for (const std::uint32_t page : pages) ++(page < originalPages ? header.records : header.newPages);
    records_ = header.records;

    try {
        file_ = files::createNew(path_);
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + " The database " + quoted(dbPath) + " was not changed.");
    }
    const std::string what = "the journal " + quoted(path_);
    try {
        // Streamed out in pieces of about a megabyte: a commit of any size needs no second copy of its pages.
        std::vector<std::uint8_t> buffer;
        buffer.reserve((1u << 20) + kRecordSize);
        std::uint64_t written = 0;
        auto flush = [&] {
            files::writeAt(file_.get(), buffer.data(), buffer.size(), written, what);
            written += buffer.size();
            buffer.clear();
        };
        const auto head = header.encode();
        buffer.insert(buffer.end(), head.begin(), head.end());
        std::uint64_t sum = checksum(head.data(), head.size());
        const auto firstNew = std::lower_bound(pages.begin(), pages.end(), originalPages);
        for (auto it = pages.begin(); it != firstNew; ++it) {
            const std::uint32_t page = *it;
            const std::uint8_t* image = content(page);
            const std::size_t at = buffer.size();
            buffer.resize(at + kRecordSize);
            std::uint8_t* rec = buffer.data() + at;
            store32(rec, page);
            for (std::size_t s = 0; s < kSectors; ++s) store64(rec + 8 + 8 * s, checksum(image + s * kSector, kSector));
            PageRef old = pager.page(page);
            std::memcpy(rec + kImageAt, old->data(), format::kPageSize);
            sum = checksum(rec, kRecordSize, sum);
            if (buffer.size() >= (1u << 20)) flush();
        }
        for (auto it = firstNew; it != pages.end(); ++it) {
            const std::uint8_t* image = content(*it);
            const std::size_t at = buffer.size();
            buffer.resize(at + kNewPageSize);
            std::uint8_t* rec = buffer.data() + at;
            store32(rec, *it);
            for (std::size_t s = 0; s < kSectors; ++s) store64(rec + 8 + 8 * s, checksum(image + s * kSector, kSector));
            sum = checksum(rec, kNewPageSize, sum);
            if (buffer.size() >= (1u << 20)) flush();
        }
        const auto tail = encodeTrailer(sum, header.commitId);
        buffer.insert(buffer.end(), tail.begin(), tail.end());
        flush();
        files::sync(file_.get(), what);
    } catch (const Error& e) {
        file_.close();
        files::remove(path_);  // made by this commit a moment ago
        throw Error(std::string(e.what()) + " The database " + quoted(dbPath) + " was not changed.");
    }
    files::syncFolderOf(path_);
}

void CommitJournal::undo() { playBack(file_.get(), records_, pager_, originalSize_); }

void CommitJournal::remove() {
    file_.close();
    if (!files::remove(path_)) throw Error("Cannot remove the journal " + quoted(path_) + ".");
    files::syncFolderOf(path_);
}

void recoverInterruptedWrite(Pager& pager) {
    const std::string& path = pager.path();
    const std::string jpath = journalPath(pager.resolvedPath());
    files::Found found = files::openExisting(jpath);
    if (found.kind == files::Found::Kind::Missing) return;
    if (found.kind == files::Found::Kind::Regular && found.size == 0) {
        // A commit stopped between making its journal and writing it: the journal is complete and
        // flushed before the file is touched, so the file was not changed. Nothing to play back;
        // a read-write open tidies it away, a read-only one leaves it.
        if (pager.mode() != OpenMode::ReadWrite) return;
        found.file.close();
        if (!files::remove(jpath)) throw Error("Cannot remove the empty journal " + quoted(jpath) + ".");
        files::syncFolderOf(jpath);
        return;
    }
    Header header;
    const std::optional<Problem> problem = examine(found, pager, header);
    if (pager.mode() != OpenMode::ReadWrite) {
        // Reading cannot repair the file; a journal that is not this file's is no reason to refuse it.
        if (!problem)
            throw Error("The database " + quoted(path) + " was left by an interrupted write; open it for "
                        "writing once so that it can be repaired.");
        return;
    }
    if (!problem) {
        playBack(found.file.get(), header.records, pager, header.originalSize);
        found.file.close();
        if (!files::remove(jpath)) throw Error("Cannot remove the journal " + quoted(jpath) + ".");
        files::syncFolderOf(jpath);
        pager.setFileSize(files::sizeOf(pager.nativeHandle()));
        pager.forgetAll();
        return;
    }
    found.file.close();
    std::string kept;
    try {
        kept = files::moveAside(jpath, "kept");
    } catch (const Error& e) {
        throw Error("The database " + quoted(path) + " cannot be opened for writing: the journal " + quoted(jpath) +
                    " beside it " + problem->why + ", so it must not be played back, and it cannot be set aside (" +
                    e.what() + "). Move it away by hand.");
    }
    files::syncFolderOf(jpath);
    throw JournalSetAside(problem->reason, jpath, kept,
                          "The database " + quoted(path) + " was not changed: the journal " + quoted(jpath) +
                              " found beside it " + problem->why + ", so it was not played back. It is kept as " +
                              quoted(kept) + ". Open the database again to work with it as it is.");
}

void writeWholeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    files::File file = files::createNew(path);
    try {
        files::writeAt(file.get(), bytes.data(), bytes.size(), 0, quoted(path));
        files::sync(file.get(), quoted(path));
    } catch (const Error&) {
        file.close();
        files::remove(path);  // made here a moment ago: a failed create leaves nothing behind
        throw;
    }
    file.close();
    files::syncFolderOf(path);
}

}  // namespace jet
