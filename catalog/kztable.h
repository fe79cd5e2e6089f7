// Table designs: KZTABLE with its columns (KZCOLUMN), keys (KZKEY) and key
// segments (KZKEYSEGMENT), and the table design record.
//
// A design names a table of the user's application: its data source (a
// connect string), its physical name there, its columns and keys. Once
// stored, it also remembers per table and per column the state of its last
// save or load (the saved copies); a column whose saved physical name is
// empty was added since and is new.
//
// Table design record (object kind 1 in the application file): a field
// record, numbers written as decimal numerals, fields in this order:
//   name, physical name, data source, host text 1, host text 2,
//   host numbers 1-5, column count N,
//   N groups of 13: name, description, type, length, decimals, nulls flag,
//     physical name, format text, host text 3, host text 4, host text 5,
//     host text 2, host number,
//   key count M,
//   M groups: name, key type, physical name, segment count S,
//     S pairs (0-based column position, descending flag).
// The saved copies are not stored: reading a record sets them from the
// values read.
//
// Lists own their elements; a segment points at a column of the same
// design and does not own it. A design is used by one thread at a time.
#pragma once

#include "base/kzlist.h"
#include "base/kznumber.h"
#include "base/kzstring.h"
#include "catalog/kzdbobject.h"

class KZDATABASE;

// Column type codes of a design.
enum KZCOLUMNTYPE : short {
    KZCOL_TEXT = 1,       // 1 to 254 characters
    KZCOL_NUMBER = 2,
    KZCOL_TIMESTAMP = 3,
    KZCOL_BINARY = 4,
    KZCOL_DATE = 5,
    KZCOL_TIME = 6,
    KZCOL_MEMO = 7,       // long text
    KZCOL_COUNTER = 8,    // numbered by the engine
};

// Key types.
enum KZKEYTYPE : short {
    KZKEY_INDEX = 0,      // duplicates allowed
    KZKEY_UNIQUE = 1,
    KZKEY_PRIMARY = 3,
};

// Length a memo column reports, and the longest text column.
constexpr long KZCOL_MEMO_LENGTH = 65279;
constexpr long KZCOL_TEXT_MAX = 254;

class KZCOLUMN {
public:
    // Value type: 1 text (also memo), 2 number (also counter), 3-6 the
    // value types of those codes, 0 for any other code.
    long Type() const;
    // The value type of a column type code (memo is text, counter a number); 0 for an unknown code.
    static long ValueType(long code);
    // Text: the stored length; memo 65279; counter 12; binary 0; number,
    // timestamp, date, time 32; any other code 0.
    long Length() const;
    // Type 7, or type 1 whose length is empty or 0.
    bool IsMemo() const;
    bool IsCounter() const { return type.IntValue() == KZCOL_COUNTER; }

    const char* Name() const { return name.Text(); }
    const char* Description() const { return description.Text(); }
    const char* DbName() const { return dbName.Text(); }
    void SetDbName(const char* text) { dbName.Str(text); }
    void SetFormat(const char* text) { format.Str(text); }
    long Scale() const { return decimals.IntValue(); }
    long Nullable() const { return nulls.IntValue(); }
    const char* ExtraText1() const { return format.Text(); }
    const char* ExtraText2() const { return hostText2.Text(); }
    const char* ExtraText3() const { return hostText3.Text(); }
    const char* ExtraText4() const { return hostText4.Text(); }

    KZSTRING name;
    KZSTRING description;
    KZNUMBER type;        // KZCOLUMNTYPE
    KZNUMBER length;      // characters for text; may be empty
    KZNUMBER decimals;    // may be empty
    KZNUMBER nulls;       // 1 accepts nulls, 0 NOT NULL
    KZSTRING dbName;      // physical name
    KZSTRING format;      // display format for the host
    KZSTRING hostText3;
    KZSTRING hostText4;
    KZSTRING hostText5;   // stored and loaded only
    KZSTRING hostText2;
    KZNUMBER hostNumber;  // stored and loaded only
    // The state at the last save or load; all empty for a new column.
    KZNUMBER savedType;
    KZNUMBER savedLength;
    KZNUMBER savedDecimals;
    KZNUMBER savedNulls;
    KZSTRING savedDbName;
};

class KZKEYSEGMENT {
public:
    KZCOLUMN* Column() const { return column; }
    long Order() const { return descending.IntValue(); }  // 1 descending, 0 ascending

    KZCOLUMN* column = nullptr;  // a column of the same design, not owned
    KZNUMBER descending;
};

class KZKEY {
public:
    long KeyType() const { return type.IntValue(); }
    KZLISTITEM<KZKEYSEGMENT>* FirstSegmentItem() const { return segments.First(); }

    KZSTRING name;
    KZSTRING dbName;  // index or constraint name in the data source
    KZNUMBER type;    // KZKEYTYPE
    KZLIST<KZKEYSEGMENT> segments;
};

class KZTABLE : public KZDATABASEOBJECT {
public:
    explicit KZTABLE(KZDATABASE* owner);
    // Deletes the columns, the keys with their segments and the texts.
    ~KZTABLE() override;
    KZTABLE(const KZTABLE&) = delete;
    KZTABLE& operator=(const KZTABLE&) = delete;

    // A new, never-stored design named name with the database's work
    // connect string as data source. An empty name takes the database's
    // next temporary table name (DbTempObjectName); its failure is returned
    // and nothing is made.
    static long Create(KZTABLE** out, const char* name, KZDATABASE* database);
    // A design read from a table design record. A data source of no known
    // kind, a damaged record (a count or number that does not parse, a
    // segment position outside the column list) or a dBase physical name
    // that is not a plain table path fail with -9999; nothing is handed out.
    // A dBase data source that names its directory after "DB=" is folded
    // into the physical name and becomes "DSN=QEDBF;".
    static long CreateFromRec(KZTABLE** out, KZSTRING& record, KZDATABASE* database);
    // Empties record and writes the design into it. A text holding the byte
    // 0xFF is refused (-9999) and the record left empty.
    long CopyToRec(KZSTRING& record);

    // Appends a column: a text column whose length is outside 1-254
    // becomes a memo; the length is kept for text and 32 for every other
    // type; a counter gets 0 decimals. No duplicate check.
    KZLISTITEM<KZCOLUMN>* AddColumn(const char* name, const char* description, short type, long length,
                                    short decimals, short nulls, const char* format,
                                    const char* hostText2, const char* hostText3, const char* hostText4);
    // Appends a key without segments; a type other than 0, 1, 3 is stored as 0.
    KZLISTITEM<KZKEY>* AddKey(const char* name, short type);
    // Appends a segment on the named column to the named key: 701 when no
    // column has that name, else 700 when no key has; descending is stored
    // as 1 only when it is 1.
    long AddKeySegment(const char* keyName, const char* columnName, short descending);

    // First column or key of that name, case ignored; null when none.
    KZCOLUMN* Column(const char* name) const;
    KZKEY* Key(const char* name) const;
    // True when another column (key) than the argument has the same name
    // (physical name), case ignored.
    bool IsDuplicateColumnName(KZCOLUMN* column) const;
    bool IsDuplicateColumnDbName(KZCOLUMN* column) const;
    bool IsDuplicateKeyName(KZKEY* key) const;
    bool IsDuplicateKeyDbName(KZKEY* key) const;

    // ---- physical names and DDL (catalog/kztable_ddl.cpp) ----
    // Sets the physical name to "OWNER.NAME" (SQL kinds) or directory and
    // file name (dBase) that no table or view of the data source and no
    // stored design uses; on failure the physical name is left as it was.
    long CalculateTableDbName();
    // A valid physical name for the column (key) that no other column (key)
    // of the design uses: the base, then the base with 1, 2, ... appended.
    long CalculateColumnDbName(KZCOLUMN* column);
    long CalculateKeyDbName(KZKEY* key);
    // Creates the physical table (createTable) and its keys (createKeys).
    // A key that fails after the table was made in the same call drops the
    // table again.
    // With listAsWorkTable the table is listed as a work table (VLMWORK.LST)
    // before it is created, and taken off the list when it is not made.
    long CreateDbPieces(unsigned long createTable, unsigned long createKeys);
    long CreateDb() { return CreateDbPieces(1, 1); }

    // ---- saving and converting (catalog/kztable_save.cpp) ----
    // Stores the design: inserts a new record, or converts the data of a
    // stored design into its current physical table and rewrites its record.
    long Save();
    // Stores a new design (Save) in place of the stored object of the kind
    // replacing (a table design or a query) of its name, in one rewrite of
    // that object's record (KZDATABASE::ReplaceObject); with replacing 0 as
    // Save. written tells whether the record was stored.
    long SaveReplacing(long replacing, bool& written);
    // Creates a new physical table (CreateDb), saves, and keeps or drops the
    // old physical table as "PreservePhysicalName" says.
    long CreateAndSave();
    // Copies the rows of the saved physical table into the current one; 0,
    // 96 when the user refuses the losses, or the failure.
    long Convert();
    // The background job of Save: Convert, its code kept in conversionResult
    // and the thread's error message in conversionError.
    static void ConvertInThread(KZTABLE* table);

    const char* ConnectString() const { return dataSource.Text(); }
    void SetConnectString(const char* text) { dataSource.Str(text); }
    const char* DbName() const { return dbName.Text(); }
    KZLISTITEM<KZCOLUMN>* FirstColumnItem() const { return columns.First(); }
    KZLISTITEM<KZKEY>* FirstKeyItem() const { return keys.First(); }

    KZSTRING hostText1;
    KZSTRING dataSource;
    KZSTRING dbName;
    KZSTRING hostText2;
    KZNUMBER hostNumbers[5];
    KZLIST<KZCOLUMN> columns;
    KZLIST<KZKEY> keys;
    KZSTRING savedName;
    KZSTRING savedDataSource;
    KZSTRING savedDbName;
    long conversionResult = 0;
    KZSTRING conversionError;
    // The design record as this object last read or wrote it (empty when
    // it did neither): a conversion refuses a record another user has
    // rewritten since.
    KZSTRING storedRecord;
    // Set by the jobs whose new table is a leftover should they be killed
    // (conversions, copies, work tables): see CreateDbPieces.
    bool listAsWorkTable = false;
    // The engine's own table (a work table, a temporary copy): on dBase its
    // file names no code page and keeps every text as UTF-8, so that it
    // carries whatever its sources hold.
    bool utf8Texts = false;
};

// True when a data source's code says it refused a row for the row's own
// values (a blank, a duplicate key, a value its column or a check does not
// take), as opposed to a failure of the write itself (a lost connection, a
// full disk).
bool DataSourceRefusedValue(long code);

// True when a dBase physical name is a plain table path: a directory part
// (anything without control bytes or '"') followed by a file name of
// letters (bytes from 0x80 too), digits, '_', '$', '#', '-', blanks and
// apostrophes, not starting with a blank, optionally ending in ".DBF" (any
// case). The dBase layer creates and drops only such tables; SQL names them
// delimited.
bool IsPlainDbaseTablePath(const char* path);

// The dBase form of a stored data source: a directory named after "DB="
// (case ignored) goes in front of the physical name (with a '/' between
// when it does not end in one), and the data source becomes "DSN=QEDBF;".
// Without a physical name (a table not made yet) both are left as they are.
void FoldDbaseDirectory(KZSTRING& dataSource, KZSTRING& physicalName);

// Whether a number column's declared digits and places fit the data source
// of kind (places no more than digits, digits within what the kind's
// number type takes): 0, or the error createtable would give.
long CheckDeclaredNumber(long kind, const KZCOLUMN& column);
