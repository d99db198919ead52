/*
 * Checks a YAML rules file against a Markdown runbook and returns each mismatch as one text line.
 * sections_of splits the runbook into level-2 sections, each holding its level-3 parts.
 * runbook_gaps then walks every rule of every group. For alerts it compares runbook_url with the
 * runbook address, "#" and heading_anchor of the name. For every rule it checks the section count
 * and the four parts, then erases the matched section. Whatever sections are left at the end name
 * no rule.
 */
#include "runbook_coverage.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace {

// The parts every section must have. Any other level-3 heading inside a section is reported as a
// gap.
const std::vector<std::string> runbook_parts = {"What it means", "Impact on the pair", "Diagnosis", "Mending"};

// A section's parts by heading, each with its text (blank lines left out).
struct Section {
    std::map<std::string, std::string> parts;
    // Two "## X" headings land in one map entry. Their parts merge and times becomes 2, which
    // runbook_gaps reports.
    int times = 0; // sections with this heading
};

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The level-2 sections and their level-3 parts; what stands before the first
// section (the title, the introduction) is no section. Lines inside fenced
// code are text, whatever they begin with.
std::map<std::string, Section> sections_of(const std::string& runbook)
{
    std::map<std::string, Section> sections;
    std::istringstream lines(runbook);
    Section* section = nullptr;
    std::string* part = nullptr;
    bool in_code = false;
    for (std::string line; std::getline(lines, line);) {
        // The toggle runs before the heading tests. So a fence line itself is appended as text
        // when a part is open, whether it opens or closes the code.
        if (starts_with(line, "```"))
            in_code = !in_code;
        if (!in_code && starts_with(line, "## ")) {
            section = &sections[line.substr(3)];
            ++section->times;
            // A new section closes the open part, so lines between "## X" and its first "###" are
            // dropped.
            part = nullptr;
        } else if (!in_code && starts_with(line, "### ") && section != nullptr) {
            part = &section->parts[line.substr(4)];
        } else if (part != nullptr && line.find_first_not_of(" \t") != std::string::npos) {
            *part += line + "\n";
        }
    }
    // Whitespace-only lines were never appended. A part with only blank lines stays empty and is
    // reported as saying nothing.
    return sections;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Example: "KA720 Link Down!" lowers to "ka720 link down!", spaces become hyphens and "!" is
// dropped, giving "ka720-link-down". Other spacing characters such as tabs are dropped, not turned
// into hyphens.
std::string heading_anchor(const std::string& heading)
{
    std::string anchor;
    for (const char c : lower(heading)) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
            anchor += c;
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

std::vector<std::string> runbook_gaps(const std::string& rules, const std::string& runbook,
                                      const std::string& runbook_url)
{
    std::map<std::string, Section> sections = sections_of(runbook);
    std::vector<std::string> gaps;
    const YAML::Node file = YAML::Load(rules);
    for (const YAML::Node& group : file["groups"]) {
        for (const YAML::Node& rule : group["rules"]) {
            // A rule without an "alert" key is taken as a recording rule. Only alerts are checked
            // for runbook_url, but both kinds need a section.
            const bool alert = static_cast<bool>(rule["alert"]);
            const std::string name = (alert ? rule["alert"] : rule["record"]).as<std::string>();
            if (alert) {
                const YAML::Node annotations = rule["annotations"];
                const std::string expected = runbook_url + "#" + heading_anchor(name);
                if (!annotations || !annotations["runbook_url"])
                    gaps.push_back(name + ": no runbook_url");
                else if (const auto link = annotations["runbook_url"].as<std::string>(); link != expected)
                    gaps.push_back(name + ": runbook_url is " + link + ", not " + expected);
            }
            const auto found = sections.find(name);
            if (found == sections.end()) {
                gaps.push_back(name + ": no section in the runbook");
                // With no section there is nothing to check parts against, so the part checks are
                // skipped.
                continue;
            }
            const Section& section = found->second;
            if (section.times > 1)
                gaps.push_back(name + ": " + std::to_string(section.times) + " sections in the runbook");
            for (const std::string& part : runbook_parts) {
                const auto text = section.parts.find(part);
                if (text == section.parts.end())
                    gaps.push_back(name + ": no \"" + part + "\" in its section");
                else if (text->second.empty())
                    gaps.push_back(name + ": \"" + part + "\" says nothing");
            }
            for (const auto& [part, text] : section.parts) {
                if (std::find(runbook_parts.begin(), runbook_parts.end(), part) == runbook_parts.end())
                    gaps.push_back(name + ": \"" + part + "\" is not a part of a section");
            }
            // Erasing marks the section as used. A second rule with the same name therefore gets
            // "no section in the runbook" rather than passing.
            sections.erase(found);
        }
    }
    // Only sections that no rule matched remain here.
    for (const auto& [heading, section] : sections)
        gaps.push_back("## " + heading + ": a section that names no alert or recording rule");
    return gaps;
}
