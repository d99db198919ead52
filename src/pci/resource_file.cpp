/*
 * Maps a PCI function's sysfs resource file shared and offers checked 32-bit loads and stores into
 * it. map_resource opens, checks and maps in that order, and records on the MappedResource the
 * step where it stopped, with the errno where there is one. fault() turns any state other than
 * mapped into a ResourceFault for reporting. Each access goes through word_at, which aborts on a
 * bad offset before the mapping is touched.
 */
#include "pci/resource_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace {

volatile uint32_t* word_at(const Mapping& mapping, std::size_t offset)
{
    // Checks alignment, then the offset, then the room left, in a form where no sum can overflow.
    // With a 16-byte mapping, offset 12 passes, 14 fails on alignment, and 16 fails because 16 -
    // 16 < 4.
    if (offset % sizeof(uint32_t) != 0 || offset > mapping.length()
        || mapping.length() - offset < sizeof(uint32_t))
        std::abort();
    // volatile makes each load and store a single access that the compiler may neither drop nor
    // merge.
    return reinterpret_cast<volatile uint32_t*>(mapping.bytes() + offset);
}

} // namespace

uint32_t MappedResource::load32(std::size_t offset) const
{
    return *word_at(mapping, offset);
}

void MappedResource::store32(std::size_t offset, uint32_t value) const
{
    *word_at(mapping, offset) = value;
}

MappedResource map_resource(const std::string& path, std::size_t minimum_size, std::size_t length,
                            ResourceAccess access)
{
    const bool writable = access == ResourceAccess::read_write;
    MappedResource resource;
    resource.path = path;
    resource.minimum_size = minimum_size;
    // Without blocking: a FIFO in a resource file's place is never waited on.
    resource.file = UniqueFd(
        ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK));
    if (!resource.file.valid()) {
        // errno is saved right after open, before any other call can change it.
        resource.error = errno;
        resource.status = ResourceStatus::open_failed;
        return resource;
    }
    struct stat status {};
    // A failed fstat is also reported as not_a_file, and no errno is kept for it.
    if (::fstat(resource.file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        resource.status = ResourceStatus::not_a_file;
        // The descriptor is closed on each failure, so a fault leaves no file open.
        resource.file.reset();
        return resource;
    }
    // A negative size counts as too small; for example a 4096-byte file with a minimum of 8192
    // stops here with file_size 4096.
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) < minimum_size) {
        resource.file_size = status.st_size;
        resource.status = ResourceStatus::too_small;
        resource.file.reset();
        return resource;
    }
    resource.file_size = status.st_size;
    const std::size_t map_length = length != 0 ? length : static_cast<std::size_t>(status.st_size);
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* address = ::mmap(nullptr, map_length, protection, MAP_SHARED, resource.file.get(), 0);
    if (address == MAP_FAILED) {
        resource.error = errno;
        resource.status = ResourceStatus::map_failed;
        resource.file.reset();
        return resource;
    }
    resource.mapping = Mapping(address, map_length);
    resource.status = ResourceStatus::mapped;
    return resource;
}

std::optional<ResourceFault> MappedResource::fault() const
{
    if (mapped())
        return std::nullopt;
    return ResourceFault{path, status, file_size, minimum_size, error};
}
