// The Ansible role and playbook of deploy/ansible, run for real against two
// pairs of simulated hosts: each host its own fake PCI tree with two boards,
// its own Debian systemd in its own namespaces on its own overlay of this
// machine's root, reached by Ansible through the namespaces (the nsenter
// connection of Debian's Ansible), no ssh. The packages are this tree's, and
// the same tree built with a lower version number, made by scripts/check.sh's
// rollout stage into <build>/rollout-packages/{current,previous}.

#include "booted_system.hpp"
#include "status_schema.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using bench::BootedSystem;
using bench::FakeHost;
using Json = nlohmann::json;

const std::string deploy_directory = KA720_SOURCE_DIR "/deploy/ansible";
const std::string packages_directory = KA720_BUILD_DIR "/rollout-packages";

// The one .deb in a directory, or "".
std::string package_in(const std::string& directory)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".deb")
            return entry.path().string();
    }
    return "";
}

// How a host is seen by the playbook's recap.
struct Recap {
    int ok = -1;
    int changed = -1;
    int failed = -1;
};

struct PlaybookRun {
    int status;
    std::string output;
    std::map<std::string, Recap> recap;
};

std::map<std::string, Recap> recap_of(const std::string& output)
{
    std::map<std::string, Recap> recap;
    const std::size_t start = output.find("PLAY RECAP");
    if (start == std::string::npos)
        return recap;
    std::istringstream lines(output.substr(start));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string host;
        std::string colon;
        if (!(words >> host >> colon) || colon != ":")
            continue;
        Recap& counts = recap[host];
        for (std::string field; words >> field;) {
            const std::size_t equals = field.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string name = field.substr(0, equals);
            const int value = std::stoi(field.substr(equals + 1));
            if (name == "ok")
                counts.ok = value;
            else if (name == "changed")
                counts.changed = value;
            else if (name == "failed")
                counts.failed = value;
        }
    }
    return recap;
}

// How a task of the role ended on a host, as the playbook's output shows it:
// "ok", "changed", "skipping", "fatal", or "" when it did not run there (the
// tags left it out, or the host had left the play).
std::string outcome(const std::string& output, const std::string& task, const std::string& name)
{
    const std::string header = "TASK [ka720_optical : " + task + "]";
    for (std::size_t at = output.find(header); at != std::string::npos; at = output.find(header, at + 1)) {
        const std::size_t body = output.find('\n', at);
        std::istringstream results(output.substr(body, output.find("*****\n", body) - body));
        for (std::string line; std::getline(results, line);) {
            for (const char* ending : {"ok", "changed", "skipping", "fatal"}) {
                if (line.starts_with(std::string(ending) + ": [" + name + "]"))
                    return ending;
            }
        }
    }
    return "";
}

// One simulated host: its fake PCI tree and its booted system.
struct SimulatedHost {
    std::string name;
    int node_id; // what the inventory gives it
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<BootedSystem> system;
};

class Rollout : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> why = bench::why_no_booted_system())
            GTEST_SKIP() << "cannot boot systemd here: " << *why;
        for (const char* program : {"ansible-playbook", "nsenter"}) {
            if (!bench::have(program))
                GTEST_SKIP() << program << " is not installed (Debian's ansible and util-linux)";
        }
        previous_package = package_in(packages_directory + "/previous");
        current_package = package_in(packages_directory + "/current");
        ASSERT_FALSE(previous_package.empty() || current_package.empty())
            << "no packages in " << packages_directory
            << "/{previous,current}: scripts/check.sh's rollout stage makes them";
        char pattern[] = "/tmp/ka720-rollout-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
    }

    void TearDown() override
    {
        hosts.clear();
        if (!scratch.empty())
            fs::remove_all(scratch);
    }

    // Two pairs: a1 and b1, a2 and b2; each host with two boards, shaped by
    // `shape` before it boots.
    void boot(const std::function<void(const std::string&, FakeHost&)>& shape = {})
    {
        for (const auto& [name, id] : {std::pair{"a1", 0}, std::pair{"b1", 1}, std::pair{"a2", 0},
                                       std::pair{"b2", 1}}) {
            SimulatedHost simulated{name, id, std::make_unique<FakeHost>(), nullptr};
            if (shape)
                shape(name, *simulated.host);
            if (simulated.host->boards().empty())
                simulated.host->add_boards(2);
            simulated.system = std::make_unique<BootedSystem>(*simulated.host, BootedSystem::Installed::nothing);
            hosts.push_back(std::move(simulated));
        }
    }

    SimulatedHost& host(const std::string& name)
    {
        for (SimulatedHost& simulated : hosts) {
            if (simulated.name == name)
                return simulated;
        }
        throw std::runtime_error("no host " + name);
    }

    // A group of the inventory: its hosts, each given `host_variables` (YAML
    // mapping entries, one a line).
    struct Group {
        std::string name;
        std::vector<std::string> hosts;
        std::vector<std::string> host_variables = {};
    };

    // The pair groups, named ka720_pair_1, ka720_pair_2...
    static std::vector<Group> pair_groups(const std::vector<std::vector<std::string>>& pairs)
    {
        std::vector<Group> groups;
        for (std::size_t pair = 0; pair < pairs.size(); ++pair)
            groups.push_back({"ka720_pair_" + std::to_string(pair + 1), pairs[pair]});
        return groups;
    }

    std::string inventory(const std::vector<Group>& groups, const std::string& package, int verify_timeout = 60)
    {
        std::ostringstream text;
        text << "all:\n  vars:\n"
             << "    ansible_connection: community.docker.nsenter\n"
             << "    ansible_python_interpreter: /usr/bin/python3\n"
             << "    ka720_optical_package: " << package << "\n"
             << "    ka720_optical_verify_timeout: " << verify_timeout << "\n"
             << "  children:\n";
        for (const Group& group : groups) {
            text << "    " << group.name << ":\n      hosts:\n";
            for (const std::string& name : group.hosts) {
                const auto reached = nsenter_pid.find(name);
                text << "        " << name << ":\n          ansible_nsenter_pid: \""
                     << (reached != nsenter_pid.end() ? reached->second : std::to_string(host(name).system->init()))
                     << "\"\n";
                for (const std::string& variable : group.host_variables)
                    text << "          " << variable << "\n";
            }
        }
        const std::string path = scratch + "/inventory-" + std::to_string(++inventories) + ".yml";
        std::ofstream(path) << text.str();
        return path;
    }

    std::string two_pairs(const std::string& package, int verify_timeout = 60)
    {
        return inventory(pair_groups({{"a1", "b1"}, {"a2", "b2"}}), package, verify_timeout);
    }

    // `environment`: more VARIABLE=value words for ansible-playbook.
    PlaybookRun playbook(const std::string& inventory_path, const std::string& options = "",
                         const std::string& environment = "")
    {
        const auto [status, output] = bench::shell(
            "cd " + deploy_directory + " && " + environment
            + " ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_RETRY_FILES_ENABLED=0 "
            "ANSIBLE_LOCAL_TEMP=" + scratch + "/ansible-local ANSIBLE_REMOTE_TMP=/tmp/.ansible "
            "ansible-playbook -i " + inventory_path + " rollout.yml " + options);
        return {status, output, recap_of(output)};
    }

    // A command run inside a host.
    std::string on(const std::string& name, const std::string& command)
    {
        return host(name).system->run(command).output;
    }

    // The installed status program's report, held to its schema as the
    // bench's runs are.
    Json status_of(const std::string& name)
    {
        const std::string report = on(name, "ka720-optical-status --format json");
        EXPECT_EQ(bench::status_json_violations(report), "") << name;
        return Json::parse(report);
    }

    // What a run that is refused must leave as it is on a host: the package
    // and its version, the node file, and the daemon (a restart gives it
    // another process and another start time).
    std::string footprint(const std::string& name)
    {
        return on(name, "dpkg-query -W -f '${Version}' ka720-optical 2>&1; systemctl show -p MainPID "
                        "-p ActiveEnterTimestampMonotonic ka720-optical.service")
               + "node file: " + bench::read_text(host(name).host->node_file_path());
    }

    std::map<std::string, std::string> footprints()
    {
        std::map<std::string, std::string> all;
        for (const SimulatedHost& simulated : hosts)
            all[simulated.name] = footprint(simulated.name);
        return all;
    }

    // What a host's configuration has been written so far: switch windows
    // opened to store into and their pages written back, the NT ports'
    // configuration spaces (a COMMAND write changes their time), and the
    // driver's commands. Its boards' windows must be served (window_served).
    struct Written {
        std::size_t window_openings;
        std::size_t window_pages;
        std::vector<fs::file_time_type> nt_port_configs;
        std::size_t driver_commands;

        bool operator==(const Written&) const = default;
    };
    std::map<std::string, Written> written()
    {
        std::map<std::string, Written> all;
        for (const SimulatedHost& simulated : hosts) {
            FakeHost& fake = *simulated.host;
            Written& w = all[simulated.name];
            const bench::SimulatedDriver::WindowWrites windows = fake.driver().window_writes();
            w = {windows.openings, windows.pages, {}, fake.driver_commands().size()};
            for (const bench::BoardSpec& board : fake.boards())
                for (const std::string* port : {&board.port0, &board.port1})
                    w.nt_port_configs.push_back(fs::last_write_time(fake.device_path(*port, "config")));
        }
        return all;
    }

    // The modules Ansible ran on a host, by name, as the files of a run that
    // keeps them there (ANSIBLE_KEEP_REMOTE_FILES=1): an AnsiballZ_<module>.py
    // for each run of a module.
    std::map<std::string, std::size_t> modules_run_on(const std::string& name)
    {
        std::map<std::string, std::size_t> modules;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(host(name).system->path("/tmp/.ansible"), error)) {
            const std::string file = entry.path().filename().string();
            if (file.starts_with("AnsiballZ_") && file.ends_with(".py"))
                ++modules[file.substr(10, file.size() - 13)];
        }
        return modules;
    }

    bool has_the_package(const std::string& name)
    {
        return host(name).system->run("dpkg-query -W -f '${Status}' ka720-optical | grep -q 'install ok installed'")
                   .status
               == 0;
    }

    std::string previous_package;
    std::string current_package;
    std::string scratch;
    std::vector<SimulatedHost> hosts;
    int inventories = 0;
    // How Ansible reaches a host when a test says otherwise than through its
    // systemd: a process id, or a Jinja expression giving one.
    std::map<std::string, std::string> nsenter_pid;
};

// A process id that no process can have, for a host that cannot be reached.
std::string unreachable_pid()
{
    std::string most = bench::read_text("/proc/sys/kernel/pid_max");
    most.erase(most.find_last_not_of(" \n") + 1);
    return most;
}

const std::vector<std::string> all_hosts = {"a1", "b1", "a2", "b2"};

// The modules one full rollout runs on each host of a pair installed for the
// first time, at most: each one reaches the host through its own processes
// (no pipelining over nsenter), so that a check repeated or a step added
// shows here first.
constexpr std::size_t modules_per_host = 11;

std::string listed(const std::map<std::string, std::size_t>& modules)
{
    std::string text;
    for (const auto& [module, times] : modules)
        text += " " + module + " x" + std::to_string(times);
    return text;
}

TEST_F(Rollout, ConfiguresEveryHostWithItsIdUpgradesAndThenChangesNothing)
{
    // Switch windows that count what is stored into them.
    boot([](const std::string&, FakeHost& fake) {
        for (int index = 0; index < 2; ++index) {
            bench::BoardSpec board = bench::board_spec(index);
            board.window_served = true;
            fake.add_board(board);
        }
    });
    // A first rollout, of the older version, each module it runs kept on
    // its host to be counted.
    const PlaybookRun first = playbook(two_pairs(previous_package), "", "ANSIBLE_KEEP_REMOTE_FILES=1");
    ASSERT_EQ(first.status, 0) << first.output;
    for (const std::string& name : all_hosts) {
        SCOPED_TRACE(name);
        const std::map<std::string, std::size_t> modules = modules_run_on(name);
        std::size_t run = 0;
        for (const auto& [module, times] : modules)
            run += times;
        EXPECT_LE(run, modules_per_host) << listed(modules);
        EXPECT_EQ(first.recap.at(name).failed, 0);
        EXPECT_GT(first.recap.at(name).changed, 0);
        EXPECT_EQ(host(name).host->driver().node(), host(name).node_id);
        EXPECT_EQ(bench::read_text(host(name).host->node_file_path()), std::to_string(host(name).node_id) + "\n");
        EXPECT_EQ(on(name, "systemctl is-enabled ka720-optical.service ka720-optical-status.timer"),
                  "enabled\nenabled\n");
        EXPECT_EQ(on(name, "systemctl is-active ka720-optical.service"), "active\n");
        const Json status = status_of(name);
        EXPECT_EQ(status["version"], "0.9.0");
        EXPECT_EQ(status["all_configured"], true);
    }

    // An upgrade that would reach one host of a pair without the other is
    // refused, naming the pair and the host left out, before anything changes
    // on any host: no package upgraded, no node file written, no daemon
    // restarted.
    const std::map<std::string, std::string> rolled_out = footprints();
    const struct {
        const char* what;
        std::string options;
        std::string unreachable; // the host that cannot be reached, if any
        std::string says;
    } half_pairs[] = {
        {"--limit to one host", "--limit a1", "",
         "pair ka720_pair_1: b1 is left out of this run, so a1 goes no further: a pair is rolled out whole "
         "(limit the run to both its hosts, or to ka720_pair_1)"},
        {"a host that cannot be reached", "", "b2",
         "pair ka720_pair_2: b2 cannot be reached, so a2 goes no further: a pair is rolled out whole"},
    };
    for (const auto& half : half_pairs) {
        SCOPED_TRACE(half.what);
        nsenter_pid.clear();
        if (!half.unreachable.empty())
            nsenter_pid[half.unreachable] = unreachable_pid();
        const PlaybookRun refused = playbook(two_pairs(current_package), half.options);
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.output.find(half.says), std::string::npos) << refused.output;
        EXPECT_EQ(footprints(), rolled_out);
    }
    nsenter_pid.clear();

    // The upgrade to this tree's package: still enabled, running, configured,
    // and its restart wrote nothing to any switch, any NT port or the driver,
    // with every link up throughout; nor do a reinstall of the same version
    // and three restarts of the service.
    const std::map<std::string, Written> configured = written();
    const auto every_link_up = [&] {
        for (const std::string& name : all_hosts)
            EXPECT_EQ(status_of(name)["all_links_up"], true) << name;
    };
    const PlaybookRun upgrade = playbook(two_pairs(current_package));
    ASSERT_EQ(upgrade.status, 0) << upgrade.output;
    EXPECT_EQ(written(), configured) << "the upgrade";
    every_link_up();
    for (const std::string& name : all_hosts) {
        const std::string reinstalled = on(name, "dpkg -i /var/cache/ka720-optical/" + fs::path(current_package).filename().string()
                                                     + " >/dev/null 2>&1; systemctl is-active ka720-optical.service");
        EXPECT_EQ(reinstalled, "active\n") << name;
    }
    EXPECT_EQ(written(), configured) << "the reinstall";
    every_link_up();
    for (int restart = 1; restart <= 3; ++restart) {
        for (const std::string& name : all_hosts)
            EXPECT_EQ(host(name).system->run("systemctl restart ka720-optical.service").status, 0) << name;
        EXPECT_EQ(written(), configured) << "restart " << restart;
        every_link_up();
    }
    for (const std::string& name : all_hosts)
        EXPECT_EQ(host(name).system->property("ka720-optical.service", "StatusText").find(
                      "configuration already in place on 2 boards; nothing written"),
                  std::string("Watching 2 boards; last pass HH:MM:SS: ").size())
            << name;
    for (const std::string& name : all_hosts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(upgrade.recap.at(name).failed, 0);
        EXPECT_EQ(on(name, "dpkg-query -W -f '${Version}' ka720-optical"), KA720_VERSION);
        EXPECT_EQ(on(name, "systemctl is-enabled ka720-optical.service ka720-optical-status.timer"),
                  "enabled\nenabled\n");
        EXPECT_EQ(on(name, "systemctl is-active ka720-optical.service"), "active\n");
        const Json status = status_of(name);
        EXPECT_EQ(status["version"], KA720_VERSION);
        EXPECT_EQ(status["all_configured"], true);
        EXPECT_EQ(status["all_links_up"], true);
        EXPECT_EQ(status["host_node_id"], host(name).node_id);
    }

    // Once more, with a host outside the pairs passed over on purpose (it is
    // never reached), in check mode, and the verification alone (the batches
    // are built whatever the tags): nothing changes.
    nsenter_pid["c1"] = unreachable_pid();
    std::vector<Group> with_a_spare = pair_groups({{"a1", "b1"}, {"a2", "b2"}});
    with_a_spare.push_back({"spares", {"c1"}});
    const std::string passed_over = inventory(with_a_spare, current_package);
    for (const auto& [options, inventory_path] :
         {std::pair{std::string("-e ka720_optical_skip_hosts_outside_pairs=true"), passed_over},
          std::pair{std::string("--check --diff"), two_pairs(current_package)},
          std::pair{std::string("--tags verify"), two_pairs(current_package)}}) {
        SCOPED_TRACE(options);
        const PlaybookRun again = playbook(inventory_path, options);
        ASSERT_EQ(again.status, 0) << again.output;
        if (inventory_path == passed_over) {
            EXPECT_NE(again.output.find("passed over, in no group named ka720_pair_...: c1"), std::string::npos)
                << again.output;
        }
        for (const std::string& name : all_hosts) {
            EXPECT_EQ(again.recap.at(name).changed, 0) << name << "\n" << again.output;
            EXPECT_EQ(again.recap.at(name).failed, 0) << name;
            if (options != "--check --diff") {
                EXPECT_EQ(outcome(again.output, "Check every link and switch, and that the two ends of the pair agree", name), "ok") << name;
            }
        }
    }
}

// A wrong inventory, or a host whose node file holds the other id, is
// refused before anything changes on any host; what is wrong with the
// inventory alone, before any host is reached.
TEST_F(Rollout, RefusesAWrongInventoryOrNodeFileBeforeAnythingChanges)
{
    boot([](const std::string& name, FakeHost& host) {
        if (name == "b2")
            host.set_node_file("0\n");
    });
    const std::map<std::string, std::string> before = footprints();
    const struct {
        const char* what;
        std::vector<Group> groups;
        std::string options;
        bool reaches_hosts;
        std::vector<std::string> says;
    } refused[] = {
        {"a pair of three hosts", pair_groups({{"a1", "b1", "a2"}, {"b2"}}), "", false,
         {"pair ka720_pair_1 has 3 hosts (a1, a2, b1): a pair has exactly two",
          "pair ka720_pair_2 has 1 hosts (b2): a pair has exactly two"}},
        {"a pair group named with hyphens", {{"ka720_pair_1", {"a1", "b1"}}, {"ka720-pair-rack12", {"a2", "b2"}}}, "",
         false,
         {"a2, b2 are in no group named ka720_pair_..., so the run would pass over them and roll out nothing there: "
          "put each host in its pair's group (its name made of the prefix, then letters, digits and underscores), "
          "or set ka720_optical_skip_hosts_outside_pairs to pass over hosts outside pairs on purpose"}},
        {"a prefix of its own on one pair's hosts",
         {{"ka720_pair_1", {"a1", "b1"}}, {"rack_2", {"a2", "b2"}, {"ka720_optical_pair_group_prefix: rack_"}}}, "",
         false,
         {"ka720_optical_pair_group_prefix must be one value for the whole run, but it is ka720_pair_ on a1, b1; "
          "rack_ on a2, b2"}},
        {"no pair, hosts outside pairs to be passed over", {{"rack12", {"a1", "b1", "a2", "b2"}}},
         "-e ka720_optical_skip_hosts_outside_pairs=true", false,
         {"no host of this run is in a group named ka720_pair_...: nothing would be rolled out"}},
        {"a node file that holds the other id", pair_groups({{"a1", "b1"}, {"a2", "b2"}}), "", true,
         {"b2: its node file /usr/local/kz/etc/kz_node holds node id 0, but the inventory asks for 1; the file is "
          "left as it is."}},
    };
    for (const auto& wrong : refused) {
        SCOPED_TRACE(wrong.what);
        const PlaybookRun run = playbook(inventory(wrong.groups, current_package), wrong.options);
        EXPECT_NE(run.status, 0);
        for (const std::string& says : wrong.says)
            EXPECT_NE(run.output.find(says), std::string::npos) << run.output;
        // Reading the node file is the first look at a host.
        EXPECT_EQ(run.output.find("TASK [ka720_optical : Read the host's node file]") != std::string::npos,
                  wrong.reaches_hosts)
            << run.output;
        EXPECT_EQ(footprints(), before);
    }

    // Renumbering allowed, check mode shows the id on disk and the id to come
    // as a change, and changes nothing. (Limited to the pair, whole.)
    const PlaybookRun check = playbook(two_pairs(current_package),
                                       "--check --diff -e ka720_optical_allow_renumbering=true --limit ka720_pair_2");
    ASSERT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(outcome(check.output, "Show the node id to come", "b2"), "changed") << check.output;
    const std::size_t diff = check.output.find("--- before: /usr/local/kz/etc/kz_node\n+++ after: ");
    ASSERT_NE(diff, std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("@@ -1 +1 @@\n-0\n+1\n"), check.output.find('\n', check.output.find("+++", diff)) + 1)
        << check.output;
    EXPECT_EQ(footprints(), before);
}

// A host lost during its batch stops its peer before the peer's next step; a
// canary pair that fails its verification is named down to the port, and
// the next pair is not touched; a host lost when its batch starts leaves its
// pair as it was. The pair left alone, reached again, is installed and
// configured by those two tags alone.
TEST_F(Rollout, StopsAPairThatLosesAHostOrFailsItsVerification)
{
    // a1's board 1 has its port 0's link down until it is mended below.
    const bench::BoardSpec down_board = [] {
        bench::BoardSpec board = bench::board_spec(1);
        board.port0_link = bench::link_down;
        return board;
    }();
    boot([&](const std::string& name, FakeHost& host) {
        if (name != "a1")
            return;
        host.add_board(bench::board_spec(0));
        host.add_board(down_board);
    });
    const std::map<std::string, std::string> untouched = footprints();
    const auto pid_of = [this](const std::string& name) { return std::to_string(host(name).system->init()); };

    // b1 is lost once its package is installed: a1 installed its own in the
    // same step, and goes no further.
    nsenter_pid["b1"] = "{{ " + unreachable_pid() + " if '"
                        + host("b1").system->path("/var/lib/dpkg/info/ka720-optical.list") + "' is exists else "
                        + pid_of("b1") + " }}";
    const PlaybookRun lost = playbook(two_pairs(current_package));
    EXPECT_NE(lost.status, 0);
    EXPECT_NE(lost.output.find("pair ka720_pair_1: b1 cannot be reached, so a1 goes no further: a pair is rolled out "
                               "whole"),
              std::string::npos)
        << lost.output;
    for (const std::string name : {"a1", "b1"}) {
        EXPECT_TRUE(has_the_package(name)) << name;
        EXPECT_FALSE(fs::exists(host(name).host->node_file_path())) << name;
        EXPECT_EQ(on(name, "systemctl is-active ka720-optical.service"), "inactive\n") << name;
    }
    for (const std::string name : {"a2", "b2"})
        EXPECT_EQ(footprint(name), untouched.at(name)) << name;

    // The canary pair fails its verification: the rollout stops there.
    nsenter_pid.clear();
    const PlaybookRun canary = playbook(two_pairs(current_package, 4));
    EXPECT_NE(canary.status, 0);
    EXPECT_NE(canary.output.find("pair ka720_pair_1: a1 board 1 port 0: link down (link word 0x20420000)"),
              std::string::npos)
        << canary.output;
    EXPECT_EQ(canary.recap.at("a1").failed, 1) << canary.output;
    EXPECT_EQ(canary.recap.at("a2").changed, 0) << canary.output;
    for (const std::string name : {"a2", "b2"})
        EXPECT_EQ(footprint(name), untouched.at(name)) << name;
    host("a1").host->set_switch_word(down_board.switch_port, 0x3F078, bench::link_up_x4);

    // b2 is lost when its batch starts, after the canary pair is rolled out.
    nsenter_pid = {{"b2", "{{ " + unreachable_pid() + " if 'a1' not in ansible_play_batch else " + pid_of("b2")
                              + " }}"}};
    const PlaybookRun late = playbook(two_pairs(current_package));
    EXPECT_NE(late.status, 0);
    EXPECT_NE(late.output.find("pair ka720_pair_2: b2 cannot be reached, so a2 goes no further: a pair is rolled out "
                               "whole"),
              std::string::npos)
        << late.output;
    for (const std::string name : {"a1", "b1"}) {
        EXPECT_EQ(late.recap.at(name).failed, 0) << name;
        EXPECT_EQ(host(name).host->driver().node(), host(name).node_id) << name;
        EXPECT_EQ(on(name, "systemctl is-active ka720-optical.service"), "active\n") << name;
    }
    for (const std::string name : {"a2", "b2"})
        EXPECT_EQ(footprint(name), untouched.at(name)) << name;

    // Limited to that pair, whole, and with tags (the batches are built under
    // every tag): it is installed and configured, and neither started nor
    // verified.
    nsenter_pid.clear();
    const PlaybookRun phases = playbook(two_pairs(current_package), "--limit ka720_pair_2 --tags install,configure");
    ASSERT_EQ(phases.status, 0) << phases.output;
    for (const std::string name : {"a2", "b2"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(has_the_package(name));
        EXPECT_EQ(outcome(phases.output, "Give the host its node id", name), "changed");
        EXPECT_EQ(host(name).host->driver().node(), host(name).node_id);
        EXPECT_EQ(outcome(phases.output, "Run the daemon and the metrics timer, now and at every boot", name), "");
        EXPECT_EQ(outcome(phases.output, "Wait until every link is up and every switch configured", name), "");
        EXPECT_EQ(on(name, "systemctl is-active ka720-optical.service"), "inactive\n");
    }
}

// Debian's ansible-lint passes on the role and the playbook.
TEST(RolloutLint, RoleAndPlaybookPass)
{
    if (!bench::have("ansible-lint"))
        GTEST_SKIP() << "ansible-lint is not installed (Debian's ansible-lint)";
    const auto [status, output] = bench::shell("cd " + deploy_directory
                                               + " && ANSIBLE_NOCOLOR=1 ansible-lint --nocolor rollout.yml "
                                                 "roles/ka720_optical");
    EXPECT_EQ(status, 0) << output;
}

} // namespace
