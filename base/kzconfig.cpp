// The configuration file reader (see kzconfig.h).
#include "base/kzconfig.h"

#include "platform/osfile.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Every walk over the table stops at the entry with an empty name, so that entry must stay last.
constexpr ConfigParam kDefaults[] = {
    {0, "ConfigFile", "VELMORA.CFG"},
    {0, "PreservePhysicalName", "Y"},
    {0, "DistinctMacroParameters", "Y"},
    {0, "AcceptFormattedDates", "N"},
    {0, "AllowDB2Views", "N"},
    {0, "AllowWhereGroupByHaving", "Y"},
    {0, "UseNameForPreviewTitle", "N"},
    {0, "IgnoreReportFieldLength", "N"},
    {0, "BypassSelfJoinFix", "N"},
    {0, "ReorderSortColumns", "N"},
    {0, "HideFindNextTool", "N"},
    {0, "HidePrintCloseTool", "N"},
    {0, "", ""},
};

constexpr size_t kTableSize = sizeof(kDefaults) / sizeof(kDefaults[0]);

// The process-wide table, filled with the defaults on first use.
ConfigParam* TableStorage() {
    // The lambda runs once, on the first call, and copies the defaults into storage that lasts for
    // the process; later calls return the same table.
    static ConfigParam* table = [] {
        static ConfigParam storage[kTableSize];
        std::copy(std::begin(kDefaults), std::end(kDefaults), storage);
        return storage;
    }();
    return table;
}

constexpr char kDefaultFile[] = "VELMORA.CFG";
constexpr char kCtrlZ = 0x1A;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A value text of up to 259 characters into an entry; false when it does not fit.
bool StoreValue(ConfigParam& entry, const char* value) {
    size_t n = std::strlen(value);
    // An n equal to the field's size would leave no room for the NUL, so the limit is one less
    // than sizeof.
    if (n >= sizeof(entry.value)) return false;
    std::memcpy(entry.value, value, n + 1);
    return true;
}

// The value of an environment variable named by text after '@': the name,
// then the name upper-cased, then the name with a blank appended; null when
// none is set. Leading blanks of the value are skipped.
const char* EnvironmentValue(const char* name) {
    // For name "home" the tries are "home", then "HOME", then "home ".
    std::string n(name);
    const char* v = std::getenv(n.c_str());
    if (v == nullptr) {
        for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        v = std::getenv(n.c_str());
    }
    if (v == nullptr) v = std::getenv((std::string(name) + " ").c_str());
    if (v == nullptr) return nullptr;
    while (*v == ' ') ++v;
    return v;
}

// The entry a key names: the first whose name begins with the key ignoring
// case and goes on with '=' or ends there.
ConfigParam* FindEntry(ConfigParam* table, const char* key) {
    if (key == nullptr) return nullptr;
    size_t n = std::strlen(key);
    // The key must match the whole name or the part before '=': key "configfile" finds ConfigFile,
    // while key "Config" finds nothing.
    for (ConfigParam* e = table; e->name[0] != '\0'; ++e) {
        if (strncasecmp(e->name, key, n) == 0 && (e->name[n] == '\0' || e->name[n] == '=')) return e;
    }
    return nullptr;
}

}  // namespace

// ---- GenericTextFile ----

long GenericTextFile::ReadRawLine(unsigned long file, char* buffer, int size, int* end) {
    *end = 0;
    if (buffer == nullptr || size < 1) return 0;
    // The last byte is set first so the buffer ends in a NUL whatever follows; a size of 1 holds
    // only that NUL.
    buffer[size - 1] = '\0';
    buffer[0] = '\0';
    if (size < 2) return 0;
    const platform::FileHandle h = static_cast<platform::FileHandle>(file);
    int n = 0;
    // One byte per read, so nothing past the line's '\n' is taken; a line longer than size - 1
    // bytes stops there, and its rest is the next call's text.
    while (n < size - 1) {
        char c = 0;
        unsigned long got = 0;
        long rc = platform::Files().Read(h, &c, 1, &got);
        // On a read error the bytes read so far stay in the buffer and end stays 0.
        if (rc != 0) {
            buffer[n] = '\0';
            return rc;
        }
        // Ctrl-Z is not stored, and an empty last line gets no line end.
        if (got == 0 || c == kCtrlZ) {
            *end = 1;
            // The last line looks like any other: "\r\n" after its text, as
            // far as the buffer holds it.
            if (n > 0) {
                if (n < size - 1) buffer[n++] = '\r';
                if (n < size - 1) buffer[n++] = '\n';
            }
            break;
        }
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return 0;
}

long GenericTextFile::ReadLine(unsigned long file, char* buffer, int size, int* end) {
    return ReadLineAndFlags(file, buffer, size, nullptr, nullptr, end);
}

long GenericTextFile::ReadLineAndFlags(unsigned long file, char* buffer, int size, int* doubledCr,
                                       int* lineEnd, int* end) {
    if (doubledCr) *doubledCr = 0;
    if (lineEnd) *lineEnd = 0;
    long rc = ReadRawLine(file, buffer, size, end);
    if (rc != 0 || buffer == nullptr || size < 1) return rc;
    size_t n = std::strlen(buffer);
    bool previousCr = false;
    // Strips every trailing control byte, not only the line end: "abc\t\r\n" leaves "abc". Walking
    // back over "x\r\r\n", the second '\r' met follows a '\r', so doubledCr becomes 1.
    while (n > 0) {
        unsigned char c = static_cast<unsigned char>(buffer[n - 1]);
        if (c >= 32 && c != 127) break;
        if (c == '\r' || c == '\n') {
            if (lineEnd) *lineEnd = 1;
        }
        if (c == '\r' && previousCr && doubledCr) *doubledCr = 1;
        previousCr = c == '\r';
        buffer[--n] = '\0';
    }
    return 0;
}

// Reads only the file's first line, trimmed as ReadLine trims it.
long GenericTextFile::GetTextFromFile(char* buffer, int size, const char* fileName) {
    platform::FileHandle h = platform::kNoFile;
    long rc = platform::Files().Open(fileName, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                                     OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT |
                                         OPEN_FLAGS_FAIL_ON_ERROR,
                                     &h, nullptr);
    if (rc != 0) return rc;
    platform::OsFile file(h);
    int end = 0;
    return ReadLine(static_cast<unsigned long>(h), buffer, size, &end);
}

// ---- GenericConfiguration ----

GenericConfiguration::GenericConfiguration() = default;

ConfigParam* GenericConfiguration::Table() { return TableStorage(); }

// Values read or set so far are lost; m_loaded is not touched, so lookups do not read the file
// again.
void GenericConfiguration::ResetTable() { std::copy(std::begin(kDefaults), std::end(kDefaults), TableStorage()); }

const char* GenericConfiguration::ProvideFullProgramName() {
    static char name[4096];
    // readlink writes no NUL and returns -1 on failure; both cases end with a terminated name,
    // which is empty on failure. All callers share this one buffer.
    ssize_t n = readlink("/proc/self/exe", name, sizeof(name) - 1);
    name[n > 0 ? n : 0] = '\0';
    return name;
}

long GenericConfiguration::MakeHomeDirectory(char* buffer) {
    const char* full = ProvideFullProgramName();
    const char* slash = std::strrchr(full, '/');
    size_t n = slash ? static_cast<size_t>(slash - full) : 0;
    // "/usr/bin/app" gives "/usr/bin", "/app" gives "/", and a name without '/' gives "". The
    // buffer must hold the directory and its NUL.
    if (slash == full) n = 1;  // the root keeps its '/'
    std::memcpy(buffer, full, n);
    buffer[n] = '\0';
    return 0;
}

// " Config File = a b " becomes "ConfigFile=a b ": after the first '=' only the blanks before the
// value go, and trailing blanks stay. A line without '=' loses every blank.
void GenericConfiguration::StripBlank(char* line) {
    if (line == nullptr) return;
    char* out = line;
    const char* in = line;
    // Before the first '=': every blank goes.
    while (*in != '\0' && *in != '=') {
        if (!IsBlank(*in)) *out++ = *in;
        ++in;
    }
    if (*in == '=') {
        *out++ = *in++;
        while (IsBlank(*in)) ++in;
        while (*in != '\0') *out++ = *in++;
    }
    *out = '\0';
}

int GenericConfiguration::IsAParameterLine(const char* line) {
    // Empty lines and lines starting with ';' or "//" are not parameter lines.
    return line != nullptr && line[0] != '\0' && line[0] != ';' && !(line[0] == '/' && line[1] == '/');
}

int GenericConfiguration::IsAGroupLine(const char* line) { return line != nullptr && line[0] == '['; }

int GenericConfiguration::IsConfigGroupOfInterest(const char* groupLine) const {
    // An empty group accepts every group; otherwise the whole stripped line must equal the group
    // ignoring case, so "[ main ]" in a file matches "[MAIN]".
    return m_group[0] == '\0' || (groupLine != nullptr && strcasecmp(groupLine, m_group) == 0);
}

int GenericConfiguration::ProcessParameterLine(ConfigParam* table, char* line, int depth) {
    if (table == nullptr || line == nullptr) return 0;
    for (ConfigParam* e = table; e->name[0] != '\0'; ++e) {
        size_t n = std::strlen(e->name);
        // The first entry whose name starts the line wins. A name ending in '=' matches that '='
        // as part of the name; otherwise '=' must follow, so "ConfigFileX=1" does not set
        // ConfigFile.
        if (strncasecmp(line, e->name, n) != 0) continue;
        const char* value = line + n;
        if (e->name[n - 1] != '=') {
            if (*value != '=') continue;
            ++value;
        }
        int applied = 1;
        // A value "@name" is read from the environment; when the variable is unset the entry is
        // emptied and 0 is returned, so no include or group change follows.
        if (*value == '@') {
            value = EnvironmentValue(value + 1);
            if (value == nullptr) {
                value = "";
                applied = 0;
            }
        }
        if (!StoreValue(*e, value)) return 0;  // too long for the entry: left as it was
        // An include reads its file into the same table one level deeper; a group entry changes
        // which group lines the rest of the reading accepts.
        if (applied && e->kind == CONFIG_KIND_INCLUDE) ReadFileAt(table, e->value, depth + 1);
        if (applied && e->kind == CONFIG_KIND_GROUP) SetConfigurationFileGroup(e->value);
        return applied;
    }
    return 0;
}

long GenericConfiguration::GetConfigurationFromFile(ConfigParam* table, const char* fileName, char apply,
                                                    int depth) {
    // The depth limit ends include cycles: past it the file is not opened and -1 comes back.
    if (depth > CONFIG_MAX_DEPTH) return -1;
    platform::FileHandle h = platform::kNoFile;
    long rc = platform::Files().Open(fileName, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                                     OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT |
                                         OPEN_FLAGS_FAIL_ON_ERROR,
                                     &h, nullptr);
    if (rc != 0) return rc;
    platform::OsFile file(h);
    GenericTextFile reader;
    char line[CONFIG_LINE_BUFFER];
    // Lines before the first group line always apply.
    bool ofInterest = true;
    int end = 0;
    // Without apply, at most ten lines are read and nothing is stored, so the call only checks
    // that the file can be read.
    for (int count = 0; end == 0; ++count) {
        if (!apply && count >= 10) break;
        rc = reader.ReadLine(static_cast<unsigned long>(h), line, sizeof(line), &end);
        if (rc != 0) break;
        if (!apply) continue;
        StripBlank(line);
        if (IsAGroupLine(line))
            ofInterest = IsConfigGroupOfInterest(line) != 0;
        else if (ofInterest && IsAParameterLine(line))
            ProcessParameterLine(table, line, depth);
    }
    return rc;
}

long GenericConfiguration::ReadFileAt(ConfigParam* table, const char* name, int depth) {
    // A null or empty name means the default file.
    if (name == nullptr || name[0] == '\0') name = kDefaultFile;
    if (name[0] == '@') {
        // "@name" takes the file name from that variable, by its exact name only; when the
        // variable is unset this returns before m_loaded is set, so later lookups try again.
        name = std::getenv(name + 1);
        if (name == nullptr) return CONFIG_ENVVAR_NOT_FOUND;
    }
    std::string path;
    // A name without '/' is looked up in the program's directory: "a.cfg" beside /opt/x/bin/app
    // becomes /opt/x/bin/a.cfg.
    if (std::strchr(name, '/') == nullptr) {
        char home[4096];
        MakeHomeDirectory(home);
        path = home;
        if (path.empty() || path.back() != '/') path += '/';
    }
    path += name;
    m_loaded = 1;  // before reading, so that a failed read is not retried by lookups
    return GetConfigurationFromFile(table, path.c_str(), 1, depth);
}

long GenericConfiguration::ReadConfigurationFile(const char* name) { return ReadFileAt(TableStorage(), name, 0); }

long GenericConfiguration::SetConfigurationFileGroup(const char* group) {
    // An empty group makes every group line of interest again.
    if (group == nullptr || group[0] == '\0') {
        m_group[0] = '\0';
        return 0;
    }
    std::string g;
    // "main" becomes "[main]" and "[ main ]" becomes "[main]"; the resize drops what StripBlank
    // cut in place. A group that is too long gives -1 and the old group is kept.
    if (group[0] != '[') g += '[';
    g += group;
    if (group[0] != '[') g += ']';
    StripBlank(g.data());
    g.resize(std::strlen(g.c_str()));
    if (g.size() >= sizeof(m_group)) return -1;
    std::memcpy(m_group, g.c_str(), g.size() + 1);
    return 0;
}

void GenericConfiguration::EnsureLoaded() {
    // The first lookup or set reads the default file when nothing has been read yet.
    if (!m_loaded) ReadConfigurationFile(nullptr);
}

const char* GenericConfiguration::ProvideConfigurationText(const char* key) {
    EnsureLoaded();
    const ConfigParam* e = FindEntry(TableStorage(), key);
    return e ? e->value : "";
}

long GenericConfiguration::ProvideConfigurationLong(const char* key) {
    // Base 10, stopping at the first non-digit: "12abc" gives 12, and text without digits gives 0.
    return std::strtol(ProvideConfigurationText(key), nullptr, 10);
}

long GenericConfiguration::ProvideConfigurationBool(const char* key) {
    char c = ProvideConfigurationText(key)[0];
    // The first character decides: one of + 1 T Y t x y gives 1, so "Yes" gives 1, while "N" and
    // an empty value give 0.
    return c != '\0' && std::strchr("+1TYtxy", c) != nullptr ? 1 : 0;
}

long GenericConfiguration::SetConfigurationText(const char* key, const char* value) {
    EnsureLoaded();
    ConfigParam* e = FindEntry(TableStorage(), key);
    // Only existing entries can be set; an unknown key or a value too long for the entry gives -1
    // and changes nothing.
    if (e == nullptr) return -1;
    return StoreValue(*e, value ? value : "") ? 0 : -1;
}
