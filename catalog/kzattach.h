// Attaching outside tables: the catalogue statements, type maps and column
// adjustments behind the KZDATABASE::Attach* routines (catalog/kzattach.cpp).
//
// Every text put between single quotes in a catalogue statement (patterns
// the user typed, names read from a catalogue) has its quotes doubled.
#pragma once

#include <string>

class KZTABLE;

// The DB2-family attach dialog: template, entry items and their limit
// (characters, the terminator not counted).
constexpr long KZDLG_ATTACH_TABLE = 121;
constexpr long KZDLG_ATTACH_CREATOR = 102;
constexpr long KZDLG_ATTACH_TABLE_NAME = 104;
constexpr size_t KZ_ATTACH_PATTERN_MAX = 32;

// A creator pattern as sent: upper case, padded with blanks to the kind's
// creator width when it holds no '%'. An empty pattern stays empty (no
// creator filter).
std::string AttachCreatorPattern(long kind, const std::string& typed);
// The condition a typed table-name pattern puts on the catalogue's name
// column: without regard to case, as the names the user makes are folded;
// a pattern typed in double quotes matches the case it gives, as a
// delimited name keeps it. '*' stands for any text, like '%'.
std::string AttachTableCondition(const std::string& column, const std::string& typed);
// The table-list statement of a SQL kind (1, 2, 4, 5, 6). qualifier is the
// kind's catalogue qualifier; creator is the pattern as sent and table the
// pattern as typed (empty: no filter); views adds views for DB2/2.
std::string AttachListSql(long kind, const std::string& qualifier, const std::string& creator,
                          const std::string& table, bool views);
// The column statement of a SQL kind for the table owner.name.
std::string AttachColumnsSql(long kind, const std::string& qualifier, const std::string& owner,
                             const std::string& table);

// One column as a catalogue describes it, texts without trailing blanks;
// an empty length or scale text is a null.
struct KZATTACHCOLUMN {
    std::string name;
    std::string type;
    std::string length;
    std::string scale;
    std::string nulls;
    std::string description;
    // The declared digits of a number column where the catalogue gives
    // them apart from its length (the Oracle kind's DATA_PRECISION); empty
    // when none were declared.
    std::string precision;
};

// Maps the catalogue type of the kind, adds the column to the design and
// applies the kind's adjustments; the column's physical name is its
// catalogue name. A number column declared with digits keeps them as its
// length (DECIMAL(p,s) and NUMBER(p,s) give p), so that the table made
// again from the design has the same type; others keep the default 32. A refused type (-9999 with the kind's message) or a
// column name the kind cannot use adds nothing.
long AttachAddColumn(KZTABLE& design, long kind, const KZATTACHCOLUMN& column);

// The digits of a number design whose dBase field is an N field of the
// given width and places: the most digits whose field is that wide (sign,
// whole digits, point and places, at most 20 characters), at least the
// places and 1.
long DbaseFieldDigits(long width, long places);

// A name read from a catalogue, checked before it is stored or used: not
// empty, at most 128 bytes, no control bytes and no 0xFF. -9999 when not.
long CheckCatalogName(const std::string& name, const char* what);

// The design name of an attached table: its table or file name with what
// an object name cannot hold left out (O'Brien gives OBrien), "Table" when
// nothing is left.
std::string AttachedDesignName(const std::string& name);
// A description from a catalogue as it may go into a record: without 0xFF.
std::string CatalogDescription(const std::string& text);
// Whether two designs name one table: the physical names compared without
// regard to case (a dBase path with its ".DBF" added when missing), the
// data sources by their DSN and DB (or SRVR) entries.
bool SameAttachedTable(const char* dbName1, const char* dataSource1, const char* dbName2,
                       const char* dataSource2);
