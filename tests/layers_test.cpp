// The source tree keeps its layers: a file includes only from its own folder
// or from a folder below it, never from beside or above, and no header
// includes itself round a circle.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path source_root = KA720_SOURCE_DIR "/src";

// From the bottom: what each folder may build on is every folder of a lower rank.
const std::map<std::string, int> layer_rank = {
    {"util", 0},   {"pci", 1},    {"switch", 2}, {"driver", 2}, {"report", 3},    {"program", 4},
    {"configure", 5}, {"status", 5}, {"daemon", 6}, {"tool", 7},
};

// The project's own includes of a file ("pci/bdf.hpp"), in order.
std::vector<std::string> includes_of(const fs::path& file)
{
    std::vector<std::string> found;
    std::ifstream text(file);
    const std::string marker = "#include \"";
    for (std::string line; std::getline(text, line);) {
        if (line.rfind(marker, 0) == 0)
            found.push_back(line.substr(marker.size(), line.find('"', marker.size()) - marker.size()));
    }
    return found;
}

std::map<std::string, std::vector<std::string>> source_files()
{
    std::map<std::string, std::vector<std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".cpp" || extension == ".hpp"))
            files[fs::relative(entry.path(), source_root).string()] = includes_of(entry.path());
    }
    return files;
}

std::string folder_of(const std::string& path)
{
    return path.substr(0, path.find('/'));
}

TEST(Layers, EveryFolderHasARank)
{
    for (const auto& entry : fs::directory_iterator(source_root))
        EXPECT_TRUE(layer_rank.count(entry.path().filename().string())) << entry.path();
}

TEST(Layers, NoIncludeRunsUpwardOrSideways)
{
    const auto files = source_files();
    ASSERT_GT(files.size(), 50u);
    for (const auto& [file, includes] : files) {
        const std::string folder = folder_of(file);
        for (const std::string& included : includes) {
            const std::string target = folder_of(included);
            ASSERT_TRUE(layer_rank.count(target)) << file << " includes " << included;
            EXPECT_TRUE(target == folder || layer_rank.at(target) < layer_rank.at(folder))
                << file << " includes " << included;
        }
    }
}

TEST(Layers, NoHeaderIncludesItselfRoundACircle)
{
    const auto files = source_files();
    std::map<std::string, int> state; // 1: on the current path, 2: done
    std::vector<std::string> path;
    const std::function<void(const std::string&)> visit = [&](const std::string& file) {
        state[file] = 1;
        path.push_back(file);
        const auto found = files.find(file);
        if (found != files.end()) {
            for (const std::string& included : found->second) {
                if (state[included] == 1) {
                    std::string circle;
                    for (const std::string& step : path)
                        circle += step + " -> ";
                    ADD_FAILURE() << "a circle: " << circle << included;
                } else if (state[included] == 0) {
                    visit(included);
                }
            }
        }
        path.pop_back();
        state[file] = 2;
    };
    for (const auto& [file, includes] : files) {
        if (state[file] == 0)
            visit(file);
    }
}

} // namespace
