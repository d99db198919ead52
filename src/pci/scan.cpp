#include "pci/scan.hpp"

#include "pci/bdf.hpp"
#include "pci/sysfs_file.hpp"
#include "pci/sysfs_paths.hpp"
#include "util/text.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>

std::set<std::string> ka720_device_bdf_set;
std::vector<std::string> ka720_device_bdf_vector;
std::map<std::string, FunctionRole> ka720_device_roles;

namespace {

// The functions that make up a board, by the words the kernel writes into
// their "vendor" and "device" files.
struct FunctionKind {
    const char* vendor;
    const char* device;
    // cppcheck-suppress unusedStructMember
    FunctionRole role;
};

constexpr FunctionKind ka720_functions[] = {
    {"0x2b7c", "0x0029", FunctionRole::gpu},
    {"0x2b7c", "0x0021", FunctionRole::gpu},
    {"0x10b5", "0x8725", FunctionRole::switch_upstream_port},
    {"0x10b5", "0x87b0", FunctionRole::nt_port},
    {"0x10b5", "0x87b1", FunctionRole::nt_port},
};

struct DirCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

// The first white-space-delimited word of a file; empty when it has none.
std::string first_word(DIR* devices, const std::string& path)
{
    constexpr std::size_t longest_id_file = 64;
    const std::string text = read_file_start_at(dirfd(devices), path, longest_id_file);
    const std::vector<std::string_view> found = words(text);
    return found.empty() ? std::string() : std::string(found.front());
}

// Only these vendors make board functions; a host has many other functions,
// whose "device" file need not be read.
bool may_be_board_vendor(const std::string& vendor)
{
    return std::any_of(std::begin(ka720_functions), std::end(ka720_functions),
                       [&](const FunctionKind& kind) { return vendor == kind.vendor; });
}

// The function's role on a board, or nothing when it is not a board function.
std::optional<FunctionRole> role_of(const std::string& bdf, const std::string& vendor,
                                    const std::string& device, const UpstreamPortProbe& is_upstream_port)
{
    const auto* kind = std::find_if(std::begin(ka720_functions), std::end(ka720_functions),
                                    [&](const FunctionKind& k) {
                                        return vendor == k.vendor && device == k.device;
                                    });
    if (kind == std::end(ka720_functions))
        return std::nullopt;
    // The switch's downstream ports carry the same ids as its upstream port.
    if (kind->role == FunctionRole::switch_upstream_port && !is_upstream_port(bdf))
        return std::nullopt;
    return kind->role;
}

} // namespace

std::optional<int> scan_board_functions(const UpstreamPortProbe& is_upstream_port,
                                        std::map<std::string, FunctionRole>& found)
{
    found.clear();
    const std::unique_ptr<DIR, DirCloser> directory(opendir(pci_devices_directory));
    if (!directory)
        return errno;
    for (errno = 0; const dirent* entry = readdir(directory.get()); errno = 0) {
        // Only names of the kernel's own form are ever used, since they end
        // up in shell command lines.
        const std::string bdf = entry->d_name;
        if (!is_bdf_text(bdf))
            continue;
        const std::string vendor = first_word(directory.get(), bdf + "/vendor");
        if (!may_be_board_vendor(vendor))
            continue;
        const std::string device = first_word(directory.get(), bdf + "/device");
        if (device.empty())
            continue;
        if (const std::optional<FunctionRole> role = role_of(bdf, vendor, device, is_upstream_port))
            found[bdf] = *role;
    }
    if (errno != 0)
        return errno;
    return std::nullopt;
}

std::optional<int> init_pcie_kzdevice(const UpstreamPortProbe& is_upstream_port)
{
    ka720_device_bdf_set.clear();
    std::optional<int> failure = scan_board_functions(is_upstream_port, ka720_device_roles);
    for (const auto& [bdf, role] : ka720_device_roles)
        ka720_device_bdf_set.insert(bdf);
    return failure;
}
