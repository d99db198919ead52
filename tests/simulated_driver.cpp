/*
 * A FUSE file system, served from a background thread, stands in for the driver's directory. It
 * has a write-only command file per GPU, read-only minor files, and switch register windows
 * readable, writable and mappable as files. Each write to a command file is split into lines; each
 * line is recorded with the GPU's test word and then carried out, changing node, window or peer
 * state. hold_commands and wedge make writes, and with Wedged::reads_and_writes also minor reads,
 * wait until release_commands. State is guarded by mutex_ and window bytes by window_mutex(); the
 * destructor releases held requests before it stops the loop.
 */
#include "simulated_driver.hpp"

#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// Offset in each GPU's memory file where the test word is read and written. The default ping
// copies this word to and from the peer record.
constexpr off_t test_word_offset = 0x40000000;

// Every callback reaches the driver through the private data handed to fuse_new, which is the
// SimulatedDriver itself.
SimulatedDriver& driver_of_request()
{
    return *static_cast<SimulatedDriver*>(fuse_get_context()->private_data);
}

// "/0000:3b:00.0" -> "0000:3b:00.0"
std::string gpu_of(const char* path)
{
    // All names sit directly under the root, so dropping the leading slash gives the lookup key.
    return path[0] == '/' ? std::string(path + 1) : std::string(path);
}

void* fs_init(fuse_conn_info*, fuse_config* config)
{
    // Each file chooses direct I/O at its opening: commands go straight to
    // the driver, while a register window is mapped through the page cache.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // A writer that is killed interrupts its request, as a driver whose
    // command waits interruptibly would let it; the library tells the
    // thread serving the request with intr_signal.
    config->intr = 1;
    config->intr_signal = SIGUSR1;
    // FUSE keeps the value init returns as the private data of later requests, so this keeps the
    // driver pointer in place.
    return fuse_get_context()->private_data;
}

// Lookups run in a fixed order: the root, minor files, switch windows, then GPU command files.
// Anything else is missing. Command files are write-only with size 0.
int fs_getattr(const char* path, struct stat* status, fuse_file_info*)
{
    std::memset(status, 0, sizeof *status);
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    SimulatedDriver& driver = driver_of_request();
    if (driver.serves_minor(gpu_of(path))) {
        status->st_mode = S_IFREG | 0444;
        status->st_nlink = 1;
        status->st_size = 4096; // as sysfs gives every attribute
        return 0;
    }
    if (SimulatedDriver::SwitchWindow* window = driver.window_file(gpu_of(path))) {
        const std::lock_guard lock(driver.window_mutex());
        status->st_mode = S_IFREG | 0600;
        status->st_nlink = 1;
        // The size is the window's byte count, so reads and mappings can reach the whole window.
        status->st_size = static_cast<off_t>(window->bytes.size());
        return 0;
    }
    if (!driver.knows(gpu_of(path)))
        return -ENOENT;
    status->st_mode = S_IFREG | 0200;
    status->st_nlink = 1;
    return 0;
}

// Lists only the GPU command files. Minor and window files open by name but never appear in a
// listing.
int fs_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags)
{
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const std::string& name : driver_of_request().gpus())
        fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

// Minor files refuse any opening that is not read-only. A window opened for writing is counted. A
// rejecting GPU's command file refuses every opening, and other command files bypass the page
// cache.
int fs_open(const char* path, fuse_file_info* file)
{
    SimulatedDriver& driver = driver_of_request();
    if (driver.serves_minor(gpu_of(path))) {
        if ((file->flags & O_ACCMODE) != O_RDONLY)
            return -EACCES;
        file->direct_io = 1;
        return 0;
    }
    if (SimulatedDriver::SwitchWindow* window = driver.window_file(gpu_of(path))) {
        if ((file->flags & O_ACCMODE) != O_RDONLY) {
            const std::lock_guard lock(driver.window_mutex());
            ++window->write_openings;
        }
        // Mapped through the page cache, which every opening drops: what is
        // read after it is what the window holds.
        file->direct_io = 0;
        file->keep_cache = 0;
        return 0;
    }
    if (driver.rejects(gpu_of(path)))
        return -EACCES;
    file->direct_io = 1;
    return 0;
}

// Like a sysfs directory, the driver's takes no new files.
int fs_create(const char*, mode_t, fuse_file_info*)
{
    return -EACCES;
}

// Truncation succeeds and changes nothing, so an opening with O_TRUNC, as a shell redirection
// makes, is accepted.
int fs_truncate(const char*, off_t, fuse_file_info*)
{
    return 0;
}

// Minor files are tried first, and read_minor may block while reads are wedged. Reading at or past
// the end gives 0 bytes, and command files read as empty.
int fs_read(const char* path, char* data, std::size_t size, off_t offset, fuse_file_info*)
{
    SimulatedDriver& driver = driver_of_request();
    if (const std::optional<std::string> minor = driver.read_minor(gpu_of(path))) {
        const auto start = static_cast<std::size_t>(offset);
        if (start >= minor->size())
            return 0;
        const std::size_t length = std::min(size, minor->size() - start);
        std::memcpy(data, minor->data() + start, length);
        return static_cast<int>(length);
    }
    SimulatedDriver::SwitchWindow* window = driver.window_file(gpu_of(path));
    if (window == nullptr)
        return 0;
    const std::lock_guard lock(driver.window_mutex());
    const auto start = static_cast<std::size_t>(offset);
    if (start >= window->bytes.size())
        return 0;
    const std::size_t length = std::min(size, window->bytes.size() - start);
    std::memcpy(data, window->bytes.data() + start, length);
    return static_cast<int>(length);
}

// What reaches a register window: every byte but those of the registers
// whose stores the switch does not keep.
int write_window(SimulatedDriver& driver, SimulatedDriver::SwitchWindow& window, const char* data,
                 std::size_t size, off_t offset)
{
    const std::lock_guard lock(driver.window_mutex());
    const auto start = static_cast<std::size_t>(offset);
    if (start >= window.bytes.size())
        return -ENOSPC;
    const std::size_t length = std::min(size, window.bytes.size() - start);
    constexpr std::size_t page = 4096;
    window.pages_written += (start + length + page - 1) / page - start / page;
    for (std::size_t at = start; at < start + length; ++at) {
        // Each byte belongs to its aligned 32-bit word. Bytes of words listed in lost are dropped
        // but still counted in the returned length.
        const auto word = static_cast<uint32_t>(at & ~std::size_t{3});
        if (std::find(window.lost.begin(), window.lost.end(), word) == window.lost.end())
            window.bytes[at] = static_cast<uint8_t>(data[at - start]);
    }
    return static_cast<int>(length);
}

int fs_write(const char* path, const char* data, std::size_t size, off_t offset, fuse_file_info*)
{
    SimulatedDriver& driver = driver_of_request();
    if (SimulatedDriver::SwitchWindow* window = driver.window_file(gpu_of(path)))
        return write_window(driver, *window, data, size, offset);
    // Any other path is treated as a GPU command file.
    return driver.write_command(gpu_of(path), data, size);
}

fuse_operations operations()
{
    fuse_operations ops{};
    ops.init = fs_init;
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.create = fs_create;
    ops.truncate = fs_truncate;
    ops.read = fs_read;
    ops.write = fs_write;
    return ops;
}

} // namespace

// Prints a command such as: gpu <- "node 0" (word 2a), with the test word in hex.
std::ostream& operator<<(std::ostream& out, const DriverCommand& command)
{
    return out << command.gpu << " <- \"" << command.line << "\" (word " << std::hex
               << command.test_word << std::dec << ")";
}

SimulatedDriver::SimulatedDriver(std::string mountpoint,
                                 std::function<std::string(const std::string&)> gpu_memory)
    : mountpoint_(std::move(mountpoint)), gpu_memory_(std::move(gpu_memory))
{
    // The library only installs its own handler for an interruption signal
    // given on its command line, which this version no longer takes; without
    // one, the signal would end the test process.
    static const bool handled = [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGUSR1, &action, nullptr) == 0;
    }();
    (void)handled;
    // Built once and shared by every instance.
    static const fuse_operations ops = operations();
    fuse_args arguments = FUSE_ARGS_INIT(0, nullptr);
    // fuse_new takes its first argument as the program name.
    fuse_opt_add_arg(&arguments, "simulated-norvane");
    fuse_ = fuse_new(&arguments, &ops, sizeof ops, this);
    fuse_opt_free_args(&arguments);
    if (fuse_ == nullptr || fuse_mount(fuse_, mountpoint_.c_str()) != 0)
        throw std::runtime_error("cannot mount the simulated driver on " + mountpoint_
                                 + " (is /dev/fuse there, and are we root?)");
    // Several threads: a held command must not keep the file system from
    // answering anything else, such as the interruption of that command.
    loop_ = std::thread([this] {
        fuse_loop_config config{};
        config.clone_fd = 0;
        config.max_idle_threads = 4;
        fuse_loop_mt(fuse_, &config);
    });
}

// Held writes and wedged reads are released first, so no loop thread stays blocked. Exiting and
// unmounting end fuse_loop_mt; the thread is joined before the session is destroyed.
SimulatedDriver::~SimulatedDriver()
{
    release_commands();
    fuse_exit(fuse_);
    fuse_unmount(fuse_);
    loop_.join();
    fuse_destroy(fuse_);
}

// A rejecting GPU's command file refuses every opening with EACCES. Adding a known GPU again
// replaces its flag.
void SimulatedDriver::add_gpu(const std::string& bdf, bool rejecting)
{
    const std::lock_guard lock(mutex_);
    gpus_[bdf] = rejecting;
}

void SimulatedDriver::remove_gpu(const std::string& bdf)
{
    const std::lock_guard lock(mutex_);
    gpus_.erase(bdf);
}

std::vector<DriverCommand> SimulatedDriver::commands() const
{
    const std::lock_guard lock(mutex_);
    return commands_;
}

// A default time point until the first line has arrived.
std::chrono::steady_clock::time_point SimulatedDriver::last_arrival() const
{
    const std::lock_guard lock(mutex_);
    return last_arrival_;
}

std::optional<int> SimulatedDriver::node() const
{
    const std::lock_guard lock(mutex_);
    return node_;
}

// The address from the last pt_p2p_cfg the GPU received, or none.
std::optional<uint64_t> SimulatedDriver::window(const std::string& gpu) const
{
    const std::lock_guard lock(mutex_);
    const auto found = windows_.find(gpu);
    if (found == windows_.end())
        return std::nullopt;
    return found->second;
}

bool SimulatedDriver::knows(const std::string& gpu) const
{
    const std::lock_guard lock(mutex_);
    return gpus_.count(gpu) != 0;
}

bool SimulatedDriver::rejects(const std::string& gpu) const
{
    const std::lock_guard lock(mutex_);
    const auto found = gpus_.find(gpu);
    return found != gpus_.end() && found->second;
}

std::vector<std::string> SimulatedDriver::gpus() const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [gpu, rejecting] : gpus_)
        names.push_back(gpu);
    return names;
}

// Reads the word from the file gpu_memory_ names, giving 0 when the file is missing or short. It
// takes no lock, so write_command can call it while holding mutex_.
uint32_t SimulatedDriver::test_word(const std::string& gpu) const
{
    uint32_t word = 0;
    const int file = ::open(gpu_memory_(gpu).c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        if (::pread(file, &word, sizeof word, test_word_offset) != sizeof word)
            word = 0;
        ::close(file);
    }
    return word;
}

// Throws when the memory file cannot be opened or fully written.
void SimulatedDriver::set_test_word(const std::string& gpu, uint32_t value) const
{
    const int file = ::open(gpu_memory_(gpu).c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0)
        throw std::runtime_error("no memory file for GPU " + gpu);
    const bool written = ::pwrite(file, &value, sizeof value, test_word_offset) == sizeof value;
    ::close(file);
    if (!written)
        throw std::runtime_error("cannot write the test word of GPU " + gpu);
}

void SimulatedDriver::set_ping_handler(PingHandler handler)
{
    const std::lock_guard lock(mutex_);
    ping_handler_ = std::move(handler);
}

// A GPU never pinged for writing gives initial_peer_word.
uint32_t SimulatedDriver::peer_word(const std::string& gpu) const
{
    const std::lock_guard lock(mutex_);
    const auto found = peer_words_.find(gpu);
    return found == peer_words_.end() ? initial_peer_word : found->second;
}

// Direction 'r' copies the peer record into the GPU's test word. Any other direction stores the
// GPU's test word as its peer record.
void SimulatedDriver::default_ping(const std::string& gpu, char direction)
{
    if (direction == 'r') {
        set_test_word(gpu, peer_word(gpu));
    } else {
        const uint32_t local = test_word(gpu);
        const std::lock_guard lock(mutex_);
        peer_words_[gpu] = local;
    }
}

// The line is already recorded when this runs. An unknown keyword or unparsable arguments change
// nothing. Addresses are read as hex: "pt_p2p_cfg 0 21000000000" stores 0x21000000000 for the GPU,
// and the minor word is read but not used.
void SimulatedDriver::carry_out(const std::string& gpu, const std::string& line)
{
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "node") {
        int id = 0;
        if (words >> id) {
            const std::lock_guard lock(mutex_);
            node_ = id;
        }
    } else if (keyword == "pt_p2p_cfg") {
        std::string minor;
        uint64_t window = 0;
        if (words >> minor >> std::hex >> window) {
            const std::lock_guard lock(mutex_);
            windows_[gpu] = window;
        }
    } else if (keyword == "p2p_ping") {
        char direction = 0;
        uint64_t window = 0;
        if (words >> direction >> std::hex >> window) {
            // The handler is copied under the lock and called outside it, so it can call back into
            // the driver without deadlock.
            PingHandler handler;
            {
                const std::lock_guard lock(mutex_);
                handler = ping_handler_;
            }
            if (handler)
                handler(gpu, direction, window);
            else
                default_ping(gpu, direction);
        }
    }
}

void SimulatedDriver::hold_commands()
{
    const std::lock_guard lock(mutex_);
    holding_ = true;
}

// Unlike hold_commands, a wedged write ignores interruption. Wedged::reads_and_writes also blocks
// minor reads.
void SimulatedDriver::wedge(Wedged what)
{
    const std::lock_guard lock(mutex_);
    holding_ = true;
    wedged_ = true;
    reads_wedged_ = what == Wedged::reads_and_writes;
}

// The file is named "minor-" plus the GPU. Serving again replaces the text.
std::string SimulatedDriver::serve_minor(const std::string& gpu, const std::string& text)
{
    const std::string name = "minor-" + gpu;
    const std::lock_guard lock(mutex_);
    minors_[name] = text;
    return name;
}

bool SimulatedDriver::serves_minor(const std::string& name) const
{
    const std::lock_guard lock(mutex_);
    return minors_.count(name) != 0;
}

std::optional<std::string> SimulatedDriver::read_minor(const std::string& name)
{
    std::unique_lock lock(mutex_);
    const auto found = minors_.find(name);
    if (found == minors_.end())
        return std::nullopt;
    // A wedged driver's reader waits whatever happens to it, as one stuck in
    // a real driver does.
    ++held_reads_;
    released_.wait(lock, [&] { return !reads_wedged_; });
    --held_reads_;
    // Looked up again after the wait, so text served meanwhile is what the reader gets.
    return minors_[name];
}

std::size_t SimulatedDriver::held_reads() const
{
    const std::lock_guard lock(mutex_);
    return held_reads_;
}

// Clears every wait condition under the lock, then wakes all waiters after releasing it.
void SimulatedDriver::release_commands()
{
    {
        const std::lock_guard lock(mutex_);
        holding_ = false;
        wedged_ = false;
        reads_wedged_ = false;
    }
    released_.notify_all();
}

// The window starts as size zero bytes. lost lists word offsets whose stores write_window drops,
// and adding under the same name starts fresh counters.
std::string SimulatedDriver::add_switch_window(const std::string& switch_bdf, std::size_t size,
                                               std::vector<uint32_t> lost)
{
    const std::string name = "resource0-" + switch_bdf;
    const std::lock_guard lock(mutex_);
    switch_windows_[name] = SwitchWindow{std::vector<uint8_t>(size, 0), std::move(lost)};
    return name;
}

// Sums openings and touched pages over every window.
SimulatedDriver::WindowWrites SimulatedDriver::window_writes() const
{
    const std::lock_guard lock(mutex_);
    WindowWrites writes;
    for (const auto& [name, window] : switch_windows_) {
        writes.openings += window.write_openings;
        writes.pages += window.pages_written;
    }
    return writes;
}

SimulatedDriver::SwitchWindow* SimulatedDriver::window_file(const std::string& name)
{
    const std::lock_guard lock(mutex_);
    const auto found = switch_windows_.find(name);
    return found == switch_windows_.end() ? nullptr : &found->second;
}

std::size_t SimulatedDriver::held_writes() const
{
    const std::lock_guard lock(mutex_);
    return held_writes_;
}

// A write is counted in held_writes_ from arrival until all its lines are recorded.
int SimulatedDriver::write_command(const std::string& gpu, const char* data, std::size_t size)
{
    {
        std::unique_lock lock(mutex_);
        ++held_writes_;
        // Cancelled only while held, and only when the driver is not
        // wedged; once released, a held write is carried out.
        while (holding_) {
            // Interruption is polled every 5 ms because it comes with no notification. A release
            // wakes the wait at once.
            released_.wait_for(lock, std::chrono::milliseconds(5));
            if (holding_ && !wedged_ && fuse_interrupted() != 0) {
                --held_writes_;
                return -EINTR; // never carried out, never recorded
            }
        }
    }
    // getline also yields a last line without a newline, while a trailing newline adds no empty
    // line.
    std::istringstream lines(std::string(data, size));
    for (std::string line; std::getline(lines, line);) {
        {
            const std::lock_guard lock(mutex_);
            // The test word is taken before carry_out, so a ping's record shows the value from
            // before the ping acted.
            commands_.push_back({gpu, line, test_word(gpu)});
            last_arrival_ = std::chrono::steady_clock::now();
        }
        carry_out(gpu, line);
    }
    // Counted until recorded: none left means every write has been told.
    const std::lock_guard lock(mutex_);
    --held_writes_;
    return static_cast<int>(size);
}

} // namespace bench
