// check-runbook-coverage RULES RUNBOOK RUNBOOK_URL: says which alert or
// recording rule lacks its section of the runbook or one of the section's
// parts, which section names no rule, and which alert's runbook_url does not
// lead to its section; fails when one does.

#include "runbook_coverage.hpp"
#include "test_support.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: check-runbook-coverage RULES RUNBOOK RUNBOOK_URL\n";
        return 2;
    }
    try {
        const std::vector<std::string> gaps
            = runbook_gaps(bench::read_text(argv[1]), bench::read_text(argv[2]), argv[3]);
        for (const std::string& gap : gaps)
            std::cerr << gap << "\n";
        return gaps.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "check-runbook-coverage: " << error.what() << "\n";
        return 2;
    }
}
