#pragma once
// The file behind the environment library: sections of key-value texts in one small file of
// the user's, replaced as a whole (a new file renamed over the old) under a system-wide lock,
// so readers never see half a write and two writing processes never lose each other's keys. A
// folder that others may write keeps no store: it reads as empty and takes no value.

#include <cstdint>
#include <map>
#include <string>

#include "platform/FileSystem.h"

class CEnvStore
{
public:
    using Section = std::map<std::string, std::string>;

    explicit CEnvStore(std::string path) : m_path(std::move(path)) {}

    // The store of this user: $AVRENAPI_HOME/AvrenApi.env when that variable names a folder,
    // else AvrenApi.env in the user's data folder.
    static std::string DefaultPath();

    // The keys of section; false when the file or the section holds none.
    bool ReadSection(const std::string& section, Section& out) const;
    // Stores value under section and key; a null value removes the key. False when the store
    // could not be written.
    bool SetValue(const std::string& section, const std::string& key, const char* value);

    // A value read as a 32-bit number: an optional '-' and decimal digits; 0 for any other text
    // and for a number outside the 32-bit range.
    static int32_t ReadInt(const std::string& text);

    // The text form of the file, and back; exposed for the tests.
    static std::string Serialize(const std::map<std::string, Section>& sections);
    static std::map<std::string, Section> Parse(const std::string& text);

private:
    // The store's folder, when only this user can write it (see platform::OwnFolder), and the
    // file's name in it.
    bool OpenFolder(platform::OwnFolder& folder, std::string& name) const;

    std::string m_path;
};
