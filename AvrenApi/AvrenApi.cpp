#include "AvrenApi.h"

#include <map>
#include <mutex>
#include <string>

#include "EnvStore.h"

namespace
{
// Lists read by QevSvcEnvGetList, by handle. Handles are small positive numbers so that they
// fit the caller's 32-bit variable on every platform.
struct Lists
{
    std::mutex lock;
    int32_t next = 1;
    std::map<int32_t, CEnvStore::Section> open;
};

Lists& AllLists()
{
    static Lists lists;
    return lists;
}

// Runs f on the list *handle names, under the lock; def when there is none.
template <typename F, typename R> R WithList(const int32_t* handle, R def, F f)
{
    if (!handle) return def;
    Lists& lists = AllLists();
    std::lock_guard<std::mutex> guard(lists.lock);
    auto found = lists.open.find(*handle);
    return found == lists.open.end() ? def : f(found->second);
}
} // namespace

extern "C"
{
    int32_t QevSvcEnvGetList(int32_t* list, int32_t, const char* section, int32_t)
    {
        if (!list || !section) return 0;
        try
        {
            CEnvStore::Section keys;
            // The file is read before the lock is taken, so disk access does not hold up callers
            // that read other lists. ReadSection also answers false for an empty section, which
            // keeps 0 free to mean that no list was opened.
            if (!CEnvStore(CEnvStore::DefaultPath()).ReadSection(section, keys)) return 0;
            const int32_t count = static_cast<int32_t>(keys.size());
            Lists& lists = AllLists();
            std::lock_guard<std::mutex> guard(lists.lock);
            *list = lists.next++;
            if (lists.next <= 0) lists.next = 1;
            lists.open[*list] = std::move(keys);
            return count;
        }
        catch (...)
        {
            return 0;
        }
    }

    const char* EnvGetString(int32_t* list, int32_t, const char* key, int32_t)
    {
        if (!key) return nullptr;
        // The pointer outlives the lock: std::map does not move its nodes when other lists come or
        // go, and nothing here alters the strings of an open list.
        return WithList(list, static_cast<const char*>(nullptr),
                        [key](CEnvStore::Section& keys) -> const char*
                        {
                            auto found = keys.find(key);
                            return found == keys.end() ? nullptr : found->second.c_str();
                        });
    }

    int32_t EnvGetInt(int32_t* list, int32_t, const char* key, int32_t)
    {
        if (!key) return 0;
        return WithList(list, int32_t{0},
                        [key](CEnvStore::Section& keys) -> int32_t
                        {
                            auto found = keys.find(key);
                            if (found == keys.end()) return 0;
                            return CEnvStore::ReadInt(found->second);
                        });
    }

    int32_t EnvFreeList(int32_t* list)
    {
        if (!list) return 0;
        Lists& lists = AllLists();
        std::lock_guard<std::mutex> guard(lists.lock);
        // The count is 1 for an open list and 0 for an unknown handle. Zeroing the caller's
        // variable makes a second call find nothing, since handles start at 1.
        const int32_t freed = static_cast<int32_t>(lists.open.erase(*list));
        *list = 0;
        return freed;
    }

    int32_t EnvSetValue(int32_t, const char* section, const char* key, const char* value)
    {
        if (!section || !key) return 0;
        try
        {
            return CEnvStore(CEnvStore::DefaultPath()).SetValue(section, key, value) ? 1 : 0;
        }
        catch (...)
        {
            return 0;
        }
    }
}
