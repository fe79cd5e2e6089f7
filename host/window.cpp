// The host window: what vlmhost answers to the engine's messages, and the
// message boxes and dialogs it shows.
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "host/host.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>

namespace vlmhost {

namespace {

std::mutex g_print;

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

long ShowBox(Host& host, const char* title, const char* text, long style) {
    Print(MaskSecrets(std::string("[message] ") + (title ? title : "") + (title && *title ? ": " : "") +
                      (text ? text : "")));
    long button = platform::DefaultMessageBoxAnswer(style);
    if ((style & platform::MB_BUTTON_MASK) != platform::MB_OK) {
        std::string answer;
        if (host.answers.Next(std::string("[") + ButtonNames(style) + "]? ", answer)) {
            long chosen = ButtonFromAnswer(answer);
            if (chosen != 0) button = chosen;
        }
    }
    Print(std::string("[answer] ") + ButtonName(button));
    return button;
}

// A password is shown as stars, one per character.
std::string Masked(const std::string& text) { return std::string(text.size(), '*'); }

// The answer words as they may be shown: values of secret items masked.
std::string MaskSecrets(const Args& words, const std::vector<platform::DialogItem>& items) {
    std::string shown;
    for (const std::string& word : words) {
        std::string part = word;
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
            long id = std::strtol(word.substr(0, eq).c_str(), nullptr, 10);
            for (const platform::DialogItem& item : items)
                if (item.id == id && item.secret) part = word.substr(0, eq + 1) + Masked(word.substr(eq + 1));
        }
        if (!shown.empty()) shown += ' ';
        shown += part;
    }
    return shown;
}

// A dialog on the terminal: its items, then an answer "ok [id=text ...]"
// or "cancel".
long ShowDialog(Host& host, long templateId, std::vector<platform::DialogItem>& items) {
    Print("[dialog " + std::to_string(templateId) + "]");
    for (const platform::DialogItem& item : items) {
        std::string line = "  " + std::to_string(item.id) + ": " + (item.secret ? Masked(item.text) : item.text);
        if (!item.choices.empty()) {
            line += "  (choices:";
            for (const std::string& c : item.choices) line += " " + c;
            line += ")";
        }
        Print(line);
    }
    const std::string prompt = "ok [id=text ...] or cancel? ";
    std::string answer;
    if (!host.answers.Next(prompt, answer, false)) {
        Print("[answer] Cancel");
        return platform::DID_CANCEL;
    }
    Args words = SplitWords(answer);
    if (host.answers.FromFile()) Print(prompt + MaskSecrets(words, items));
    if (words.empty() || strcasecmp(words[0].c_str(), "ok") != 0) {
        Print("[answer] Cancel");
        return platform::DID_CANCEL;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos) continue;
        long id = std::strtol(words[i].substr(0, eq).c_str(), nullptr, 10);
        for (platform::DialogItem& item : items)
            if (item.id == id) item.text = words[i].substr(eq + 1);
    }
    Print("[answer] OK");
    return platform::DID_OK;
}

}  // namespace

void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_print);
    std::cout << line << '\n' << std::flush;
}

bool Answers::Load(const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    m_next = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        m_lines.push_back(line);
    }
    m_fromFile = true;
    return true;
}

bool Answers::Next(const std::string& prompt, std::string& answer, bool echo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fromFile) {
        if (m_next >= m_lines.size()) return false;
        answer = m_lines[m_next++];
        if (echo) Print(prompt + answer);
        return true;
    }
    if (!m_interactive) return false;
    {
        std::lock_guard<std::mutex> print(g_print);
        std::cout << prompt << std::flush;
    }
    return static_cast<bool>(std::getline(std::cin, answer));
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
        LogError("Unknown function '%s'.", name ? name : "");
        EMsg(window, "The host cannot run this function.");
        return 0;
    }
    case KZMSG_OBJECT_STORED:
    case KZMSG_OBJECT_REMOVED:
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
    platform::SetDialogHandler([&host](unsigned long, long templateId, std::vector<platform::DialogItem>& items) {
        return ShowDialog(host, templateId, items);
    });
}

void DispatchPending() {
    platform::QueueMessage message;
    while (platform::PeekMsg(message)) platform::DispatchMsg(message);
}

}  // namespace vlmhost
