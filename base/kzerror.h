// Error state and messages.
//
// Every operation of the engine reports a failure by recording a code, a
// message and, for internal errors, a location ("LOC: module:line") in the
// calling thread's error record, and returning the code.
//
// Return-code convention of every long status of the engine:
//   0           success
//   200         end of data ("End of file reached."), a normal outcome
//   95 .. 1000  an engine message id of the string table (resources/)
//   -9999       a text the engine formatted itself (LogError)
//   other       passed through: an OS/2 return code (LogDosErr, see
//               platform/oserror.h), a window-system error (LogPmErr), a
//               code of the DB2 client or of the query library (LogErrorCode)
//
// Threads: any thread may call every function. Each thread has its own
// record (thread_local, created on first use, freed when the thread ends),
// so a new thread always starts with a fresh record: code 0, hold count 0,
// no user error buffer. Texts returned by pointer (LastErrorMsg) belong to
// the calling thread and stay valid until its next error operation.
//
// Formatting: LogError, LogErrorCode, VMsg and EMsg format into a per-thread
// buffer of KZ_FORMAT_BUFFER_SIZE bytes (longer output is cut); a recorded
// message holds at most KZ_MESSAGE_MAX characters (longer texts are cut).
// A text that came from outside (a driver's message, a user's value) is
// never passed as a format: use LogErrorCode(code, "%s", text).
//
// Locations name the reporting module by its base name without directory or
// extension ("btree", "query", "db") and the line: LogKzErr(204, "query", 10)
// leaves the location "LOC: query:10".
#pragma once

#include <cstdarg>

#if defined(__GNUC__)
#define KZ_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define KZ_PRINTF_FORMAT(fmt, first)
#endif

// Return codes with a meaning of their own.
constexpr long KZ_OK = 0;
constexpr long KZ_EOF = 200;              // "End of file reached."
constexpr long KZ_FORMATTED_ERROR = -9999; // LogError's code
constexpr long KZ_CANCELED = 96;          // "Canceled by user."

// Sizes of the error record and of the formatting buffer.
constexpr unsigned long KZ_MESSAGE_MAX = 4096;          // characters kept of a message
constexpr unsigned long KZ_LOCATION_SIZE = 292;         // "LOC: %s:%ld" with its NUL
constexpr unsigned long KZ_FORMAT_BUFFER_SIZE = 16388;  // per-thread formatting buffer

// Message-box styles the engine uses (values of platform/msgbox.h).
constexpr long KZ_MB_QUESTION_YESNO = 0x4014;  // Yes and No, question icon, movable
constexpr long KZ_MB_WARNING_OK = 0x4020;      // OK, exclamation icon, movable
constexpr long KZ_MB_INFO_OK = 0x4030;         // OK, information icon, movable
constexpr long KZ_MB_ERROR_OK = 0x4040;        // OK, error icon, movable (EMsg)

// The calling thread's identifier (the kernel thread id).
long ThreadId();

// Stores the thread's anchor block in its record (kept for the record's
// layout; every thread that has a record counts as set up and loads
// catalogue texts whether or not it passed one).
void SetErrorHAB(unsigned long hab);

// Where EMsg stores the code of the error it shows; null for none.
void SetUserErrorBuffer(long* buffer);

// Nonzero once the calling thread's per-thread state is gone (a close from a
// static destructor, after main returned): the work asked for must not run,
// since the thread's error record and message queue no longer exist. Then
// "<what> was refused: the thread that asked for it has ended." goes to
// standard error (there is no record to hold it) and KZ_FORMATTED_ERROR is
// returned; while the thread lives, 0.
long RefuseAfterThreadEnd(const char* what);

// The calling thread's hold count. While above 0, errors are neither
// recorded nor cleared.
long HoldError();
// Nonzero: raise the hold count by 1; zero: lower it by 1 unless it is 0.
// Brackets nest: HoldError(1); ...clean-up...; HoldError(0);
void HoldError(long hold);

// The calling thread's last error code (0 when none).
long LastError();
// The calling thread's message; emptied first when the code is 0.
const char* LastErrorMsg();
// Appends "\n\n" and text when it fits (lengths + 4 below 4096); the code is
// not changed. Nothing while held or for a null or empty text. Returns 0.
long AppendToLastErrorMsg(const char* text);
// Clears code, message and location (nothing while held). Returns 0.
long ClearLastError();

// Warnings: a success the user should still hear of (a damaged file read
// as far as it goes, a value cut on reading). Each thread keeps one pending
// warning apart from its error record, so later successes do not clear it;
// the first one stays until ClearWarning. Texts are kept as they are, never
// used as formats.
void LogWarning(long code, const char* text);
// The pending warning's code (0 when none) and its text.
long PendingWarning();
const char* PendingWarningMsg();
void ClearWarning();

// The host's request to stop the work in progress (its user pressed
// Ctrl-C): the host registers a check (null: none), and the engine's long
// row loops ask it between rows and end with 96 "Canceled by user.". Any
// thread may ask.
void SetStopCheck(bool (*check)());
bool StopRequested();

// Records catalogue message id with the location "LOC: file:line"; an id
// without a text records "No message found for error %lx". id 0 clears.
// Returns id.
long LogKzErr(long id, const char* file, long line);
// Records a formatted message under -9999 without location; returns -9999
// (also while held, when nothing is recorded).
long LogError(const char* format, ...) KZ_PRINTF_FORMAT(1, 2);
// Records a formatted message under code without location; code 0 clears.
// Returns code.
long LogErrorCode(long code, const char* format, ...) KZ_PRINTF_FORMAT(2, 3);
// Records an OS/2 return code (platform/oserror.h) with its text from the
// platform's compiled-in table and the location; rc 0 clears. Returns rc.
long LogDosErr(long rc, const char* file, long line);
// Records the thread's last window-system error kept by the platform layer
// (platform/oserror.h) with its text and the location, and resets it.
// Returns its identifier, 0 when there is none (then it clears).
long LogPmErr(const char* file, long line);

// Message box through the host's handler (platform/msgbox.h); owner 0 is
// the desktop; caption may be null. Returns the id of the button pressed.
long Msg(unsigned long owner, long style, const char* caption, const char* text);
// Formats the text, then Msg.
long VMsg(unsigned long owner, long style, const char* caption, const char* format, ...)
    KZ_PRINTF_FORMAT(4, 5);
// Error box (style 0x4040, no caption): the formatted text, then "\n\n" and
// the last error message, then "\n\n" and its location (each when it fits).
// Stores the last error code in the user error buffer, then clears the
// error (not while held). Returns 0.
long EMsg(unsigned long owner, const char* format, ...) KZ_PRINTF_FORMAT(2, 3);
