/*
 * Collects downloaded tests as table rows and writes the new ones in one transaction. The
 * constructor makes sure the file can be written and finds where each column lies; a store call
 * then builds a row converted to the column types, loads the keys of its instrument if they are
 * not yet in memory, and queues the row when its key is new. commit() passes the queue to the
 * engine. One key set covers both the table's rows and the queued ones, so the keys, the list of
 * loaded instruments and the queue have to be reset together when a write fails.
 */
#include "records/download_store.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "device/record.h"
#include "jet/database.h"
#include "jetsql/engine_scan.h"
#include "jetsql/error.h"
#include "jetsql/values.h"
#include "records/connection.h"
#include "records/error_texts.h"
#include "records/result_separator.h"
#include "records/row_key.h"

namespace records {

namespace {

// Columns in the order the mapping sets them.
enum Slot {
    // kField1 must stay last before the count: the ten user fields are addressed as kField1 + i,
    // so they take slots 10 to 19 and kSlotCount is 20.
    kDeviceID, kSerialNo, kDateTime, kCalibr, kGPSLOD, kGPSLAD, kAlcoholContent, kUnits, kTemp,
    kTestMode, kField1, kSlotCount = kField1 + 10
};

// Indexed by Slot, so both lists must keep the same order; a swapped pair would store values under
// the wrong column.
constexpr const char* kSlotNames[kSlotCount] = {
    "DeviceID", "SerialNo", "DateTime", "Calibr", "GPSLOD", "GPSLAD", "AlcoholContent", "Units",
    "Temp", "TestMode", "Field1", "Field2", "Field3", "Field4", "Field5", "Field6", "Field7",
    "Field8", "Field9", "Field10"};

// The duplicate key's columns.
constexpr Slot kKeySlots[] = {kSerialNo, kDeviceID, kAlcoholContent, kUnits, kDateTime};

// Used for rows read from the table and for new rows alike. Both sides have to build their keys
// here, or equal tests would get different keys.
void appendKeyCell(std::string& key, Slot slot, const jet::Value& v) {
    if (slot == kAlcoholContent)
        appendResultKeyPart(key, v);
    else
        appendKeyPart(key, v);
}

// An empty text is stored as null.
jet::Value textValue(const std::string& s) { return s.empty() ? jet::Value{} : jet::Value{s}; }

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

// Positions and column definitions are taken once in the constructor and hold for the life of the
// store.
struct DownloadStore::Impl {
    Connection* connection = nullptr;
    jet::Database* db = nullptr;
    std::string table;                 // Tests as the file spells it
    std::vector<jet::Column> columns;  // of the file's Tests, in its order
    int position[kSlotCount] = {};     // slot -> column position
    std::optional<char> separator;     // of the stored results; nothing in a file without any
    // Keys of the table's rows for the instruments in loadedInstruments, and of the rows in
    // `pending`.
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
            // The first callback sees only the DeviceID cell and picks the rows; the second gets
            // the cells listed in `picked`, which follow kKeySlots, so cells[i] belongs to
            // kKeySlots[i].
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
                    for (std::size_t i = 0; i < std::size(kKeySlots); ++i) appendKeyCell(key, kKeySlots[i], cells[i]);
                    keys.insert(key);
                    return true;
                });
        } catch (const jet::Error& e) {
            ThrowReadError("Не удалось прочитать таблицу Tests.", e);
        }
        // Marked only after the whole scan: if it throws part way, the next record of this
        // instrument reads the table again instead of relying on half the keys.
        loadedInstruments.push_back(std::move(instrument));
    }

    // Takes a row in the table's column order, already converted to the column types, and adds the
    // parts in the order of kKeySlots, as loadKeysOf does.
    std::string keyOf(const std::vector<jet::Value>& row) const {
        std::string key;
        key.reserve(64);
        for (Slot s : kKeySlots) appendKeyCell(key, s, row[static_cast<std::size_t>(position[s])]);
        return key;
    }
};

DownloadStore::DownloadStore(Connection& connection) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.connection = &connection;
    // A download that cannot be stored is refused before the tester is read.
    connection.checkWritable();
    try {
        m.db = &connection.database();
        const jet::TableDef& def = m.db->table("Tests");
        m.table = def.name;
        m.columns = def.columns;
        // The Error thrown for a missing column is no jet::Error, so it passes the handler below
        // with its own text.
        for (int s = 0; s < kSlotCount; ++s) {
            m.position[s] = def.columnIndex(kSlotNames[s]);
            if (m.position[s] < 0)
                throw Error(std::string("В таблице Tests нет поля «") + kSlotNames[s] + "».");
        }
        m.separator = StoredResultSeparator(*m.db, m.table);
    } catch (const jet::Error& e) {
        ThrowReadError("Не удалось прочитать таблицу Tests.", e);
    }
}

DownloadStore::~DownloadStore() = default;

// With ',' in the stored results and '.' in `format`, the copy returned has ','; the other
// settings stay as the caller gave them.
common::FormatSettings DownloadStore::storageFormat(const common::FormatSettings& format) const {
    common::FormatSettings storage = format;
    if (impl_->separator) storage.decimalSeparator = *impl_->separator;
    return storage;
}

bool DownloadStore::StoreDeviceRecord(const DownloadedTest& test) {
    Impl& m = *impl_;
    // Starts as all nulls, so a column of Tests that has no slot is handed to the engine as null.
    std::vector<jet::Value> row(m.columns.size());
    // Converts at once rather than at commit(), so the key is made from the value as it will be
    // stored. A value that does not fit throws before the keys or the queue are touched, and the
    // store can go on with the next record.
    auto set = [&](Slot s, jet::Value v) {
        const auto p = static_cast<std::size_t>(m.position[s]);
        try {
            row[p] = jetsql::coerceToColumn(v, m.columns[p]);
        } catch (const jetsql::Error& e) {
            throw Error("Значение из записи прибора не подходит для поля «" + m.columns[p].name + "» таблицы Tests.\n" +
                        SqlErrorText(e));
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

    // Must come before the insert below: otherwise a test already in the table would look new.
    m.loadKeysOf(row[static_cast<std::size_t>(m.position[kDeviceID])]);
    // The insert is also the duplicate test. It enters the key of a queued row too, so the same
    // test coming twice in one download is queued once.
    if (!m.keys.insert(m.keyOf(row))) return false;
    m.pending.push_back(std::move(row));
    return true;
}

bool DownloadStore::StoreDeviceRecord(const device::_STTblLog& log, std::string_view instrument,
                                      const common::FormatSettings& format) {
    return StoreDeviceRecord(MakeDownloadedTest(log, instrument, storageFormat(format)));
}

std::size_t DownloadStore::commit() {
    Impl& m = *impl_;
    if (m.pending.empty()) return 0;
    try {
        // If insertRows throws, the transaction goes out of scope without its commit. After a
        // success the keys are kept, since the rows are now in the table.
        jet::Database::Transaction tx(*m.db);
        const std::size_t n = m.db->insertRows(m.table, m.pending);
        tx.commit();
        m.pending.clear();
        return n;
    } catch (const jet::Error& e) {
        // Nothing was written: these rows are not in Tests, so they are no duplicates either.
        // The keys are read again from the table when next needed.
        m.keys = KeySet{};
        // Cleared along with the keys: an instrument still marked as loaded would not be read
        // again, and its stored tests would be taken for new ones.
        m.loadedInstruments.clear();
        m.pending.clear();
        ThrowWriteError(*m.connection, "Не удалось сохранить записи в базу данных; она не изменена.", e);
    }
}

}  // namespace records
