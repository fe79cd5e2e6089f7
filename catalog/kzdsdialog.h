// The dialogs that pick a data source and complete a connect string
// (KZDATABASE::PromptForDatabaseType, PromptForConnectionInfo, Connect and
// LastDatabase are declared in catalog/kzdatabase.h), and the list-selection
// dialog they share with the attaching of outside tables.
//
// Dialogs run through the host's dialog handler (platform/dialog.h) on the
// calling thread. Their items:
//   109 "Select Data Source"   list 101 of the data-source kinds
//   113 "Select Database:"     list 101 of the catalogued DB2 databases
//   112 Oracle login           entries 101 server, 102 user, 103 password
//   114 dBase directory        entry 101 directory
//
// Connect strings: "DSN=<name>;" then the kind's entries ("DB=" for DB2 and
// dBase; "SRVR=", "UID=", "PWD=" for Oracle). Only the DSN name is upper
// case; directories, users and passwords keep their case. A detail typed
// into a dialog that holds ";" is refused.
//
// The Oracle login is remembered for the process (never written anywhere),
// the last one per server, and reused only for its server.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Dialog templates.
constexpr long KZDLG_SELECT_DATA_SOURCE = 109;
constexpr long KZDLG_ORACLE_LOGIN = 112;
constexpr long KZDLG_SELECT_DATABASE = 113;
constexpr long KZDLG_DBASE_DIRECTORY = 114;

// Items of the dialogs.
constexpr long KZDLG_LIST = 101;
constexpr long KZDLG_SERVER = 101;
constexpr long KZDLG_USER = 102;
constexpr long KZDLG_PASSWORD = 103;
constexpr long KZDLG_DIRECTORY = 101;

// Runs a list-selection dialog: list box 101 holds entries in order with
// the first selected; Enter or a double click on an entry ends it as OK.
// Returns the button. On OK, selected is the index of the entry the host
// chose (its text, else the part of an entry before ": ", compared without
// regard to case); OK naming no entry counts as Cancel; DID_ERROR when the
// dialog cannot be loaded.
long ListSelectDlgProc(unsigned long owner, long templateId, const std::vector<std::string>& entries,
                       size_t& selected);

class KZDATABASE;
class KZSTRING;

// Runs the Oracle login dialog (112) to choose the server to work on, filled
// in with the last Oracle server and the login remembered for it; OK gives
// the completed connect string and remembers the login. 96 when cancelled.
long PromptForOracleServer(KZDATABASE& db, KZSTRING& connect);

// Remembers the login of an Oracle connect string that names its server,
// user and password, as a completed login dialog does: what is stored
// without the password then reaches the server without asking again in
// this process. Other connect strings are passed over.
void RememberOracleLogin(const char* connectString);

// Forgets the remembered Oracle login (for tests and for a host that logs
// the user off).
void ForgetOracleLogin();
