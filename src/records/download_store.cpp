#include "records/download_store.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "device/record.h"
#include "jet/database.h"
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
        std::string folded;
        if (ascii) {
            folded = *s;
            for (char& c : folded)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        } else {
            folded = jetsql::foldCase(*s);
        }
        key += '\1';
        const auto n = static_cast<std::uint32_t>(folded.size());
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        key += folded;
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
    std::unordered_set<std::string> keys;
    std::vector<std::vector<jet::Value>> pending;
    std::vector<std::string> pendingKeys;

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
        // The whole table's keys, read once: the duplicate test never goes back to the file.
        std::vector<int> picked;
        for (Slot s : kKeySlots) picked.push_back(m.position[s]);
        m.db->scan(
            m.table,
            [&](jet::RowId, std::span<const jet::Value> cells) {
                std::string key;
                key.reserve(64);
                for (const jet::Value& v : cells) appendKeyPart(key, v);
                m.keys.insert(std::move(key));
                return true;
            },
            picked);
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

    std::string key = m.keyOf(row);
    if (!m.keys.insert(key).second) return false;
    m.pendingKeys.push_back(std::move(key));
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
        m.pendingKeys.clear();
        return n;
    } catch (const jet::Error& e) {
        // Nothing was written: these rows are not in Tests, so they are no duplicates either.
        for (const std::string& k : m.pendingKeys) m.keys.erase(k);
        m.pending.clear();
        m.pendingKeys.clear();
        throw Error(e.what());
    }
}

}  // namespace records
