// The bound entry points of the DB2 bridge module and the process-wide
// state of the DB2 driver, shared by its source files. Everything here is
// read and written only while Db2Lock() is held.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "db2bridge/vlmdb2.h"

class KZDBDB2;

struct KZDB2BRIDGE {
    void* module = nullptr;   // the loaded module; kept for the life of the process
    bool bound = false;       // all 18 entry points bound
    bool bindFailed = false;  // the module loaded but binding failed: not tried again
    std::string failure;      // why the bridge is not usable

    decltype(&::DB2SetErrorPtrs) SetErrorPtrs = nullptr;
    decltype(&::DB2Initialized) Initialized = nullptr;
    decltype(&::DB2SetStopCheck) SetStopCheck = nullptr;  // optional
    decltype(&::DB2Start) Start = nullptr;
    decltype(&::DB2Stop) Stop = nullptr;
    decltype(&::DB2Connect) Connect = nullptr;
    decltype(&::DB2Disconnect) Disconnect = nullptr;
    decltype(&::DB2Open) Open = nullptr;
    decltype(&::DB2Close) Close = nullptr;
    decltype(&::DB2Commit) Commit = nullptr;
    decltype(&::DB2Rollback) Rollback = nullptr;
    decltype(&::DB2CursorExecute) CursorExecute = nullptr;
    decltype(&::DB2FetchNext) FetchNext = nullptr;
    decltype(&::DB2ColumnName) ColumnName = nullptr;
    decltype(&::DB2ColumnType) ColumnType = nullptr;
    decltype(&::DB2GetColumn) GetColumn = nullptr;
    decltype(&::DB2OpenDbDir) OpenDbDir = nullptr;
    decltype(&::DB2GetNextDbDir) GetNextDbDir = nullptr;
    decltype(&::DB2CloseDbDir) CloseDbDir = nullptr;
    // Prepared statements with parameter markers; null when the module has
    // none, and rows are then written as statement texts.
    decltype(&::DB2Prepare) Prepare = nullptr;
    decltype(&::DB2Execute) Execute = nullptr;
    // Rows in sets through the prepared statement; null when the module has
    // none, and rows then run one DB2Execute each.
    decltype(&::DB2ExecuteSet) ExecuteSet = nullptr;
};

struct KZDB2STATE {
    KZDB2BRIDGE bridge;
    std::string modulePath;          // override of where the module is found
    std::string database;            // the database of the one DB2 connection; empty = none
    long transaction = 0;            // set by BeginTrans, for every DB2 driver
    long commitGuard = 0;            // set while CommitWork or RollbackWork runs
    std::vector<KZDBDB2*> drivers;   // every DB2 driver, in order of construction
    bool connectionLost = false;     // DB2 reported the connection broken; the next connect makes it again
};

// The lock over the state and every bridge call; recursive because the
// operations call one another (Close commits, a commit re-selects).
std::recursive_mutex& Db2Lock();
KZDB2STATE& Db2State();

// 205 with the reason when the bridge is not bound; 0 when it is.
long Db2RequireBridge(long line);
// As Db2RequireBridge, and 205 before the first DB2 connect.
long Db2RequireInitialized(long line);

// Brackets clean-up whose own failures must not replace the error reported.
struct HeldErrors {
    HeldErrors();
    ~HeldErrors();
    HeldErrors(const HeldErrors&) = delete;
    HeldErrors& operator=(const HeldErrors&) = delete;
};

// DB2 column type codes of the descriptor area (even: NOT NULL form).
constexpr long KZDB2_DATE = 384;
constexpr long KZDB2_TIME = 388;
constexpr long KZDB2_TIMESTAMP = 392;
constexpr long KZDB2_VARCHAR = 448;
constexpr long KZDB2_CHAR = 452;
constexpr long KZDB2_LONGVARCHAR = 456;
constexpr long KZDB2_LONGVARGRAPHIC = 472;
constexpr long KZDB2_FLOAT = 480;
constexpr long KZDB2_DECIMAL = 484;
constexpr long KZDB2_ZONED = 488;
constexpr long KZDB2_INTEGER = 496;
constexpr long KZDB2_SMALLINT = 500;
constexpr long KZDB2_NUMERIC = 504;

constexpr const char* KZDB2_MODULE = "kzdbdb2";
