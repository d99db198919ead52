// The shell runner's collection: never longer than its capacity allows, taken
// from the start of the output without a NUL, and the same whether the output
// is looked at whole or only as far as the runner reads it.

#include "util/shell_runner.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int capacity = data[0] % 80;
    const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string kept = collected_text(output, capacity);
    if (capacity > 0 && kept.size() > static_cast<std::size_t>(capacity) - 1)
        std::abort();
    if (output.compare(0, kept.size(), kept) != 0 || kept.find('\0') != std::string::npos)
        std::abort();
    if (collected_text(output.substr(0, output_needed(capacity)), capacity) != kept)
        std::abort();
    return 0;
}
