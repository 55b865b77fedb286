// Decoding speed of tester records, and the cost of the protocol around them.
#include "device/download.h"
#include "device/record.h"
#include "device/simulated_tester.h"

#include <benchmark/benchmark.h>

namespace {

const std::vector<device::RawRecord>& sampleRecords() {
    static const std::vector<device::RawRecord> records = device::GenerateDeviceRecords(4096, 1);
    return records;
}

void BM_DecodeDeviceRecord(benchmark::State& state) {
    const auto& records = sampleRecords();
    const common::FormatSettings format;
    device::_STTblLog log;
    std::size_t i = 0;
    for (auto _ : state) {
        device::DecodeDeviceRecord(records[i], log, format);
        benchmark::DoNotOptimize(log);
        i = (i + 1) % records.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeDeviceRecord);

// Decoding plus every text and value the database stores.
void BM_DecodeAndStorageTexts(benchmark::State& state) {
    const auto& records = sampleRecords();
    const common::FormatSettings format;
    device::_STTblLog log;
    std::size_t i = 0;
    for (auto _ : state) {
        device::DecodeDeviceRecord(records[i], log, format);
        device::StorageTexts texts = device::MakeStorageTexts(log, format);
        benchmark::DoNotOptimize(texts);
        i = (i + 1) % records.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeAndStorageTexts);

// Reading a range from the simulated tester: what the protocol costs per record beyond the
// tester's own reply time.
void BM_ReadRangeFromSimulatedTester(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    device::SimulatedTester tester(sampleRecords(), "00127A");
    device::DeviceLink link;
    device::OpenDeviceLink(link, tester);
    for (auto _ : state) {
        device::RecordReadResult read = device::ReadDeviceRecords(link, 1, count);
        benchmark::DoNotOptimize(read);
        state.PauseTiming();
        tester.clearRequests();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_ReadRangeFromSimulatedTester)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
