// libFuzzer target: any byte string as a database file image. See docs/FUZZING.md.
#include <cstddef>
#include <cstdint>

#include "read_everything.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::readEverything({data, size});
    return 0;
}
