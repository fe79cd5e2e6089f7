// Shell commands: help, echo, verbose, quit.
#include "base/kzerror.h"
#include "host/host.h"

#include <strings.h>

namespace vlmhost {

namespace {

// Lists every registered group under its title, then the exit codes. Name and usage are padded to
// 34 columns so the help texts line up: "  echo [TEXT...]" is 16 characters and gets 18 blanks. A
// longer head is not cut; its help just follows after one blank.
long Help(Host&, const Args&) {
    for (const CommandGroupEntry& group : CommandGroups()) {
        Print(std::string(group.title) + ":");
        for (const Command& c : group.commands) {
            // An empty usage adds no blank after the name.
            std::string head = std::string("  ") + c.name + (*c.usage ? " " : "") + c.usage;
            if (head.size() < 34) head.resize(34, ' ');
            Print(head + " " + c.help);
        }
    }
    Print("Exit status:");
    Print("  " + std::to_string(kExitDone) + "  every command did its work");
    Print("  " + std::to_string(kExitFailed) +
          "  a command failed (not on a line marked '-'), or a line named a ${VAR} that is not set (not run);");
    Print("     or the answers file had an answer that fits nothing or none left, which stops the script");
    Print("  " + std::to_string(kExitUsage) + "  bad options, or the script, answers or configuration file cannot be read");
    Print("  " + std::to_string(kExitDeclined) +
          "  a question was answered No, Cancel or Abort, or a dialog (a login, a parameter) cancelled");
    Print("     (not on a line marked '-')");
    Print("  " + std::to_string(kExitInterrupted) +
          "  Ctrl-C stopped a script, or a command of a session that went on, or a signal ended the session");
    return 0;
}

long Echo(Host&, const Args& args) {
    std::string line;
    // Word 0 is the command name, so the text starts at word 1 and words are joined by single
    // blanks. The quotes are already gone, so each word is masked as if inside quotes, where a
    // blank does not end a password.
    for (size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + MaskSecrets(args[i], true);
    Print(line);
    return 0;
}

// With no argument only the current state is printed. On and off are taken in any case; anything
// else changes nothing and returns the logged error.
long Verbose(Host& host, const Args& args) {
    if (args.size() > 1) {
        if (strcasecmp(args[1].c_str(), "on") == 0)
            host.verbose = true;
        else if (strcasecmp(args[1].c_str(), "off") == 0)
            host.verbose = false;
        else
            return LogError("usage: verbose [on|off]");
    }
    Print(std::string("verbose ") + (host.verbose ? "on" : "off"));
    return 0;
}

long Quit(Host& host, const Args&) {
    host.quit = true;
    return 0;
}

CommandGroup g_shell("Shell",
                     {
                         {"help", "", "list the commands", 0, 0, Help},
                         {"echo", "[TEXT...]", "print the text", 0, 1000, Echo},
                         {"verbose", "[on|off]", "print the engine's notices", 0, 1, Verbose},
                         {"quit", "", "close the application and leave", 0, 0, Quit},
                     });

}  // namespace

}  // namespace vlmhost
