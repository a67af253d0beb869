/*
 * Checks the key-value store at two levels: directly through CEnvStore, for its text form and
 * concurrent writes, and through the functions a built library exports. The library test points
 * AVRENAPI_HOME at a scratch folder before it loads the module, then writes, reads, frees and
 * removes through pointers resolved at run time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AvrenApi.h"
#include "EnvStore.h"
#include "ScratchFolder.h"
#include "platform/FileSystem.h"
#include "platform/Library.h"
#include "platform/Module.h"
#include "platform/Process.h"

namespace
{
// The five calls, found in the built library the way the session finds them.
struct AvrenApi
{
    // The pointers below lead into this module, so they may be called only while it stays loaded.
    platform::Library library;
    // decltype takes the signature from the header without calling or linking the function, so the
    // pointer types follow any change there.
    decltype(&QevSvcEnvGetList) getList = nullptr;
    decltype(&EnvGetString) getString = nullptr;
    decltype(&EnvGetInt) getInt = nullptr;
    decltype(&EnvFreeList) freeList = nullptr;
    decltype(&EnvSetValue) setValue = nullptr;

    bool Load()
    {
        if (!library.Load(AVRENAPI_PATH)) return false;
        getList = reinterpret_cast<decltype(getList)>(library.Find("QevSvcEnvGetList"));
        getString = reinterpret_cast<decltype(getString)>(library.Find(kOrdinalEnvGetString, "EnvGetString"));
        getInt = reinterpret_cast<decltype(getInt)>(library.Find(kOrdinalEnvGetInt, "EnvGetInt"));
        freeList = reinterpret_cast<decltype(freeList)>(library.Find(kOrdinalEnvFreeList, "EnvFreeList"));
        setValue = reinterpret_cast<decltype(setValue)>(library.Find(kOrdinalEnvSetValue, "EnvSetValue"));
        // One missing export fails the whole load, so a test that asserts Load can call every
        // pointer without a null check.
        return getList && getString && getInt && freeList && setValue;
    }
};

void SetStoreFolder(const std::string& folder)
{
    std::string assignment = "AVRENAPI_HOME=" + folder;
    static std::string keep; // putenv keeps the pointer
    keep = assignment;
    putenv(keep.data());
}
} // namespace

TEST(EnvStore, TextFormKeepsEveryByteOfKeysAndValues)
{
    std::map<std::string, CEnvStore::Section> sections;
    sections["OrvSock"]["host"] = "10.0.0.1";
    // The key holds the separator and the section brackets, the value line breaks and a backslash:
    // written raw, they would be read back as structure.
    sections["OrvSock"]["odd=key[x]"] = "line1\nline2\r\\end=";
    // An empty value must come back as a present key, not vanish.
    sections["Other"]["k"] = "";
    EXPECT_EQ(CEnvStore::Parse(CEnvStore::Serialize(sections)), sections);
}

TEST(EnvStore, ParseIgnoresLinesOutsideSectionsAndWithoutSeparator)
{
    // "stray" precedes any section and "noseparator" has no equals sign, so only k remains. Its
    // value is "v", without the carriage return of its line ending.
    auto sections = CEnvStore::Parse("stray=1\n[S]\r\nnoseparator\nk=v\r\n");
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections["S"].size(), 1u);
    EXPECT_EQ(sections["S"]["k"], "v");
}

TEST(EnvStore, ConcurrentWritersLoseNoKey)
{
    ScratchFolder folder("store-threads");
    CEnvStore store(folder.File("AvrenApi.env"));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back(
            [&store, t]
            {
                // Names run from k0_0 to k3_9, so no two writes share a key. If one write
                // overwrote another's result, fewer than 4 x 10 = 40 keys would remain.
                for (int i = 0; i < 10; ++i)
                    EXPECT_TRUE(store.SetValue("S", "k" + std::to_string(t) + "_" + std::to_string(i), "v"));
            });
    for (std::thread& w : writers)
        w.join();
    CEnvStore::Section keys;
    ASSERT_TRUE(store.ReadSection("S", keys));
    EXPECT_EQ(keys.size(), 40u);
}

TEST(AvrenApiLibrary, StoresReadsAndRemovesThroughTheExports)
{
    ScratchFolder folder("store-api"); // emptied first: a process id may come again
    SetStoreFolder(folder.Path());
    AvrenApi api;
    ASSERT_TRUE(api.Load()) << api.library.Error();

    int32_t list = 0;
    EXPECT_EQ(api.getList(&list, 1, "OrvSock", 0), 0) << "an empty store has nothing to read";
    EXPECT_EQ(list, 0);

    EXPECT_EQ(api.setValue(1, "OrvSock", "host", "1.2.3.4"), 1);
    EXPECT_EQ(api.setValue(1, "OrvSock", "port", "5000"), 1);
    EXPECT_EQ(api.setValue(1, "OrvSock", "time", "2024-10-15 09:30:01"), 1);

    ASSERT_GT(api.getList(&list, 1, "OrvSock", 0), 0);
    EXPECT_NE(list, 0);
    EXPECT_STREQ(api.getString(&list, 0, "host", 0), "1.2.3.4");
    EXPECT_EQ(api.getInt(&list, 0, "port", 0), 5000);
    EXPECT_STREQ(api.getString(&list, 0, "time", 0), "2024-10-15 09:30:01");
    EXPECT_EQ(api.getString(&list, 0, "absent", 0), nullptr);
    EXPECT_EQ(api.getInt(&list, 0, "host", 0), 0) << "a text that is no number reads as 0";
    api.freeList(&list);
    EXPECT_EQ(api.getString(&list, 0, "host", 0), nullptr) << "a freed list holds nothing";

    // A null value removes the key; the others stay.
    EXPECT_EQ(api.setValue(1, "OrvSock", "host", nullptr), 1);
    // Starts again from an empty handle, so the checks below see a list fetched after the removal.
    list = 0;
    ASSERT_GT(api.getList(&list, 1, "OrvSock", 0), 0);
    EXPECT_EQ(api.getString(&list, 0, "host", 0), nullptr);
    EXPECT_EQ(api.getInt(&list, 0, "port", 0), 5000);
    api.freeList(&list);
}
