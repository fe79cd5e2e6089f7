// The host window: what vlmhost answers to the engine's messages, and the
// message boxes and dialogs it shows.
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "host/host.h"
#include "platform/dialog.h"
#include "platform/dlgwindow.h"
#include "platform/msgbox.h"

#include <iconv.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace vlmhost {

namespace {

std::mutex g_print;
std::string g_errorPlace;  // "SCRIPT:LINE: " while a script line runs

// The configuration value of key for the engine: the text of ConfigFile,
// the flag of every other known key as "1" or "0". False for unknown keys.
bool ConfigAnswer(Host& host, const char* key, KZSTRING& value, long& type) {
    for (const ConfigParam* e = GenericConfiguration::Table(); e->name[0] != '\0'; ++e) {
        if (strcasecmp(e->name, key) != 0) continue;
        if (strcasecmp(key, "ConfigFile") == 0) {
            value.Str(host.config.ProvideConfigurationText(key));
            type = KZTYPE_TEXT;
        } else {
            value.Str(host.config.ProvideConfigurationBool(key) ? "1" : "0");
            type = KZTYPE_NUMBER;
        }
        return true;
    }
    return false;
}

const char* ButtonNames(long style) {
    switch (style & platform::MB_BUTTON_MASK) {
    case platform::MB_OK: return "OK";
    case platform::MB_OKCANCEL: return "OK/Cancel";
    case platform::MB_RETRYCANCEL: return "Retry/Cancel";
    case platform::MB_ABORTRETRYIGNORE: return "Abort/Retry/Ignore";
    case platform::MB_YESNO: return "Yes/No";
    case platform::MB_YESNOCANCEL: return "Yes/No/Cancel";
    case platform::MB_CANCEL: return "Cancel";
    case platform::MB_ENTER: return "Enter";
    case platform::MB_ENTERCANCEL: return "Enter/Cancel";
    }
    return "OK";
}

long ButtonFromAnswer(const std::string& word) {
    static const struct {
        const char* name;
        long id;
    } kButtons[] = {{"ok", platform::MBID_OK},       {"cancel", platform::MBID_CANCEL},
                    {"abort", platform::MBID_ABORT}, {"retry", platform::MBID_RETRY},
                    {"ignore", platform::MBID_IGNORE}, {"yes", platform::MBID_YES},
                    {"y", platform::MBID_YES},       {"no", platform::MBID_NO},
                    {"n", platform::MBID_NO},        {"enter", platform::MBID_ENTER}};
    for (const auto& b : kButtons)
        if (strcasecmp(word.c_str(), b.name) == 0) return b.id;
    return 0;
}

const char* ButtonName(long id) {
    switch (id) {
    case platform::MBID_OK: return "OK";
    case platform::MBID_CANCEL: return "Cancel";
    case platform::MBID_ABORT: return "Abort";
    case platform::MBID_RETRY: return "Retry";
    case platform::MBID_IGNORE: return "Ignore";
    case platform::MBID_YES: return "Yes";
    case platform::MBID_NO: return "No";
    case platform::MBID_ENTER: return "Enter";
    }
    return "?";
}

// Whether the box has the button: its style names it.
bool HasButton(long style, long id) {
    const std::string names = std::string("/") + ButtonNames(style) + "/";
    return names.find(std::string("/") + ButtonName(id) + "/") != std::string::npos;
}

// "OK or Cancel", "Yes, No or Cancel".
std::string ButtonChoices(long style) {
    std::string names = ButtonNames(style);
    const size_t last = names.rfind('/');
    if (last != std::string::npos) names.replace(last, 1, " or ");
    for (size_t slash; (slash = names.find('/')) != std::string::npos;) names.replace(slash, 1, ", ");
    return names;
}

// The length of the valid UTF-8 sequence at text[i]; 0 when none begins
// there.
size_t Utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned c = byte(i);
    if (c < 0x80) return 1;
    // The second byte's range excludes overlong forms, surrogates and
    // code points past U+10FFFF.
    size_t length = 4;
    unsigned low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

// The text as the terminal shows it, valid UTF-8: a byte that begins no
// valid sequence is a character of code page 437, the engine's own (the
// 0xDD that marks where an expression's parse stopped shows as a half
// block), and a byte that code page lacks is U+FFFD.
std::string Printable(const std::string& text) {
    size_t i = 0;
    for (size_t n; i < text.size() && (n = Utf8Length(text, i)) != 0;) i += n;
    if (i == text.size()) return text;
    std::string out = text.substr(0, i);
    iconv_t cd = iconv_open("UTF-8", "CP437");
    while (i < text.size()) {
        if (const size_t n = Utf8Length(text, i)) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        char in = text[i++];
        char converted[8];
        char* from = &in;
        char* to = converted;
        size_t inLeft = 1, outLeft = sizeof converted;
        if (cd != iconv_t(-1) && iconv(cd, &from, &inLeft, &to, &outLeft) != static_cast<size_t>(-1))
            out.append(converted, to);
        else
            out += "\xEF\xBF\xBD";
    }
    if (cd != iconv_t(-1)) iconv_close(cd);
    return out;
}

// A message box's text as the user reads it: the engine's location of an
// error ("LOC: token:230") is said in words.
std::string BoxText(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t colon = line.rfind(':');
        if (line.rfind("LOC: ", 0) == 0 && colon > 5 && colon + 1 < line.size() &&
            line.find_first_not_of("0123456789", colon + 1) == std::string::npos)
            line = "(where in the engine: " + line.substr(5, colon - 5) + ", line " + line.substr(colon + 1) + ")";
        out += line;
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

// A message box: an answer that names none of its buttons is asked again
// on the terminal and stops the script when it comes from the answers
// file; an empty answer on the terminal presses the default button.
long ShowBox(Host& host, const char* title, const char* text, long style) {
    Print(MaskSecrets(std::string("[message] ") + (title ? title : "") + (title && *title ? ": " : "") +
                      BoxText(text ? text : "")));
    long button = platform::DefaultMessageBoxAnswer(style);
    if ((style & platform::MB_BUTTON_MASK) != platform::MB_OK) {
        const std::string prompt = std::string("[") + ButtonNames(style) + "]? ";
        std::string answer;
        while (host.answers.Next(prompt, answer)) {
            while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t')) answer.pop_back();
            answer.erase(0, answer.find_first_not_of(" \t"));
            if (answer.empty() && !host.answers.FromFile()) break;  // the default button
            const long chosen = ButtonFromAnswer(answer);
            // "y" and "n" answer Yes and No only.
            if (chosen != 0 && HasButton(style, chosen)) {
                button = chosen;
                break;
            }
            const std::string why = "'" + MaskSecrets(answer, true) + "' is not a button of this message box (" +
                                    ButtonChoices(style) + ")";
            if (host.answers.FromFile()) {
                host.answers.Fail(why);
                break;
            }
            PrintError(why + "; answer " + ButtonChoices(style) + ".");
        }
        // An answers file that fit nothing or ran out gave no answer: the
        // box takes its safe default without a word, and the script stops
        // with the real reason.
        if (host.answers.Failed()) return button;
        // No, Cancel or Abort where another button was offered: the work
        // asked about is not done.
        const bool choice = std::string(ButtonNames(style)).find('/') != std::string::npos;
        if (choice && (button == platform::MBID_NO || button == platform::MBID_CANCEL || button == platform::MBID_ABORT))
            ++host.declined;
    }
    Print(std::string("[answer] ") + ButtonName(button));
    return button;
}

// A password is shown as a fixed number of stars, whatever its length
// (none when the field is empty).
std::string Masked(const std::string& text) { return text.empty() ? std::string() : std::string(8, '*'); }

// A control text as it reads: without the "~" of the mnemonic.
std::string Readable(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p)
        if (*p != '~') out += *p;
    return out;
}

// A name to answer by: lower case, without "~", ":" and blanks.
std::string Key(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '~' && c != ':' && c != ' ' && c != '\t') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// At most limit characters (limit 0: any), never cutting a UTF-8 sequence.
std::string Limited(const std::string& text, long limit) {
    size_t chars = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (limit > 0 && chars == static_cast<size_t>(limit)) break;
        ++chars;
    }
    return text.substr(0, i);
}

// A dialog as the host shows it: the template's controls in order, each
// entry or list with the label before it and the caller's item.
class DialogView {
public:
    DialogView(const platform::DialogTemplate& dialog, std::vector<platform::DialogItem>& items)
        : m_dialog(dialog), m_items(items) {
        std::string label;
        for (size_t i = 0; i < dialog.count; ++i) {
            const platform::DialogControl& c = dialog.controls[i];
            using Kind = platform::DialogControlKind;
            if (c.kind == Kind::Button) {
                m_buttons.push_back(&c);
            } else if (c.kind == Kind::Text) {
                const platform::DialogItem* given = Item(c.id);
                label = given ? given->text : Readable(c.text);
                // A text followed by its entry or list is that field's label.
                const bool labels = i + 1 < dialog.count && dialog.controls[i + 1].kind != Kind::Text &&
                                    dialog.controls[i + 1].kind != Kind::Button;
                if (!labels) m_lines.push_back({nullptr, label});
            } else {
                m_lines.push_back({&c, label});
                label.clear();
            }
        }
    }

    std::string Title() const {
        if (const platform::DialogItem* t = Item(platform::FID_TITLEBAR)) return t->text;
        return m_dialog.title;
    }

    void Show() const {
        const std::string title = Title();
        Print(title.empty() ? "[dialog]" : "[dialog] " + title);
        for (const Line& line : m_lines) {
            if (!line.control) {
                Print("  " + line.label);
                continue;
            }
            const platform::DialogItem* item = Item(line.control->id);
            const std::string text = item ? item->text : "";
            const std::string name = line.label.empty() ? "field " + std::to_string(line.control->id) : line.label;
            Print("  " + name + (name.back() == ':' ? " " : ": ") + (Secret(*line.control) ? Masked(text) : text));
            if (line.control->kind == platform::DialogControlKind::List && item)
                for (size_t k = 0; k < item->choices.size(); ++k)
                    Print("    " + std::to_string(k + 1) + ". " + item->choices[k]);
        }
    }

    // "OK, Cancel or Help"
    std::string ButtonList() const {
        std::string out;
        for (size_t i = 0; i < m_buttons.size(); ++i) {
            if (i > 0) out += i + 1 == m_buttons.size() ? " or " : ", ";
            out += Readable(m_buttons[i]->text);
        }
        return out;
    }

    // The button an answer word names; the default button for an empty
    // word; 0 for none.
    long Button(const std::string& word) const {
        for (const platform::DialogControl* b : m_buttons)
            if (word.empty() ? b->isDefault : Key(word) == Key(b->text)) return b->id;
        return 0;
    }

    std::string ButtonName(long id) const {
        for (const platform::DialogControl* b : m_buttons)
            if (b->id == id) return Readable(b->text);
        return std::to_string(id);
    }

    // The field an answer names, by its label (or the label's first word)
    // or its id; null when none.
    const platform::DialogControl* Field(const std::string& name) const {
        const std::string key = Key(name);
        for (const Line& line : m_lines) {
            if (!line.control) continue;
            const std::string label = Key(line.label);
            const std::string first = Key(line.label.substr(0, line.label.find(' ')));
            if ((!label.empty() && (key == label || key == first)) || name == std::to_string(line.control->id))
                return line.control;
        }
        return nullptr;
    }

    // "File name (258), Creator (102)": the fields an answer may name, by
    // label or id; "none" when there are none.
    std::string FieldList() const {
        std::string out;
        for (const Line& line : m_lines) {
            if (!line.control) continue;
            if (!out.empty()) out += ", ";
            const std::string id = std::to_string(line.control->id);
            const std::string name = FieldName(*line.control);
            out += name == id ? id : name + " (" + id + ")";
        }
        return out.empty() ? "none" : out;
    }

    // The secret fields with their labels, as shown.
    std::vector<std::pair<const platform::DialogControl*, std::string>> SecretFields() const {
        std::vector<std::pair<const platform::DialogControl*, std::string>> out;
        for (const Line& line : m_lines)
            if (line.control && Secret(*line.control))
                out.emplace_back(line.control,
                                 line.label.empty() ? "field " + std::to_string(line.control->id) : line.label);
        return out;
    }

    bool Secret(const platform::DialogControl& c) const {
        const platform::DialogItem* item = Item(c.id);
        return c.secret || (item && item->secret);
    }

    // Whether the field takes text: an entry takes any, a list one of its
    // entries (in any case, or the name before ": " of an entry), or an
    // entry's number.
    bool Takes(const platform::DialogControl& c, const std::string& text) const {
        const platform::DialogItem* item = Item(c.id);
        if (c.kind != platform::DialogControlKind::List || !item) return true;
        const auto& choices = item->choices;
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
            const size_t n = std::strtoul(text.c_str(), nullptr, 10);
            if (n >= 1 && n <= choices.size()) return true;
        }
        for (const std::string& choice : choices) {
            const size_t colon = choice.find(": ");
            if (strcasecmp(choice.c_str(), text.c_str()) == 0 ||
                (colon != std::string::npos && colon == text.size() &&
                 strncasecmp(choice.c_str(), text.c_str(), colon) == 0))
                return true;
        }
        return false;
    }

    // The name a field is shown by: its label, else its id.
    std::string FieldName(const platform::DialogControl& c) const {
        for (const Line& line : m_lines) {
            if (line.control != &c) continue;
            std::string label = Readable(line.label.c_str());
            while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
            return label.empty() ? std::to_string(c.id) : label;
        }
        return std::to_string(c.id);
    }

    // Types text into the field as its control takes it: an entry keeps
    // what fits its limit, a list takes one of its entries or its number.
    void Type(const platform::DialogControl& c, const std::string& text) {
        platform::DialogItem* item = Item(c.id);
        if (!item) return;  // nobody reads it
        if (c.kind == platform::DialogControlKind::List) {
            const auto& choices = item->choices;
            if (std::find(choices.begin(), choices.end(), text) == choices.end() && !text.empty() &&
                text.find_first_not_of("0123456789") == std::string::npos) {
                const size_t n = std::strtoul(text.c_str(), nullptr, 10);
                if (n >= 1 && n <= choices.size()) {
                    item->text = choices[n - 1];
                    return;
                }
            }
            item->text = text;
            return;
        }
        item->text = Limited(text, item->limit > 0 ? item->limit : c.limit);
    }

    // The answer as it may be shown: values of secret fields masked.
    std::string Shown(const Args& words) const {
        std::string shown;
        for (const std::string& word : words) {
            std::string part = word;
            const size_t eq = word.find('=');
            if (eq != std::string::npos) {
                const platform::DialogControl* c = Field(word.substr(0, eq));
                if (c && Secret(*c)) part = word.substr(0, eq + 1) + Masked(word.substr(eq + 1));
            }
            if (part.find(' ') != std::string::npos) part = '"' + part + '"';
            if (!shown.empty()) shown += ' ';
            shown += part;
        }
        return shown;
    }

private:
    struct Line {
        const platform::DialogControl* control;  // null: a text line
        std::string label;
    };

    platform::DialogItem* Item(long id) const {
        for (platform::DialogItem& item : m_items)
            if (item.id == id) return &item;
        return nullptr;
    }

    const platform::DialogTemplate& m_dialog;
    std::vector<platform::DialogItem>& m_items;
    std::vector<Line> m_lines;
    std::vector<const platform::DialogControl*> m_buttons;
};

// A dialog on the terminal: its title, fields and buttons as the template
// lays them out, then an answer "BUTTON [FIELD=text ...]" (an empty answer
// presses the default button).
long ShowDialog(Host& host, const platform::DialogTemplate& dialog, std::vector<platform::DialogItem>& items) {
    DialogView view(dialog, items);
    view.Show();
    platform::DialogFrame frame;  // where a dialog with a frame asked to be placed
    if (platform::CurrentDialogFrame(frame))
        Print("  at " + std::to_string(frame.x) + "," + std::to_string(frame.y) + ", " + std::to_string(frame.cx) +
              " by " + std::to_string(frame.cy));
    const std::string prompt = view.ButtonList() + " [field=text ...]? ";
    // An answer that does not fit the dialog stops a script (true) or is
    // asked again on the terminal (false).
    auto refused = [&host](const std::string& why) {
        if (host.answers.FromFile()) {
            // Nobody pressed Cancel: the dialog is cancelled without a word
            // and the script stops with the reason.
            host.answers.Fail(why);
            return true;
        }
        PrintError(why + "; answer a button, then field=text for the fields to fill.");
        return false;
    };
    for (;;) {
        std::string answer;
        if (!host.answers.Next(prompt, answer, false)) {
            if (host.answers.Failed()) return platform::DID_CANCEL;  // the reason stops the script
            Print("[answer] Cancel");
            ++host.declined;
            return platform::DID_CANCEL;
        }
        const Args words = SplitWords(answer);
        if (host.answers.FromFile()) Print(prompt + view.Shown(words));
        const long button = view.Button(words.empty() ? std::string() : words[0]);
        if (button == 998) {
            Print("[help] No help is available for this dialog.");
            continue;
        }
        if (button == 0) {
            // A word that is no button (a bare value, a misspelling) is
            // never taken for Cancel or the default.
            const std::string why = (words.empty() ? std::string("an empty answer")
                                                   : "'" + MaskSecrets(words[0], true) + "'") +
                                    " is not a button of this dialog (" + view.ButtonList() + ")";
            if (refused(why)) return platform::DID_CANCEL;
            continue;
        }
        if (button == platform::DID_CANCEL) {
            Print("[answer] Cancel");
            ++host.declined;
            return platform::DID_CANCEL;
        }
        // An answer with a word that names no field (a misspelt field, a
        // value without "field=") or a list value that is none of its
        // entries fits another dialog: it is never pressed with the rest.
        std::string why;
        for (size_t i = 1; i < words.size() && why.empty(); ++i) {
            const size_t eq = words[i].find('=');
            const platform::DialogControl* c = eq == std::string::npos ? nullptr : view.Field(words[i].substr(0, eq));
            if (!c)
                why = "'" + MaskSecrets(eq == std::string::npos ? words[i] : words[i].substr(0, eq), true) +
                      "' is not a field of this dialog (fields: " + view.FieldList() + ")";
            else if (!view.Takes(*c, words[i].substr(eq + 1)))
                why = "'" + MaskSecrets(words[i].substr(eq + 1), true) + "' is not an entry of the list " +
                      view.FieldName(*c) + " (an entry as listed, or its number)";
        }
        if (!why.empty()) {
            if (refused(why)) return platform::DID_CANCEL;
            continue;
        }
        std::vector<const platform::DialogControl*> typed;
        for (size_t i = 1; i < words.size(); ++i) {
            const size_t eq = words[i].find('=');
            const platform::DialogControl* c = view.Field(words[i].substr(0, eq));
            view.Type(*c, words[i].substr(eq + 1));
            typed.push_back(c);
        }
        // On the terminal a secret field not given in the answer is asked
        // for on its own, without echo; an empty line leaves it as it is.
        if (!host.answers.FromFile()) {
            for (const auto& [control, label] : view.SecretFields()) {
                if (std::find(typed.begin(), typed.end(), control) != typed.end()) continue;
                std::string secret;
                const std::string ask = "  " + label + (label.back() == ':' ? "" : ":") + " (not shown) ";
                if (host.answers.NextSecret(ask, secret) && !secret.empty()) view.Type(*control, secret);
            }
        }
        Print("[answer] " + view.ButtonName(button));
        return button;
    }
}

}  // namespace

// Every line shown has its passwords masked, whatever printed it.
void Print(const std::string& line) {
    const std::string shown = Printable(MaskSecrets(line));
    std::lock_guard<std::mutex> lock(g_print);
    std::cout << shown << '\n' << std::flush;
}

void SetErrorPlace(const std::string& place) {
    std::lock_guard<std::mutex> lock(g_print);
    g_errorPlace = place;
}

void PrintError(const std::string& line) {
    const std::string shown = Printable(MaskSecrets(line));
    std::lock_guard<std::mutex> lock(g_print);
    std::cout << std::flush;
    std::cerr << Printable(g_errorPlace) << shown << '\n' << std::flush;
}

bool Answers::Load(const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    m_lineNumbers.clear();
    m_next = 0;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (number == 1) SkipByteOrderMark(line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        m_lines.push_back(line);
        m_lineNumbers.push_back(number);
    }
    m_fromFile = true;
    return true;
}

bool Answers::Next(const std::string& prompt, std::string& answer, bool echo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed) return false;
    if (m_fromFile) {
        if (m_next >= m_lines.size()) {
            // A question with no answer left stops the script, as a wrong
            // answer does; it is not taken for Cancel without a word.
            m_failed = true;
            m_failure = "the answers file has no answer left for this question (it holds " +
                        std::to_string(m_lines.size()) + ")";
            return false;
        }
        answer = m_lines[m_next++];
        if (echo) Print(prompt + answer);
        return true;
    }
    if (!m_interactive) return false;
    {
        std::lock_guard<std::mutex> print(g_print);
        std::cout << Printable(prompt) << std::flush;
    }
    if (ReadTerminalLine(answer)) return true;
    if (InterruptRequested()) Print("");  // Ctrl-C at the question: no answer
    return false;
}

bool Answers::NextSecret(const std::string& prompt, std::string& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fromFile || m_failed || !m_interactive) return false;
    // Echo goes off before the prompt shows: what is typed once the prompt
    // is there is neither echoed nor thrown away with the typed-ahead input.
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    {
        std::lock_guard<std::mutex> print(g_print);
        std::cout << Printable(prompt) << std::flush;
    }
    const bool got = ReadTerminalLine(answer);
    // What was typed after the secret stays for the next read.
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (!got && InterruptRequested()) Print("");
    return got;
}

void Answers::Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed) return;
    m_failed = true;
    const size_t line = m_next > 0 && m_next <= m_lineNumbers.size() ? m_lineNumbers[m_next - 1] : 0;
    m_failure = "answers file line " + std::to_string(line) + ": " + why;
}

bool Answers::Failed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

bool Answers::TakeFailure(std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failure.empty()) return false;
    message.swap(m_failure);
    m_failure.clear();
    return true;
}

platform::MsgResult HostWindowProc(Host& host, platform::WindowId window, std::uint32_t msg,
                                   platform::MsgParam mp1, platform::MsgParam mp2) {
    switch (msg) {
    case KZMSG_WAIT_SEMAPHORE:
        // Keep the message loop running until the job has ended.
        platform::RunMessageLoopUntil(*reinterpret_cast<platform::EventSem*>(mp1));
        return 0;
    case KZMSG_SYSTEM_IDENTIFIER: {
        auto* request = reinterpret_cast<KZSYSIDREQUEST*>(mp1);
        const size_t prefix = std::strlen(KZ_CONFIG_PREFIX);
        if (request->name != nullptr && strncasecmp(request->name, KZ_CONFIG_PREFIX, prefix) == 0 &&
            ConfigAnswer(host, request->name + prefix, *request->value, *request->type)) {
            *request->found = 1;
        } else {
            *request->found = 0;  // not a name this host knows
        }
        return 0;
    }
    case KZMSG_HOST_FUNCTION: {
        const char* name = reinterpret_cast<const char*>(mp1);
        if (mp2 != 0) return RunHostFunction(host, window, name, reinterpret_cast<KZFUNCTIONCALL*>(mp2));
        LogError("Unknown function '%s'.", name ? name : "");
        EMsg(window, "The host cannot run this function.");
        return 0;
    }
    case KZMSG_OBJECT_STORED:
    case KZMSG_OBJECT_REMOVED:
        if (msg == KZMSG_OBJECT_STORED) ++host.stored;
        if (host.verbose) {
            const char* type = ObjectTypeName(static_cast<long>(mp1));
            Print(MaskSecrets(std::string("[notice] ") + (msg == KZMSG_OBJECT_STORED ? "stored " : "removed ") +
                              (*type ? type : "object") + " '" + (mp2 ? reinterpret_cast<const char*>(mp2) : "") +
                              "'"));
        }
        return 0;
    case KZMSG_JOB_DONE:
        if (host.verbose) Print("[notice] background job done");
        return 0;
    }
    return 0;
}

void InstallAnswerHandlers(Host& host) {
    platform::SetMessageBoxHandler([&host](unsigned long, const char* title, const char* text, long style) {
        return ShowBox(host, title, text, style);
    });
    platform::SetTemplateDialogHandler(
        [&host](unsigned long, const platform::DialogTemplate& dialog, std::vector<platform::DialogItem>& items) {
            return ShowDialog(host, dialog, items);
        });
}

void DispatchPending() {
    platform::QueueMessage message;
    while (platform::PeekMsg(message)) platform::DispatchMsg(message);
}

}  // namespace vlmhost
