// vlmhost: an interactive shell and a script runner over the engine.
//
//   vlmhost [-v] [-c CONFIG] [-a ANSWERS] [-f SCRIPT]
//
// Without -f it reads commands at a readline prompt (or line by line when
// standard input is no terminal). A script line may begin with '-' when its
// command is expected to fail. "${NAME}" in a line is the environment
// variable NAME. The exit status is 1 when a command failed unexpectedly.
#include "base/kzerror.h"
#include "host/host.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

namespace vlmhost {

namespace {

void Usage() {
    std::cerr << "usage: vlmhost [-v] [-c CONFIG] [-a ANSWERS] [-f SCRIPT]\n"
                 "  -f SCRIPT   run the commands of a script file\n"
                 "  -a ANSWERS  answer message boxes and dialogs from a file\n"
                 "  -c CONFIG   read this configuration file (default VELMORA.CFG beside vlmhost)\n"
                 "  -v          print the engine's notices\n";
}

std::string ExpandVariables(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        size_t close = std::string::npos;
        if (line[i] == '$' && i + 1 < line.size() && line[i + 1] == '{') close = line.find('}', i + 2);
        if (close == std::string::npos) {
            out += line[i];
            continue;
        }
        const char* value = std::getenv(line.substr(i + 2, close - i - 2).c_str());
        if (value) out += value;
        i = close;
    }
    return out;
}

// Runs one line; false when it failed and was not expected to.
bool RunLine(Host& host, const std::string& raw, bool echo) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return true;
    line = line.substr(start);
    if (echo) Print("vlm> " + MaskSecrets(line));

    bool expectFailure = line[0] == '-';
    Args args = SplitWords(ExpandVariables(expectFailure ? line.substr(1) : line));
    if (args.empty()) return true;
    ClearLastError();
    ClearWarning();
    long rc = 0;
    const Command* command = FindCommand(args[0]);
    if (command == nullptr) {
        rc = LogError("Unknown command '%s'; try help.", args[0].c_str());
    } else if (args.size() - 1 < command->minArgs || args.size() - 1 > command->maxArgs) {
        rc = LogError("usage: %s %s", command->name, command->usage);
    } else {
        rc = command->run(host, args);
    }
    DispatchPending();
    // A warning the engine raised on the way (a damaged file, a cut value).
    if (PendingWarning() != 0) {
        Print("warning " + std::to_string(PendingWarning()) + ": " + MaskSecrets(PendingWarningMsg()));
        ClearWarning();
    }
    if (rc == 0) return true;
    Print("error " + std::to_string(rc) + ": " + MaskSecrets(LastErrorMsg()));
    ClearLastError();
    return expectFailure;
}

int Run(int argc, char** argv) {
    const char* script = nullptr;
    const char* answersFile = nullptr;
    const char* configFile = nullptr;
    bool verbose = false;
    int opt;
    while ((opt = getopt(argc, argv, "f:a:c:vh")) != -1) {
        switch (opt) {
        case 'f': script = optarg; break;
        case 'a': answersFile = optarg; break;
        case 'c': configFile = optarg; break;
        case 'v': verbose = true; break;
        default: Usage(); return opt == 'h' ? 0 : 2;
        }
    }
    if (optind < argc) {
        Usage();
        return 2;
    }

    platform::MessageQueue queue;
    if (!queue.ok()) {
        std::cerr << "vlmhost: cannot create the message queue\n";
        return 1;
    }
    SetErrorHAB(queue.id());
    Host host;
    host.verbose = verbose;
    host.window = platform::CreateWindow(
        [&host](platform::WindowId w, std::uint32_t m, platform::MsgParam a, platform::MsgParam b) {
            return HostWindowProc(host, w, m, a, b);
        });

    long rc = host.config.ReadConfigurationFile(configFile);
    if (rc != 0 && configFile != nullptr) {
        std::cerr << "vlmhost: cannot read configuration file " << configFile << " (error " << rc << ")\n";
        return 1;
    }
    const bool terminal = isatty(STDIN_FILENO) != 0;
    if (answersFile != nullptr && !host.answers.Load(answersFile)) {
        std::cerr << "vlmhost: cannot read answers file " << answersFile << "\n";
        return 1;
    }
    host.answers.SetInteractive(terminal);
    InstallAnswerHandlers(host);

    bool ok = true;
    if (script != nullptr) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << "vlmhost: cannot read script " << script << "\n";
            return 1;
        }
        std::string line;
        while (!host.quit && std::getline(in, line)) ok = RunLine(host, line, true) && ok;
    } else if (terminal) {
        while (!host.quit) {
            std::unique_ptr<char, decltype(&std::free)> line(readline("vlm> "), &std::free);
            if (!line) break;
            if (*line) add_history(line.get());
            RunLine(host, line.get(), false);
        }
    } else {
        std::string line;
        while (!host.quit && std::getline(std::cin, line)) ok = RunLine(host, line, false) && ok;
    }

    EndSession();
    if (host.db) host.db->Close();
    host.db.reset();
    platform::SetMessageBoxHandler(nullptr);
    platform::SetDialogHandler(nullptr);
    return ok ? 0 : 1;
}

}  // namespace

}  // namespace vlmhost

int main(int argc, char** argv) { return vlmhost::Run(argc, argv); }
