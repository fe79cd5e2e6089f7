// A second user on the same files: "second COMMAND" runs a command in
// another vlmhost process (started on first use, its message boxes and
// dialogs answered with their defaults) and prints its output; "hold" and
// "release" keep an object record locked for editing, as an open editor
// does, so that the other process meets it in use.
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "host/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vlmhost {

namespace {

constexpr const char* kDone = "--second-done--";

struct Second {
    pid_t pid = -1;
    FILE* in = nullptr;   // its commands
    FILE* out = nullptr;  // its standard output and error
};

Second& TheSecond() {
    static Second second;
    return second;
}

void EndSecond() {
    Second& s = TheSecond();
    if (s.in) fclose(s.in);
    if (s.out) fclose(s.out);
    if (s.pid > 0) {
        int status = 0;
        waitpid(s.pid, &status, 0);
    }
    s = Second{};
}

SessionEnd g_endSecond(EndSecond);

long StartSecond() {
    Second& s = TheSecond();
    if (s.pid > 0) return 0;
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return LogError("Cannot start a second process.");
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return LogError("Cannot start a second process.");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
        return LogError("Cannot start a second process.");
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        dup2(fromChild[1], STDERR_FILENO);
        // Nothing of this process's open files (and so none of their
        // locks) goes on into the other one.
        close_range(3, ~0U, 0);
        execl("/proc/self/exe", "vlmhost", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    s.pid = pid;
    s.in = fdopen(toChild[1], "w");
    s.out = fdopen(fromChild[0], "r");
    if (!s.in || !s.out) {
        if (!s.in) close(toChild[1]);
        if (!s.out) close(fromChild[0]);
        kill(pid, SIGTERM);
        EndSecond();
        return LogError("Cannot start a second process.");
    }
    return 0;
}

// "second COMMAND...": the command runs in the second process; its output
// is printed with "second: " before each line.
long RunSecond(Host&, const Args& args) {
    if (long rc = StartSecond()) return rc;
    Second& s = TheSecond();
    std::string line;
    for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1) line += ' ';
        const bool quote = args[i].empty() || args[i].find_first_of(" \t") != std::string::npos;
        line += quote ? "\"" + args[i] + "\"" : args[i];
    }
    if (fprintf(s.in, "%s\necho %s\n", line.c_str(), kDone) < 0 || fflush(s.in) != 0) {
        EndSecond();
        return LogError("The second process has ended.");
    }
    std::vector<char> buffer(64 * 1024);
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), s.out)) {
        std::string text = buffer.data();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text == kDone) return 0;
        Print("second: " + text);
    }
    EndSecond();
    // A "quit" ends it on purpose.
    if (args.size() == 2 && args[1] == "quit") return 0;
    return LogError("The second process has ended.");
}

struct Held {
    unsigned long record = 0;
};

Held& TheHeld() {
    static Held held;
    return held;
}

// A held record is let go with its application.
const ApplicationClose g_dropHeld([](Host&) { TheHeld() = Held{}; });

// "hold KIND NAME": reads the object's record under an exclusive lock and
// keeps it until "release".
long Hold(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    if (TheHeld().record != 0) return LogError("An object is held already; release it first.");
    long kind = 0;
    if (long rc = ObjectTypeFromName(args[1].c_str(), kind)) return rc;
    KZSTRING record;
    if (long rc = host.db->GetObjectRecord(kind, args[2].c_str(), record, 1, 1, 1000)) return rc;
    unsigned long number = 0;
    if (long rc = host.db->GetRecordNumber(&number)) return rc;
    TheHeld().record = number;
    Print("holding " + ShownName(args[2]));
    return 0;
}

long Release(Host& host, const Args&) {
    if (long rc = RequireOpen(host)) return rc;
    if (TheHeld().record == 0) return LogError("No object is held.");
    const unsigned long number = TheHeld().record;
    TheHeld().record = 0;
    if (long rc = host.db->UnlockObjectRecord(number)) return rc;
    Print("released");
    return 0;
}

CommandGroup g_second("Second user",
                      {
                          {"second", "COMMAND...", "run a command in a second vlmhost process", 1, 1000, RunSecond},
                          {"hold", "KIND NAME", "lock an object's record for editing until release", 2, 2, Hold},
                          {"release", "", "unlock the held object's record", 0, 0, Release},
                      });

}  // namespace

}  // namespace vlmhost
