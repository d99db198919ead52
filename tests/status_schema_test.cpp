// The status program's JSON and its schema: the outputs of releases kept as
// fixtures stay valid, what breaks the compatibility rule (a field removed or
// given another type) or goes undescribed is rejected, and the bench checks
// every status run's JSON (status_schema.*).

#include "fake_host.hpp"
#include "status_schema.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path fixtures = KA720_SOURCE_DIR "/tests/fixtures/status-json";

Json fixture(const std::string& name)
{
    return Json::parse(bench::read_text(fixtures / name));
}

// Every output a release wrote must stay valid: a field may be added, never
// removed or given another type, within a schema version. The fixtures are
// outputs as the release named wrote them (<release>-<what>.json): never
// edited, and joined by the next release's when the layout grows.
TEST(StatusSchema, AcceptsWhatEveryReleaseWrote)
{
    std::size_t outputs = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(fixtures)) {
        ++outputs;
        EXPECT_EQ(bench::status_json_violations(bench::read_text(entry.path())), "") << entry.path();
    }
    EXPECT_GE(outputs, 3u);
}

struct Breach {
    const char* name;
    const char* fixture;
    std::function<void(Json&)> change;
    const char* where; // the start of the violation's line
};

TEST(StatusSchema, RejectsAFieldRemovedRetypedOrUndescribed)
{
    const Breach breaches[] = {
        {"a width given as a string", "1.0.0-two-boards.json",
         [](Json& j) { j["boards"][0]["ports"][0]["width"] = "4"; }, "$.boards[0].ports[0].width: '4' "},
        {"a link's state removed", "1.0.0-two-boards.json",
         [](Json& j) { j["boards"][1]["ports"][1].erase("link_up"); }, "$.boards[1].ports[1]: 'link_up' "},
        {"an error count given as a float", "1.0.0-faults.json",
         [](Json& j) { j["boards"][0]["gpus"][0]["pcie_errors"]["correctable"] = 1.5; },
         "$.boards[0].gpus[0].pcie_errors.correctable: 1.5 "},
        {"a region as a number", "1.0.0-two-boards.json",
         [](Json& j) { j["boards"][0]["gpus"][1]["bar0"] = 0x20800000000; }, "$.boards[0].gpus[1].bar0: "},
        {"a third GPU", "1.0.0-two-boards.json",
         [](Json& j) { j["boards"][0]["gpus"].push_back(j["boards"][0]["gpus"][0]); }, "$.boards[0].gpus: "},
        {"another schema version", "1.0.0-two-boards.json", [](Json& j) { j["schema_version"] = 2; },
         "$.schema_version: 1 was expected"},
        {"a field the schema does not describe", "1.0.0-two-boards.json",
         [](Json& j) { j["boards"][0]["temperature"] = 40; }, "$.boards[0]: Additional properties "},
        {"a refusal's detail as a list", "1.0.0-refusal.json", [](Json& j) { j["detail"] = Json::array(); },
         "$.detail: [] "},
    };
    for (const Breach& breach : breaches) {
        SCOPED_TRACE(breach.name);
        Json json = fixture(breach.fixture);
        breach.change(json);
        const std::string violations = bench::status_json_violations(json.dump(2));
        EXPECT_EQ(violations.rfind(breach.where, 0), 0u) << violations;
        EXPECT_EQ(std::count(violations.begin(), violations.end(), '\n'), 1) << violations;
    }
}

TEST(StatusSchema, TheBenchChecksEveryRunThatWritesJson)
{
    const std::vector<std::pair<std::vector<std::string>, bool>> runs = {
        {{}, true},
        {{"--format", "json"}, true},
        {{"--format=json"}, true},
        {{"--format", "table"}, false},
        {{"--format", "prometheus"}, false},
        {{"--format", "json", "--help"}, false},
    };
    for (const auto& [arguments, json] : runs) {
        std::vector<std::string> command = {"valgrind", "-q", KA720_STATUS_TOOL};
        command.insert(command.end(), arguments.begin(), arguments.end());
        bench::RunOptions options = bench::status_program();
        options.wrapper = {"valgrind", "-q"};
        EXPECT_EQ(bench::writes_status_json(options, command), json) << testing::PrintToString(arguments);
        EXPECT_FALSE(bench::writes_status_json({}, command)) << "the tool's output is not the status program's";
    }

    // A run whose JSON breaks the schema fails its test: here a shell in the
    // status program's place prints a refusal whose error is a number.
    bench::FakeHost host;
    host.add_boards(1);
    bench::RunOptions options = bench::status_program();
    options.wrapper = {"/bin/sh", "-c", R"(echo '{"schema_version": 1, "error": 255, "detail": null}')", "sh"};
    try {
        host.run({"--format", "json"}, options);
        ADD_FAILURE() << "the run's JSON was not checked";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("the status program's JSON breaks its schema:\n$.error: 255 ", 0), 0u)
            << error.what();
    }
}

} // namespace
