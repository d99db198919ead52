// The capability walk over a configuration space image from sysfs: never
// reads outside the image, always ends, and finds a type only where a PCI
// Express capability is.

#include "pci/port_type.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Exactly the input's size, so that the sanitizer sees any read beyond it.
    const std::vector<uint8_t> config(data, data + size);
    const std::optional<unsigned> type = pcie_port_type(config);
    if (type && *type > 0xF)
        std::abort();
    return 0;
}
