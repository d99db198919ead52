// Every sample of output in README.md and the documents under docs/ runs
// again on the demo host and must print what the document shows, byte for
// byte: a sample is a fenced block whose first line is a command after "$ ",
// the lines under each command being what it prints. docs/contributing.md
// tells how to write one.

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A command of a sample, and where the lines it prints stand in its document.
struct SampleCommand {
    std::size_t line = 0; // the "$ " line's index in the document, from 0
    std::string command;
    std::size_t first_output = 0; // index of the first line it prints
    std::size_t end_output = 0;   // one past the last
};

// The commands of one block, which run in one shell, in order.
struct Sample {
    std::string indent; // of a block in a list item
    std::vector<SampleCommand> commands;
};

// A line alone that stands for any number of lines left out of a sample.
const std::string left_out = "...";
const std::string prompt = "$ ";
const std::string not_checked = "<!-- not checked:";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string text_of(const std::vector<std::string>& lines, std::size_t first, std::size_t end)
{
    std::string text;
    for (std::size_t i = first; i < end; ++i)
        text += lines[i] + "\n";
    return text;
}

std::size_t indentation(const std::string& line)
{
    return line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' ');
}

// How many backticks open a fenced block on this line; 0 when it opens none.
std::size_t fence_length(const std::string& line)
{
    const std::size_t start = indentation(line);
    const std::size_t end = std::min(line.find_first_not_of('`', start), line.size());
    return end - start >= 3 ? end - start : 0;
}

// Whether the line closes a block that `opening` backticks opened.
bool closes(const std::string& line, std::size_t opening)
{
    return fence_length(line) >= opening
           && line.find_first_not_of(' ', indentation(line) + fence_length(line)) == std::string::npos;
}

// The samples of a document: its fenced blocks that begin with "$ ", unless
// the line above the fence says they are not checked. A fence indented in a
// list item indents its lines as much.
std::vector<Sample> samples_of(std::vector<std::string>& lines)
{
    std::vector<Sample> samples;
    for (std::size_t open = 0; open < lines.size(); ++open) {
        const std::size_t opening = fence_length(lines[open]);
        if (opening == 0)
            continue;
        const std::size_t indent = indentation(lines[open]);
        std::size_t close = open + 1;
        while (close < lines.size() && !closes(lines[close], opening))
            ++close;
        for (std::size_t i = open + 1; i < close; ++i)
            lines[i].erase(0, std::min(indent, indentation(lines[i])));
        const bool excluded = open > 0 && lines[open - 1].compare(indentation(lines[open - 1]),
                                                                  not_checked.size(), not_checked) == 0;
        if (close > open + 1 && lines[open + 1].rfind(prompt, 0) == 0 && !excluded) {
            Sample sample{lines[open].substr(0, indent), {}};
            for (std::size_t i = open + 1; i < close; ++i) {
                if (lines[i].rfind(prompt, 0) != 0)
                    continue;
                if (!sample.commands.empty())
                    sample.commands.back().end_output = i;
                sample.commands.push_back({i, lines[i].substr(prompt.size()), i + 1, close});
            }
            samples.push_back(sample);
        }
        open = close;
    }
    return samples;
}

// Whether `actual` is what the document shows in `expected`, where a line
// "..." stands for any number of lines.
bool shows(const std::vector<std::string>& expected, std::size_t e, const std::vector<std::string>& actual,
           std::size_t a)
{
    if (e == expected.size())
        return a == actual.size();
    if (expected[e] == left_out) {
        for (std::size_t skipped = a; skipped <= actual.size(); ++skipped) {
            if (shows(expected, e + 1, actual, skipped))
                return true;
        }
        return false;
    }
    return a < actual.size() && expected[e] == actual[a] && shows(expected, e + 1, actual, a + 1);
}

bool shows(const std::string& expected, const std::string& actual)
{
    const std::vector<std::string> shown = lines_of(expected);
    if (std::find(shown.begin(), shown.end(), left_out) == shown.end())
        return expected == actual;
    return (actual.empty() || actual.back() == '\n') && shows(shown, 0, lines_of(actual), 0);
}

class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/ka720-document-samples-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("cannot make a scratch directory");
        path = pattern;
    }
    ~Scratch() { fs::remove_all(path); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void write(const std::string& name, const std::string& text, bool executable = false) const
    {
        std::ofstream(path / name) << text;
        if (executable)
            fs::permissions(path / name, fs::perms::owner_all);
    }

    fs::path path;
};

// The two programs as the samples name them, each a run on a fresh demo host.
void add_demo_programs(const Scratch& scratch)
{
    scratch.write("ka720-optical", "#!/bin/sh\nexec " KA720_DEMO " \"$@\"\n", true);
    scratch.write("ka720-optical-status", "#!/bin/sh\nexec " KA720_DEMO " ka720-optical-status \"$@\"\n", true);
}

// What each command of a sample prints, run as one bash session as a
// terminal shows it: standard output and error together, and $? kept from
// one command to the next across the marks that separate their outputs.
std::vector<std::string> session_outputs(const Sample& sample, const Scratch& scratch)
{
    const std::string mark = "ka720-document-sample-command-ended";
    std::string script = "exec 2>&1\nPATH=" + scratch.path.string() + ":$PATH\n";
    for (const SampleCommand& command : sample.commands) {
        script += command.command + "\n";
        script += "ka720_status=$?; printf '\\n%s\\n' " + mark + "; (exit $ka720_status)\n";
    }
    scratch.write("session.sh", script);
    const std::string output = bench::shell("bash " + (scratch.path / "session.sh").string()).second;

    std::vector<std::string> outputs;
    std::size_t start = 0;
    const std::string separator = "\n" + mark + "\n";
    for (std::size_t end; (end = output.find(separator, start)) != std::string::npos;
         start = end + separator.size())
        outputs.push_back(output.substr(start, end - start));
    return outputs;
}

// The change that would make the document show `actual` for `command`, as a
// patch from the source tree's root.
std::string document_diff(const std::string& document, const std::vector<std::string>& lines, const Sample& sample,
                          const SampleCommand& command, const std::string& actual, const Scratch& scratch)
{
    std::string printed;
    for (const std::string& line : lines_of(actual))
        printed += (line.empty() ? "" : sample.indent) + line + "\n";
    scratch.write("shown", text_of(lines, 0, lines.size()));
    scratch.write("printed", text_of(lines, 0, command.first_output) + printed
                                 + text_of(lines, command.end_output, lines.size()));
    return bench::shell("cd " + scratch.path.string() + " && diff -u --label " + document + " --label " + document
                        + " shown printed")
        .second;
}

std::vector<std::string> documents()
{
    std::vector<std::string> found = {"README.md"};
    for (const auto& entry : fs::recursive_directory_iterator(KA720_SOURCE_DIR "/docs")) {
        if (entry.is_regular_file() && entry.path().extension() == ".md")
            found.push_back(fs::relative(entry.path(), KA720_SOURCE_DIR).string());
    }
    std::sort(found.begin() + 1, found.end());
    return found;
}

// Each document's samples, one after the other: every document under docs/
// is found as the test runs, so that a new one is checked without a build.
void check_samples(const std::string& document, const Scratch& scratch)
{
    std::vector<std::string> lines = lines_of(bench::read_text(KA720_SOURCE_DIR "/" + document));
    // The document as written, for the diffs: samples_of takes a list item's
    // indentation off its blocks' lines.
    const std::vector<std::string> written = lines;
    for (const Sample& sample : samples_of(lines)) {
        const std::vector<std::string> outputs = session_outputs(sample, scratch);
        ASSERT_EQ(outputs.size(), sample.commands.size())
            << document << ":" << sample.commands.front().line + 1 << ": the session did not run to its end";
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const SampleCommand& command = sample.commands[i];
            const std::string expected = text_of(lines, command.first_output, command.end_output);
            if (shows(expected, outputs[i]))
                continue;
            ADD_FAILURE() << document << ":" << command.line + 1 << ": $ " << command.command
                          << "\nprints otherwise than the document shows"
                          << (!outputs[i].empty() && outputs[i].back() != '\n' ? " (no newline at its end)" : "")
                          << ":\n"
                          << document_diff(document, written, sample, command, outputs[i], scratch);
        }
    }
}

TEST(DocumentSamples, PrintWhatTheDocumentsShow)
{
    const Scratch scratch;
    add_demo_programs(scratch);
    for (const std::string& document : documents())
        check_samples(document, scratch);
}

} // namespace
