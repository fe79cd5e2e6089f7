// Profile files: INI text files of "[Application]" sections and key=value
// lines, as the user's profile and ODBC.INI are kept.
//
// Sections and keys compare ignoring case; blanks around names and values
// are dropped; lines beginning with ';' or '#' are comments; the first
// occurrence of a key in a section counts. A profile is read whole when it
// is opened and then answers from memory.
#pragma once

#include <string>
#include <vector>

namespace platform {

class Profile {
public:
    // Reads the file; false (and no entries) when it cannot be read.
    bool Open(const char* path);
    // The value of key in section application; false when there is none.
    bool QueryString(const char* application, const char* key, std::string* value) const;

private:
    struct Entry {
        std::string application;
        std::string key;
        std::string value;
    };
    std::vector<Entry> m_entries;
};

}  // namespace platform
