// vlmhost: the host application's stand-in.
//
// It owns the host window and answers the engine's messages, shows message
// boxes and dialogs on the terminal or answers them from an answers file,
// and runs commands typed at its prompt or read from a script.
//
// Commands live in groups, one source file per group (cmd_*.cpp); each
// file registers its table with a static CommandGroup, so adding a group
// needs no edit elsewhere.
#pragma once

#include "base/kzconfig.h"
#include "catalog/kzdatabase.h"
#include "platform/msgqueue.h"
#include "sql/kzfunction.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KZQUERY;

namespace vlmhost {

// Answers for message boxes and dialogs: from an answers file (one answer
// per line, in order, '#' lines skipped), else asked on the terminal when
// there is one, else the non-destructive default. Any thread may ask.
class Answers {
public:
    // Reads the answers file; false when it cannot be read.
    bool Load(const char* path);
    void SetInteractive(bool interactive) { m_interactive = interactive; }
    bool FromFile() const { return m_fromFile; }
    // The next answer after showing prompt; false when there is none (the
    // caller takes the default). An answer read from the file is echoed
    // unless echo is false (the caller then echoes what may be shown).
    bool Next(const std::string& prompt, std::string& answer, bool echo = true);
    // Reads a secret from the terminal without echoing it; false when
    // there is no terminal or the input has ended.
    bool NextSecret(const std::string& prompt, std::string& answer);
    // Records that the answer last read from the file fits nothing on
    // screen: every later Next fails, and TakeFailure hands the message
    // over (once) so that the script stops.
    void Fail(const std::string& why);
    bool TakeFailure(std::string& message);
    // Whether an answer has failed so (the dialog then was cancelled).
    bool Failed();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<size_t> m_lineNumbers;  // of m_lines in the file
    size_t m_next = 0;
    bool m_fromFile = false;
    bool m_interactive = false;
    bool m_failed = false;
    std::string m_failure;  // not yet taken
};

struct Host {
    std::unique_ptr<KZDATABASE> db;  // the open application, null when none
    GenericConfiguration config;
    platform::WindowId window = 0;   // the host window
    bool verbose = false;            // print the engine's notices
    bool quit = false;
    Answers answers;
    // Questions answered No, Cancel or Abort and dialogs cancelled, by any
    // thread: a command compares it before and after to learn that work
    // was declined.
    std::atomic<long> declined{0};
    // Objects the engine stored, counted as it tells the host window.
    std::atomic<long> stored{0};
};

// The exit status of vlmhost, the worst that happened ('help' lists them).
enum ExitStatus : int {
    kExitDone = 0,          // every command did its work
    kExitFailed = 1,        // a command failed (not marked '-'), a ${VAR} is unset, or the answers file fit nothing or ran out
    kExitUsage = 2,         // bad options, or a file named on the command line cannot be read
    kExitDeclined = 3,      // a question was declined or a dialog cancelled (not on a line marked '-')
    kExitInterrupted = 130  // Ctrl-C stopped a script or a command, or the session was ended by a signal
};

// Whether Ctrl-C was pressed since the current command began: commands
// that loop over rows stop early.
bool InterruptRequested();
// A line typed at the terminal, read straight from standard input; false
// at the end of input or when Ctrl-C comes first.
bool ReadTerminalLine(std::string& line);

// Writes a line to standard output; lines of several threads never mix.
void Print(const std::string& line);
// Writes an error or warning line to standard error, after the place in
// the script being run (set by SetErrorPlace) when there is one.
void PrintError(const std::string& line);
// "SCRIPT:LINE: " for the line being run from a script; empty otherwise.
void SetErrorPlace(const std::string& place);

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    const char* usage;  // the arguments, for help
    const char* help;
    size_t minArgs;
    size_t maxArgs;
    // 0, or an error code recorded in the calling thread's error state.
    long (*run)(Host& host, const Args& args);
};

// Registers a group of commands (use as a static object).
struct CommandGroup {
    CommandGroup(const char* title, std::initializer_list<Command> commands);
};

struct CommandGroupEntry {
    const char* title;
    std::vector<Command> commands;
};
const std::vector<CommandGroupEntry>& CommandGroups();
const Command* FindCommand(const std::string& name);

// Splits a line into words: blanks separate, "double quotes" group.
Args SplitWords(const std::string& line);

// The host window's procedure.
platform::MsgResult HostWindowProc(Host& host, platform::WindowId window, std::uint32_t msg,
                                   platform::MsgParam mp1, platform::MsgParam mp2);
// Answers 0x1020: runs the catalogue function of the call (host/functions.cpp).
platform::MsgResult RunHostFunction(Host& host, platform::WindowId window, const char* name, KZFUNCTIONCALL* call);
// Installs the message-box and dialog handlers that answer through host.answers.
void InstallAnswerHandlers(Host& host);
// Dispatches whatever is posted to the host's queue now.
void DispatchPending();

// 305 "No application currently open." when no application is open.
long RequireOpen(const Host& host);

// The query 'openquery' holds open for the open application; an error
// recorded when there is none.
long OpenQueryOf(Host& host, KZQUERY*& query);
// Whether the open query's last fetch ran past its rows (it stands on no row).
bool QueryOffItsRows();
// Prints the open query's current row as 'fetch' does.
void PrintQueryRow(KZQUERY& query);

// Registers work for the end of the session (use as a static object): it
// runs before main returns, while the host's thread still has its message
// queue, whichever way the session ends.
struct SessionEnd {
    explicit SessionEnd(void (*end)());
};
// Runs the registered ends once.
void EndSession();

// Registers work to do before the open application is closed (use as a
// static object): a command's query that belongs to the application is
// closed and freed while the application is still there.
struct ApplicationClose {
    explicit ApplicationClose(void (*close)(Host& host));
};
// Closes what belongs to the open application, then the application
// itself; nothing when none is open.
void CloseApplication(Host& host);

// The text with the value of every secret entry ("PWD=...", "PASSWORD=...",
// any case) replaced by a fixed number of stars, as lines, notices and
// errors are shown. A
// value ends at ";", at a double quote, or at a blank outside double quotes;
// with oneWord the whole text counts as one quoted word.
std::string MaskSecrets(const std::string& text, bool oneWord = false);
// A column's length or places (what) typed as text: a whole number from 0
// up to most, else an error naming the column.
long ColumnSize(const std::string& column, const char* what, const std::string& text, long most, long& out);

// Whether a text column of that length is made a memo (a text holds 1 to
// 254 characters); says so when it is.
bool MadeMemo(const std::string& column, short type, long length);

// Which letters an object name may hold, for a message about a name.
std::string NameLettersHint();

// Drops a UTF-8 byte-order mark from the start of a file's first line.
void SkipByteOrderMark(std::string& line);

// A name as a message may quote it: at most 260 bytes, cut ones end in "...".
std::string ShownName(const std::string& name);

// A value as `rows`, `queryrows` and `fetch` show it: its edit text; a
// number whose plain form has more than 17 integer digits and only zeros
// after the 17th (a double's, such as 1e300) in exponent form (1e+300),
// where the zeros would claim digits it does not have.
std::string ShownValue(const KZSTRING& value);

}  // namespace vlmhost
