// Profile files (see profile.h).
#include "platform/profile.h"

#include <strings.h>

#include <fstream>

namespace platform {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so CRLF files read like LF ones; a blank line
// comes back empty.
std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool Profile::Open(const char* path) {
    // Cleared first, so a failed open leaves no entries from an earlier file.
    m_entries.clear();
    if (path == nullptr || path[0] == '\0') return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    std::string application;
    while (std::getline(in, line)) {
        std::string t = Trimmed(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // A header without "]" clears the section, so its lines are skipped until the next
            // good header.
            application = close == std::string::npos ? std::string() : Trimmed(t.substr(1, close - 1));
            continue;
        }
        size_t eq = t.find('=');
        // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c"; lines before any
        // section are dropped.
        if (eq == std::string::npos || application.empty()) continue;
        m_entries.push_back(Entry{application, Trimmed(t.substr(0, eq)), Trimmed(t.substr(eq + 1))});
    }
    return true;
}

bool Profile::QueryString(const char* application, const char* key, std::string* value) const {
    if (application == nullptr || key == nullptr) return false;
    // Scans in file order, so a repeated key answers with its first value.
    for (const Entry& e : m_entries) {
        if (strcasecmp(e.application.c_str(), application) == 0 && strcasecmp(e.key.c_str(), key) == 0) {
            if (value) *value = e.value;
            return true;
        }
    }
    return false;
}

}  // namespace platform
