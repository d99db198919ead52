#pragma once

// The runbook (docs/runbook.md) and the rules hold each other whole: every
// alert and recording rule has a section ("## <name>") with its four parts
// ("### What it means", "### Impact on the pair", "### Diagnosis",
// "### Mending"), each saying something; every section names a rule; and
// every alert's runbook_url is the runbook's address, "#" and the anchor of
// its section.

#include <string>
#include <vector>

// The anchor a Markdown renderer (GitHub's, GitLab's) gives a heading: lower
// case, spaces as hyphens, punctuation but "-" and "_" dropped.
std::string heading_anchor(const std::string& heading);

// One line per gap ("KA720LinkDown: no section in the runbook", ...), none
// when rules and runbook hold each other whole. `rules` is a rules file's
// text, `runbook` the runbook's, `runbook_url` the runbook's address.
std::vector<std::string> runbook_gaps(const std::string& rules, const std::string& runbook,
                                      const std::string& runbook_url);
