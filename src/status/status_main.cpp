// ka720-optical-status: the link state of every board for monitoring systems.
// Strictly read-only: no register store, no driver command, no file written,
// and no program spawned, so that it can run often on a host with many boards.

#include "pci/port_type.hpp"
#include "pci/scan.hpp"
#include "program/exit_status.hpp"
#include "program/guarded_main.hpp"
#include "program/standard_streams.hpp"
#include "report/refusals.hpp"
#include "status/host_status.hpp"
#include "status/status_json.hpp"
#include "status/status_model.hpp"
#include "status/status_prometheus.hpp"
#include "status/status_table.hpp"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>

namespace {

int run(int argc, char** argv)
{
    // JSON when output goes to a pipe or file, a table on a terminal; --format overrides either
    // default.
    std::string format = isatty(STDOUT_FILENO) != 0 ? "table" : "json";
    CLI::App app{"Read-only KA720 optical link status for monitoring.", ""};
    app.add_option("--format", format,
                   "json (the default when standard output is not a terminal), prometheus or "
                   "table (the default on a terminal)")
        ->check(CLI::IsMember({"json", "prometheus", "table"}));
    app.set_help_flag("-h,--help", "Print this help message and exit.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help or the parse error and gives CLI11's exit code, so --help works
        // without root.
        return app.exit(error, std::cout, std::cerr);
    }

    // Every refusal goes through notice_refusal; only in JSON mode is an error object also written
    // to standard output, so a JSON consumer still gets parseable output, while other formats
    // leave standard output empty.
    auto refuse = [&](const Refusal& refusal) {
        notice_refusal(refusal);
        if (format == "json") {
            const RefusalText text = refusal_text(refusal);
            std::fputs(error_json(text.message, text.detail).c_str(), stdout);
        }
        return exit_status::refused;
    };
    // The effective user id must be 0 before any PCI access.
    if (geteuid() != 0)
        return refuse({RefusalKind::not_root});
    // A refusal from finding the functions stops the run before any status is read.
    if (const std::optional<Refusal> refusal
        = found_functions_refusal(init_pcie_kzdevice(config_shows_upstream_port)))
        return refuse(*refusal);

    const StatusModel model = status_model(read_host_status());
    const std::string report = format == "json"         ? status_json(model)
                               : format == "prometheus" ? status_prometheus(model)
                                                        : status_table(model);
    write_standard_output(report);
    // The exit code comes from the model alone, so it is the same whatever the format.
    return status_exit_code(model);
}

} // namespace

int main(int argc, char** argv)
{
    return guarded_main(run, argc, argv);
}
