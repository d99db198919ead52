#pragma once

// The bench under the real service manager: Debian's own systemd as PID 1 of
// private namespaces (pid, mount, uts, ipc, net, cgroup), on the host's root
// seen through an overlay whose upper layer is a tmpfs, so that nothing is
// written to the host. A FakeHost is mounted inside: its PCI tree with the
// simulated driver over /sys/bus/pci, its /usr/local, and a /dev of its own.
// The build, configured for /usr, is installed into that root, and only
// journald, the first tmpfiles pass, dbus and the units under test run; udev
// does not (it would act on the host's devices).

#include "fake_host.hpp"

#include <sys/types.h>

#include <optional>
#include <string>

namespace bench {

class BootedSystem {
public:
    // What is installed before the boot: the build (cmake --install), or
    // nothing (a test installs a package itself).
    enum class Installed { build, nothing };

    // Boots and waits until systemd says the system is running.
    explicit BootedSystem(FakeHost& host, Installed installed = Installed::build);
    // Powers off with SIGRTMIN+4, waits, and removes its cgroup.
    ~BootedSystem();
    BootedSystem(const BootedSystem&) = delete;
    BootedSystem& operator=(const BootedSystem&) = delete;

    struct Result {
        int status = -1;
        std::string output; // standard output and error together
    };
    // A shell command line run inside, entering every namespace of systemd.
    Result run(const std::string& command) const;
    // The value of a unit's property, as `systemctl show -p` gives it.
    std::string property(const std::string& unit, const std::string& name) const;
    // The journal's last lines, to say why a check failed.
    std::string journal(int lines = 40) const;
    // A path inside, as this process reaches it.
    std::string path(const std::string& inside) const;
    // A character device node made in its /dev, as the driver would.
    void create_in_dev(const std::string& name) const;
    // systemd's process id, as this process sees it: every namespace of the
    // system can be entered through it.
    pid_t init() const { return init_; }

private:
    void shut_down();

    std::string scratch_;
    std::string cgroup_;
    std::string log_;
    pid_t launcher_ = -1;  // our child, which waits for systemd
    pid_t init_ = -1;      // systemd, as this process sees it
    ProcessDescriptor init_process_; // signalled through this, never by its id
};

// Why this machine cannot boot one (not root, no cgroup2, no systemd, a
// build not configured for /usr), or nothing.
std::optional<std::string> why_no_booted_system();

} // namespace bench
