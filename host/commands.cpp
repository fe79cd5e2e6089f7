// The command registry and the word splitter.
#include "base/kzerror.h"
#include "host/host.h"

#include <strings.h>

namespace vlmhost {

namespace {

std::vector<CommandGroupEntry>& Groups() {
    static std::vector<CommandGroupEntry> groups;
    return groups;
}

}  // namespace

CommandGroup::CommandGroup(const char* title, std::initializer_list<Command> commands) {
    Groups().push_back(CommandGroupEntry{title, std::vector<Command>(commands)});
}

const std::vector<CommandGroupEntry>& CommandGroups() { return Groups(); }

const Command* FindCommand(const std::string& name) {
    for (const CommandGroupEntry& group : Groups())
        for (const Command& command : group.commands)
            if (strcasecmp(command.name, name.c_str()) == 0) return &command;
    return nullptr;
}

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

long RequireOpen(const Host& host) {
    if (host.db && host.db->IsOpen()) return 0;
    return LogKzErr(305, "vlmhost", __LINE__);
}

}  // namespace vlmhost
