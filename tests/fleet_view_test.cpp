// The fleet view: the Grafana dashboard checked without Grafana (its
// structure, and every panel's expression run through promtool over a healthy
// and a broken pair), the metric names the dashboard and the rules use against
// what the status program really writes, the check that every alert is
// proven both ways, and the check that the runbook and the rules hold each
// other whole.

#include "alert_coverage.hpp"
#include "fake_host.hpp"
#include "runbook_coverage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The dashboard is read as it stands in the source tree, while the rules below come from the build
// directory.
const std::string dashboard_path = KA720_SOURCE_DIR "/packaging/grafana/ka720-optical.json";
// The rules as the build wrote them, with the runbook's address in place.
const std::string rules_path = KA720_BUILD_DIR "/packaging/prometheus/ka720-optical.rules.yml";

using bench::shell;

// --- the alert coverage check ----------------------------------------------

TEST(AlertCoverage, NamesEachGap)
{
    // Each alert breaks a different rule. Covered has a severity, a description, a one-sentence
    // summary, and tests both ways. Bare has no severity and no description. NeverSilent's summary
    // holds a template. Headless's summary is lowercase without a full stop. The recording rule is
    // no alert and must give no gap.
    const std::string rules = R"(groups:
  - name: g
    rules:
      - record: pair:x:count
        expr: count by (pair) (x)
      - alert: Covered
        expr: x == 0
        labels: {severity: critical}
        annotations: {summary: Something is wrong., description: d}
      - alert: Bare
        expr: x == 1
        annotations: {summary: Something is wrong.}
      - alert: NeverSilent
        expr: x == 2
        labels: {severity: warning}
        annotations: {summary: "Something is wrong on {{ $labels.instance }}.", description: d}
      - alert: Headless
        expr: x == 3
        labels: {severity: warning}
        annotations: {summary: something is wrong, description: d}
)";
    // Bare's empty expectation sits in the group named "it fires", and the expected gaps show that
    // it does not count as proof of silence on a healthy pair. NeverSilent and Headless each fire
    // once, but only Headless also has an empty case in the healthy group.
    const std::string tests = R"(tests:
  - name: a healthy pair fires nothing
    alert_rule_test:
      - {eval_time: 1m, alertname: Covered, exp_alerts: []}
      - {eval_time: 1m, alertname: Headless, exp_alerts: []}
  - name: it fires
    alert_rule_test:
      - eval_time: 1m
        alertname: Covered
        exp_alerts: [{exp_labels: {severity: critical}}]
      - {eval_time: 1m, alertname: NeverSilent, exp_alerts: [{exp_labels: {a: b}}]}
      - {eval_time: 1m, alertname: Bare, exp_alerts: []}
      - {eval_time: 1m, alertname: Headless, exp_alerts: [{exp_labels: {a: b}}]}
)";
    // The expectation demands gaps in the rules' order, alert by alert. Within one alert they run
    // severity, description, summary, firing test, silent test. Covered gives no line at all.
    EXPECT_EQ(alert_coverage_gaps(rules, {tests}),
              (std::vector<std::string>{
                  "Bare: no severity label", "Bare: no description", "Bare: no test case that fires it",
                  "Bare: no test case that shows it silent on a healthy pair",
                  "NeverSilent: its summary is not one sentence without a template",
                  "NeverSilent: no test case that shows it silent on a healthy pair",
                  "Headless: its summary is not one sentence without a template"}));
}

// --- the runbook -----------------------------------------------------------

TEST(RunbookCoverage, NamesEachGap)
{
    // Whole links to its own anchor under the expected base. Unlinked has no link. Misled links
    // under another base. Unwritten links correctly, but the runbook below has no section for it.
    const std::string rules = R"(groups:
  - name: g
    rules:
      - record: pair:x:count
        expr: count by (pair) (x)
      - alert: Whole
        expr: x == 0
        annotations: {runbook_url: "https://wiki.example/runbook.md#whole"}
      - alert: Unlinked
        expr: x == 1
      - alert: Misled
        expr: x == 2
        annotations: {runbook_url: "https://elsewhere.example/runbook.md#misled"}
      - alert: Unwritten
        expr: x == 3
        annotations: {runbook_url: "https://wiki.example/runbook.md#unwritten"}
)";
    // The four parts every section needs. The "##" line inside the fenced shell block must not be
    // taken for a heading; if it were, it would show up as one more section that names nothing.
    const std::string parts = "### What it means\nm\n### Impact on the pair\ni\n### Diagnosis\n"
                              "```sh\n## not a heading in code\n```\n### Mending\nr\n";
    // The top "# Runbook" heading is no section. The recording rule's section counts like an
    // alert's. Misled's section has an empty "Impact on the pair", lacks "Diagnosis" and adds
    // "Notes". Orphan names nothing.
    const std::string runbook = "# Runbook\n\n## Introduction is no section\n\n## pair:x:count\n\n" + parts
                                + "## Whole\n" + parts + "## Unlinked\n" + parts
                                + "## Misled\n### What it means\nm\n### Impact on the pair\n\n### Mending\nr\n"
                                  "### Notes\nn\n## Orphan\n"
                                + parts;
    // Gaps of the rules come first in rule order, then gaps of the runbook's sections in their
    // order. The third argument is the base every runbook_url must begin with, followed by "#" and
    // the heading's anchor.
    EXPECT_EQ(runbook_gaps(rules, runbook, "https://wiki.example/runbook.md"),
              (std::vector<std::string>{
                  "Unlinked: no runbook_url",
                  "Misled: runbook_url is https://elsewhere.example/runbook.md#misled, not "
                  "https://wiki.example/runbook.md#misled",
                  "Misled: \"Impact on the pair\" says nothing", "Misled: no \"Diagnosis\" in its section",
                  "Misled: \"Notes\" is not a part of a section", "Unwritten: no section in the runbook",
                  "## Introduction is no section: a section that names no alert or recording rule",
                  "## Orphan: a section that names no alert or recording rule"}));
    // The anchor lowercases the heading and drops the colons but keeps underscores, so "Whole" is
    // reached by "#whole".
    EXPECT_EQ(heading_anchor("KA720LinkDown"), "ka720linkdown");
    EXPECT_EQ(heading_anchor("pair:ka720_hosts:count"), "pairka720_hostscount");
}

// --- the dashboard ---------------------------------------------------------

Json dashboard()
{
    // Parsed anew on each call; malformed JSON throws nlohmann's parse error and fails the calling
    // test.
    return Json::parse(bench::read_text(dashboard_path));
}

// Every panel, those inside rows included.
std::vector<Json> all_panels(const Json& board)
{
    // Only one level of nesting is followed. A row is kept in the list ahead of its own panels, so
    // callers must skip type "row" themselves.
    std::vector<Json> panels;
    for (const Json& panel : board["panels"]) {
        panels.push_back(panel);
        for (const Json& inner : panel.value("panels", Json::array()))
            panels.push_back(inner);
    }
    return panels;
}

// The dashboard must import with no questions asked: a fixed uid and title, and every query bound
// to the dashboard's own datasource variable.
TEST(Dashboard, ImportsAsItIs)
{
    const std::string text = bench::read_text(dashboard_path);
    const Json board = Json::parse(text);
    EXPECT_EQ(board["uid"], "ka720-optical");
    EXPECT_EQ(board["title"], "KA720 optical links");
    // No import inputs: nothing to answer when it is imported.
    EXPECT_FALSE(board.contains("__inputs"));
    // A "${DS_" reference anywhere in the text would ask for an import input, so none may remain.
    EXPECT_EQ(text.find("${DS_"), std::string::npos);

    // Variables are keyed by name, so a duplicate name would shrink the map and fail the size
    // check below.
    std::map<std::string, Json> variables;
    for (const Json& variable : board["templating"]["list"])
        variables[variable["name"]] = variable;
    // Exactly three: datasource, pair and instance. The assertion stops the test before the
    // lookups below would add empty entries.
    ASSERT_EQ(variables.size(), 3u);
    EXPECT_EQ(variables["datasource"]["type"], "datasource");
    EXPECT_EQ(variables["datasource"]["query"], "prometheus");
    for (const char* name : {"pair", "instance"}) {
        EXPECT_EQ(variables[name]["type"], "query") << name;
        EXPECT_EQ(variables[name]["datasource"]["uid"], "${datasource}") << name;
        // Both pickers draw their values from ka720_boards, which the fixtures below give every
        // host.
        EXPECT_NE(variables[name]["query"].get<std::string>().find("ka720_boards"), std::string::npos);
    }

    // Ids must be unique across all panels, rows included.
    std::set<int> ids;
    std::set<std::string> rows;
    for (const Json& panel : all_panels(board)) {
        const std::string title = panel["title"];
        EXPECT_TRUE(ids.insert(panel["id"].get<int>()).second) << "panel id " << panel["id"];
        // A row has no targets of its own; only its title is kept.
        if (panel["type"] == "row") {
            rows.insert(title);
            continue;
        }
        // Both the panel and each of its targets must name the variable rather than a fixed
        // datasource.
        EXPECT_EQ(panel["datasource"]["uid"], "${datasource}") << title;
        ASSERT_FALSE(panel["targets"].empty()) << title;
        for (const Json& target : panel["targets"])
            EXPECT_EQ(target["datasource"]["uid"], "${datasource}") << title;
    }
    // Titles are compared unexpanded, variables and all.
    EXPECT_EQ(rows, (std::set<std::string>{"Fleet", "Pair $pair", "Host $instance"}));
}

// Two hosts of pair p1, one board each. The broken pair: port 1's link up on a
// and down on b, b's switch not configured, b's NT port 1 disabled and its
// second GPU unbound, b without a node id and still on an older version, a's
// report 10 minutes old; a's port 0 trained below what its port can do, b's
// first GPU at half its width to the host, b's NT port 1 correcting 3 errors
// a minute, and a's switch with a non-fatal error counted 2 minutes in;
// a's daemon counting its port 1's link going down and up once a minute,
// down 20 seconds a minute, and its switch's configuration put back every
// two minutes, the repair limit reached, and b without a watching daemon
// (and so without any of the watch's samples). Healthy, both daemons watch
// and count nothing.
struct Series {
    // Left empty for derived results, whose metric name PromQL arithmetic drops.
    std::string metric;
    std::map<std::string, std::string> labels;
    // For example "0+60x20" expands to 21 samples 0, 60, …, 1200, one at each minute from 0 to 20.
    std::string values; // promtool's notation, one sample a minute
    // Must match what values holds at eval_time. With "0+60x20" that is 600 at 10m.
    double at_eval;     // the value at the evaluation time
    // Zero for a constant series. The derived checks multiply it by 60 * rate's factor or by
    // increase's range.
    double per_minute;  // how fast it rises then
};

// Ten minutes into twenty-minute series, so a 5m range lies wholly inside the samples. Both
// constants must name the same instant.
constexpr const char* eval_time = "10m";
constexpr double eval_seconds = 600;

// One healthy or one broken pair p1. Every series is written so that its value and its rise at
// eval_time are known in advance.
std::vector<Series> pair_series(bool broken)
{
    std::vector<Series> all;
    const auto add = [&](const std::string& metric, std::map<std::string, std::string> labels,
                         double value) {
        // "%gx20" writes a constant series of 21 samples, for example "1x20" or "0.5x20". A NaN
        // would print as "nan", hence the spelled-out list of 21 NaNs.
        char text[32];
        std::snprintf(text, sizeof text, "%gx20", value);
        std::string nans = "NaN"; // the notation repeats no NaN
        for (int minute = 0; minute < 20; ++minute)
            nans += " NaN";
        all.push_back({metric, std::move(labels), std::isnan(value) ? nans : text, value, 0});
    };
    // Host a and host b. In the broken pair only b is hurt, though a carries its own faults
    // further down.
    for (const std::string host : {"a", "b"}) {
        const bool hurt = broken && host == "b";
        const std::string instance = host + ":9100";
        // Puts a's addresses under 0000:1x and b's under 0000:4x, so no address is shared; b's
        // switch, for example, is 0000:43:00.0.
        const std::string bus = host == "a" ? "1" : "4";
        const std::map<std::string, std::string> base = {{"instance", instance}, {"job", "node"}, {"pair", "p1"}};
        // insert never overwrites, so a label given in more wins over the same name in base. No
        // names overlap here.
        auto with = [&](std::map<std::string, std::string> more) {
            more.insert(base.begin(), base.end());
            return more;
        };
        add("ka720_boards", base, 1);
        // Only the hurt host stops watching. It then has none of the daemon's start time,
        // interval, transition or repair series, which the continue and the if below enforce.
        const bool watching = !hurt;
        add("ka720_daemon_watching", base, watching ? 1 : 0);
        if (watching) {
            add("ka720_daemon_start_time_seconds", base, 100);
            add("ka720_daemon_watch_interval_seconds", base, 1);
        }
        // Without a node id the value is NaN, which the panel test counts rather than compares.
        add("ka720_host_node_id", base, hurt ? NAN : (host == "a" ? 0 : 1));
        add("ka720_host_node_id_set", base, hurt ? 0 : 1);
        add("ka720_driver_loaded", base, 1);
        add("ka720_build_info", with({{"version", hurt ? "0.9.0" : "1.0.0"}}), 1);
        // a's report stays at 0 while the evaluation is at 600 seconds, making it 10 minutes old.
        // Every other host's timestamp keeps pace with time, reaching 600 at eval_time.
        if (broken && host == "a")
            all.push_back({"ka720_status_last_run_timestamp_seconds", base, "0x20", 0, 0});
        else
            all.push_back({"ka720_status_last_run_timestamp_seconds", base, "0+60x20", eval_seconds, 60});
        const std::string sw = "0000:" + bus + "3:00.0";
        add("ka720_switch_configured", with({{"board", "0"}, {"switch", sw}}), hurt ? 0 : 1);
        add("ka720_switch_register_mismatches", with({{"board", "0"}, {"switch", sw}}), hurt ? 10 : 0);
        for (const std::string port : {"0", "1"}) {
            const bool down = hurt && port == "1";
            // Port 0 leads to the bus's first GPU and port 1 to its second; a's port 1, for
            // example, reaches 0000:12:00.0.
            const std::string gpu = "0000:" + bus + (port == "0" ? "1" : "2") + ":00.0";
            const auto link = with({{"board", "0"}, {"port", port}, {"gpu", gpu}});
            add("ka720_link_up", link, down ? 0 : 1);
            add("ka720_link_width", link, port == "0" ? 4 : 8);
            // Port 0 normally tops out at x4. In the broken pair a's port 0 may reach x8 yet
            // trains at x4, and b's downed port 1 runs at 5 of 8 GT/s. That makes the two degraded
            // links of fleet_numbers.
            add("ka720_link_max_width", link, port == "0" && !(broken && host == "a") ? 4 : 8);
            add("ka720_link_speed_gts", link, down ? 5 : 8);
            add("ka720_link_max_speed_gts", link, 8);
            add("ka720_nt_port_enabled", with({{"board", "0"}, {"port", port}, {"bdf", "0000:" + bus + "4:00." + port}}),
                down ? 0 : 1);
            add("ka720_gpu_bound", with({{"board", "0"}, {"gpu", gpu}}), down ? 0 : 1);
            // Only watching hosts get the watch's counters. In the broken pair that leaves a,
            // whose port 1 below counts one down and one up a minute.
            if (!watching)
                continue;
            if (broken && port == "1") {
                all.push_back({"ka720_link_down_transitions_total", link, "0+1x20", 10, 1});
                all.push_back({"ka720_link_up_transitions_total", link, "0+1x20", 10, 1});
                // 20 seconds down each minute, so 200 by 10m and 100 over a 5m increase.
                all.push_back({"ka720_link_down_seconds_total", link, "0+20x20", 200, 20});
                all.push_back({"ka720_link_last_transition_timestamp_seconds", link, "0+60x20", eval_seconds, 60});
            } else {
                add("ka720_link_down_transitions_total", link, 0);
                add("ka720_link_up_transitions_total", link, 0);
                add("ka720_link_down_seconds_total", link, 0);
                add("ka720_link_last_transition_timestamp_seconds", link, 0);
            }
        }
        if (watching) {
            const auto board = with({{"board", "0"}, {"switch", sw}});
            if (broken) {
                // Half a repair a minute is one every two minutes, 5 by eval_time.
                all.push_back({"ka720_configuration_repairs_total", board, "0+0.5x20", 5, 0.5});
                all.push_back({"ka720_configuration_drift_seen_total", board, "0+0.5x20", 5, 0.5});
            } else {
                add("ka720_configuration_repairs_total", board, 0);
                add("ka720_configuration_drift_seen_total", board, 0);
            }
            add("ka720_configuration_repair_limit_reached", board, broken ? 1 : 0);
        }
        // Five PCIe functions per board. The NT ports report no link width or speed here, only
        // error counters.
        const std::pair<std::string, std::string> functions[] = {
            {"gpu0", "0000:" + bus + "1:00.0"}, {"gpu1", "0000:" + bus + "2:00.0"}, {"switch", sw},
            {"nt_port0", "0000:" + bus + "4:00.0"}, {"nt_port1", "0000:" + bus + "4:00.1"}};
        for (const auto& [role, bdf] : functions) {
            const auto function = with({{"board", "0"}, {"role", role}, {"bdf", bdf}});
            if (!role.starts_with("nt_port")) {
                const bool gpu = role.starts_with("gpu");
                // b's first GPU at x8 of x16 to the host.
                add("ka720_pcie_link_width", function, hurt && role == "gpu0" ? 8 : 16);
                add("ka720_pcie_link_max_width", function, 16);
                add("ka720_pcie_link_speed_gts", function, gpu ? 16 : 8);
                add("ka720_pcie_link_max_speed_gts", function, gpu ? 16 : 8);
            }
            for (const std::string severity : {"correctable", "nonfatal", "fatal"}) {
                auto counter = function;
                counter["severity"] = severity;
                // b's NT port 1 corrects 3 errors a minute, 30 by 10m. a's switch reads 0 at
                // minutes 0 and 1, then 1 for the 19 samples after, so it has the value 1 but no
                // rise at 10m. Together they are fleet_numbers' two functions with errors.
                if (hurt && role == "nt_port1" && severity == "correctable")
                    all.push_back({"ka720_pcie_errors_total", counter, "0+3x20", 30, 3});
                else if (broken && host == "a" && role == "switch" && severity == "nonfatal")
                    all.push_back({"ka720_pcie_errors_total", counter, "0 0 1x18", 1, 0});
                else
                    add("ka720_pcie_errors_total", counter, 0);
            }
        }
    }
    return all;
}

// The values the fleet's single numbers must show, healthy and broken.
const std::map<std::string, std::pair<double, double>> fleet_numbers = {
    {"Links down", {0, 1}},
    {"One-sided links", {0, 1}},
    {"Degraded links", {0, 2}},
    {"Functions with PCIe errors", {0, 2}},
    {"Switches not holding their configuration", {0, 1}},
    {"Hosts without a node id", {0, 1}},
    {"Hosts with stale metrics", {0, 1}},
    {"Pairs running two versions", {0, 1}},
};

// Labels come out in the map's sorted order. For example ka720_boards with base gives
// ka720_boards{instance="a:9100",job="node",pair="p1"}, and an empty metric gives a bare {…}.
// Values are not escaped; none here holds a quote.
std::string labels_text(const std::string& metric, const std::map<std::string, std::string>& labels)
{
    std::string text = metric + "{";
    for (const auto& [name, value] : labels)
        text += (text.back() == '{' ? "" : ",") + name + "=\"" + value + "\"";
    return text + "}";
}

// %g keeps the shortest form: 0.5 as "0.5" and 1000 * 600 as "600000".
std::string value_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Lowercase letters, digits and underscore only. Callers check colons and capitals themselves.
bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// What a plain selector (metric{label="value",...}) must give: the fixture's
// series of that metric that carry every one of its labels. Nothing when the
// expression is not a plain selector.
std::optional<std::vector<Series>> selected(const std::string& expr, const std::vector<Series>& fixture)
{
    // Needs a ka720_ name made of name characters and then a single brace pair closing the text.
    // ka720_link_up{pair="p1"} passes; ka720_link_up == 0 or sum(…) does not.
    const std::size_t open = expr.find('{');
    if (open == std::string::npos || expr.back() != '}' || expr.rfind("ka720_", 0) != 0
        || !std::all_of(expr.begin(), expr.begin() + static_cast<long>(open), is_name_character))
        return std::nullopt;
    const std::string metric = expr.substr(0, open);
    std::map<std::string, std::string> wanted;
    // The text between the braces, split at each comma into matchers; empty braces give no
    // matchers and select every series of the metric.
    std::istringstream matchers(expr.substr(open + 1, expr.size() - open - 2));
    for (std::string matcher; std::getline(matchers, matcher, ',');) {
        const std::size_t equals = matcher.find("=\"");
        // Any matcher not of the form name="value" makes the whole expression unsupported.
        if (equals == std::string::npos || matcher.back() != '"')
            return std::nullopt;
        // instance="a:9100" gives wanted["instance"] = "a:9100".
        wanted[matcher.substr(0, equals)] = matcher.substr(equals + 2, matcher.size() - equals - 3);
    }
    std::vector<Series> found;
    // A series is kept if its metric matches and it carries every wanted label with the same
    // value. Extra labels do not stop it.
    for (const Series& series : fixture) {
        bool all = series.metric == metric;
        for (const auto& [name, value] : wanted) {
            const auto label = series.labels.find(name);
            all = all && label != series.labels.end() && label->second == value;
        }
        if (all)
            found.push_back(series);
    }
    // May be empty; the panel test then reports the selector as matching nothing.
    return found;
}

// What a panel's arithmetic on a plain selector must give, without the
// metric's name: errors a minute (60 * rate(selector[range])) and a
// counter's rise over its range (increase(selector[range])) at the pace the
// fixture's series rise, and a time in milliseconds (1000 * selector).
// Nothing when the expression is none of those.
std::optional<std::vector<Series>> derived(const std::string& expr, const std::vector<Series>& fixture)
{
    std::string inner;
    std::function<double(const Series&)> value;
    // For example 1000 * ka720_status_last_run_timestamp_seconds{…} on a healthy host expects 1000
    // × 600 = 600000.
    if (expr.starts_with("1000 * ")) {
        inner = expr.substr(7);
        value = [](const Series& series) { return 1000 * series.at_eval; };
    } else {
        // The last '[' opens the range, and the text must end in a minute range closing a call,
        // such as "[5m])".
        const std::size_t range = expr.rfind('[');
        if (range == std::string::npos || !expr.ends_with("m])"))
            return std::nullopt;
        // stod reads only the leading number, so "5m])" gives 5.
        const double minutes = std::stod(expr.substr(range + 1));
        // 60 * rate gives per_minute itself, and increase over N minutes gives N × per_minute. On
        // b's NT port 1, 60 * rate(…[5m]) expects 3; on a's port 1,
        // increase(ka720_link_down_seconds_total{…}[5m]) expects 5 × 20 = 100.
        for (const auto& [start, factor] : {std::pair{std::string("60 * rate("), 1.0},
                                            std::pair{std::string("increase("), minutes}}) {
            if (expr.starts_with(start)) {
                // The selector between the prefix and the range's '['.
                inner = expr.substr(start.size(), range - start.size());
                // A copy by name: clang 14 cannot capture a structured binding.
                value = [scale = factor](const Series& series) { return scale * series.per_minute; };
            }
        }
        if (!value)
            return std::nullopt;
    }
    // The inner text must itself be a plain selector; its matching series are then reshaped to
    // what the arithmetic returns.
    auto shown = selected(inner, fixture);
    if (shown) {
        for (Series& series : *shown) {
            // PromQL's rate, increase and arithmetic drop the metric name, so the expected labels
            // must drop it too.
            series.metric.clear();
            series.at_eval = value(series);
        }
    }
    return shown;
}

TEST(Dashboard, EveryPanelShowsWhatAHealthyAndABrokenPairMust)
{
    // Without promtool the test is skipped, not failed.
    if (shell("command -v promtool").first != 0)
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
    // The dashboard's variables as Grafana would fill them in.
    const std::map<std::string, std::string> values = {
        {"$pair", "p1"}, {"$instance", "a:9100"}, {"$__rate_interval", "5m"}};
    // One test file for both pairs, with the built rules loaded so the recorded series that panels
    // query are evaluated too.
    std::ostringstream file;
    file << "rule_files:\n  - " << rules_path << "\nevaluation_interval: 1m\ntests:\n";
    std::size_t expressions = 0;
    // Each pair becomes its own test group with its own input series.
    for (const bool broken : {false, true}) {
        const std::vector<Series> fixture = pair_series(broken);
        file << "  - name: " << (broken ? "a broken pair" : "a healthy pair") << "\n    interval: 1m\n"
             << "    input_series:\n";
        for (const Series& series : fixture)
            file << "      - series: '" << labels_text(series.metric, series.labels) << "'\n        values: '"
                 << series.values << "'\n";
        file << "    promql_expr_test:\n";
        for (const Json& panel : all_panels(dashboard())) {
            if (panel["type"] == "row")
                continue;
            const std::string title = panel["title"];
            for (const Json& target : panel["targets"]) {
                std::string expr = target["expr"];
                for (const auto& [variable, value] : values) {
                    // The search restarts from the front after each replacement; no replacement
                    // value holds a variable, so the loop ends. "$__rate_interval" becomes 5m,
                    // which derived then reads as the range.
                    for (std::size_t at = expr.find(variable); at != std::string::npos; at = expr.find(variable))
                        expr.replace(at, variable.size(), value);
                }
                // A plain selector first, then a known arithmetic form. Anything else must be one
                // of the fleet's single numbers.
                std::optional<std::vector<Series>> shown = selected(expr, fixture);
                if (!shown)
                    shown = derived(expr, fixture);
                if (shown) {
                    // Without this check, a selector matching no fixture series would expect an
                    // empty result and pass unnoticed.
                    EXPECT_FALSE(shown->empty()) << title << ": " << expr;
                    // promtool never finds NaN equal to NaN: the samples that
                    // must be NaN are counted, the others compared.
                    const auto nans = std::count_if(shown->begin(), shown->end(), [](const Series& series) {
                        return std::isnan(series.at_eval);
                    });
                    if (nans > 0) {
                        file << "      - expr: 'count(" << expr << " != " << expr << ")'\n        eval_time: "
                             << eval_time << "\n        exp_samples:\n          - labels: '{}'\n"
                             << "            value: " << nans << "\n";
                        expr += " unless " + expr + " != " + expr;
                    }
                    file << "      - expr: '" << expr << "'\n        eval_time: " << eval_time
                         << "\n        exp_samples:\n";
                    // One expected sample per non-NaN series, carrying the metric name for a plain
                    // selector and none for a derived one.
                    for (const Series& series : *shown) {
                        if (!std::isnan(series.at_eval))
                            file << "          - labels: '" << labels_text(series.metric, series.labels)
                                 << "'\n            value: " << value_text(series.at_eval) << "\n";
                    }
                } else {
                    file << "      - expr: '" << expr << "'\n        eval_time: " << eval_time
                         << "\n        exp_samples:\n";
                    // The whole expression must give one sample with no labels, such as "Degraded
                    // links" giving 0 on the healthy pair and 2 on the broken one. A title missing
                    // from fleet_numbers stops the test.
                    const auto number = fleet_numbers.find(title);
                    ASSERT_NE(number, fleet_numbers.end()) << "no values to expect of " << title << ": " << expr;
                    file << "          - labels: '{}'\n            value: "
                         << value_text(broken ? number->second.second : number->second.first) << "\n";
                }
                ++expressions;
            }
        }
    }
    // Counted over both pairs, so the dashboard must hold at least 44 targets; losing panels fails
    // here.
    EXPECT_GE(expressions, 2u * 44);
    char test_file[] = "/tmp/ka720-dashboard-XXXXXX.test.yml";
    // The last 9 characters, ".test.yml", stay fixed while the six X's are replaced. The
    // descriptor is closed and the file is rewritten by name.
    const int fd = ::mkstemps(test_file, 9);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(test_file) << file.str();
    // promtool returns nonzero on any mismatch in either group. Its output and the whole generated
    // file are printed so the failing expression can be found.
    const auto [status, output] = shell(std::string("promtool test rules ") + test_file);
    EXPECT_EQ(status, 0) << output << "\n" << file.str();
    fs::remove(test_file);
}

// --- metric names ----------------------------------------------------------

// The ka720_ metric names an expression text uses (not recorded names, which
// hold a colon).
std::set<std::string> metric_names(const std::string& text)
{
    std::set<std::string> names;
    // Each search restarts one character past the last hit, so overlapping or repeated names are
    // all seen.
    for (std::size_t at = text.find("ka720_"); at != std::string::npos; at = text.find("ka720_", at + 1)) {
        // Skips a ka720_ that continues a longer name or a recorded name, such as the middle of
        // pair:ka720_hosts:count, or that follows a capital letter.
        if (at > 0 && (is_name_character(text[at - 1]) || text[at - 1] == ':'
                       || (text[at - 1] >= 'A' && text[at - 1] <= 'Z')))
            continue;
        std::size_t end = at;
        while (end < text.size() && is_name_character(text[end]))
            ++end;
        // A name followed by a colon begins a recorded name and is not a metric.
        if (end < text.size() && text[end] == ':')
            continue;
        names.insert(text.substr(at, end - at));
    }
    return names;
}

// Every name the dashboard queries, from its panels' targets and its variables' queries.
std::set<std::string> used_by_dashboard()
{
    const Json board = dashboard();
    std::set<std::string> names;
    for (const Json& panel : all_panels(board)) {
        // Rows have no targets, so an empty array stands in.
        for (const Json& target : panel.value("targets", Json::array()))
            names.merge(metric_names(target["expr"]));
    }
    for (const Json& variable : board["templating"]["list"])
        names.merge(metric_names(variable["query"]));
    return names;
}

// A line scanner over the rules' YAML, not a parser. A line with "expr:" starts an expression. If
// a '|' follows, later lines count until one holds ": ", as the next key such as "for: 5m" or an
// annotation does.
std::set<std::string> used_by_rules()
{
    std::set<std::string> names;
    std::istringstream lines(bench::read_text(rules_path));
    // The expressions only: an annotation's query is for its text.
    bool in_expr = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("expr:");
        if (at != std::string::npos) {
            in_expr = line.find('|', at) != std::string::npos;
            names.merge(metric_names(line.substr(at + 5)));
        } else if (in_expr && line.find(": ") == std::string::npos) {
            names.merge(metric_names(line));
        } else {
            in_expr = false;
        }
    }
    return names;
}

TEST(Metrics, TheDashboardAndTheRulesUseWhatTheStatusProgramWrites)
{
    using namespace std::chrono_literals;
    // A host as the rollout leaves it: configured, its daemon watching, and a
    // link that went down and came up again (a link's last change has no
    // sample before its first).
    bench::FakeHost host;
    // Two boards, so the status program writes per-board and per-link series for more than one
    // board.
    host.add_boards(2);
    ASSERT_EQ(host.run({"--set-node", "0"}).status, 0);
    bench::RunOptions looking_often;
    // The environment variable shortens the watch interval to 0.1 s, so the link changes below are
    // seen quickly.
    looking_often.wrapper = {"/usr/bin/env", "KA720_WATCH_INTERVAL=0.1"};
    const auto daemon = host.start({"--daemon"}, looking_often);
    // Waits until the daemon is ready for events or has exited. The next line tells which,
    // printing its output if it died.
    ASSERT_TRUE(bench::wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }));
    ASSERT_TRUE(daemon->running()) << daemon->out() << daemon->err();
    // What the watch counted, as the daemon records it for the status program.
    const auto recorded = [&](const std::string& text) {
        return bench::wait_until(
            [&] {
                return bench::read_text(host.root() + "/run/ka720-optical/watch.json").find(text) != std::string::npos;
            },
            10s);
    };
    // Its first look, which finds every link up, is recorded first.
    ASSERT_TRUE(recorded("\"boards\""));
    const bench::BoardSpec board = bench::board_spec(0);
    // Writing 0 and then bench::link_up_x8 to that switch word takes board 0's link down and back
    // up. The awaited counts show the watch saw both changes, so the link's last-change series has
    // a sample.
    host.set_switch_word(board.switch_port, 0x3D078, 0);
    ASSERT_TRUE(recorded("\"down_transitions\":1"));
    host.set_switch_word(board.switch_port, 0x3D078, bench::link_up_x8);
    ASSERT_TRUE(recorded("\"up_transitions\":1"));
    const std::string metrics = host.root() + "/textfile/ka720.prom";
    // Runs the textfile script with the status tool named in its environment, writing ka720.prom
    // under the fake host's root.
    const auto written = host.run_shell("KA720_OPTICAL_STATUS=" KA720_STATUS_TOOL " sh " KA720_TEXTFILE_SCRIPT " "
                                        + metrics);
    ASSERT_EQ(written.status, 0) << written.err;
    std::set<std::string> emitted;
    std::istringstream lines(bench::read_text(metrics));
    // A sample line's name is everything before its first '{' or space. HELP and TYPE lines start
    // with '#' and are skipped.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#')
            emitted.insert(line.substr(0, line.find_first_of("{ ")));
    }
    const std::set<std::string> dashboard = used_by_dashboard();
    const std::set<std::string> rules = used_by_rules();
    // Every name the dashboard or the rules use must appear among the written ones.
    for (const std::set<std::string>* used : {&dashboard, &rules}) {
        for (const std::string& name : *used)
            EXPECT_EQ(emitted.count(name), 1u) << name << " is used but never written";
    }
    // What nothing shows or alerts on is said where the alerts are.
    const std::string monitoring = bench::read_text(KA720_SOURCE_DIR "/docs/monitoring.md");
    // Names only shown on the dashboard must appear after the "Not alerted on:" marker. If the
    // marker is missing, the find below starts at npos and fails too.
    const std::size_t silent = monitoring.find("Not alerted on:");
    // A written name used by neither fails outright. One used only by the dashboard must be listed
    // in the docs. One used by the rules needs nothing more.
    for (const std::string& name : emitted) {
        if (dashboard.count(name) == 0 && rules.count(name) == 0) {
            ADD_FAILURE() << name << " is written but neither shown nor alerted on";
        } else if (rules.count(name) == 0) {
            EXPECT_NE(silent, std::string::npos);
            EXPECT_NE(monitoring.find(name, silent), std::string::npos)
                << name << " is not alerted on, but docs/monitoring.md's \"Not alerted on:\" does not say so";
        }
    }
}

} // namespace
