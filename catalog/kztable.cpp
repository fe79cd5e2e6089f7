// KZTABLE, KZCOLUMN, KZKEY: building a design and looking into it.
#include "catalog/kztable.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/kzerror.h"
#include "catalog/kzdatabase.h"

namespace {

// Module name that LogKzErr receives with the line number when AddKeySegment fails.
constexpr char kModule[] = "table";
constexpr long KZERR_KEY_NOT_FOUND = 700;
constexpr long KZERR_COLUMN_NOT_FOUND = 701;

// Case-insensitive equality of two texts (null counts as "").
bool SameName(const KZSTRING& a, const KZSTRING& b) { return a.IComp(b.Text()) == 0; }

// The text callable picks which name to compare, so one loop serves names and physical names of
// columns and keys; a null item is never a duplicate.
template <class T, class Text>
bool IsDuplicate(const KZLIST<T>& list, const T* item, Text text) {
    if (item == nullptr) return false;
    for (auto* it = list.First(); it; it = it->Next()) {
        // The item is skipped by pointer identity, not by name, so an item not in the list is
        // compared against every element, and two listed elements sharing a name each report the
        // other.
        if (it->Data() != item && SameName(text(*it->Data()), text(*item))) return true;
    }
    return false;
}

}  // namespace

// Reads the stored code and maps it through ValueType, so a counter column reports the number
// value type.
long KZCOLUMN::Type() const { return ValueType(type.IntValue()); }

long KZCOLUMN::ValueType(long code) {
    switch (code) {
    case KZCOL_TEXT:
    case KZCOL_MEMO:
        return KZTYPE_TEXT;
    case KZCOL_NUMBER:
    case KZCOL_COUNTER:
        return KZTYPE_NUMBER;
    case KZCOL_TIMESTAMP:
        return KZTYPE_TIMESTAMP;
    case KZCOL_BINARY:
        return KZTYPE_BINARY;
    case KZCOL_DATE:
        return KZTYPE_DATE;
    case KZCOL_TIME:
        return KZTYPE_TIME;
    default:
        return 0;
    }
}

// Only text uses the stored length; every other code reports a fixed figure whatever was stored,
// e.g. a counter stored with length 32 by AddColumn still reports 12.
long KZCOLUMN::Length() const {
    switch (type.IntValue()) {
    case KZCOL_TEXT:
        return length.IntValue();
    case KZCOL_MEMO:
        return KZCOL_MEMO_LENGTH;
    case KZCOL_COUNTER:
        return 12;
    case KZCOL_BINARY:
        return 0;
    case KZCOL_NUMBER:
    case KZCOL_TIMESTAMP:
    case KZCOL_DATE:
    case KZCOL_TIME:
        return 32;
    default:
        return 0;
    }
}

bool KZCOLUMN::IsMemo() const {
    const long code = type.IntValue();
    // AddColumn never stores a text column of length 0 (it turns it into a memo), so this catches
    // text columns that reached the design another way.
    return code == KZCOL_MEMO || (code == KZCOL_TEXT && length.IntValue() == 0);
}

KZTABLE::KZTABLE(KZDATABASE* owner) {
    // Object kind 1 is the kind under which table design records are stored.
    objectType = 1;
    database = owner;
}

KZTABLE::~KZTABLE() {
    // Keys first: their segments point into the column list.
    keys.DestroyAll();
    columns.DestroyAll();
}

long KZTABLE::Create(KZTABLE** out, const char* name, KZDATABASE* database) {
    *out = nullptr;
    KZSTRING tableName;
    if (name == nullptr || name[0] == '\0') {
        if (long rc = database->DbTempObjectName(1, tableName)) return rc;
    } else {
        tableName.Str(name);
    }
    auto* table = new KZTABLE(database);
    table->name = tableName;
    table->dataSource.Str(database->WorkConnectString());
    *out = table;
    return 0;
}

KZLISTITEM<KZCOLUMN>* KZTABLE::AddColumn(const char* name, const char* description, short type,
                                         long length, short decimals, short nulls, const char* format,
                                         const char* hostText2, const char* hostText3,
                                         const char* hostText4) {
    auto* column = new KZCOLUMN;
    column->name.Str(name);
    column->description.Str(description);
    // The type is changed before the length is stored, so a text column of length 300 or 0 becomes
    // a memo stored with length 32.
    if (type == KZCOL_TEXT && (length < 1 || length > KZCOL_TEXT_MAX)) type = KZCOL_MEMO;
    column->type.Int(type);
    column->length.Int(type == KZCOL_TEXT ? length : 32);
    column->decimals.Int(type == KZCOL_COUNTER ? 0 : decimals);
    column->nulls.Int(nulls);
    column->format.Str(format);
    column->hostText2.Str(hostText2);
    column->hostText3.Str(hostText3);
    column->hostText4.Str(hostText4);
    auto* item = columns.AddLast(column);
    // When the list cannot take the element, the column is freed here and the caller receives
    // null.
    if (item == nullptr) delete column;
    return item;
}

KZLISTITEM<KZKEY>* KZTABLE::AddKey(const char* name, short type) {
    auto* key = new KZKEY;
    key->name.Str(name);
    // Any other type, e.g. 2, is stored as an index; the cast keeps both branches the same type.
    key->type.Int(type == KZKEY_UNIQUE || type == KZKEY_PRIMARY ? type : static_cast<short>(KZKEY_INDEX));
    auto* item = keys.AddLast(key);
    if (item == nullptr) delete key;
    return item;
}

long KZTABLE::AddKeySegment(const char* keyName, const char* columnName, short descending) {
    // The column is looked up before the key, so when both names are missing the result is the
    // column error.
    KZCOLUMN* column = Column(columnName);
    if (column == nullptr) return LogKzErr(KZERR_COLUMN_NOT_FOUND, kModule, __LINE__);
    KZKEY* key = Key(keyName);
    if (key == nullptr) return LogKzErr(KZERR_KEY_NOT_FOUND, kModule, __LINE__);
    auto* segment = new KZKEYSEGMENT;
    segment->column = column;
    // Any value other than 1, such as 2 or -1, is stored as ascending.
    segment->descending.Int(descending == 1 ? 1 : 0);
    // The segment only points at the column; the destructor frees keys first, so that pointer is
    // never followed after the column is freed.
    if (key->segments.AddLast(segment) == nullptr) {
        delete segment;
        return LogError("Out of memory.");
    }
    return 0;
}

KZCOLUMN* KZTABLE::Column(const char* name) const {
    for (auto* it = columns.First(); it; it = it->Next()) {
        // The first match wins; AddColumn does not check names, so later columns of the same name
        // are never found here.
        if (it->Data()->name.IComp(name) == 0) return it->Data();
    }
    return nullptr;
}

KZKEY* KZTABLE::Key(const char* name) const {
    for (auto* it = keys.First(); it; it = it->Next()) {
        if (it->Data()->name.IComp(name) == 0) return it->Data();
    }
    return nullptr;
}

bool KZTABLE::IsDuplicateColumnName(KZCOLUMN* column) const {
    return IsDuplicate(columns, column, [](const KZCOLUMN& c) -> const KZSTRING& { return c.name; });
}

bool KZTABLE::IsDuplicateColumnDbName(KZCOLUMN* column) const {
    return IsDuplicate(columns, column, [](const KZCOLUMN& c) -> const KZSTRING& { return c.dbName; });
}

bool KZTABLE::IsDuplicateKeyName(KZKEY* key) const {
    return IsDuplicate(keys, key, [](const KZKEY& k) -> const KZSTRING& { return k.name; });
}

bool KZTABLE::IsDuplicateKeyDbName(KZKEY* key) const {
    return IsDuplicate(keys, key, [](const KZKEY& k) -> const KZSTRING& { return k.dbName; });
}

bool IsPlainDbaseTablePath(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    const size_t length = std::strlen(path);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // The first pass covers the whole path, directory included; 0xFF is refused here, so the
        // later test for bytes from 0x80 never lets it through.
        if (c < 0x20 || c == 0x7F || c == 0xFF || c == '"') return false;
    }
    // The name goes into SQL delimited: a file name may also hold blanks,
    // apostrophes and letters beyond ASCII, but no other extension.
    const char* slash = std::strrchr(path, '/');
    std::string file = slash ? slash + 1 : path;
    // Needs more than four characters: "x.dbf" becomes "x", while ".dbf" alone stays whole and
    // fails on its point.
    if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".dbf") == 0)
        file.resize(file.size() - 4);
    // Empty happens when the path ends in '/', e.g. "data/".
    if (file.empty() || file[0] == ' ') return false;
    for (char ch : file) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '$' || c == '#' || c == '-' || c == ' ' || c == '\'' || c >= 0x80;
        if (!plain) return false;
    }
    return true;
}
