// The configuration file reader for the host application.
//
// The configuration file ("VELMORA.CFG" beside the running program unless
// told otherwise) is a text file of KEY=value lines, optionally in groups
// ("[Name]" lines). Its values go into one process-wide table of twelve
// known keys with their defaults; lookups read the default file first when
// this object has read none yet. Nothing is ever written back.
//
// The engine itself never reads configuration this way: it asks the host
// for "CONFIG." followed by the key name (catalog/kzhostmsg.h).
//
// Format, line by line:
//   - lines end with LF; trailing control characters (CR, tab, ...) are cut,
//     trailing blanks are not; Ctrl-Z ends the file; at most 495 characters
//     are read at a time, the rest of a longer line reads as the next line;
//   - all white space before the first '=' and right after it is removed;
//     a line without '=' loses all its white space;
//   - empty lines and lines beginning with ';' or "//" are comments;
//   - "[Group]" lines start a group; while a group is selected, only the
//     lines before the first group line and those of the selected group
//     (compared ignoring case) apply;
//   - a value "@NAME" is the environment variable NAME (else NAME upper-
//     cased, else NAME followed by a blank), without its leading blanks.
//
// Failures are returned as OS/2 codes (platform/oserror.h; 203 for a
// missing environment variable) or -1; nothing is recorded in the error
// state, and a missing file leaves the defaults in force.
//
// Threads: the table is process-wide and unlocked; read the configuration
// from one thread.
#pragma once

// One entry of a parameter table; a table ends at the first empty name.
struct ConfigParam {
    long kind;        // 0 a key; -1 the value names a file read at once; -2 the value selects a group
    char name[32];
    char value[260];
};

constexpr long CONFIG_KIND_KEY = 0;
constexpr long CONFIG_KIND_INCLUDE = -1;
constexpr long CONFIG_KIND_GROUP = -2;

constexpr long CONFIG_ENVVAR_NOT_FOUND = 203;  // OS/2 code of a missing variable
constexpr int CONFIG_MAX_DEPTH = 5;            // deepest nesting of included files
constexpr int CONFIG_LINE_BUFFER = 496;        // bytes read per line

// Line reading over a file handle of platform/osfile.h.
class GenericTextFile {
public:
    // Reads one raw line into buffer (size bytes): bytes up to and with an
    // LF, or size - 1 bytes; at the end of the file or at Ctrl-Z *end is set
    // and "\r\n" is appended (as far as it fits) when characters were read.
    // 0 or the system's error (the text read so far is kept, NUL-ended).
    long ReadRawLine(unsigned long file, char* buffer, int size, int* end);
    // ReadLineAndFlags without the flags.
    long ReadLine(unsigned long file, char* buffer, int size, int* end);
    // A raw line with its trailing control characters cut; *doubledCr is set
    // when two CRs stood together among them, *lineEnd when a CR or LF was
    // among them; either may be null.
    long ReadLineAndFlags(unsigned long file, char* buffer, int size, int* doubledCr, int* lineEnd,
                          int* end);
    // The first line of a file: opens it read-only, reads one line, closes it.
    long GetTextFromFile(char* buffer, int size, const char* fileName);
};

class GenericConfiguration {
public:
    GenericConfiguration();

    // The running program's full path, "" when the system cannot tell.
    static const char* ProvideFullProgramName();
    // The running program's directory, without a trailing '/' unless it is
    // the root; buffer holds at least 4096 bytes. Returns 0.
    static long MakeHomeDirectory(char* buffer);

    static void StripBlank(char* line);
    static int IsAParameterLine(const char* line);
    static int IsAGroupLine(const char* line);
    int IsConfigGroupOfInterest(const char* groupLine) const;

    // Applies one stripped parameter line to the table: 1 when it set a
    // value, else 0. An include (kind -1) is read one level deeper than
    // depth.
    int ProcessParameterLine(ConfigParam* table, char* line, int depth = 0);
    // Reads a file into the table (apply 0: only reads at most ten lines).
    // 0, the system's error, or -1 when depth is above 5.
    long GetConfigurationFromFile(ConfigParam* table, const char* fileName, char apply, int depth);
    // Reads a configuration file into the process-wide table: null or ""
    // for "VELMORA.CFG", "@NAME" for the file named by a variable; a name
    // without '/' lies in the program's directory.
    long ReadConfigurationFile(const char* name);
    // Selects a group ("Name" or "[Name]", blanks stripped as in the file);
    // null or "" selects none. -1 when the name does not fit, else 0.
    long SetConfigurationFileGroup(const char* group);

    // The key's value ("" for an unknown key).
    const char* ProvideConfigurationText(const char* key);
    // The value's leading integer, 0 when there is none.
    long ProvideConfigurationLong(const char* key);
    // 1 when the value begins with '+', '1', 'T', 'Y', 't', 'x' or 'y'.
    long ProvideConfigurationBool(const char* key);
    // 0 when the key is known and its value set, -1 otherwise (an unknown
    // key or a value of more than 259 characters).
    long SetConfigurationText(const char* key, const char* value);

    // The process-wide table (twelve keys, then an empty name).
    static ConfigParam* Table();
    // Puts every key of the table back to its default (for tests and hosts
    // that read a configuration afresh).
    static void ResetTable();

private:
    long ReadFileAt(ConfigParam* table, const char* name, int depth);
    void EnsureLoaded();

    long m_loaded = 0;
    char m_group[262] = "";  // the selected group with its brackets
};
