#pragma once

// The test bench: a host with KA720 boards that is not there. It builds a fake
// /sys/bus/pci tree that the real lspci and setpci read (fake_pci_tree.*),
// runs the real, unmodified programs as root inside a private mount namespace
// where that tree covers /sys/bus/pci and private tmpfs cover /usr/local and
// /dev (process_runner.*), and hands back what the run printed, its exit
// status and the files it wrote. The driver's itr_debug attributes are served
// by a SimulatedDriver.

#include "fake_pci_tree.hpp"
#include "process_runner.hpp"
#include "simulated_driver.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    void add_function(const FakeFunction& function);
    void add_board(const BoardSpec& board);
    void add_boards(int count);
    // `count` network cards in PCI domain `domain`, unrelated to any board.
    void add_unrelated_functions(int count, int domain);
    void set_node_file(const std::string& text);
    // The node file's path in the tree that the next run's /usr/local starts from.
    std::string node_file_path() const;
    // What a PCI remove and rescan can do: a function's first region placed
    // elsewhere (config and resource table alike), or the function gone.
    void move_region(const std::string& bdf, uint64_t address);
    void remove_function(const std::string& bdf);
    // A board pulled out: its five functions gone (a hot-unplug).
    void remove_board(const BoardSpec& board);
    // Makes drivers/norvane/<gpu> a directory of its own (not a link to the
    // device's) whose itr_debug is a plain file, so that commands sent through
    // the driver's path and through the device's path land apart.
    void separate_driver_path(const std::string& gpu);
    // A GPU's "minor" attribute as the driver gives it from now on.
    void set_minor(const std::string& gpu, const std::string& text);
    void remove_driver_directory();
    // A device node of the driver's made or removed in the host's /dev while
    // no tool runs (as the driver does when it is loaded or unloaded).
    void create_in_dev(const std::string& name) const;
    void remove_from_dev(const std::string& name) const;

    // A directory of the usual commands, without the ones named, for PATH.
    std::string commands_without(const std::vector<std::string>& missing);
    // The same with one command wrapped: `script` (a shell script) runs in
    // its place and may run the real one as "$REAL".
    std::string commands_wrapping(const std::string& name, const std::string& script);

    // Runs ka720-optical with `arguments` on this host.
    RunResult run(const std::vector<std::string>& arguments, const RunOptions& options = {});
    std::unique_ptr<RunningTool> start(const std::vector<std::string>& arguments,
                                       const RunOptions& options = {});
    // Runs a shell command line on this host instead.
    RunResult run_shell(const std::string& command);

    const std::string& root() const { return root_; }
    std::string device_path(const std::string& bdf, const std::string& file = "") const;
    std::vector<uint8_t> read_bytes(const std::string& path) const;
    uint32_t switch_word(const std::string& switch_bdf, uint32_t offset) const;
    // A register that changed behind the tool's back (a reset, a firmware recovery).
    void set_switch_word(const std::string& switch_bdf, uint32_t offset, uint32_t value) const;
    // A function's sysfs attribute as the kernel shows it (a link retrained,
    // an error counted); none: the kernel has no such attribute.
    void set_attribute(const std::string& bdf, const std::string& name, const std::optional<std::string>& text) const;
    // Every file of the PCI tree that the tool could write, by path: whole
    // when small, else (a GPU's memory) its first MiB and its test word.
    std::map<std::string, std::vector<uint8_t>> device_files() const;
    uint16_t command_register(const std::string& bdf) const;
    // A COMMAND register changed behind the tool's back (a function reset).
    void set_command_register(const std::string& bdf, uint16_t value) const;
    SimulatedDriver& driver() { return *driver_; }
    const std::vector<BoardSpec>& boards() const { return boards_; }
    // Whether nothing holds the host's configuration lock.
    bool configuration_lock_free() const;
    std::vector<DriverCommand> driver_commands() const { return driver_->commands(); }

private:
    friend class RunningTool;
    void write_function(const FakeFunction& function);
    void bind_gpu(const std::string& bdf, const std::optional<std::string>& minor, CommandPort port);

    std::string root_;
    int runs_ = 0;
    std::map<std::string, FakeFunction> functions_;
    std::vector<BoardSpec> boards_;
    std::unique_ptr<SimulatedDriver> driver_;
};

// What configuring these boards sends the driver, in order: each board's two
// peer windows ("pt_p2p_cfg <minor> <window>"), then, when `node` is given,
// the node id to the first board's first GPU. The GPUs in `unreached` (their
// attribute broken, say) get nothing; those in `windowless` and those without
// a minor get no window.
std::vector<DriverCommand> configuration_commands(const std::vector<BoardSpec>& boards,
                                                  std::optional<int> node,
                                                  const std::vector<std::string>& unreached = {},
                                                  const std::vector<std::string>& windowless = {});

} // namespace bench
