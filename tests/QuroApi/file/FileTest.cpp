/*
 * Exercises the path helpers, the CAceFile reader and the limit-file lookup against real files in
 * the test binary's own folder. The fixture finds that folder through ModuleDirectory, clears the
 * limit file before and after each test, and deletes the scratch files a test has registered. Path
 * composition is tested without the fixture, since it only handles strings. Reads are checked for
 * both the returned block and the reported length, because a null block with length 0 is the
 * normal result for an empty or null file.
 */
#include "file/AceFile.h"
#include "file/FileFunctions.h"
#include "file/LimitFile.h"

#include "platform/FileSystem.h"
#include "platform/Library.h"
#include "platform/Module.h"

#include <gtest/gtest.h>

#include "FileBytes.h"

#include <cstdio>
#include <string>

namespace
{
const char kSep = platform::PathSeparator();

// Copies by the reported length and not up to a terminator, so a wrong Length shows up in the
// comparisons.
std::string Str(const CAceStr& s)
{
    return std::string(s.Data(), static_cast<size_t>(s.Length()));
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder + kSep + name;
}

// Scratch files live beside the test binary, which is where the limit file is looked for.
class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = Str(ModuleDirectory());
        // Stops before a path is built from an empty folder, which would name a limit file in the
        // root directory and have it removed.
        ASSERT_FALSE(m_folder.empty());
        m_limitFile = Join(m_folder, kLimitFileName);
        // A limit file left by a run that was cut short would otherwise change what the
        // default-value test reads.
        platform::RemoveFile(m_limitFile.c_str());
    }
    void TearDown() override
    {
        platform::RemoveFile(m_limitFile.c_str());
        for (const std::string& p : m_scratch)
            platform::RemoveFile(p.c_str());
    }
    std::string Scratch(const std::string& name, const std::string& bytes)
    {
        const std::string path = Join(m_folder, "file-test-" + name);
        // Registered before the write, so TearDown also removes a file that was only partly
        // written.
        m_scratch.push_back(path);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    std::string m_folder;
    std::string m_limitFile;
    std::vector<std::string> m_scratch;
};

TEST_F(FileTest, ModuleDirectoryIsTheAbsoluteFolderOfTheTestBinary)
{
    const std::string module = platform::ModuleFilePath();
    // Room for the folder, one separator and at least one character of file name.
    ASSERT_GT(module.size(), m_folder.size() + 1);
    EXPECT_EQ(module.substr(0, m_folder.size() + 1), m_folder + kSep);
    // No separator after the folder's own one: the folder is the binary's direct parent, not some
    // higher ancestor.
    EXPECT_EQ(module.find(kSep, m_folder.size() + 1), std::string::npos);
    // The test binary is both module and process here.
    EXPECT_EQ(module, platform::ProcessFilePath());
    EXPECT_EQ(FileExists(module.c_str()), 1);

    platform::PathStatus status;
    ASSERT_TRUE(platform::QueryPath(m_folder.c_str(), status));
    EXPECT_TRUE(status.isDirectory);
    EXPECT_NE(m_folder.back(), kSep);
    // Either a leading separator or a drive letter with its colon counts as absolute.
    const bool absolute = m_folder[0] == kSep || (m_folder.size() >= 2 && m_folder[1] == ':');
    EXPECT_TRUE(absolute) << m_folder;
}

TEST_F(FileTest, ModulePathIsTheLibrarysOwnFileNotTheHosts)
{
    const std::string name = platform::LibraryFileName("file_module_probe");
    platform::Library probe;
    ASSERT_TRUE(probe.Load(Join(m_folder, name))) << probe.Error();
    using Probe = int (*)(char*, int);
    // The cast is unchecked, so Probe must match the signature the library exports. The pointers
    // are usable only while probe stays loaded.
    const auto modulePath = reinterpret_cast<Probe>(probe.Find("ProbeModuleFilePath"));
    const auto moduleDirectory = reinterpret_cast<Probe>(probe.Find("ProbeModuleDirectory"));
    ASSERT_NE(modulePath, nullptr);
    ASSERT_NE(moduleDirectory, nullptr);

    char buffer[1024] = {};
    ASSERT_GT(modulePath(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer), Join(m_folder, name));
    // Code inside a loaded library must get the library's path; the process path would be that of
    // the test binary.
    EXPECT_NE(std::string(buffer), platform::ProcessFilePath());
    ASSERT_GT(moduleDirectory(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer), m_folder);
}

TEST(FolderOfPath, CutsBeforeTheLastSeparator)
{
    // Building the paths from the platform's separator lets the same table run on every platform.
    const std::string s(1, kSep);
    struct Case
    {
        std::string path;
        std::string folder;
    };
    const Case cases[] = {
        {"C:" + s + "app" + s + "OrvSock.dll", "C:" + s + "app"},
        {"a" + s + "b" + s + "c", "a" + s + "b"},
        {"a" + s, "a"},
        {"OrvSock.dll", ""}, // no separator: no folder, so the default limit applies
        {s + "OrvSock.dll", ""},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Str(FolderOfPath(c.path.c_str())), c.folder);
    }
    EXPECT_EQ(Str(FolderOfPath(nullptr)), "");
}

TEST(LimitFilePath, PutsExactlyOneSeparatorBeforeTheName)
{
    const std::string s(1, kSep);
    // The separator the platform does not use, for the case where it must be treated as an
    // ordinary character.
    const std::string other = kSep == '/' ? "\\" : "/";
    struct Case
    {
        std::string folder;
        std::string path;
    };
    const Case cases[] = {
        {"dir", "dir" + s + "OrvSockLimit.conf"},
        {"dir" + s, "dir" + s + "OrvSockLimit.conf"},
        {"a" + s + "b", "a" + s + "b" + s + "OrvSockLimit.conf"},
        {"", s + "OrvSockLimit.conf"},
        {"dir" + other, "dir" + other + s + "OrvSockLimit.conf"}, // only the platform's separator counts
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        const CAceStr path = LimitFilePath(c.folder.c_str());
        EXPECT_EQ(Str(path), c.path);
        EXPECT_EQ(path.Length(), static_cast<int>(c.path.size()));
    }
    // A null folder gives a string without a buffer, unlike the empty folder in the table, which
    // still gives a separator and the name.
    const CAceStr none = LimitFilePath(nullptr);
    EXPECT_EQ(none.GetBuffer(), nullptr);
    EXPECT_EQ(none.Length(), 0);
}

TEST_F(FileTest, FileExistsForFilesAndTheNullFileOnly)
{
    const std::string file = Scratch("exists", "x");
    struct Case
    {
        const char* path;
        int exists;
    };
    // Has to outlive the table, as does file: the cases hold only their c_str pointers.
    const std::string missing = Join(m_folder, "file-test-missing");
    // The null file's name matches in any letter case but only as a whole: one character more or
    // less makes it an ordinary, missing file.
    const Case cases[] = {
        {"QURONULL", 1},       {"quronull", 1},   {"QuroNull", 1},
        {"QURONULL1", 0},      {"QURONUL", 0},    {"", 0},
        {nullptr, 0},          {file.c_str(), 1}, {missing.c_str(), 0},
        {m_folder.c_str(), 0}, // a folder is not a file
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(FileExists(c.path), c.exists);
    }
}

TEST_F(FileTest, NullFileOpensWithoutContent)
{
    for (const char* name : {"QURONULL", "quronull"})
    {
        CAceFile file;
        // Open reports success although no real file is behind it, so IsOpen stays false and
        // callers must tell the two apart.
        EXPECT_EQ(file.Open(name), 1);
        EXPECT_EQ(file.IsNullFile(), 1);
        EXPECT_FALSE(file.IsOpen());
        // Starts at -1 so that the 0 expected below must have been written by ReadAll.
        int length = -1;
        EXPECT_EQ(file.ReadAll(length), nullptr);
        EXPECT_EQ(length, 0);
    }
}

TEST_F(FileTest, OpenFailsForNoNameAndMissingFiles)
{
    const std::string missing = Join(m_folder, "file-test-missing");
    // The cast gives all elements one type; a bare nullptr beside the strings would keep the
    // list's type from being deduced.
    for (const char* path : {static_cast<const char*>(nullptr), "", missing.c_str()})
    {
        SCOPED_TRACE(path ? path : "(null)");
        CAceFile file;
        EXPECT_EQ(file.Open(path), 0);
        EXPECT_FALSE(file.IsOpen());
        int length = -1;
        EXPECT_EQ(file.ReadAll(length), nullptr);
    }
    CAceFile unnamed;
    // Reopen has no path to use when no Open came before it.
    EXPECT_EQ(unnamed.Reopen("rb"), 0);
}

TEST_F(FileTest, ReadAllInTextModeReadsCrLfAsLf)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"line\r\r\nx\r", "line\r\nx\r"}, // only a CR right before an LF goes
        {"plain", "plain"},
        {std::string("ab\0cd", 5), "ab"}, // the content ends at the first 0 byte
    };
    int i = 0;
    for (const Case& c : cases)
    {
        // Traced by index because the contents hold control characters and a 0 byte.
        SCOPED_TRACE(i);
        const std::string path = Scratch("text" + std::to_string(i++), c.bytes);
        CAceFile file;
        ASSERT_EQ(file.Open(path.c_str()), 1);
        // Status gives the size on disk, not the length of the text: the case with the 0 byte has
        // size 5 but reads as length 2.
        EXPECT_EQ(file.Status().size, static_cast<int64_t>(c.bytes.size()));
        int length = -1;
        const std::unique_ptr<char[]> block = file.ReadAll(length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(length, static_cast<int>(c.text.size()));
        // Built without a length, so this also requires a terminating 0 right after the text.
        EXPECT_EQ(std::string(block.get()), c.text);
    }
}

TEST_F(FileTest, ReopenInBinaryModeKeepsTheBytes)
{
    const std::string path = Scratch("binary", "a\r\nb\r\n");
    CAceFile file;
    ASSERT_EQ(file.Open(path.c_str()), 1);
    // Reopens the path given to Open. Without this step the text mode would drop both CRs and
    // return 4 bytes instead of 6.
    ASSERT_EQ(file.Reopen("rb"), 1);
    int length = 0;
    const std::unique_ptr<char[]> block = file.ReadAll(length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block.get(), static_cast<size_t>(length)), "a\r\nb\r\n");
}

TEST_F(FileTest, EmptyFileGivesNothing)
{
    const std::string path = Scratch("empty", "");
    CAceFile file;
    ASSERT_EQ(file.Open(path.c_str()), 1);
    // Opening succeeds here, so only the null block and the length 0 tell the caller that there is
    // nothing to read.
    int length = -1;
    EXPECT_EQ(file.ReadAll(length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(FileTest, ReusedFileReadsOnlyItsNewFile)
{
    const std::string first = Scratch("first", "first");
    const std::string second = Scratch("second", "2nd");
    CAceFile file;
    ASSERT_EQ(file.Open(first.c_str()), 1);
    // Switching from a real file to the null file and back shows that neither the old content nor
    // the null-file mark survives the next Open.
    ASSERT_EQ(file.Open("QURONULL"), 1);
    int length = 0;
    EXPECT_EQ(file.ReadAll(length), nullptr);
    ASSERT_EQ(file.Open(second.c_str()), 1);
    EXPECT_EQ(file.IsNullFile(), 0);
    const std::unique_ptr<char[]> block = file.ReadAll(length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block.get()), "2nd");
    // A failed Open also lets go of the previous file: the read after it must not return "2nd"
    // again.
    EXPECT_EQ(file.Open(Join(m_folder, "file-test-missing").c_str()), 0);
    EXPECT_EQ(file.ReadAll(length), nullptr);
}

TEST_F(FileTest, LimitValueIsTheFilesNumberOrTheDefault)
{
    struct Case
    {
        std::string content;
        int32_t value;
    };
    // One character that is neither a digit nor a leading minus rejects the whole content, even a
    // final newline, and gives 120. A lone minus is accepted as 0, and a 0 byte ends the number.
    // The last case is 99999999999 - 23 * 4294967296 = 1215752191.
    const Case cases[] = {
        {"45", 45},
        {"29", 29},
        {"60", 60},
        {"-1", -1},
        {"007", 7},
        {"-", 0},
        {"1a", 120},
        {"", 120},
        {"60\n", 120},
        {"60\r\n", 120},
        {" 45", 120},
        {"+45", 120},
        {"4 5", 120},
        {std::string("45\0x", 4), 45},
        {"99999999999", 1215752191}, // accumulated in 32 bits, wrapping
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("content '" + c.content + "'");
        ASSERT_TRUE(WriteFileBytes(m_limitFile, c.content));
        // Without an argument the test binary's folder is searched, so all three calls must find
        // the same file, with or without a trailing separator.
        EXPECT_EQ(ReadLimitValue(), c.value);
        EXPECT_EQ(ReadLimitValue(m_folder.c_str()), c.value);
        EXPECT_EQ(ReadLimitValue((m_folder + kSep).c_str()), c.value);
    }
}

TEST_F(FileTest, MissingLimitFileGivesTheDefault)
{
    // Relies on SetUp having removed the limit file. An unknown, null or empty folder falls back
    // to the same default and reports no error.
    EXPECT_EQ(ReadLimitValue(), 120);
    EXPECT_EQ(ReadLimitValue(m_folder.c_str()), 120);
    EXPECT_EQ(ReadLimitValue(Join(m_folder, "no-such-folder").c_str()), 120);
    EXPECT_EQ(ReadLimitValue(nullptr), 120);
    EXPECT_EQ(ReadLimitValue(""), 120);
}
} // namespace
