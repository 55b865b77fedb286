// A file past the size page 1 can map inline (about 124 MB): written by our engine with rows
// added, deleted and added again, then read back by our reader, mdb-export and mdb-reader, and
// its page map checked against the pages the file's tables, indexes and maps actually hold.
// Long values are compared by length and an FNV-1a digest, so no reader has to print 130 MB
// of hex into a string.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jet/bytes.h"
#include "jet/database.h"
#include "jet/database_impl.h"
#include "jet/format.h"
#include "jet/index_reader.h"
#include "jet/table_definition.h"
#include "jet/usage_map.h"

namespace fs = std::filesystem;
using jet::Value;

namespace {

constexpr std::size_t kBig = 1 << 20;  // a filler value: 258 long value pages
constexpr int kFillers = 132;

// The bytes of value `id`: big ones for the filler rows, small ones (inline, one page, a short
// chain) for the rest. Never all zero, so a page handed out twice would show.
jet::Bytes valueBytes(int id) {
    const std::size_t size = id < 1000 ? kBig : std::size_t(id % 3 == 0 ? 40 : id % 3 == 1 ? 3000 : 9000);
    jet::Bytes b(size);
    std::uint32_t x = 2166136261u ^ std::uint32_t(id);
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = std::uint8_t(x);
    }
    return b;
}

std::string nameOf(int id) { return "Запись " + std::to_string(id) + (id % 2 ? " ёЁ" : " w"); }

std::vector<Value> row(int id) {
    return {std::int64_t(id), nameOf(id), std::int64_t(valueBytes(id).size()), valueBytes(id)};
}

struct Digest {
    std::uint32_t hash = 2166136261u;
    std::size_t length = 0;
    void add(std::uint8_t b) {
        hash = (hash ^ b) * 16777619u;
        ++length;
    }
    std::string text() const { return std::to_string(length) + ":" + std::to_string(hash); }
};

std::string digestOf(const jet::Bytes& b) {
    Digest d;
    for (auto c : b) d.add(c);
    return d.text();
}

// Id -> "name|size|digest" for each row, as a reader gives them.
using Rows = std::map<std::int64_t, std::string>;

std::string line(const std::string& name, const std::string& size, const std::string& digest) {
    return name + "|" + size + "|" + digest;
}

Rows expectedRows(const std::set<int>& ids) {
    Rows out;
    for (int id : ids) {
        const auto b = valueBytes(id);
        out[id] = line(nameOf(id), std::to_string(b.size()), digestOf(b));
    }
    return out;
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// mdb-export's rows, read as they stream: the Data column (hex) goes into a digest.
Rows mdbExportRows(const std::string& path) {
    const std::string command = "mdb-export -H -Q -d '\x1f' -R '\x1e' -b hex " + shellQuote(path) + " Blobs";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run mdb-export");
    Rows rows;
    std::vector<std::string> fields(1);
    Digest digest;
    int pending = -1;  // first hex digit of a byte
    auto endRow = [&] {
        if (fields.size() == 1 && fields[0].empty()) return;
        if (fields.size() != 4) throw std::runtime_error("mdb-export gave a row of " + std::to_string(fields.size()) + " fields");
        rows[std::stoll(fields[0])] = line(fields[1], fields[2], digest.text());
    };
    std::array<char, 1 << 16> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0;) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\x1e') {
                endRow();
                fields.assign(1, std::string());
                digest = Digest();
                pending = -1;
            } else if (c == '\x1f') {
                fields.emplace_back();
            } else if (fields.size() == 4) {
                const int v = hexValue(c);
                if (v < 0) continue;
                if (pending < 0) pending = v;
                else {
                    digest.add(std::uint8_t(pending * 16 + v));
                    pending = -1;
                }
            } else {
                fields.back() += c;
            }
        }
    }
    endRow();
    return rows;
}

// mdb-reader's rows through digest.mjs: one "id|name|size|digest" line each.
Rows mdbReaderRows(const std::string& path) {
    const std::string command = "node " + shellQuote(std::string(ORACLE_DIR) + "/digest.mjs") + " " + shellQuote(path) + " Blobs";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run node");
    std::string out;
    std::array<char, 1 << 16> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0;) out.append(buf.data(), n);
    Rows rows;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string l = out.substr(start, end - start);
        const std::size_t bar = l.find('|');
        if (bar != std::string::npos) rows[std::stoll(l.substr(0, bar))] = l.substr(bar + 1);
        start = end + 1;
    }
    return rows;
}

// Every page some structure of the file holds: header, page map (and its map pages), and for
// each table its definition pages, the pages of its usage map rows, the pages those maps list
// (rows, long values, index pages) and the pages of its index trees.
std::set<std::uint32_t> pagesInUse(const jet::Database& db) {
    const auto& impl = db.internals();
    const jet::Pager& pager = *impl.pager;
    std::set<std::uint32_t> used{0, 1};
    const jet::UsageMap global(pager, jet::format::makePointer(1, 0));
    for (std::uint32_t p : global.mapPages())
        if (p) used.insert(p);
    auto map = [&](std::uint32_t pointer) {
        used.insert(jet::format::pointerPage(pointer));
        const jet::UsageMap m(pager, pointer);
        for (std::uint32_t p : m.mapPages())
            if (p) used.insert(p);
        for (std::uint32_t p : m.pages()) used.insert(p);
    };
    for (const auto& entry : impl.catalog) {
        if (!entry.isTable()) continue;
        const std::uint32_t tdef = entry.definitionPage();
        for (std::uint32_t p = tdef; p != 0; p = jet::load32(pager.page(p)->data() + jet::format::kTdefNextPage))
            used.insert(p);
        const jet::TableDefinition def = jet::readTableDefinition(pager, tdef);
        map(def.usedPages);
        map(def.freePages);
        for (const auto& u : def.variableColumnUsage) {
            map(u.usedPages);
            map(u.freePages);
        }
        for (const auto& ri : def.realIndexes) {
            map(ri.usedPages);
            std::vector<std::uint32_t> level{ri.firstPage};
            while (!level.empty()) {
                std::vector<std::uint32_t> next;
                for (std::uint32_t p : level) {
                    used.insert(p);
                    const jet::IndexPage page = jet::readIndexPage(pager, p);
                    if (page.leaf) continue;
                    for (const auto& e : page.entries) next.push_back(e.child);
                    if (page.tail) next.push_back(page.tail);
                }
                level = std::move(next);
            }
        }
    }
    return used;
}

// Whether the page map shows `page` free as Access reads it: a page outside an inline map counts
// as free (Access hands it out), so a file must never grow past what its map covers.
bool freeInPageMap(const jet::UsageMap& map, std::uint32_t page) {
    if (map.kind() == 0 && (page < map.startPage() || page - map.startPage() >= map.inlinePageCount())) return true;
    return map.contains(page);
}

TEST(LargeFile, PastWhatPageOneMapsInlineReadersAgreeAndThePageMapHoldsEveryPage) {
    const fs::path dir = fs::temp_directory_path() / ("breathlog_large_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    const std::string path = (dir / "large.mdb").string();
    const auto started = std::chrono::steady_clock::now();

    std::set<int> ids;
    {
        auto db = jet::Database::create(path);
        jet::TableDef t;
        t.name = "Blobs";
        t.columns = {{"Id", jet::ColumnType::Long}, {"Name", jet::ColumnType::Text, 50}, {"Size", jet::ColumnType::Long},
                     {"Data", jet::ColumnType::OLE}};
        jet::Index pk;
        pk.name = "PrimaryKey";
        pk.columns = {{"Id", true}};
        pk.primaryKey = pk.unique = true;
        jet::Index byName;
        byName.name = "Name";
        byName.columns = {{"Name", true}};
        t.indexes = {pk, byName};
        db->createTable(t);
        auto insert = [&](int from, int to) {
            std::vector<std::vector<Value>> rows;
            for (int id = from; id < to; ++id) {
                rows.push_back(row(id));
                ids.insert(id);
            }
            db->insertRows("Blobs", rows);
        };
        // Small rows first, then the fillers past the inline map's reach, then small rows there.
        insert(1000, 1300);
        for (int id = 0; id < kFillers; id += 12) insert(id, std::min(id + 12, kFillers));
        ASSERT_EQ(jet::UsageMap(*db->internals().pager, jet::format::makePointer(1, 0)).kind(), 1)
            << "the page map is still inline at " << fs::file_size(path) / (1 << 20) << " MB";
        insert(1300, 1600);
        // Deleting gives pages back below and past the old reach; new rows take them again.
        std::vector<jet::RowId> gone;
        db->scan("Blobs", [&](jet::RowId id, std::span<const Value> cells) {
            const int n = int(std::get<std::int64_t>(cells[0]));
            if (n % 5 == 2) {
                gone.push_back(id);
                ids.erase(n);
            }
            return true;
        });
        db->deleteRows("Blobs", gone);
        insert(2000, 2400);
        insert(500, 520);
    }
    std::fprintf(stderr, "written in %.1f s, %ju MB\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                 std::uintmax_t(fs::file_size(path) >> 20));
    ASSERT_GT(fs::file_size(path), std::uintmax_t(128) << 20);
    const Rows expected = expectedRows(ids);

    {
        SCOPED_TRACE("our reader and the page map");
        auto db = jet::Database::open(path, jet::OpenMode::ReadOnly);
        Rows ours;
        db->scan("Blobs", [&](jet::RowId, std::span<const Value> cells) {
            const auto& data = std::get<jet::Bytes>(cells[3]);
            const std::int64_t id = std::get<std::int64_t>(cells[0]);
            EXPECT_EQ(data, valueBytes(int(id))) << "row " << id;
            ours[id] = line(std::get<std::string>(cells[1]), std::to_string(std::get<std::int64_t>(cells[2])),
                            digestOf(data));
            return true;
        });
        EXPECT_EQ(ours, expected);

        const jet::Pager& pager = *db->internals().pager;
        const jet::UsageMap global(pager, jet::format::makePointer(1, 0));
        const std::set<std::uint32_t> used = pagesInUse(*db);
        std::size_t freeCount = 0;
        for (std::uint32_t p = 0; p < pager.pageCount(); ++p) {
            const bool isFree = freeInPageMap(global, p);
            freeCount += isFree;
            ASSERT_NE(isFree, used.count(p) != 0) << "page " << p << (isFree ? " is in use but" : " is unused but not")
                                                  << " marked free in the page map";
            if (isFree) {
                const auto page = pager.page(p);
                ASSERT_TRUE(std::all_of(page->begin(), page->end(), [](std::uint8_t b) { return b == 0; }))
                    << "free page " << p << " holds data";
            }
        }
        // The deletes gave back more pages than the rows added afterwards took.
        EXPECT_GT(freeCount, 0u);
    }
    std::fprintf(stderr, "checked by our reader after %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    if (!onPath("mdb-export")) GTEST_SKIP() << "mdb-export is missing: install the Debian package mdbtools (scripts/setup.sh)";
    EXPECT_EQ(mdbExportRows(path), expected) << "mdb-export";
    std::fprintf(stderr, "checked by mdb-export after %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (!onPath("node") || !fs::exists(std::string(ORACLE_DIR) + "/node_modules/mdb-reader"))
        GTEST_SKIP() << "mdb-reader is missing: run scripts/setup.sh (npm install in tests/oracle)";
    EXPECT_EQ(mdbReaderRows(path), expected) << "mdb-reader";
    std::fprintf(stderr, "checked by mdb-reader after %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
