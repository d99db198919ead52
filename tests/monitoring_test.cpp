// The monitoring chain an operator runs, with the real components: the
// status program's textfile written by the timer's helper, Debian's node
// exporter serving it, and Debian's Prometheus scraping it every second and
// evaluating the shipped rules. Both servers listen on loopback only, on free
// ports, and are started and stopped by the test.

#include "fake_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using bench::FakeHost;
using bench::wait_until;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A loopback port nobody listens on now.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// A server of the chain, its output in a log; stopped through its process
// descriptor.
class Server {
public:
    Server(std::vector<std::string> command, const std::string& log)
        : log_(log), pid_(bench::start_logged(std::move(command), log)), process_(pid_)
    {
    }
    ~Server()
    {
        process_.signal(SIGTERM);
        int status = 0;
        if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s)) {
            process_.signal(SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string log() const { return bench::read_text(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
    bench::ProcessDescriptor process_;
};

// The body of a GET on loopback, or "" when it fails.
std::string get(const std::string& url)
{
    std::string body;
    std::FILE* pipe = ::popen(("curl -sf --max-time 5 '" + url + "'").c_str(), "r");
    char buffer[4096];
    for (std::size_t got; pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        body.append(buffer, got);
    if (pipe != nullptr && ::pclose(pipe) != 0)
        return "";
    return body;
}

class MonitoringChain : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"prometheus", "prometheus-node-exporter", "curl"}) {
            if (!bench::have(program))
                GTEST_SKIP() << program << " is not installed";
        }
    }

    // Writes the textfile as the timer's helper does, then starts the node
    // exporter on it and Prometheus on the exporter.
    void serve(FakeHost& host)
    {
        const std::string directory = host.root() + "/textfile";
        const auto written = host.run_shell("KA720_OPTICAL_STATUS=" KA720_STATUS_TOOL
                                            " sh " KA720_TEXTFILE_SCRIPT " " + directory + "/ka720.prom");
        ASSERT_EQ(written.status, 0) << written.err;

        const std::string exporter_address = "127.0.0.1:" + std::to_string(free_port());
        exporter = std::make_unique<Server>(
            std::vector<std::string>{"prometheus-node-exporter", "--web.listen-address=" + exporter_address,
                                     "--collector.disable-defaults", "--collector.textfile",
                                     "--collector.textfile.directory=" + directory},
            host.root() + "/exporter.log");
        std::ofstream(host.root() + "/prometheus.yml")
            << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
            << "rule_files:\n  - " KA720_BUILD_DIR "/packaging/prometheus/ka720-optical.rules.yml\n"
            << "scrape_configs:\n  - job_name: node\n    static_configs:\n"
            << "      - targets: ['" << exporter_address << "']\n";
        prometheus_url = "http://127.0.0.1:" + std::to_string(free_port());
        prometheus = std::make_unique<Server>(
            std::vector<std::string>{"prometheus", "--config.file=" + host.root() + "/prometheus.yml",
                                     "--storage.tsdb.path=" + host.root() + "/prometheus-data",
                                     "--web.listen-address=" + prometheus_url.substr(7)},
            host.root() + "/prometheus.log");
        ASSERT_TRUE(wait_until([&] { return !get(prometheus_url + "/-/ready").empty(); }, 30s))
            << prometheus->log();
    }

    // The KA720 alerts Prometheus has now, pending or firing.
    std::vector<Json> ka720_alerts() const
    {
        const std::string body = get(prometheus_url + "/api/v1/alerts");
        std::vector<Json> alerts;
        if (body.empty())
            return alerts;
        const Json reply = Json::parse(body);
        for (const Json& alert : reply["data"]["alerts"]) {
            if (alert["labels"]["alertname"].get<std::string>().rfind("KA720", 0) == 0)
                alerts.push_back(alert);
        }
        return alerts;
    }

    // Starts the daemon as the unit does, looking every tenth of a second with
    // `environment` besides, and returns once its first look is recorded for
    // the status program.
    std::unique_ptr<bench::RunningTool> watching_daemon(FakeHost& host, const std::vector<std::string>& environment = {})
    {
        bench::RunOptions options;
        options.wrapper = {"/usr/bin/env", "KA720_WATCH_INTERVAL=0.1"};
        options.wrapper.insert(options.wrapper.end(), environment.begin(), environment.end());
        auto daemon = host.start({"--daemon"}, options);
        EXPECT_TRUE(wait_until(
            [&] { return !daemon->running() || fs::exists(host.root() + "/run/ka720-optical/watch.json"); }, 30s));
        EXPECT_TRUE(daemon->running()) << daemon->out() << daemon->err();
        return daemon;
    }

    std::string diagnosis() const
    {
        return "\nalerts: " + get(prometheus_url + "/api/v1/alerts") + "\nprometheus:\n"
               + prometheus->log().substr(0, 3000) + "\nexporter:\n" + exporter->log().substr(0, 2000);
    }

    std::unique_ptr<Server> exporter;
    std::unique_ptr<Server> prometheus;
    std::string prometheus_url;
};

// The daemon watches, told only to count what drifts (KA720_REPAIR=no): the
// lost configuration stays lost, and the daemon's not putting it back is
// pending too.
TEST_F(MonitoringChain, ALinkDownAndALostConfigurationRaiseTheirAlerts)
{
    FakeHost host;
    host.add_board(bench::board_spec(0));
    auto second = bench::board_spec(1);
    second.port1_link = bench::link_down;
    host.add_board(second);
    ASSERT_EQ(host.run({"--set-node", "0"}).status, 0);
    const auto daemon = watching_daemon(host, {"KA720_REPAIR=no"});
    // Board 0's switch loses one register, as after a reset, and the watch
    // sees it.
    host.set_switch_word(bench::board_spec(0).switch_port, 0x3FC40, 0);
    ASSERT_TRUE(wait_until([&] {
        return bench::read_text(host.root() + "/run/ka720-optical/watch.json").find("\"drift_seen\":1")
               != std::string::npos;
    }, 10s)) << daemon->err();
    serve(host);

    const auto raised = [&](const std::string& name, const std::string& board, const std::string& port) {
        for (const Json& alert : ka720_alerts()) {
            const Json& labels = alert["labels"];
            if (labels["alertname"] == name && labels["board"] == board
                && (port.empty() || labels["port"] == port)
                && (alert["state"] == "pending" || alert["state"] == "firing"))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return raised("KA720LinkDown", "1", "1"); }, 30s, 100ms)) << diagnosis();
    EXPECT_TRUE(wait_until([&] { return raised("KA720SwitchNotConfigured", "0", ""); }, 30s, 100ms))
        << diagnosis();
    EXPECT_TRUE(wait_until([&] { return raised("KA720ConfigurationKeepsDrifting", "0", ""); }, 30s, 100ms))
        << diagnosis();
    std::set<std::string> names;
    for (const Json& alert : ka720_alerts())
        names.insert(alert["labels"]["alertname"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"KA720LinkDown", "KA720SwitchNotConfigured",
                                            "KA720ConfigurationKeepsDrifting"}));
}

// The status program's own series meet in the rules as they are written:
// a link below what its ports can do, a GPU's link to the host at half its
// width, a non-fatal error counted between two reports, and a host with
// boards and a node id that no daemon watches.
TEST_F(MonitoringChain, LinkHealthRaisesItsAlerts)
{
    FakeHost host;
    auto board = bench::board_spec(0);
    board.port0_capabilities = bench::link_capable_x8;
    host.add_board(board);
    ASSERT_EQ(host.run({"--set-node", "0"}).status, 0);
    host.set_attribute(board.gpu1, "current_link_width", "8\n");
    serve(host);

    const auto raised = [&](const std::string& name, const std::string& label, const std::string& value) {
        for (const Json& alert : ka720_alerts()) {
            if (alert["labels"]["alertname"] == name && alert["labels"][label] == value)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return raised("KA720LinkDegraded", "gpu", board.gpu0); }, 30s, 100ms))
        << diagnosis();
    EXPECT_TRUE(wait_until([&] { return raised("KA720HostLinkDegraded", "bdf", board.gpu1); }, 30s, 100ms))
        << diagnosis();
    EXPECT_TRUE(wait_until([&] { return raised("KA720DaemonNotWatching", "job", "node"); }, 30s, 100ms))
        << diagnosis();

    host.set_attribute(board.port1, "aer_dev_nonfatal", bench::aer_text("aer_dev_nonfatal", 1));
    const auto rewritten = host.run_shell("KA720_OPTICAL_STATUS=" KA720_STATUS_TOOL " sh " KA720_TEXTFILE_SCRIPT " "
                                          + host.root() + "/textfile/ka720.prom");
    ASSERT_EQ(rewritten.status, 0) << rewritten.err;
    EXPECT_TRUE(wait_until([&] { return raised("KA720PcieUncorrectableErrors", "bdf", board.port1); }, 30s, 100ms))
        << diagnosis();
    std::set<std::string> names;
    for (const Json& alert : ka720_alerts())
        names.insert(alert["labels"]["alertname"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"KA720LinkDegraded", "KA720HostLinkDegraded",
                                            "KA720PcieUncorrectableErrors", "KA720DaemonNotWatching"}));
}

// A host as the rollout leaves it: configured, and its daemon watching.
TEST_F(MonitoringChain, AHealthyHostRaisesNone)
{
    FakeHost host;
    host.add_boards(2);
    ASSERT_EQ(host.run({"--set-node", "0"}).status, 0);
    const auto daemon = watching_daemon(host);
    serve(host);
    // Once the rules have been evaluated a few times over scraped samples.
    const auto evaluated_after_samples = [&] {
        const std::string body = get(prometheus_url + "/api/v1/query?query=ka720_boards");
        if (body.empty() || Json::parse(body)["data"]["result"].empty())
            return false;
        const std::string rules = get(prometheus_url + "/api/v1/rules");
        return !rules.empty()
               && Json::parse(rules)["data"]["groups"][0]["rules"][0]["health"] == "ok";
    };
    ASSERT_TRUE(wait_until(evaluated_after_samples, 30s, 100ms)) << diagnosis();
    const auto first_seen = std::chrono::steady_clock::now();
    // A pending alert would show within one evaluation; watch for three.
    EXPECT_FALSE(wait_until([&] { return !ka720_alerts().empty(); }, 3s, 100ms)) << diagnosis();
    EXPECT_GE(std::chrono::steady_clock::now() - first_seen, 3s);
}

// A flap the daemon's watch counted reaches Prometheus through the textfile
// collector, under the series the alerts read.
TEST_F(MonitoringChain, AFlapTheDaemonCountedReachesPrometheus)
{
    FakeHost host;
    host.add_boards(1);
    ASSERT_EQ(host.run({"--set-node", "0"}).status, 0);
    bench::RunOptions options;
    options.wrapper = {"/usr/bin/env", "KA720_WATCH_INTERVAL=0.1"};
    const auto daemon = host.start({"--daemon"}, options);
    ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }, 30s));
    const auto board = bench::board_spec(0);
    host.set_switch_word(board.switch_port, 0x3D078, 0);
    std::this_thread::sleep_for(500ms);
    host.set_switch_word(board.switch_port, 0x3D078, bench::link_up_x8);
    ASSERT_TRUE(wait_until([&] {
        return bench::read_text(host.root() + "/run/ka720-optical/watch.json").find("\"up_transitions\":1")
               != std::string::npos;
    }, 10s)) << daemon->out() << daemon->err();
    serve(host);
    const auto counted = [&](const std::string& series) {
        const std::string body = get(prometheus_url + "/api/v1/query?query=" + series);
        if (body.empty())
            return std::string();
        const Json result = Json::parse(body)["data"]["result"];
        return result.size() == 1 && result[0]["metric"]["gpu"] == board.gpu1 ? result[0]["value"][1].get<std::string>()
                                                                              : std::string();
    };
    EXPECT_TRUE(wait_until([&] { return counted("ka720_link_down_transitions_total%7Bport%3D%221%22%7D") == "1"; },
                           30s, 100ms))
        << diagnosis();
    EXPECT_EQ(counted("ka720_link_up_transitions_total%7Bport%3D%221%22%7D"), "1");
    EXPECT_EQ(get(prometheus_url + "/api/v1/query?query=ka720_daemon_watching").find("\"1\"]") != std::string::npos,
              true);
}

} // namespace
