#include "records/download_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/record.h"
#include "jet/database.h"
#include "jetsql/engine_scan.h"
#include "jetsql/error.h"
#include "jetsql/values.h"
#include "records/connection.h"

namespace records {

namespace {

// Columns in the order the mapping sets them.
enum Slot {
    kDeviceID, kSerialNo, kDateTime, kCalibr, kGPSLOD, kGPSLAD, kAlcoholContent, kUnits, kTemp,
    kTestMode, kField1, kSlotCount = kField1 + 10
};

constexpr const char* kSlotNames[kSlotCount] = {
    "DeviceID", "SerialNo", "DateTime", "Calibr", "GPSLOD", "GPSLAD", "AlcoholContent", "Units",
    "Temp", "TestMode", "Field1", "Field2", "Field3", "Field4", "Field5", "Field6", "Field7",
    "Field8", "Field9", "Field10"};

// The duplicate key's columns.
constexpr Slot kKeySlots[] = {kSerialNo, kDeviceID, kAlcoholContent, kUnits, kDateTime};

// An empty text is stored as null.
jet::Value textValue(const std::string& s) { return s.empty() ? jet::Value{} : jet::Value{s}; }

// One key part, appended so that different values never give the same bytes: texts compare as
// Jet compares them (without regard to letter case), numbers and dates by value, and an empty
// text like a null.
void appendKeyPart(std::string& key, const jet::Value& v) {
    if (jet::isNull(v)) {
        key += '\0';
        return;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) {
            key += '\0';
            return;
        }
        bool ascii = true;
        for (char c : *s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        const std::string folded = ascii ? std::string() : jetsql::foldCase(*s);
        const std::string& text = ascii ? *s : folded;
        key += '\1';
        const auto n = static_cast<std::uint32_t>(text.size());
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        const std::size_t at = key.size();
        key += text;
        if (ascii) {
            for (std::size_t i = at; i < key.size(); ++i)
                if (key[i] >= 'A' && key[i] <= 'Z') key[i] = static_cast<char>(key[i] + 32);
        }
        return;
    }
    double d = 0;
    if (const auto* t = std::get_if<jet::DateTime>(&v))
        d = t->days;
    else if (auto n = jetsql::numericValue(v))
        d = *n;
    else {
        key += '\3';  // a value of another kind: never equal to what we store
        key += jetsql::valueToText(v);
        return;
    }
    if (d == 0) d = 0;  // -0 and 0 are one value
    key += '\2';
    key.append(reinterpret_cast<const char*>(&d), sizeof d);
}

// The keys of a whole table, a million of them in a few flat arrays: the key bytes one after
// another, and an open-addressing table of key numbers. One string and one hash node per key
// made loading and freeing the set cost more than the rest of a download.
class KeySet {
public:
    // False when the key is there already.
    bool insert(std::string_view key) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::uint64_t h = hash(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = slotOf(starts_.size(), h);
                starts_.push_back(bytes_.size());
                hashes_.push_back(h);
                bytes_.append(key);
                ++count_;
                return true;
            }
            // The slot's upper half is part of the hash: most other keys are passed over
            // without touching their bytes.
            if ((slot >> 32) == (h >> 32) && keyAt((slot & 0xFFFFFFFFu) - 1) == key) return false;
        }
    }

private:
    // Key number + 1 in the lower half (0 = free), the hash's upper half above it.
    static std::uint64_t slotOf(std::size_t k, std::uint64_t h) {
        return (h & 0xFFFFFFFF00000000ull) | static_cast<std::uint64_t>(k + 1);
    }

    static std::uint64_t hash(std::string_view key) {
        std::uint64_t h = 14695981039346656037ull;
        std::size_t i = 0;
        for (; i + 8 <= key.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, key.data() + i, 8);
            h = (h ^ w) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        }
        for (; i < key.size(); ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211ull;
        h ^= h >> 32;
        return h * 0xD6E8FEB86659FD93ull;
    }

    std::string_view keyAt(std::size_t k) const {
        const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : bytes_.size();
        return std::string_view(bytes_).substr(starts_[k], end - starts_[k]);
    }

    void grow() {
        const std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
        slots_.assign(size, 0);
        mask_ = size - 1;
        for (std::size_t k = 0; k < count_; ++k) {
            std::size_t i = hashes_[k] & mask_;
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = slotOf(k, hashes_[k]);
        }
    }

    std::string bytes_;
    std::vector<std::size_t> starts_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace

DownloadedTest MakeDownloadedTest(const device::_STTblLog& log, std::string_view instrument,
                                  const common::FormatSettings& format) {
    const device::StorageTexts texts = device::MakeStorageTexts(log, format);
    DownloadedTest t;
    t.deviceId = std::string(instrument);
    t.serialNo = log.testNumber;
    t.dateTime = texts.dateTime;
    t.calibr = texts.calibration;
    t.gpsLod = texts.gpsLongitude;
    t.gpsLad = texts.gpsLatitude;
    t.alcoholContent = texts.result;
    t.units = texts.unit;
    t.temp = log.temperature;
    t.testMode = texts.testMode;
    for (int i = 0; i < 10; ++i) t.fields[i] = log.userFields[static_cast<std::size_t>(i)];
    return t;
}

struct DownloadStore::Impl {
    jet::Database* db = nullptr;
    std::string table;                 // Tests as the file spells it
    std::vector<jet::Column> columns;  // of the file's Tests, in its order
    int position[kSlotCount] = {};     // slot -> column position
    KeySet keys;
    std::vector<std::vector<jet::Value>> pending;

    // The table's keys of one instrument, read when its first record comes: a key holds the
    // instrument, so rows of other instruments can never be equal, and a download of one
    // instrument reads the other key columns of its own rows only.
    std::vector<std::string> loadedInstruments;  // DeviceID key parts
    void loadKeysOf(const jet::Value& deviceId) {
        std::string instrument;
        appendKeyPart(instrument, deviceId);
        if (std::find(loadedInstruments.begin(), loadedInstruments.end(), instrument) != loadedInstruments.end()) return;
        std::vector<int> picked;
        for (Slot s : kKeySlots) picked.push_back(position[s]);
        const int device = position[kDeviceID];
        std::string part, key;
        try {
            jetsql::filteredScan(
                *db, table, std::span<const int>(&device, 1),
                [&](std::span<const jet::Value> cells) {
                    part.clear();
                    appendKeyPart(part, cells[0]);
                    return part == instrument;
                },
                picked,
                [&](jet::RowId, std::span<const jet::Value> cells) {
                    key.clear();
                    for (const jet::Value& v : cells) appendKeyPart(key, v);
                    keys.insert(key);
                    return true;
                });
        } catch (const jet::Error& e) {
            throw Error(e.what());
        }
        loadedInstruments.push_back(std::move(instrument));
    }

    std::string keyOf(const std::vector<jet::Value>& row) const {
        std::string key;
        key.reserve(64);
        for (Slot s : kKeySlots) appendKeyPart(key, row[static_cast<std::size_t>(position[s])]);
        return key;
    }
};

DownloadStore::DownloadStore(Connection& connection) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    try {
        m.db = &connection.database();
        const jet::TableDef& def = m.db->table("Tests");
        m.table = def.name;
        m.columns = def.columns;
        for (int s = 0; s < kSlotCount; ++s) {
            m.position[s] = def.columnIndex(kSlotNames[s]);
            if (m.position[s] < 0)
                throw Error(std::string("Field '") + kSlotNames[s] + "' not found in Tests.");
        }
    } catch (const jet::Error& e) {
        throw Error(e.what());
    }
}

DownloadStore::~DownloadStore() = default;

bool DownloadStore::StoreDeviceRecord(const DownloadedTest& test) {
    Impl& m = *impl_;
    std::vector<jet::Value> row(m.columns.size());
    auto set = [&](Slot s, jet::Value v) {
        const auto p = static_cast<std::size_t>(m.position[s]);
        try {
            row[p] = jetsql::coerceToColumn(v, m.columns[p]);
        } catch (const jetsql::Error& e) {
            throw Error(e.what());
        }
    };
    set(kDeviceID, textValue(test.deviceId));
    set(kSerialNo, jet::Value{test.serialNo});
    set(kDateTime, jet::Value{jet::DateTime{test.dateTime}});
    set(kCalibr, jet::Value{jet::DateTime{test.calibr}});
    set(kGPSLOD, textValue(test.gpsLod));
    set(kGPSLAD, textValue(test.gpsLad));
    set(kAlcoholContent, textValue(test.alcoholContent));
    set(kUnits, textValue(test.units));
    set(kTemp, textValue(test.temp));
    set(kTestMode, textValue(test.testMode));
    for (int i = 0; i < 10; ++i) set(static_cast<Slot>(kField1 + i), textValue(test.fields[i]));

    m.loadKeysOf(row[static_cast<std::size_t>(m.position[kDeviceID])]);
    if (!m.keys.insert(m.keyOf(row))) return false;
    m.pending.push_back(std::move(row));
    return true;
}

bool DownloadStore::StoreDeviceRecord(const device::_STTblLog& log, std::string_view instrument,
                                      const common::FormatSettings& format) {
    return StoreDeviceRecord(MakeDownloadedTest(log, instrument, format));
}

std::size_t DownloadStore::commit() {
    Impl& m = *impl_;
    if (m.pending.empty()) return 0;
    try {
        jet::Database::Transaction tx(*m.db);
        const std::size_t n = m.db->insertRows(m.table, m.pending);
        tx.commit();
        m.pending.clear();
        return n;
    } catch (const jet::Error& e) {
        // Nothing was written: these rows are not in Tests, so they are no duplicates either.
        // The keys are read again from the table when next needed.
        m.keys = KeySet{};
        m.loadedInstruments.clear();
        m.pending.clear();
        throw Error(e.what());
    }
}

}  // namespace records
