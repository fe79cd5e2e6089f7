// The command registry and the word splitter.
#include "base/kzerror.h"
#include "host/host.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace vlmhost {

namespace {

// This is a function-local static, so it exists before any CommandGroup global in another file
// registers into it during static initialization, whatever the files' order.
std::vector<CommandGroupEntry>& Groups() {
    static std::vector<CommandGroupEntry> groups;
    return groups;
}

}  // namespace

CommandGroup::CommandGroup(const char* title, std::initializer_list<Command> commands) {
    Groups().push_back(CommandGroupEntry{title, std::vector<Command>(commands)});
}

const std::vector<CommandGroupEntry>& CommandGroups() { return Groups(); }

// Searches linearly and case-insensitively in registration order. If a name is registered twice,
// the first one found wins; an unknown name gives null.
const Command* FindCommand(const std::string& name) {
    for (const CommandGroupEntry& group : Groups())
        for (const Command& command : group.commands)
            if (strcasecmp(command.name, name.c_str()) == 0) return &command;
    return nullptr;
}

// Blanks and tabs separate words, and a double quote toggles quoting and is dropped: echo "a b"c
// gives echo and a bc. "" gives an empty word, an unclosed quote runs to the line's end, and there
// is no escape.
Args SplitWords(const std::string& line) {
    Args words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                word += line[i];
            ++i;
        }
        words.push_back(word);
    }
    return words;
}

namespace {

std::vector<void (*)()>& Ends() {
    static std::vector<void (*)()> ends;
    return ends;
}

std::vector<void (*)(Host&)>& Closers() {
    static std::vector<void (*)(Host&)> closers;
    return closers;
}

bool IsSecretKey(const std::string& text, size_t begin, size_t end) {
    const std::string key = text.substr(begin, end - begin);
    return strcasecmp(key.c_str(), "PWD") == 0 || strcasecmp(key.c_str(), "PASSWORD") == 0;
}

constexpr const char* kSecretStars = "********";

bool IsKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

SessionEnd::SessionEnd(void (*end)()) { Ends().push_back(end); }

// The list is swapped out before the calls, so each end function runs once. One registered while
// they run waits in the emptied list for a later call.
void EndSession() {
    std::vector<void (*)()> ends;
    ends.swap(Ends());
    for (auto end : ends) end();
}

ApplicationClose::ApplicationClose(void (*close)(Host&)) { Closers().push_back(close); }

// Without an open application nothing runs. The closers run before the database is closed and
// released, so they can still use host.db.
void CloseApplication(Host& host) {
    if (!host.db) return;
    for (auto close : Closers()) close(host);
    host.db->Close();
    host.db.reset();
}

// Replaces the value after PWD or PASSWORD (any case, blanks allowed around '=') with eight stars:
// "DB=x;PWD=abc;UID=u" becomes "DB=x;PWD=********;UID=u". With oneWord the scan starts as inside
// quotes, so a blank does not end the value. An empty value is left alone.
std::string MaskSecrets(const std::string& text, bool oneWord) {
    std::string out = text;
    bool quoted = oneWord;  // inside "double quotes" of a command line
    size_t i = 0;
    while (i < out.size()) {
        if (out[i] == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (!IsKeyChar(out[i]) || (i > 0 && IsKeyChar(out[i - 1]))) {
            ++i;
            continue;
        }
        // A word: a secret key when "=" follows it (blanks allowed around).
        size_t end = i;
        while (end < out.size() && IsKeyChar(out[end])) ++end;
        size_t eq = end;
        while (eq < out.size() && (out[eq] == ' ' || out[eq] == '\t')) ++eq;
        if (eq >= out.size() || out[eq] != '=' || !IsSecretKey(out, i, end)) {
            i = end;
            continue;
        }
        size_t v = eq + 1;
        while (v < out.size() && (out[v] == ' ' || out[v] == '\t')) ++v;
        // The value runs to ";", the end of a quoted word, a blank outside
        // quotes, or a single quote that ends a word (a message quoting it).
        const size_t from = v;
        for (; v < out.size() && out[v] != ';' && out[v] != '"'; ++v) {
            if (!quoted && (out[v] == ' ' || out[v] == '\t')) break;
            // In "login 'PWD=abc' failed" the value stops at the closing quote, giving
            // 'PWD=********'.
            if (out[v] == '\'' && (v + 1 == out.size() || out[v + 1] == ' ')) break;
        }
        // A fixed number of stars: the password's length is not shown either.
        if (v > from) {
            out.replace(from, v - from, kSecretStars);
            v = from + std::strlen(kSecretStars);
        }
        i = v;
    }
    return out;
}

// Names of up to 260 bytes come back whole. A longer one is cut back to the start of a UTF-8
// sequence at or before byte 260 and gets "...".
std::string ShownName(const std::string& name) {
    constexpr size_t kMost = 260;
    if (name.size() <= kMost) return name;
    size_t cut = kMost;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + "...";
}

std::string NameLettersHint() {
    return "an object name begins with a letter A-Z or a-z and goes on with such letters, digits 0-9, '_' and "
           "blanks; other letters (\xC3\xA4, \xC3\xB6, \xC3\x9F, ...) are not taken";
}

void SkipByteOrderMark(std::string& line) {
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
}

// Some numbers are shown in exponent form with trailing zeros dropped: those whose integer part
// has more than 17 digits, all zero after the 17th, with no nonzero decimal. For example, 123
// followed by 18 zeros gives 1.23e+20; anything else is the edit string.
std::string ShownValue(const KZSTRING& value) {
    KZSTRING edit;
    value.ToEditString(edit, nullptr);
    std::string t = edit.Text();
    if (value.DataType() != KZTYPE_NUMBER) return t;
    const size_t sign = !t.empty() && t[0] == '-' ? 1 : 0;
    const size_t point = t.find_first_of(".,", sign);
    const size_t whole = (point == std::string::npos ? t.size() : point) - sign;
    constexpr size_t kDigits = 17;
    if (whole <= kDigits || t.find_first_not_of('0', sign + kDigits) < (point == std::string::npos ? t.size() : point))
        return t;
    if (point != std::string::npos && t.find_first_not_of('0', point + 1) != std::string::npos) return t;
    std::string digits = t.substr(sign, whole);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = t.substr(0, sign) + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e+" + std::to_string(whole - 1);
}

// Returns zero only when an application object exists and is open; otherwise it returns the logged
// error's code.
long RequireOpen(const Host& host) {
    if (host.db && host.db->IsOpen()) return 0;
    return LogKzErr(305, "vlmhost", __LINE__);
}

}  // namespace vlmhost
