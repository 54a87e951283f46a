// libFuzzer target for the settings reader: any input must end in a record or an error, never in a
// crash or a hang; a record that was read writes a text that reads back to the same text.
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ && ninja -C build-fuzz config_reader_fuzz
//   build-fuzz/tests/config_reader_fuzz -max_total_time=60 tests/config/fuzz/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = veltra::read_config(text);
    if (!config) return 0;
    const std::string written = veltra::write_config(*config);
    auto again = veltra::read_config(written);
    if (!again || veltra::write_config(*again) != written) std::abort();
    return 0;
}
