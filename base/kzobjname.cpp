// Object type and action names, object-name rules and clipboard transfers.
#include "base/kzfield.h"

#include "base/kzerror.h"
#include "base/kzstring.h"
#include "platform/clipboard.h"

#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {

// One table row: a name, matched without regard to case, and the code it stands for.
struct Named {
    const char* name;
    long code;
};

// "App" is a second name for the application type; ObjectTypeName gives back only the first name
// of each type.
constexpr Named kTypes[] = {
    {"Application", KZOBJ_APPLICATION}, {"App", KZOBJ_APPLICATION}, {"Table", KZOBJ_TABLE},
    {"Query", KZOBJ_QUERY},             {"Form", KZOBJ_FORM},       {"Report", KZOBJ_REPORT},
    {"Macro", KZOBJ_MACRO},
};

// Several names share a code; the empty name, "Default" and "*" all give -1, the same action that
// a bare type name gets.
constexpr Named kActions[] = {
    {"", -1},       {"Default", -1},  {"*", -1},      {"Form", 0},     {"Spreadsheet", 2},
    {"Sheet", 2},   {"Preview", 3},   {"Print", 4},   {"Options", 5},  {"Setup", 5},
    {"Execute", 9}, {"Run", 9},       {"Design", 10}, {"New", 11},     {"Close", 20},
};

// Linear search ignoring case; on a match the code is written, otherwise code is left as it was.
template <size_t N>
bool Lookup(const Named (&table)[N], const std::string& name, long* code) {
    for (const Named& n : table)
        if (strcasecmp(n.name, name.c_str()) == 0) {
            *code = n.code;
            return true;
        }
    return false;
}

// Position of the separator between type and action: the first blank,
// else the first '.'; npos when there is neither.
size_t Separator(const std::string& text) {
    // A blank wins over a dot: "Report Print" and "Report.Print" both split after "Report", but
    // "My.Report Print" splits at the blank.
    size_t p = text.find(' ');
    return p != std::string::npos ? p : text.find('.');
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const char* ObjectTypeName(long code) {
    switch (code) {
        case KZOBJ_APPLICATION: return "Application";
        case KZOBJ_TABLE: return "Table";
        case KZOBJ_QUERY: return "Query";
        case KZOBJ_FORM: return "Form";
        case KZOBJ_REPORT: return "Report";
        case KZOBJ_MACRO: return "Macro";
        default: return "";
    }
}

long ObjectTypeFromName(const char* name, long& code) {
    const std::string n(name ? name : "");
    if (Lookup(kTypes, n, &code)) return 0;
    return LogError("Invalid object type name '%s'.", n.c_str());
}

long ObjectActionFromName(const char* text, long& code) {
    const std::string t(text ? text : "");
    const size_t sep = Separator(t);
    // The action is the text after the separator, or the whole text when there is none, so
    // "Form.Design" and "Design" both give 10.
    const std::string name = sep == std::string::npos ? t : t.substr(sep + 1);
    if (Lookup(kActions, name, &code)) return 0;
    code = -2;
    return LogError("Invalid object action name '%s'.", name.c_str());
}

long ObjectTypeAndActionFromName(const char* text, long& type, long& action) {
    const std::string t(text ? text : "");
    const size_t sep = Separator(t);
    if (sep != std::string::npos) {
        long rc = ObjectTypeFromName(t.substr(0, sep).c_str(), type);
        if (rc != 0) return rc;
        // The action is read from the full text, in which ObjectActionFromName finds the same
        // separator again.
        return ObjectActionFromName(t.c_str(), action);
    }
    if (Lookup(kTypes, t, &type)) {
        action = -1;
        return 0;
    }
    // The bare action lookup is only a probe: errors are cleared before and after it, so only the
    // outcome below is logged.
    ClearLastError();
    long code = 0;
    long rc = ObjectActionFromName(t.c_str(), code);
    ClearLastError();
    if (rc == 0) {
        // Preview, Print and Options only make sense for a report.
        if (code == 3 || code == 4 || code == 5) {
            type = KZOBJ_REPORT;
            action = code;
            return 0;
        }
        // Any other bare action fails and leaves type and action unchanged.
        return LogError("Unspecified object action for '%s'.", t.c_str());
    }
    // Neither a type nor a report action: action becomes -1, and the type lookup logs the error if
    // the name is no type either.
    action = -1;
    return ObjectTypeFromName(t.c_str(), type);
}

long ValidateObjectName(KZSTRING& name) {
    // The name is trimmed in place, so the caller keeps the trimmed form.
    name.Trim();
    if (name.IsEmpty()) return LogError("Object names cannot be blank.");
    const char* p = name.Text();
    if (!IsLetter(p[0])) return LogError("Object names must begin with a letter.");
    // The first character was checked above, so the loop walks back from the last character to the
    // second; for a one-character name i starts at 0 and the body never runs.
    for (size_t i = std::strlen(p) - 1; i >= 1; --i) {
        const char c = p[i];
        if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != ' ')
            return LogError("Object names may only contain letters, numbers, underscores and spaces.");
    }
    return 0;
}

long PutBufferOnClipboard(unsigned long, KZSTRING& text, const char* format, unsigned long add) {
    platform::ClipboardAccess clipboard;
    if (!clipboard.IsOpen()) return LogError("The clipboard could not be opened.");
    const unsigned long fmt =
        format && *format ? platform::ClipboardFormat(format, true) : platform::kClipboardText;
    std::string data;
    // The text is copied before the clipboard is emptied, so an allocation failure or an unknown
    // format leaves the clipboard as it was.
    try {
        data.assign(text.Text());
    } catch (const std::bad_alloc&) {
        return LogError("The data could not be placed on the clipboard.");
    }
    if (fmt == 0) return LogError("The data could not be placed on the clipboard.");
    // Without add, the clipboard is emptied before the data is set.
    if (!add) clipboard.Empty();
    if (!clipboard.SetData(fmt, std::move(data)))
        return LogError("The data could not be placed on the clipboard.");
    return 0;
}

long GetBufferFromClipboard(unsigned long, KZSTRING& text, const char* format) {
    const unsigned long fmt =
        format && *format ? platform::ClipboardFormat(format, false) : platform::kClipboardText;
    // An unknown format fails before the clipboard is opened.
    if (fmt == 0) return LogError("No data on clipboard.");
    platform::ClipboardAccess clipboard;
    const std::string* data = clipboard.IsOpen() ? clipboard.QueryData(fmt) : nullptr;
    if (!data) return LogError("No data on clipboard.");
    // The data goes in through text's own Str, so a derived type reads it as its own kind of text.
    text.Str(data->c_str());
    return 0;
}
