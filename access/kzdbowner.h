// What a connection needs of the application database that owns it: whether
// it is open, the kind of a connect string, the last database of each kind
// and the connection dialogs. The application database (catalog/) registers
// these calls when the library loads, as the query engine registers the
// domain-lookup runner, so this folder includes nothing from the folders
// above it.
#pragma once

#include "base/kzstring.h"

class KZDATABASE;

// Data-source kinds and the names that stand for them in connect strings.
enum KZDBTYPE : long {
    KZDBTYPE_NONE = 0,
    KZDBTYPE_DB2 = 1,      // "QEDBM"
    KZDBTYPE_ORACLE = 2,   // "QEOR"
    KZDBTYPE_DBASE = 3,    // "QEDBF"
    KZDBTYPE_SQLDS = 4,    // "QEDS"
    KZDBTYPE_DB2MVS = 5,   // "QEDB2MVS"
    KZDBTYPE_DB2400 = 6,   // "QEDB2400"
};

struct KZDBOWNERCALLS {
    bool (*isOpen)(const KZDATABASE* owner);
    long (*dbType)(KZDATABASE* owner, const char* connectString, long* kind);
    const char* (*lastDatabase)(KZDATABASE* owner, long kind);
    void (*keepLastDatabase)(KZDATABASE* owner, long kind, const char* database);
    long (*promptForConnectionInfo)(KZDATABASE* owner, long kind, KZSTRING& database, KZSTRING& connectString,
                                    unsigned long ask);
};

// Registers the calls (kept by pointer; null unregisters).
void SetDbOwnerCalls(const KZDBOWNERCALLS* calls);
// The registered calls, null when there are none.
const KZDBOWNERCALLS* DbOwnerCalls();

// Whether the owner is an open application database (false without calls).
bool DbOwnerIsOpen(const KZDATABASE* owner);
