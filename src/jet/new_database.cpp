// A new, empty Jet 4 database laid out as the Jet engine itself lays out a fresh file: the
// header page, the file's page map, and the four system tables MSysObjects, MSysACEs,
// MSysQueries and MSysRelationships with their indexes and catalog rows.

#include <cmath>
#include <ctime>
#include <cstring>
#include <filesystem>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/header.h"
#include "jet/journal.h"
#include "jet/pager.h"
#include "jet/writer.h"


namespace jet {
namespace {

std::vector<std::uint8_t> headerPage(double created) {
    std::vector<std::uint8_t> p(format::kPageSize, 0);
    p[1] = 0x01;
    std::memcpy(p.data() + 4, "Standard Jet DB", 15);
    p[header::kVersion] = 0x01;  // Jet 4
    // Counters Jet keeps at the start of the masked area, as in a freshly created file.
    const std::uint8_t counters[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                     0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
    std::memcpy(p.data() + header::kMaskedStart, counters, sizeof counters);
    store16(p.data() + header::kCodePage, 1252);
    // An empty password is stored as the mask derived from the creation date.
    std::uint8_t mask[4];
    store32(mask, std::uint32_t(std::int32_t(created)));
    for (std::size_t i = 0; i < header::kPasswordLength; ++i) p[header::kPassword + i] = mask[i % 4];
    store32(p.data() + 0x6A, 0x261C);
    store16(p.data() + header::kSortOrder, 0x0409);  // General
    storeDouble(p.data() + header::kCreated, created);
    toggleHeaderMask(p);
    store32(p.data() + 0x98, 0x0654);
    std::memcpy(p.data() + 0x9C, "4.0", 3);
    // The table Jet writes at the end of page 0 of every new file.
    p[0xE00] = 0x01;
    p[0xE01] = 0x01;
    for (std::size_t i = 0xE02; i < format::kPageSize; i += 2) p[i + 1] = 0x01;
    return p;
}

std::vector<std::uint8_t> pageMapPage() {
    std::vector<std::uint8_t> p(format::kPageSize, 0);
    p[0] = format::kDataPage;
    p[1] = 0x01;
    store32(p.data() + format::kDataOwner, 1);
    // Two rows of 69 bytes: the map of the file's pages (bit set = free), and a spare one.
    const std::size_t row = 69;
    const std::uint16_t first = std::uint16_t(format::kPageSize - row);
    const std::uint16_t second = std::uint16_t(first - row);
    store16(p.data() + format::kDataRowCount, 2);
    store16(p.data() + format::kDataRowTable, first);
    store16(p.data() + format::kDataRowTable + 2, second);
    store16(p.data() + format::kDataFreeSpace, std::uint16_t(second - format::kDataRowTable - 4));
    return p;
}

}  // namespace

void createDatabaseFile(const std::string& path) {
    const double created = double(std::time(nullptr)) / 86400.0 + 25569.0;
    std::vector<std::uint8_t> image = headerPage(created);
    const std::vector<std::uint8_t> map = pageMapPage();
    image.insert(image.end(), map.begin(), map.end());
    writeWholeNewFile(path, image);  // fails when the file exists
    try {
        Pager pager(path, OpenMode::ReadWrite);
        Writer writer(pager);
        writer.createSystemCatalog(created);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(path), ec);
        throw;
    }
}

void createBareDatabaseFile(const std::string& path, const std::vector<std::uint8_t>& headerPage) {
    if (headerPage.size() != format::kPageSize) throw Error("A database header is one page long.");
    std::vector<std::uint8_t> image = headerPage;
    const std::vector<std::uint8_t> map = pageMapPage();
    image.insert(image.end(), map.begin(), map.end());
    writeWholeNewFile(path, image);
}

}  // namespace jet
