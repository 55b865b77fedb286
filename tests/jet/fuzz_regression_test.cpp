// Replays every input the fuzzer once found a fault with (tests/jet/fuzz_regressions/): each must
// now read to its end or stop with a jet::Error. Under the sanitizers of the fuzz build a
// regression shows as a crash; here it shows as a crash or as anything but a jet::Error escaping.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "read_everything.h"

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryKeptInputReadsOrFailsCleanly) {
    const fs::path dir = fs::path(BREATHLOG_SOURCE_DIR) / "tests/jet/fuzz_regressions";
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> image(std::istreambuf_iterator<char>(in), {});
        EXPECT_NO_THROW(fuzzing::readEverything(image));
        ++count;
    }
    EXPECT_GT(count, 0u) << "no inputs found in " << dir;
}
