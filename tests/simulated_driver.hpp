#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct fuse;

namespace bench {

// One line that the tool wrote into a GPU's itr_debug attribute.
struct DriverCommand {
    std::string gpu;    // the GPU whose attribute received it
    std::string line;   // without its line end
    uint32_t test_word; // the GPU's test word when the command arrived

    bool operator==(const DriverCommand&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DriverCommand& command);

// What a peer read or write does; the default is a peer that is always there.
using PingHandler = std::function<void(const std::string& gpu, char direction, uint64_t window)>;

// The accelerator's driver as far as the tool can see it: one itr_debug file
// per GPU, served by a FUSE file system in this process, so that a command has
// been carried out when the shell that wrote it has ended, as with the real
// attribute. Every command is recorded in arrival order.
class SimulatedDriver {
public:
    // `mountpoint`: an empty directory; `gpu_memory` gives a GPU's resource0.
    SimulatedDriver(std::string mountpoint, std::function<std::string(const std::string&)> gpu_memory);
    ~SimulatedDriver();
    SimulatedDriver(const SimulatedDriver&) = delete;
    SimulatedDriver& operator=(const SimulatedDriver&) = delete;

    // A GPU bound to the driver; a rejecting one refuses every write.
    void add_gpu(const std::string& bdf, bool rejecting = false);
    // Its attribute is gone: writing to it fails, as in sysfs.
    void remove_gpu(const std::string& bdf);

    std::vector<DriverCommand> commands() const;
    std::chrono::steady_clock::time_point last_arrival() const;
    std::optional<int> node() const;                       // the last "node" command
    std::optional<uint64_t> window(const std::string& gpu) const; // the last "pt_p2p_cfg"

    uint32_t test_word(const std::string& gpu) const;
    void set_test_word(const std::string& gpu, uint32_t value) const;

    // A driver that answers slowly: while held, every write waits (unrecorded)
    // until release, or until its writer is killed, which cancels it.
    // held_writes() tells how many writes are waiting or not yet recorded.
    void hold_commands();
    void release_commands();
    std::size_t held_writes() const;

    // The default handler stands for a peer whose word for each GPU starts as
    // `peer_word`: "r" copies it into the local word, "w" copies the local
    // word into it.
    void set_ping_handler(PingHandler handler);
    uint32_t peer_word(const std::string& gpu) const;

    // A driver that is wedged: like hold_commands, but a writer that is
    // killed stays in its write (uninterruptibly, as with a real driver that
    // waits so) until release. A driver whose writes hang usually hangs its
    // reads too: then every read of a "minor" attribute waits the same way.
    enum class Wedged { writes, reads_and_writes };
    void wedge(Wedged what = Wedged::writes);

    // A GPU's "minor" attribute, served here as the driver serves it (read
    // only); returns the file's name in the driver's directory.
    std::string serve_minor(const std::string& gpu, const std::string& text);
    // Readers of an attribute that are waiting.
    std::size_t held_reads() const;

    // A switch's register window served here rather than by a plain file, so
    // that it can behave as hardware does: stores into the `lost` registers
    // do not stick (those keep what they held). What a mapping stores reaches
    // the window when the mapping's file is closed, and every new opening of
    // the file reads what the window holds, as a device would answer. Returns
    // the file's name in the driver's directory.
    std::string add_switch_window(const std::string& switch_bdf, std::size_t size, std::vector<uint32_t> lost);
    // How many times the windows were opened for writing (the tool opens one
    // so only to store into it), and how many of their 4 KiB pages were
    // written back from mappings (a page holds the stores made into it).
    struct WindowWrites {
        std::size_t openings = 0;
        std::size_t pages = 0;
    };
    WindowWrites window_writes() const;

    // Called from the file system's thread.
    int write_command(const std::string& gpu, const char* data, std::size_t size);
    // The text of a served "minor" file, or none; reading it waits while
    // reads are wedged.
    std::optional<std::string> read_minor(const std::string& name);
    bool serves_minor(const std::string& name) const;
    bool knows(const std::string& gpu) const;
    bool rejects(const std::string& gpu) const;
    std::vector<std::string> gpus() const;
    // The window behind a file name, or null.
    struct SwitchWindow {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> lost;
        std::size_t write_openings = 0;
        std::size_t pages_written = 0;
    };
    SwitchWindow* window_file(const std::string& name);
    std::mutex& window_mutex() const { return mutex_; }

    static constexpr uint32_t initial_peer_word = 0x5eed0001;

private:
    void carry_out(const std::string& gpu, const std::string& line);
    void default_ping(const std::string& gpu, char direction);

    std::string mountpoint_;
    std::function<std::string(const std::string&)> gpu_memory_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    bool wedged_ = false;
    bool reads_wedged_ = false;
    std::size_t held_reads_ = 0;
    std::map<std::string, std::string> minors_; // by file name
    std::map<std::string, SwitchWindow> switch_windows_; // by file name
    std::size_t held_writes_ = 0;
    std::map<std::string, bool> gpus_; // BDF -> rejecting
    std::vector<DriverCommand> commands_;
    std::chrono::steady_clock::time_point last_arrival_;
    std::optional<int> node_;
    std::map<std::string, uint64_t> windows_;
    std::map<std::string, uint32_t> peer_words_;
    PingHandler ping_handler_;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
};

} // namespace bench
