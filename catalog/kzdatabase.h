// KZDATABASE: one open application.
//
// The host constructs it, creates or opens an application file through it
// and hands it to every table, query and connection it makes. It holds the
// open record file, the application's version, name and description, the
// work connect string under which temporary tables are made, the catalogue
// qualifiers of the DB2 family, the last database used per data-source
// kind, and the host's window.
//
// Application file: a record file (catalog/kzdatafile.h), default extension
// ".VLM". Its first record of kind 0 is the application header, a field
// record of four fields: the version "1", the application name, the
// description, and the work connect string the object held when the file
// was created (never read back: a work data source lasts one session).
//
// Nothing stored in the file holds a password: the value of every "PWD="
// or "PASSWORD=" entry of a connect string is left out when a record is
// written (WithoutPasswords), and the login asks for it again when needed.
//
// Life: constructed (closed) -> Create writes a new file and leaves the
// object closed -> Open (or LoadDbFile alone, which neither sets the open
// flag nor reads the qualifiers) -> open: the record file stays open shared
// -> Close -> closed. The host owns the object and destroys it after Close.
//
// Threads: used by the host's thread and by engine threads it is handed to
// (database threads, background jobs); it has no lock. Its texts are set by
// Create, Open and LoadDbFile and read everywhere else.
//
// Every operation returns 0 or the code recorded in the calling thread's
// error state.
#pragma once

#include "access/kzdbowner.h"  // the data-source kinds
#include "base/kznumber.h"
#include "base/kzstring.h"
#include "catalog/kzdatafile.h"
#include "catalog/kzhostmsg.h"

#include <string>
#include <string_view>

class KZDB;
class KZTABLE;
class KZQUERY;

// The system's file dialog as the host's dialog handler sees it: the title
// bar item carries the title, item 258 the file name (in: the current one;
// out: the chosen). Its template is registered with the engine's own.
constexpr long KZDLG_FILE_OPEN = 0x0FD1;
constexpr long KZDLG_FILE_TITLE = 0x8002;
constexpr long KZDLG_FILE_NAME = 258;

// ---- object kinds, the object clipboard and the object-name dialog ----

// The text without the password entries of the connect strings in it: an
// entry "PWD=value" or "PASSWORD=value" (any case) that begins the text, a
// field of a field record or follows ";" is dropped with its ";". The
// value ends at ";", a quote or the end of the field.
std::string WithoutPasswords(std::string_view text);
// The same for a record or text in place.
void RemovePasswords(KZSTRING& text);

// The object kind's name used in messages: "Database", "Table", "Query",
// "Form", "Report", "Macro"; "" for relations and unknown kinds.
const char* ObjectKindName(long kind);
// The private clipboard format of an object kind: "KZDATABASE", "KZTABLE",
// "KZQUERY", "KZFORM", "KZREPORT", "KZMACRO"; null for other kinds.
const char* ObjectClipboardFormat(long kind);

// Modes of the object-name dialog.
constexpr short KZNAMEDLG_RENAME = 115;
constexpr short KZNAMEDLG_ATTACH = 118;
constexpr short KZNAMEDLG_PASTE = 133;
constexpr short KZNAMEDLG_HOST = 182;  // the host's own mode, no caption
constexpr short KZNAMEDLG_SAVE_AS = 183;
// Its templates: 102 with OK and Cancel, 101 with Yes, No and Cancel.
constexpr unsigned long KZDLG_OBJECT_NAME = 102;
constexpr unsigned long KZDLG_OBJECT_NAME_YESNO = 101;
// Its items: the caption (the frame's title bar), label 101, entry 102.
constexpr long KZDLG_ITEM_CAPTION = 0x8002;
constexpr long KZDLG_ITEM_LABEL = 101;
constexpr long KZDLG_ITEM_NAME = 102;
constexpr unsigned long KZ_OBJECT_NAME_MAX = 64;

class KZDATABASE {
public:
    // Closed, every text empty, confirm flag 1.
    KZDATABASE();
    // Does not close the record file (Close does).
    ~KZDATABASE();
    KZDATABASE(const KZDATABASE&) = delete;
    KZDATABASE& operator=(const KZDATABASE&) = delete;

    // Makes a new application file at path (".VLM" added when the file part
    // has no '.'), creating its directory (one level) when missing. The
    // application name is name, or the upper-cased file part when name is
    // the path itself. The object stays closed.
    long Create(const char* path, const char* name, const char* description);
    // Writes a new application file holding only the header record; 302
    // when the file exists (the file is created exclusively).
    long CreateDbFile(const char* fileName);
    // Opens an application: loads path (".VLM" added when the file part
    // has no '.'), reads the catalogue qualifiers, sets the open flag.
    long Open(const char* path, unsigned long anchorBlock, unsigned long hostWindow);
    // Opens the record file shared and loads the header record.
    long LoadDbFile(const char* fileName);
    // Closes the record file (its errors held) and clears the open flag.
    // Always 0.
    long Close();
    // The data-source kind of a connect string: the DSN entry's value
    // compared whole ignoring case; without a DSN entry, the first name
    // found anywhere in the text. 0 and an error when none fits.
    long DbType(const char* connectString, long* kind);

    // ---- the host's window, messages and background jobs ----
    // Sends 0x1022 for name and returns the host's reply.
    long EvaluateSystemIdentifier(const char* name, KZSTRING& value, long& type, long& found);
    // The integer value the host gives for "CONFIG." followed by key (an
    // empty or missing value is 0, off).
    long ConfigurationValue(const char* key);
    // Sends 0x1021 for the semaphore (a platform::EventSem*) and returns the reply.
    long WaitForSemaphore(unsigned long eventSemaphore);
    // Runs function(argument) on a worker thread and returns when it has
    // ended: 0, the host's reply to 0x1021, or an error when the worker
    // could not start or set up (the job then did not run). The job reports
    // its own outcome through its argument.
    long RunInThread(KZJOBFUNCTION function, void* argument);
    // The worker thread's body.
    static void RunInThreadProc(KZJOBRECORD* job);

    // ---- data-source kinds and connection dialogs (catalog/kzdsdialog.h) ----
    // Asks for a data-source kind in the selection dialog; 96 on Cancel.
    long PromptForDatabaseType(long* kind);
    // Completes the connect string of a kind from database (a DB2 alias, an
    // Oracle server, a dBase directory), asking in a dialog where details
    // are missing; ask shows the dBase directory dialog. 96 on Cancel.
    // connectString comes in as the connect string given, if any: an Oracle
    // one's UID and PWD are the login (no dialog when both and the server
    // are there; else the dialog shows them).
    long PromptForConnectionInfo(long kind, KZSTRING& database, KZSTRING& connectString, unsigned long ask);
    // Test connection: completes the connect string without asking for the
    // dBase directory, connects and disconnects.
    long Connect(long kind, const char* database);
    // The last database of the kind's slot (one for the DB2 kinds, one for
    // Oracle), or null for a kind without one; the setter does nothing for
    // such a kind.
    const char* LastDatabase(long kind);
    void LastDatabase(long kind, const char* database);

    // ---- object records and object operations (catalog/kzdbobjects.cpp) ----
    //
    // An object record is a record of the application file whose kind is
    // the object type (1 table, 2 query, 3 form, 4 report, 5 macro; 6 a
    // relation) and whose data is a field record, the name first (a
    // relation record starts with its referencing table instead). Within a
    // kind a name (ignoring case) names one record; tables and queries share
    // one name space. The application file's current record is left on the
    // record found or written.
    //
    // Raw walkers: no name checks, no notices, no locks.
    long GetFirstObjectRecord(long kind, KZSTRING& record);
    long GetNextObjectRecord(long kind, KZSTRING& record);
    long InsertObjectRecord(long kind, KZSTRING& record);
    long UpdateObjectRecord(long kind, KZSTRING& record);  // the current record
    long DeleteObjectRecord();                             // the current record
    long UnlockObjectRecord(unsigned long recordNumber);
    long GetRecordNumber(unsigned long* recordNumber);
    // The record of the kind whose name equals name ignoring case; 200 with
    // "%s '%s' not found." when there is none. With lock set the record is
    // read again under that lock (exclusive, time-out in ms).
    long GetObjectRecord(long kind, const char* name, KZSTRING& record, unsigned long lock,
                         unsigned long exclusive, unsigned long timeout);
    // Stores a new object, the object number set to its record number.
    // Without an object of its name (of the kind, or for a table a query or
    // for a query a table) the record is inserted and 0x1023 sent. An object
    // it replaces is locked exclusively without waiting, a replaced table
    // design's physical table dropped as DeleteObject does (asking), and its
    // record rewritten to the new one in one relocation (old or new after a
    // crash, never neither), with 0x1024 and 0x1023; relations naming a
    // replaced design are freed afterwards. A cancelled replace question
    // stops the store with 96.
    long InsertObject(KZNUMBER& objectNumber, long kind, KZSTRING& record);
    // Rewrites the stored object at objectNumber, which must still be a live
    // record of the kind. The record is locked exclusively without waiting
    // (the caller's shared lock, when lockFlag is set, is given up for it and
    // taken again on the record's new place), what the new name replaces is
    // deleted, the record rewritten (it may move: objectNumber is set to its
    // current number) and 0x1024 (old name) then 0x1023 (new name) sent.
    long UpdateObject(KZNUMBER& objectNumber, long lockFlag, long kind, KZSTRING& record);
    // Stores the record of kind in place of the stored object of oldKind
    // that has its name, in one rewrite of that object's record (locked
    // exclusively without waiting): a crash leaves the one or the other.
    // Nothing else is removed with it but, for a replaced table design, the
    // relations naming it; a replaced table's physical table stays.
    // objectNumber is set to the new record's number.
    long ReplaceObject(long oldKind, KZNUMBER& objectNumber, long kind, KZSTRING& record);
    // Deletes a stored object: its record is locked exclusively without
    // waiting, a table's physical table dropped (asking first when ask is
    // set), the record freed, 0x1024 sent and, for a table, every relation
    // naming it freed. A cancelled question gives 0 and deletes nothing.
    long DeleteObject(long kind, const char* name, unsigned long ask);
    // "Are you sure you want to delete ...?" with OK and Cancel, then DeleteObject.
    long DeleteObjectPrompt(long kind, const char* name, unsigned long ask);
    // Asks a new name in the object-name dialog (Rename), then RenameObject.
    long RenameObjectPrompt(long kind, const char* name);
    // Rewrites the object's record under newName; a change of case alone is
    // a rename, the same name exactly does nothing.
    long RenameObject(long kind, const char* oldName, const char* newName);
    // Puts the object's record on the clipboard under the kind's format
    // ("KZTABLE", "KZQUERY", ...), emptying the clipboard first.
    long CopyObject(long kind, const char* name);
    // CopyObject, then DeleteObject asking as the confirm flag says; nothing
    // is deleted when the copy failed. The first failure is returned.
    long CutObject(long kind, const char* name);
    // Stores the clipboard's object of the kind under name, or under a name
    // asked in the object-name dialog (Paste) when name is null or empty; a
    // pasted table gets a physical table of its own.
    long PasteObject(long kind, const char* name);

    // ---- queries (query/kzdbqueries.cpp) ----
    // A new, never-stored query from user SQL (KZQUERY::Create).
    long CreateQuery(KZQUERY** out, const char* name, const char* sql);
    // Loads a stored query and rebuilds its design from its user SQL. A
    // query that reaches itself through its saved-query sources is refused.
    long LoadQuery(KZQUERY** out, const char* name);
    // A select query over a stored query, a table (ordered by its first
    // primary, else unique, else any key) or a SELECT text; action queries
    // are refused.
    long CreateSourceQuery(KZQUERY** out, const char* source);

    // ---- object-name dialog (catalog/kzobjnamedlg.cpp) ----
    // Asks an object's name in dialog template 102 (OK, Cancel) or 101
    // (Yes, No, Cancel) with the caption of mode (KZNAMEDLG_*). button
    // receives the button that ended it (1 OK, 2 Cancel, 6 Yes, 7 No) and
    // name the name entered, trimmed and valid when the button is OK or
    // Yes. A name another object uses is accepted only after the user
    // agrees to replace it. Names longer than 64 characters are refused.
    long PromptForObjectName(long kind, short mode, unsigned long owner, unsigned long dialogTemplate,
                             KZSTRING& name, long* button);

    // ---- attaching outside tables (catalog/kzattach.cpp) ----
    //
    // Each routine reads a data source's own catalogue over a connection
    // of its own, lets the user pick a table, builds a design mirroring its
    // columns and keys and stores it with SaveAttachedTable. 0 when the
    // table was attached or the user closed the table list (or the file
    // dialog) without choosing; 96 when the attach dialog or the name
    // dialog was cancelled; otherwise the first failure, nothing stored.

    // Asks the data-source kind and runs that kind's routine; 0 on Cancel.
    long AttachTable();
    long AttachDB2Table();
    long AttachSQLDSTable();
    long AttachDB2MVSTable();
    long AttachDB2400Table();
    long AttachOracleTable();
    long AttachDbaseTable();
    // Asks the design's name (Attach) and stores it. A stored design of
    // that name naming the same table in the same data source is kept and
    // nothing is stored; one naming another table is replaced.
    long SaveAttachedTable(KZTABLE* design);

    // ---- accessors ----
    short IsOpen() const { return m_open; }
    unsigned long HostWindow() const { return m_hostWindow; }
    unsigned long AnchorBlock() const { return m_anchorBlock; }
    unsigned long ConfirmFlag() const { return m_confirm; }
    const char* WorkConnectString() const { return m_workConnect.Text(); }
    const char* AppFileDirectory() const { return m_appDirectory.Text(); }
    const char* ApplicationName() const { return m_appName.Text(); }
    const char* Description() const { return m_description.Text(); }
    const KZNUMBER& Version() const { return m_version; }
    const char* Db2CatalogCreator() const { return m_db2Creator.Text(); }
    const char* Db2400CatalogLibrary() const { return m_db2400Library.Text(); }
    const char* SqldsCatalogCreator() const { return m_sqldsCreator.Text(); }
    const char* Db2MvsCatalogCreator() const { return m_db2MvsCreator.Text(); }
    KZDATAFILE& DataFile() { return m_file; }

    // ---- table designs, physical tables, direct SQL and names (catalog/kzdbtables.cpp) ----
    //
    // Every connection made here is the call's own and is disconnected
    // before the call returns. DbQueryFirst, DbQueryMax and DbExecuteSql
    // take SQL text and fragments from trusted callers (the engine and the
    // host's own code) by design and put them into the statement as they
    // are; never hand them text a user typed or a catalogue returned.

    // Points the work data source elsewhere for this session; loading an
    // application sets it to "DSN=QEDBF;" (a dBase directory: the
    // application's).
    void SetWorkConnectString(const char* connectString) { m_workConnect.Str(connectString); }
    // A new, never-stored design (KZTABLE::Create).
    long CreateTable(KZTABLE** out, const char* name);
    // Loads a stored design. A DB2 design whose data source names no
    // database is completed with the kind's last database (connecting,
    // which may ask for it) and stored again. The design is handed back
    // also when that later step fails.
    long LoadTable(KZTABLE** out, const char* name);
    // Drops the physical table of the stored design name. With ask set the
    // user is asked first ("Delete Table", Yes/No/Cancel): No drops nothing
    // and gives 0, Cancel gives 96. 200 when no design has that name; 0 and
    // no question when the design names no physical table.
    long DeletePhysicalTable(const char* name, unsigned long ask);
    // Points a dBase design at another .DBF file chosen in the file dialog
    // (KZDLG_FILE_OPEN, owned by the desktop).
    long ChangeTableDbName(const char* name);
    // Packs a dBase table (copies its data into a new file).
    long PackTable(const char* name);
    // The first column of the first row of "SELECT expression FROM table
    // [WHERE where]" on the work data source; 200 when there is no row.
    long DbQueryFirst(const char* expression, const char* table, const char* where, KZSTRING& value);
    // The same for "SELECT MAX(column) FROM table [WHERE where]".
    long DbQueryMax(const char* column, const char* table, const char* where, KZSTRING& value);
    // The next number for a column of a work table: its maximum + 1, or 1
    // when the table has no row.
    long DbTempObjectNumber(const char* table, const char* column, KZNUMBER& number);
    // The next value of a counter column (its maximum + 1, 1 for an empty
    // table) read over a connection of its own to connectString. table and
    // column are physical names, delimited for the data source. Two
    // inserters that both ask before either has inserted get the same
    // value: an inserter uses the form below inside its transaction.
    long GetCounterColumnValue(const char* table, const char* column, const char* connectString,
                               KZSTRING& value);
    // The same on the inserter's own connection, inside the transaction it
    // has begun: the table is first locked against other writers for the
    // rest of that transaction, so the value stays free until it commits.
    // A refused insert (IsCounterConflict) is rolled back and tried again
    // with a new value.
    long GetCounterColumnValue(KZDB& connection, const char* table, const char* column, KZSTRING& value);
    // True for the codes a data source gives when a concurrent writer got
    // there first: a duplicate key, a deadlock or a busy table.
    static bool IsCounterConflict(long code);
    // A new object name for a kind: its name ("Table", "Query", ...)
    // followed by one more than the largest number that follows the first
    // characters of any stored name of the kind.
    long DbTempObjectName(long kind, KZSTRING& name);
    // Runs one statement on the work data source.
    long DbExecuteSql(const char* sql);
    // The base of a physical name: the name upper-cased, letters kept,
    // digits and '_' kept after a first kept character, the rest dropped,
    // at most maximum characters.
    static void NameToDbName(const char* name, KZSTRING& base, long maximum);
    // base, cut so that base and the decimal number fit in maximum, then
    // the number.
    static void AppendNumToDBName(const char* base, long number, KZSTRING& name, unsigned long maximum);

private:
    short m_open = 0;
    KZDATAFILE m_file;
    KZNUMBER m_version;
    KZSTRING m_appName;
    KZSTRING m_description;
    KZSTRING m_workConnect;
    KZSTRING m_appDirectory;   // full path of the file's directory, ending in '/'
    KZSTRING m_db2Creator;     // DB2/2 catalogue creator
    KZSTRING m_db2400Library;  // DB2/400 catalogue library
    KZSTRING m_sqldsCreator;   // SQL/DS catalogue creator
    KZSTRING m_db2MvsCreator;  // DB2/MVS catalogue creator
    KZSTRING m_lastDb2Database;
    KZSTRING m_lastOracleServer;
    unsigned long m_anchorBlock = 0;
    unsigned long m_hostWindow = 0;
    unsigned long m_confirm = 1;
    unsigned long m_module = 0;  // the engine library's module handle
};
