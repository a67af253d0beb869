// The environment store's file text: sections of escaped key-value lines.

#include "FuzzTargets.h"

#include <map>
#include <string>

#include "EnvStore.h"

int FuzzEnvStore(const uint8_t* data, size_t size)
{
    FuzzInit();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, CEnvStore::Section> sections = CEnvStore::Parse(text);

    // Written out and read back, the store holds the same keys and values; sections without
    // keys are not written.
    const std::string written = CEnvStore::Serialize(sections);
    const std::map<std::string, CEnvStore::Section> again = CEnvStore::Parse(written);
    for (auto it = sections.begin(); it != sections.end();)
        it = it->second.empty() ? sections.erase(it) : std::next(it);
    FUZZ_CHECK(again == sections);
    // And the written form is stable.
    FUZZ_CHECK(CEnvStore::Serialize(again) == written);
    return 0;
}
