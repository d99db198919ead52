// check-alert-coverage RULES TESTS...: says which shipped alert lacks a
// severity, a summary (one sentence without a template), a description, a
// promtool case that fires it or one that shows it silent on a healthy pair,
// and fails when one does.

#include "alert_coverage.hpp"
#include "test_support.hpp"

#include <yaml-cpp/yaml.h>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: check-alert-coverage RULES TESTS...\n";
        return 2;
    }
    try {
        std::vector<std::string> tests;
        for (int i = 2; i < argc; ++i)
            tests.push_back(bench::read_text(argv[i]));
        const std::vector<std::string> gaps = alert_coverage_gaps(bench::read_text(argv[1]), tests);
        for (const std::string& gap : gaps)
            std::cerr << gap << "\n";
        return gaps.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "check-alert-coverage: " << error.what() << "\n";
        return 2;
    }
}
