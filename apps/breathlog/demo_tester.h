#pragma once
// The simulated tester of --demo-tester: a few hundred generated records, so that a download can
// be tried without the hardware, in the window and on the command line alike.

#include <chrono>
#include <cstdint>
#include <memory>

#include "device/simulated_tester.h"

namespace breathlog {

inline std::unique_ptr<device::SimulatedTester> MakeDemoTester() {
    constexpr int kDemoRecordCount = 300;
    constexpr std::uint32_t kDemoSeed = 2024;
    auto tester = std::make_unique<device::SimulatedTester>(kDemoRecordCount, kDemoSeed, "00127A");
    // Slow enough that the progress can be watched, quick enough not to bore.
    tester->setReplyDelay(std::chrono::milliseconds(2));
    return tester;
}

}  // namespace breathlog
