// Field records, value lists, object type and action names, object names
// and the transfer of texts through the clipboard.
//
// Field record: the texts of its fields in order, each followed by the byte
// 0xFF; no count and no terminator beyond the last 0xFF. A field text that
// holds 0xFF is refused (it would split the field). A field read beyond the
// end of a record is empty.
//
// Value list: items each ended by ';' (the last ';' may be missing), read as
// rows of N columns: item i is in row i / N, column i % N.
//
// Errors are recorded with LogError (-9999) and returned.
#pragma once

class KZSTRING;

// Object type codes; the application file stores 6 for relation records.
enum KZOBJECTTYPE : long {
    KZOBJ_APPLICATION = 0,
    KZOBJ_TABLE = 1,
    KZOBJ_QUERY = 2,
    KZOBJ_FORM = 3,
    KZOBJ_REPORT = 4,
    KZOBJ_MACRO = 5,
    KZOBJ_RELATION = 6,
};

// Appends the value's text and 0xFF to record; a null value gives an empty
// field. A text holding 0xFF is refused and the record left unchanged.
long AddFieldToClipboard(KZSTRING& record, KZSTRING& value);
// Reads the field starting at position into field and moves position past
// its 0xFF (or past the end of the record when no 0xFF follows). At or
// beyond the end: field empty, position unchanged.
void GetFieldFromClipboard(KZSTRING& record, long& position, KZSTRING& field);

// Item index (from 0) of the list; empty when the list is null or shorter.
void ValueListItem(const char* list, long index, KZSTRING& item);
long ValueListItemCount(const char* list);
// 1 when some row's item in column equals name ignoring case (null and
// empty are equal), with row set; else 0 (row = the number of rows, or
// untouched when columns/column are out of range).
long ValueListFindItem(const char* list, long columns, long column, const char* name, long& row);
// The same, matching items that begin with name; a null name finds nothing.
long ValueListFindPartialItem(const char* list, long columns, long column, const char* name,
                              long& row);

// Trims blanks in place; the name must be non-empty, begin with a letter
// A-Z a-z and hold only letters, digits, '_' and blanks.
long ValidateObjectName(KZSTRING& name);

// "Application", "Table", "Query", "Form", "Report", "Macro"; "" otherwise.
const char* ObjectTypeName(long code);
// Code of a type name (case ignored; "App" too); code unchanged on error.
long ObjectTypeFromName(const char* name, long& code);
// Code of the action named after the first blank (else after the first
// '.', else the whole text): -1 default, 0 Form, 2 Spreadsheet/Sheet,
// 3 Preview, 4 Print, 5 Options/Setup, 9 Execute/Run, 10 Design, 11 New,
// 20 Close; -2 and an error for any other name.
long ObjectActionFromName(const char* text, long& code);
// Type and action from one text such as "Report Print", "Query.Run",
// "Query" (action -1) or "Preview" (an action that implies a report).
long ObjectTypeAndActionFromName(const char* text, long& type, long& action);

// Puts text on the clipboard under the private format named format, or as
// plain text without a name; unless add is set the clipboard is emptied
// first. Fails, leaving the clipboard as it was, when the clipboard cannot
// be opened or the data cannot be placed. hab is not used.
long PutBufferOnClipboard(unsigned long hab, KZSTRING& text, const char* format, unsigned long add);
// Reads the text of that format; "No data on clipboard." when there is none.
long GetBufferFromClipboard(unsigned long hab, KZSTRING& text, const char* format);
