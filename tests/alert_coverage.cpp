/*
 * Checks a rules file against its promtool test files. The tests are first folded into one Proof
 * per alert name. Then each alerting rule in the rules file is walked, and every missing severity,
 * summary, description, summary style or test direction becomes one line of text. The gaps come
 * out in the rules file's order, and several can come from one rule.
 */
#include "alert_coverage.hpp"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <map>
#include <set>

namespace {

// The prefix a test group's name must start with for its silent cases to count as shown silent on
// a healthy pair.
constexpr const char* healthy_pair = "a healthy pair";

// Gathered over every test file and every group: once a flag is set it stays set.
struct Proof {
    bool fires = false;
    bool silent_on_a_healthy_pair = false;
};

std::map<std::string, Proof> proofs_in(const std::vector<std::string>& tests)
{
    std::map<std::string, Proof> proofs;
    for (const std::string& text : tests) {
        const YAML::Node file = YAML::Load(text);
        for (const YAML::Node& group : file["tests"]) {
            // rfind at position 0 is a prefix test; a group without a name is never a healthy one.
            const bool healthy = group["name"]
                                 && group["name"].as<std::string>().rfind(healthy_pair, 0) == 0;
            for (const YAML::Node& test : group["alert_rule_test"]) {
                // operator[] makes an empty Proof the first time an alert name appears.
                Proof& proof = proofs[test["alertname"].as<std::string>()];
                // An empty exp_alerts list, or none, means the case expects silence.
                const bool fired = test["exp_alerts"] && test["exp_alerts"].size() > 0;
                proof.fires = proof.fires || fired;
                // Silence counts only inside a healthy group: the same silent case in a group
                // named otherwise proves nothing here.
                proof.silent_on_a_healthy_pair = proof.silent_on_a_healthy_pair || (healthy && !fired);
            }
        }
    }
    return proofs;
}

bool has_text(const YAML::Node& map, const char* key)
{
    // A missing map, a missing key or an empty string all count as no text.
    return map && map[key] && !map[key].as<std::string>().empty();
}

// The monitoring mixins' style: one sentence, a capital letter first and a
// period last, without a template, so that every alert of a name grouped into
// one notification gives it the same headline.
bool static_sentence(const std::string& summary)
{
    // Called only once has_text has found the summary non-empty, so front() and back() have a
    // character to look at.
    return std::isupper(static_cast<unsigned char>(summary.front())) && summary.back() == '.'
           && summary.find("{{") == std::string::npos;
}

} // namespace

std::vector<std::string> alert_coverage_gaps(const std::string& rules,
                                             const std::vector<std::string>& tests)
{
    const std::map<std::string, Proof> proofs = proofs_in(tests);
    std::vector<std::string> gaps;
    const YAML::Node file = YAML::Load(rules);
    for (const YAML::Node& group : file["groups"]) {
        for (const YAML::Node& rule : group["rules"]) {
            // Recording rules have no "alert" key and are skipped.
            if (!rule["alert"])
                continue;
            const std::string name = rule["alert"].as<std::string>();
            if (!has_text(rule["labels"], "severity"))
                gaps.push_back(name + ": no severity label");
            for (const char* annotation : {"summary", "description"}) {
                if (!has_text(rule["annotations"], annotation))
                    gaps.push_back(name + ": no " + annotation);
            }
            if (has_text(rule["annotations"], "summary")
                && !static_sentence(rule["annotations"]["summary"].as<std::string>()))
                gaps.push_back(name + ": its summary is not one sentence without a template");
            const auto proof = proofs.find(name);
            // An alert that no test names is reported for both directions.
            if (proof == proofs.end() || !proof->second.fires)
                gaps.push_back(name + ": no test case that fires it");
            if (proof == proofs.end() || !proof->second.silent_on_a_healthy_pair)
                gaps.push_back(name + ": no test case that shows it silent on a healthy pair");
        }
    }
    return gaps;
}
