/*
 * Plays a tester in memory: it answers the protocol's requests from a list of raw records and can
 * be told to fail at a chosen request. A write builds the reply at once and queues it, and a read
 * takes the oldest one from the queue, so request and reply meet in the shared state, not in the
 * handle. Faults are keyed by the running number of the write and decide there what gets queued.
 * The rest generates records from a seed, mixing ordinary values with invalid dates, qualitative
 * results and odd codes to exercise the decoder.
 */
#include "device/simulated_tester.h"

#include "common/cp1251.h"
#include "device/record.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

namespace device {

namespace {

constexpr int kShortReplyLength = 33;

// Takes six hex digits of either case, so "00127A" gives 0x00, 0x12, 0x7A; throws
// std::invalid_argument on anything else.
std::array<std::uint8_t, 3> parseSerial(std::string_view text) {
    if (text.size() != 6) throw std::invalid_argument("serial number must be six hex digits");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::invalid_argument("serial number must be six hex digits");
    };
    std::array<std::uint8_t, 3> b{};
    for (int i = 0; i < 3; ++i)
        b[i] = static_cast<std::uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    return b;
}

}  // namespace

// Held by shared_ptr from the tester and from each handle it opens, so a handle stays usable after
// the tester object is gone.
struct SimulatedTester::State {
    std::vector<RawRecord> records;
    std::array<std::uint8_t, 3> serial{};
    std::string path;
    std::vector<HidInterface> others;
    std::vector<Report> requests;
    std::deque<std::pair<Report, int>> pending;  // replies with their transfer lengths
    std::map<int, TesterFault> faults;
    // Numbers the writes from 1 across all handles, rejected ones included; clearRequests() does
    // not reset it. The keys of `faults` refer to this count.
    int written = 0;
    int silentReads = 0;  // reads that find nothing although a late reply is queued
    bool stopped = false;
    bool vanished = false;
    bool accessDenied = false;
    std::chrono::milliseconds delay{0};

    // The user-field titles the tester announces after the information; 10 slots of 32 bytes.
    std::array<std::uint8_t, 320> fieldSlots() const {
        // Zero-filled, so a title shorter than its 32 bytes is padded with zeros.
        std::array<std::uint8_t, 320> slots{};
        for (int i = 0; i < 10; ++i) {
            const std::string title = EncodeDeviceText("Поле " + std::to_string(i + 1));
            std::copy(title.begin(), title.end(), slots.begin() + 32 * i);
        }
        return slots;
    }

    // Builds the reply from the request and the stored data without changing any state. Bytes not
    // set stay zero, so a request for a record that does not exist gets a reply with an empty
    // body.
    Report answer(const Report& q) const {
        Report r{};
        r[1] = q[1];
        // Must be tested before the information request, which has the same code and part but
        // carries the serial length 3 in byte 3.
        const bool opening = q[1] == 1 && q[2] == 1 && q[3] == 0;
        if (opening) return r;
        if (q[1] == kInfoRequest) {
            const auto slots = fieldSlots();
            r[2] = q[2];
            if (q[2] == 1) {
                // The count has two bytes in the reply; a longer list is announced as 65535
                // instead of wrapping to a small number.
                const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(records.size(), 0xFFFF));
                r[3] = static_cast<std::uint8_t>(count >> 8);
                r[4] = static_cast<std::uint8_t>(count);
                std::copy(serial.begin(), serial.end(), &r[5]);
                // The first four fields are flagged as used, the same four that
                // GenerateDeviceRecords fills.
                for (int i = 0; i < 10; ++i) r[8 + i] = i < 4 ? 1 : 0;
                std::copy_n(slots.begin(), 32, &r[21]);
            } else if (q[2] >= 2 && q[2] <= 6) {
                // Slot 0 went out with part 1, so the other 288 bytes start at 32 and run on in
                // pieces of 62, across slot borders. Part 6 starts at 280 and has 40 bytes left,
                // where the size check ends the loop.
                const std::size_t from = 32 + 62 * static_cast<std::size_t>(q[2] - 2);
                for (std::size_t i = 0; i < 62 && from + i < slots.size(); ++i) r[3 + i] = slots[from + i];
            }
            return r;
        }
        if (q[1] == kRecordRequest) {
            r[2] = q[2];
            const int part = q[2];
            // Records are numbered from 1 on the wire and from 0 in the list, hence the k - 1
            // below.
            const std::size_t k = static_cast<std::size_t>(q[3] << 8 | q[4]);
            if (part >= 1 && part <= kRecordParts && k >= 1 && k <= records.size())
                std::copy_n(&records[k - 1][kRecordPartSize * static_cast<std::size_t>(part - 1)],
                            kRecordPartSize, &r[3]);
        }
        return r;
    }

    // Counts the write, looks up a fault for that number, then logs the request and queues a
    // reply. A rejected write uses up a number but is not logged. A write that loses its reply
    // still returns the full size, so the caller meets the fault when it reads.
    int write(const Report& q) {
        if (vanished) return -1;
        const int number = ++written;
        const auto fault = faults.find(number);
        if (fault != faults.end() && fault->second == TesterFault::RejectWrite) return -1;
        requests.push_back(q);
        if (fault != faults.end()) {
            switch (fault->second) {
                // The request is logged as sent, but nothing is queued for it.
                case TesterFault::DropReply: return kReportSize;
                case TesterFault::LateReply:
                    if (!stopped) {
                        pending.emplace_back(answer(q), static_cast<int>(kReportSize));
                        // The next read finds nothing and the one after it gets this reply. If
                        // request 5 is late and the caller goes on to request 6, the read for 6
                        // receives the answer to 5.
                        ++silentReads;
                    }
                    return kReportSize;
                // Leaves the switch with the flag set, so neither this request nor a later one
                // gets a reply, while writes keep succeeding.
                case TesterFault::StopAnswering: stopped = true; break;
                case TesterFault::Vanish:
                    // This write still succeeds; from here on reads and writes return -1, the
                    // tester is missing from the enumeration and cannot be opened.
                    vanished = true;
                    pending.clear();
                    return kReportSize;
                case TesterFault::ShortReply:
                    if (!stopped) pending.emplace_back(answer(q), kShortReplyLength);
                    return kReportSize;
                case TesterFault::Unidentified:
                    if (!stopped) {
                        Report r = answer(q);
                        // Byte 2 = 0 makes TakeInfoReply pass over the reply, although it arrives
                        // whole.
                        r[2] = 0;
                        pending.emplace_back(r, static_cast<int>(kReportSize));
                    }
                    return kReportSize;
                // Already returned above; listed so that the switch names this fault too.
                case TesterFault::RejectWrite: break;
            }
        }
        if (!stopped) pending.emplace_back(answer(q), static_cast<int>(kReportSize));
        return kReportSize;
    }

    // The checks run in order of strength: a vanished tester fails even with silent reads
    // outstanding, and a silent read hides a reply that is already queued.
    int read(Report& out) {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (vanished) return -1;
        if (silentReads > 0) {
            --silentReads;
            return 0;
        }
        // Silence is reported at once: the real wait belongs to the hidapi side.
        if (pending.empty()) return 0;
        // Copies the entry out, because pop_front destroys the one in the queue.
        auto [reply, length] = pending.front();
        pending.pop_front();
        // After a short reply the bytes from 33 on read as zero and keep nothing of an earlier
        // report.
        out.fill(0);
        std::copy_n(reply.begin(), length, out.begin());
        return length;
    }
};

namespace {

class SimulatedHandle final : public HidHandle {
public:
    explicit SimulatedHandle(std::shared_ptr<SimulatedTester::State> state) : state_(std::move(state)) {}
    int writeReport(const Report& report) override { return state_->write(report); }
    // The time limit is ignored: an empty queue answers 0 without waiting, and setReplyDelay is
    // what makes reads slow.
    int readReport(Report& report, int) override { return state_->read(report); }

private:
    std::shared_ptr<SimulatedTester::State> state_;
};

}  // namespace

// Throws std::invalid_argument for a bad serial number. The path is made from the parsed bytes, so
// "00127a" and "00127A" lead to the same path.
SimulatedTester::SimulatedTester(std::vector<RawRecord> records, std::string_view serialNumber)
    : state_(std::make_shared<State>()) {
    state_->records = std::move(records);
    state_->serial = parseSerial(serialNumber);
    state_->path = "simulated-tester:" + SerialNumberText(state_->serial.data());
}

SimulatedTester::SimulatedTester(int count, std::uint32_t seed, std::string_view serialNumber)
    : SimulatedTester(GenerateDeviceRecords(count, seed), serialNumber) {}

const std::vector<RawRecord>& SimulatedTester::records() const { return state_->records; }
std::string SimulatedTester::serialNumber() const { return SerialNumberText(state_->serial.data()); }
HidInterface SimulatedTester::testerInterface() const {
    return {state_->path, MakeHardwareId(0x04D8, 0x003F, 0x0002)};
}
// Refers to the live log: later writes add to it and clearRequests() empties it, so copy it to
// keep a snapshot.
const std::vector<Report>& SimulatedTester::requests() const { return state_->requests; }
void SimulatedTester::clearRequests() { state_->requests.clear(); }
// One fault per request number; a second call for the same number replaces the first. A number the
// write count has already passed has no effect.
void SimulatedTester::injectFault(TesterFault fault, int atRequest) { state_->faults[atRequest] = fault; }
void SimulatedTester::setOtherInterfaces(std::vector<HidInterface> interfaces) {
    state_->others = std::move(interfaces);
}
void SimulatedTester::denyAccess(bool deny) { state_->accessDenied = deny; }
// Applies to each read, so a record of four parts takes at least four delays.
void SimulatedTester::setReplyDelay(std::chrono::milliseconds delay) { state_->delay = delay; }

std::vector<HidInterface> SimulatedTester::enumerate() {
    std::vector<HidInterface> list = state_->others;
    // Listed after the other interfaces, so a search has to get past them. With access denied it
    // is still listed and just cannot be opened.
    if (!state_->vanished) list.push_back(testerInterface());
    return list;
}

std::unique_ptr<HidHandle> SimulatedTester::open(const std::string& path) {
    if (path != state_->path || state_->vanished || state_->accessDenied) return nullptr;
    // A new handle sees the same queue and counters; replies left unread by an earlier handle are
    // still waiting.
    return std::make_unique<SimulatedHandle>(state_);
}

// The reverse of the decoder's raise by 64: А is 0xC0 in Windows-1251 and becomes 0x80, я is 0xFF
// and becomes 0xBF. Characters from 0x7F to 0xBE cannot be produced by the decoder, so they turn
// into a question mark, as Ё (0xA8) does.
std::string EncodeDeviceText(std::string_view utf8) {
    std::string bytes = common::utf8ToCp1251(utf8);
    for (char& c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 1 && b <= 126) continue;
        if (b == 0xBF || b >= 0xC0) c = static_cast<char>(b - 64);
        else c = '?';
    }
    return bytes;
}

namespace {

// For 0..99: 47 becomes 0x47.
std::uint8_t toBcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

void putText(RawRecord& r, std::size_t at, std::size_t width, std::string_view utf8) {
    const std::string bytes = EncodeDeviceText(utf8);
    // Cuts text at the field width. Shorter text leaves the rest as it was, which is zero in a
    // fresh record and ends the field.
    std::copy_n(bytes.begin(), std::min(width, bytes.size()), r.begin() + static_cast<long>(at));
}

// Civil date of a day count from 2000-01-01.
void civilFromDays(long long z, int& y, int& m, int& d) {
    z += 10957 + 719468;  // to days from 0000-03-01
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year within the 400-year era,
    // 0..399.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March, 0 to 11. Day 0 of the input reaches here with doy 306, giving mp
    // 10, which is January, day 1, in 2000.
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

constexpr std::string_view kSurnames[] = {"Иванов", "Петрова", "Сидоров", "Кузнецов", "Смирнова",
                                          "Попов", "Волков", "Соколова", "Лебедев", "Новиков"};
constexpr std::string_view kInitials[] = {"А.П.", "И.И.", "С.В.", "Н.А.", "Д.Ю.", "О.Л."};
constexpr std::string_view kPlaces[] = {"Москва", "Тверь", "пост ДПС 12", "Клин", "Солнечногорск",
                                        "КПП-3", "Зеленоград"};
constexpr std::string_view kPlateLetters[] = {"А", "В", "Е", "К", "М", "Н",
                                              "О", "Р", "С", "Т", "У", "Х"};

}  // namespace

// The same count and seed repeat the same records, and a larger count only adds records at the
// end. Adding, removing or moving a draw shifts the later ones and so changes the data of existing
// seeds.
std::vector<RawRecord> GenerateDeviceRecords(int count, std::uint32_t seed) {
    // Every unit code of the table, the main unit more often, and codes without a unit.
    static constexpr std::uint8_t kUnits[] = {1, 0, 1, 2, 3, 1, 4, 5, 1, 6, 7, 8, 1, 12, 200};
    // Every test mode, others, and modes with the high bits set.
    static constexpr std::uint8_t kModes[] = {0x00, 0x00, 0x04, 0x02, 0x00, 0x08, 0x40, 0x01,
                                              0x00, 0x14, 0x0F, 0x00};
    std::mt19937 rng(seed);
    // n must be above 0. The plain remainder avoids the standard distributions, whose results
    // differ between libraries.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
    auto chance = [&](int percent) { return pick(100) < percent; };

    std::vector<RawRecord> out;
    if (count <= 0) return out;
    out.reserve(static_cast<std::size_t>(count));
    long long minutes = (8000LL + pick(1000)) * 1440 + 8 * 60;  // some day of 2021-2024, 08:00
    for (int i = 0; i < count; ++i) {
        RawRecord r{};
        // The two-byte number wraps: the 65536th record gets 0.
        const int number = (i + 1) & 0xFFFF;
        r[1] = static_cast<std::uint8_t>(number >> 8);
        r[2] = static_cast<std::uint8_t>(number);

        // Steps of 3 to 602 minutes keep the times rising from record to record.
        minutes += 3 + pick(600);
        int y, mo, d;
        civilFromDays(minutes / 1440, y, mo, d);
        const int h = static_cast<int>(minutes / 60 % 24), mi = static_cast<int>(minutes % 60);
        const std::uint8_t dateTime[6] = {toBcd(y % 100), toBcd(mo), toBcd(d), toBcd(h), toBcd(mi),
                                          toBcd(pick(60))};
        std::copy(std::begin(dateTime), std::end(dateTime), r.begin() + 3);
        // Sets a value of 1 to 7 in the top three bits: December, 0x12, with 5 there becomes 0xB2.
        // The decoder has to mask it back.
        if (chance(30)) r[4] |= static_cast<std::uint8_t>((1 + pick(7)) << 5);  // bits beside the month
        if (chance(3)) {  // a clock the tester lost: 30 February, month 1A, hour 24, or blank
            static constexpr std::uint8_t kBad[][6] = {{0x23, 0x02, 0x30, 0x12, 0x00, 0x00},
                                                        {0x23, 0x1A, 0x01, 0x12, 0x00, 0x00},
                                                        {0x23, 0x04, 0x14, 0x24, 0x00, 0x00},
                                                        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
            std::copy_n(kBad[pick(4)], 6, r.begin() + 3);
        }

        // Taken in turn, not drawn, so 15 records in a row go through the whole table; the seed
        // shifts the start.
        const std::uint8_t unit = kUnits[(static_cast<std::size_t>(i) + seed) % std::size(kUnits)];
        r[9] = unit;
        if (chance(12)) {
            r[10] = 0xCC;
            r[11] = chance(50) ? static_cast<std::uint8_t>(1 + pick(255)) : 0;
        } else {
            // Mostly sober, now and then well over.
            const bool tenths = unit == 0 || unit == 5;
            // Four decimal digits held as one number: 1234 is stored as 0x12 0x34 and reads as
            // 123.4 or 1.234 depending on the unit.
            int digits = chance(70) ? 0 : pick(tenths ? 1500 : 1200);
            if (chance(5)) digits = pick(10000);
            r[10] = toBcd(digits / 100);
            r[11] = toBcd(digits % 100);
        }

        const int temperature = pick(61) - 20;
        r[13] = static_cast<std::uint8_t>(temperature < 0 ? -temperature : temperature);
        // Only 1 means minus, so 0 and 2 both have to decode as plus.
        r[14] = temperature < 0 ? 1 : (chance(50) ? 0 : 2);
        // 7 and the table length 12 share no factor, so 12 records in a row use each entry once.
        r[16] = kModes[(static_cast<std::size_t>(i) * 7 + seed) % std::size(kModes)];

        if (!chance(20)) {
            char lon[16], lat[16];
            std::snprintf(lon, sizeof lon, "E%03d{%02d.%04d'", 30 + pick(20), pick(60), pick(10000));
            std::snprintf(lat, sizeof lat, "N%02d{%02d.%04d'", 50 + pick(10), pick(60), pick(10000));
            putText(r, 17, 14, lon);
            putText(r, 32, 14, lat);
            if (chance(10)) {  // a receiver that pads inside the text
                // Moves bytes 29 and 30, the closing quote and a zero, to 21 and 22 and shifts the
                // rest up by two. A zero now lies inside the longitude, which decoding must skip,
                // not stop at.
                std::rotate(r.begin() + 21, r.begin() + 29, r.begin() + 31);
            }
        }

        if (chance(90)) {
            r[46] = toBcd(18 + pick(6));
            r[47] = toBcd(1 + pick(12));
            // Days stop at 28, so the date is valid in any month.
            r[48] = toBcd(1 + pick(28));
        } else {  // never calibrated, or a calibration date the tester garbled
            static constexpr std::uint8_t kMissing[][3] = {{0, 0, 0}, {0x22, 0x11, 0x00},
                                                            {0x2A, 0x11, 0x30}, {0x22, 0x13, 0x01}};
            // Each entry fails the decoder's check in its own way: all zero, day 0, a digit above
            // 9, month 13.
            std::copy_n(kMissing[pick(4)], 3, r.begin() + 46);
        }

        for (int f = 0; f < 10; ++f) {
            const std::size_t at = 49 + kUserFieldSize * static_cast<std::size_t>(f);
            std::string text;
            switch (f) {
                case 0: text = std::string(kSurnames[pick(10)]) + " " + std::string(kInitials[pick(6)]); break;
                case 1: {  // a Russian number plate, letter ddd letter letter region
                    auto letter = [&] { return std::string(kPlateLetters[pick(12)]); };
                    text = letter() + std::to_string(100 + pick(900)) + letter() + letter() +
                           std::to_string(10 + pick(190));
                    break;
                }
                case 2: text = kPlaces[pick(7)]; break;
                // The longer text is exactly 19 bytes, so it fills its slot and leaves no zero at
                // the end.
                case 3: text = chance(10) ? "Протокол 1234567890" : std::to_string(pick(100000)); break;
                default: break;  // fields not in use stay empty
            }
            putText(r, at, kUserFieldSize, text);
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace device
