// Replays fuzz/corpus/<target>/* through the fuzz targets, so an input that once crashed or
// broke an invariant is checked in every test run, on both builds.

#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

// Test names and failure lines show a target by its name.
void PrintTo(const FuzzTarget& target, std::ostream* os)
{
    *os << target.name;
}

namespace
{
std::string g_input; // the corpus file being replayed, for failure messages

void RecordFailure(const char* file, int line, const char* check)
{
    ADD_FAILURE_AT(file, line) << "fuzz check failed: " << check << "\n  input: " << g_input;
}

// The regular files of folder, sorted by name; dot files are left out.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool ReadBytes(const std::string& path, std::string& out)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        out.append(chunk, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

class CorpusReplay : public testing::TestWithParam<FuzzTarget>
{
protected:
    void SetUp() override { FuzzSetFailureHandler(&RecordFailure); }
    void TearDown() override { FuzzSetFailureHandler(nullptr); }
};

TEST_P(CorpusReplay, EveryInputPasses)
{
    const FuzzTarget& target = GetParam();
    const std::string folder = std::string(ORV_FUZZ_CORPUS) + "/" + target.name;
    const std::vector<std::string> files = FilesIn(folder);
    // A target without seeds would replay nothing and pass.
    ASSERT_FALSE(files.empty()) << "no corpus in " << folder;
    for (const std::string& name : files)
    {
        g_input = folder + "/" + name;
        std::string bytes;
        ASSERT_TRUE(ReadBytes(g_input, bytes)) << g_input;
        // Named before it runs: a sanitizer report ends the process without a test failure.
        std::printf("replay %s\n", g_input.c_str());
        std::fflush(stdout);
        EXPECT_EQ(0, target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) << g_input;
    }
}

std::vector<FuzzTarget> AllTargets()
{
    return std::vector<FuzzTarget>(kFuzzTargets, kFuzzTargets + kFuzzTargetCount);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, testing::ValuesIn(AllTargets()),
                         [](const testing::TestParamInfo<FuzzTarget>& info)
                         { return std::string(info.param.name); });
} // namespace
