// vlmhost: an interactive shell and a script runner over the engine.
//
//   vlmhost [-v] [-c CONFIG] [-a ANSWERS] [-f SCRIPT]
//
// Without -f it reads commands at a readline prompt (or line by line when
// standard input is no terminal). A script line may begin with '-' when its
// command is expected to fail (or its questions to be declined). "${NAME}"
// in a line is the environment variable NAME. Results go to standard
// output, errors and warnings to standard error. The exit status is one of
// the ExitStatus values below ('help' lists them).
#include "base/kzerror.h"
#include "host/host.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"

#include <getopt.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

namespace vlmhost {

namespace {

volatile sig_atomic_t g_interrupt = 0;  // Ctrl-C since last taken
volatile sig_atomic_t g_stop = 0;       // SIGTERM or SIGHUP: end the session

void OnSignal(int signal) {
    if (signal == SIGINT)
        g_interrupt = 1;
    else
        g_stop = 1;
}

// Waits for input on fd; false when a signal of ours came first (or the
// wait failed). Handlers restart the engine's system calls, but a wait in
// poll always returns on a signal.
bool WaitForInput(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) >= 0) return true;
        if (errno != EINTR || g_interrupt || g_stop) return false;
    }
}

// Reads a key for readline. Ctrl-C at the prompt drops the line being
// typed: the line is emptied and accepted, and the loop, seeing the
// interrupt, shows a new prompt.
int ReadKey(FILE* stream) {
    if (!WaitForInput(fileno(stream))) {
        rl_replace_line("", 0);
        return '\r';
    }
    unsigned char c = 0;
    return read(fileno(stream), &c, 1) == 1 ? c : EOF;
}

void InstallSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the engine's reads and locks are not cut short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // The shell's own handlers stay in place while readline reads.
    rl_catch_signals = 0;
    rl_getc_function = ReadKey;
}

// What a run of lines came to; the exit status is the worst of them.
struct Outcome {
    bool failed = false;       // a command failed, not expected to
    bool declined = false;     // a question declined or a dialog cancelled
    bool interrupted = false;  // Ctrl-C stopped a command
};

// The usage: on standard output when asked for (-h, --help), else on
// standard error.
void Usage(std::ostream& out) {
    out << "usage: vlmhost [-v] [-c CONFIG] [-a ANSWERS] [-f SCRIPT]\n"
           "  -f SCRIPT   run the commands of a script file\n"
           "  -a ANSWERS  answer message boxes and dialogs from a file\n"
           "  -c CONFIG   read this configuration file (default VELMORA.CFG beside vlmhost)\n"
           "  -v          print the engine's notices\n"
           "  -h, --help  print this usage\n";
}

// The line with "${NAME}" replaced by the environment variable NAME; false
// with missing set to the first one that is not set.
bool ExpandVariables(const std::string& line, std::string& out, std::string& missing) {
    out.clear();
    for (size_t i = 0; i < line.size(); ++i) {
        size_t close = std::string::npos;
        if (line[i] == '$' && i + 1 < line.size() && line[i + 1] == '{') close = line.find('}', i + 2);
        if (close == std::string::npos) {
            out += line[i];
            continue;
        }
        const std::string name = line.substr(i + 2, close - i - 2);
        const char* value = std::getenv(name.c_str());
        if (!value) {
            missing = name;
            return false;
        }
        out += value;
        i = close;
    }
    return true;
}

// After the engine's word that the application file is damaged, how to
// repair it with the shell.
void RepairHint(const Host& host, const std::string& message) {
    if (message.find("Run repair immediately") == std::string::npos) return;
    const std::string file = host.db && host.db->IsOpen()
                                 ? std::string(host.db->AppFileDirectory()) + host.db->ApplicationName()
                                 : std::string("PATH");
    PrintError("hint: 'repair " + file +
               "' rebuilds the file from the records it can still read; the damaged file is kept beside it");
}

// After an error, what the user can do about it where the message alone
// does not say.
void ErrorHint(const std::string& message, const std::string& line) {
    // A name refused on a line with letters beyond A-Z: which ones it takes.
    const bool beyondAscii =
        std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (beyondAscii && (message.find("Object names may only contain") != std::string::npos ||
                        message.find("Object names must begin with a letter") != std::string::npos))
        PrintError("hint: " + NameLettersHint());
    if (message.find("the table has not been made from its design") != std::string::npos)
        PrintError("hint: 'createtable NAME' makes the physical table of a stored design");
    if (message.find("Invalid column reference in join.") != std::string::npos)
        PrintError("hint: list every source in FROM before the joins, each join naming columns of listed sources: "
                   "FROM A, B, A INNER JOIN B ON A.X = B.Y");
}

// Runs one line (number is its line in the script, 0 when typed). A
// command that fails, not expected to, or whose questions are declined is
// recorded in outcome; a wrong answer in the answers file stops the run.
void RunLine(Host& host, const std::string& raw, bool echo, const char* script, size_t number, Outcome& outcome) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return;
    line = line.substr(start);
    if (echo) Print("vlm> " + MaskSecrets(line));

    bool expectFailure = line[0] == '-';
    std::string expanded, missing;
    const bool complete = ExpandVariables(expectFailure ? line.substr(1) : line, expanded, missing);
    SetErrorPlace(script ? std::string(script) + ":" + std::to_string(number) + ": " : std::string());
    if (!complete) {
        // Never run with the variable left out: a path would change meaning.
        PrintError("error: ${" + missing + "} is not set; the line is not run");
        if (!expectFailure) outcome.failed = true;
        SetErrorPlace(std::string());
        return;
    }
    Args args = SplitWords(expanded);
    if (args.empty()) {
        SetErrorPlace(std::string());
        return;
    }
    ClearLastError();
    ClearWarning();
    g_interrupt = 0;
    const long declinedBefore = host.declined.load();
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
        PrintError("warning " + std::to_string(PendingWarning()) + ": " + MaskSecrets(PendingWarningMsg()));
        RepairHint(host, PendingWarningMsg());
        ClearWarning();
    }
    // Ctrl-C during the command: what it cancelled was nobody's answer.
    const bool stopped = g_interrupt != 0;
    if (stopped) outcome.interrupted = true;
    std::string wrongAnswer;
    const bool answerFailed = host.answers.TakeFailure(wrongAnswer);
    if (rc == KZ_CANCELED && answerFailed) {
        // The cancellation stands for the answers file's failure, which is
        // told below: nobody cancelled.
        ClearLastError();
    } else if (rc != 0) {
        PrintError("error " + std::to_string(rc) + ": " + MaskSecrets(LastErrorMsg()));
        RepairHint(host, LastErrorMsg());
        ErrorHint(LastErrorMsg(), expanded);
        ClearLastError();
        // A dialog cancelled (a login, a parameter) is a declined question,
        // whatever command asked it.
        if (!expectFailure && !(stopped && rc == KZ_CANCELED))
            (rc == KZ_CANCELED ? outcome.declined : outcome.failed) = true;
    }
    if (host.declined.load() != declinedBefore && !expectFailure && !stopped) outcome.declined = true;
    if (answerFailed) {
        PrintError("error: " + wrongAnswer + "; the script stops here");
        outcome.failed = true;
        host.quit = true;
    }
    SetErrorPlace(std::string());
}

int Run(int argc, char** argv) {
    const char* script = nullptr;
    const char* answersFile = nullptr;
    const char* configFile = nullptr;
    bool verbose = false;
    static const option kLongOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "f:a:c:vh", kLongOptions, nullptr)) != -1) {
        switch (opt) {
        case 'f': script = optarg; break;
        case 'a': answersFile = optarg; break;
        case 'c': configFile = optarg; break;
        case 'v': verbose = true; break;
        case 'h': Usage(std::cout); return kExitDone;
        default: Usage(std::cerr); return kExitUsage;
        }
    }
    if (optind < argc) {
        Usage(std::cerr);
        return kExitUsage;
    }

    platform::MessageQueue queue;
    if (!queue.ok()) {
        std::cerr << "vlmhost: cannot create the message queue\n";
        return kExitUsage;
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
        return kExitUsage;
    }
    const bool terminal = isatty(STDIN_FILENO) != 0;
    if (answersFile != nullptr && !host.answers.Load(answersFile)) {
        std::cerr << "vlmhost: cannot read answers file " << answersFile << "\n";
        return kExitUsage;
    }
    host.answers.SetInteractive(terminal);
    InstallAnswerHandlers(host);

    InstallSignals();
    // The engine's long row loops stop at Ctrl-C, and when the session ends.
    SetStopCheck([] { return g_interrupt != 0 || g_stop != 0; });
    Outcome outcome;
    bool interrupted = false;
    if (script != nullptr) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << "vlmhost: cannot read script " << script << "\n";
            return kExitUsage;
        }
        // Ctrl-C stops a script after the command in progress.
        std::string line;
        for (size_t number = 1; !host.quit && !g_interrupt && !g_stop && std::getline(in, line); ++number) {
            if (number == 1) SkipByteOrderMark(line);
            RunLine(host, line, true, script, number, outcome);
        }
        interrupted = g_interrupt || g_stop;
    } else if (terminal) {
        // Ctrl-C drops the line being typed, or ends the command in
        // progress; the shell goes on.
        while (!host.quit && !g_stop) {
            g_interrupt = 0;
            std::unique_ptr<char, decltype(&std::free)> line(readline("vlm> "), &std::free);
            if (g_interrupt) continue;  // the line was dropped
            if (!line) break;
            if (*line) add_history(line.get());
            RunLine(host, line.get(), false, nullptr, 0, outcome);
            if (g_interrupt) PrintError("interrupted");
        }
    } else {
        std::string line;
        for (bool first = true; !host.quit && !g_interrupt && !g_stop && std::getline(std::cin, line); first = false) {
            if (first) SkipByteOrderMark(line);
            RunLine(host, line, false, nullptr, 0, outcome);
        }
        interrupted = g_interrupt || g_stop;
    }
    if (interrupted) PrintError("interrupted; the session ends");
    // A command of an interactive session stopped by Ctrl-C gives the
    // session's status, though the session went on.
    if (outcome.interrupted) interrupted = true;

    // Every query and connection of the application ends before it does.
    EndSession();
    CloseApplication(host);
    platform::SetMessageBoxHandler(nullptr);
    platform::SetDialogHandler(nullptr);
    SetStopCheck(nullptr);
    if (interrupted) return kExitInterrupted;
    if (outcome.failed) return kExitFailed;
    if (outcome.declined) return kExitDeclined;
    return kExitDone;
}

}  // namespace

bool InterruptRequested() { return g_interrupt != 0; }

bool ReadTerminalLine(std::string& line) {
    line.clear();
    for (;;) {
        if (!WaitForInput(STDIN_FILENO)) return false;
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace vlmhost

int main(int argc, char** argv) { return vlmhost::Run(argc, argv); }
