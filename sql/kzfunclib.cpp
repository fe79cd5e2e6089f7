// The built-in function catalogue that LoadLibrary adds, in catalogue order.
#include "sql/kzfunction.h"

namespace {

// One parameter of a catalogue function, as LoadLibrary hands it to AddParm. A row whose name is
// null is an unused slot and is skipped.
struct ParmRow {
    // The parameter's name, such as "Column"; it is null only in slots that the row left unfilled.
    const char* name;
    // A value type code as listed in kzeval.h: 1 text, 2 number, 3 timestamp, 5 date, 6 time. The
    // table uses 1 and 2 for most parameters and 3, 5 or 6 for the date and time conversions.
    short type;
    const char* description;
};

// One catalogue entry; its fields go to the KZFUNCTION constructor, and its parameters to AddParm.
struct FunctionRow {
    // The catalogue name, in the case that ExprToRexx writes after "vlm". LoadLibrary skips the
    // row when Find already returns a function of this name.
    const char* name;
    // A value type code as for parameters, or -1, which the action rows carry, and so do Ascii,
    // Len, Month, Day, Year and Random.
    short returnType;
    // What the function does; it is handed to the constructor as the function's description.
    const char* description;
    // The text describing the result; rows whose result is only a success or error code use kDone.
    const char* returnDescription;
    // Up to seven parameters in order. Aggregate initialization gives every slot not written a
    // null name, which LoadLibrary skips. So "{}" means no parameters, and a row with eight would
    // not compile.
    ParmRow parms[7];
};

// The shared return description of every row whose result is only success or an error code.
constexpr const char* kDone = "Returns 0 if successful, otherwise error.";

// Parameters that several rows share.
#define P_KIND {"Object type", 1, "The kind of object: Table, Query, Form, Report or Macro."}
// P_KIND, P_NAME and P_TEXT each expand to a single parameter row and go inside a row's parameter
// braces, as in {P_KIND, P_NAME}. Every row that uses P_KIND lists it first.
#define P_NAME {"Name", 1, "The name of the object."}
// P_TEXT is the first parameter of each text function and text conversion that takes it; for
// example, Left takes {P_TEXT, Length}.
#define P_TEXT {"Text", 1, "The text to use."}
// Unlike the single-row macros, P_DOMAIN expands to a whole brace list of three parameters. It
// stands in place of a row's parameter braces, never inside them, so a lookup needing a fourth
// parameter would have to spell out all four. The seven Query rows use it, matching the column,
// table and where arguments that kzeval.h's domain lookups take.
#define P_DOMAIN                                                                        \
    {{"Column", 1, "The name of the column to get."},                                         \
     {"Table", 1, "The name of the table containing the column."},                            \
     {"Where", 1, "The where clause to filter the rows in the table."}}
// This is also a whole parameter list, and its seven rows fill every slot of parms. The argument
// is pasted between string literals, which the compiler joins: P_TRANSFER("export") gives "The
// table or query to export." and "The file to export.". Format and Column names are type 2; the
// other five are type 1.
#define P_TRANSFER(what)                                                                      \
    {{"Name", 1, "The table or query to " what "."},                                          \
     {"Format", 2, "The file format: 0=Delimited text, 1=Fixed width text, 2=dBase."},        \
     {"Column names", 2, "T/F the first line holds the column names."},                       \
     {"File name", 1, "The file to " what "."},                                               \
     {"Delimiter", 1, "The character between values."},                                       \
     {"Quote", 1, "The character around texts."},                                             \
     {"Layout", 1, "The name of a saved file layout, or empty."}}

// The rows in catalogue order. ExprToRexx writes a function token as "vlm" plus its catalogued
// name, so QuerySum becomes vlmQuerySum. According to kzeval.h, the evaluator itself computes IIF,
// LEAST, GREATEST and the domain lookups, and every other row runs in the host through
// KZFUNCTION::Call.
const FunctionRow kLibrary[] = {
    {"CloseActiveWindow", -1, "Closes the active window.", kDone, {}},
    {"Undo", -1, "Undoes the last change to the current record.", kDone, {}},
    {"GotoRecord", -1, "Moves to a record of the active form or table.", kDone,
     {{"Record", 2, "The number of the record to move to."}}},
    {"GotoFirstRecord", -1, "Moves to the first record.", kDone, {}},
    {"GotoLastRecord", -1, "Moves to the last record.", kDone, {}},
    {"GotoNextRecord", -1, "Moves to the next record.", kDone, {}},
    {"GotoPrevRecord", -1, "Moves to the previous record.", kDone, {}},
    {"GotoNewRecord", -1, "Moves to a new, empty record.", kDone, {}},
    {"SelectRecord", -1, "Selects the current record.", kDone, {}},
    {"SelectAllRecords", -1, "Selects all records.", kDone, {}},
    {"DeleteRecord", -1, "Deletes the selected records.", kDone, {}},
    {"New", -1, "Creates a new object.", kDone, {P_KIND}},
    {"Open", -1, "Opens an object.", kDone, {P_KIND, P_NAME}},
    {"Print", -1, "Prints an object.", kDone, {P_KIND, P_NAME}},
    {"Design", -1, "Opens an object in its design view.", kDone, {P_KIND, P_NAME}},
    {"Close", -1, "Closes an object.", kDone, {P_KIND, P_NAME}},
    {"Rename", -1, "Renames an object.", kDone,
     {P_KIND, P_NAME, {"New name", 1, "The new name of the object."}}},
    {"Delete", -1, "Deletes an object.", kDone, {P_KIND, P_NAME}},
    {"Select", -1, "Selects an object in the application window.", kDone,
     {P_KIND, P_NAME, {"Add", 2, "T/F add the object to the current selection."}}},
    {"Cut", -1, "Moves an object to the clipboard.", kDone, {P_KIND, P_NAME}},
    {"Copy", -1, "Copies an object to the clipboard.", kDone, {P_KIND, P_NAME}},
    {"Paste", -1, "Pastes an object from the clipboard.", kDone,
     {P_KIND, {"Name", 1, "The name of the pasted object."}}},
    {"OpenForm", -1, "Opens a form.", kDone,
     {{"Name", 1, "The name of the form."},
      {"View", 2, "The view to display, -1=Default, 0=Form, 2=Spreadsheet."},
      {"Visible", 2, "T/F form is visible after opening?"}}},
    {"SetValue", -1, "Sets the value of a control of the active form.", kDone,
     {{"Control", 1, "The name of the control."}, {"Value", 1, "The value to set."}}},
    {"SetFormValue", -1, "Sets the value of a control of a form.", kDone,
     {{"Form", 1, "The name of the form."},
      {"Control", 1, "The name of the control."},
      {"Value", 1, "The value to set."}}},
    {"SaveRecord", -1, "Saves the current record.", kDone, {}},
    {"Msg", -1, "Displays a message box.", "Returns value of button user selected to close message box.",
     {{"Text", 1, "Message text."}, {"Title", 1, "Message box title."}, {"Style", 1, "Message box style."}}},
    {"CancelEvent", -1, "Cancels the event that started the macro.", kDone, {}},
    {"FindRecord", -1, "Finds a record holding a value.", kDone,
     {{"Find what", 1, "The value to find."},
      {"Match", 2, "0=Any part of the field, 1=Whole field, 2=Start of the field."},
      {"Match case", 2, "T/F upper and lower case must match."},
      {"Direction", 2, "0=Up, 1=Down, 2=All."},
      {"As formatted", 2, "T/F search the values as they are shown."},
      {"Current field", 2, "T/F search the current field only."}}},
    {"FindNextRecord", -1, "Finds the next record holding the value last searched for.", kDone, {}},
    {"GotoControl", -1, "Moves the focus to a control of the active form.", kDone,
     {{"Control", 1, "The name of the control."}}},
    {"GotoFormControl", -1, "Moves the focus to a control of a form.", kDone,
     {{"Form", 1, "The name of the form."}, {"Control", 1, "The name of the control."}}},
    {"Exit", -1, "Exits from Velmora.", kDone, {}},
    {"Export", -1, "Writes the rows of a table or query to a file.", kDone, P_TRANSFER("export")},
    {"Import", -1, "Reads the rows of a file into a table.", kDone, P_TRANSFER("import")},
    {"QueryFirst", -1, "Gets the first value of a column in a table or query using a where clause.", kDone,
     P_DOMAIN},
    {"QueryLast", -1, "Gets the last value of a column in a table or query using a where clause.", kDone,
     P_DOMAIN},
    {"QuerySum", -1, "Gets the sum of the values of a column in a table or query using a where clause.", kDone,
     P_DOMAIN},
    {"QueryAvg", -1, "Gets the average of the values of a column in a table or query using a where clause.",
     kDone, P_DOMAIN},
    {"QueryCount", -1, "Gets the count of the values of a column in a table or query using a where clause.",
     kDone, P_DOMAIN},
    {"QueryMin", -1, "Gets the minimum value of a column in a table or query using a where clause.", kDone,
     P_DOMAIN},
    {"QueryMax", -1, "Gets the maximum value of a column in a table or query using a where clause.", kDone,
     P_DOMAIN},
    {"Requery", -1, "Reads the rows of the active form or table again.", kDone, {}},
    {"RequeryControl", -1, "Reads the values of a control again.", kDone,
     {{"Control", 1, "The name of the control."}}},
    {"RunApp", -1, "Runs a program.", kDone,
     {{"Program", 1, "The program to run."}, {"Parameters", 1, "The parameters to pass to the program."}}},
    {"RunMacro", 1, "Runs a macro.",
     "Returns the value returned by the macro if successful, otherwise #ERROR 'errorcode'.",
     {{"Macro name", 1, "Name of the macro to run."}, {"Parameters", 1, "Parameters to pass to the macro."}}},
    {"RunSQL", -1, "Runs an SQL statement.", kDone, {{"SQL", 1, "The SQL statement to run."}}},
    {"SendKeys", -1, "Sends keystrokes to the active window.", kDone,
     {{"Keys", 1, "The keystrokes to send."}, {"Wait", 1, "T/F wait until the keystrokes are processed."}}},
    {"StopMacro", -1, "Stops the running macro.", kDone, {}},
    {"StopAllMacros", -1, "Stops all running macros.", kDone, {}},
    {"Chr", 1, "Returns the character of a character code.", "Returns the character.",
     {{"Code", 1, "The character code."}}},
    {"Ascii", -1, "Returns the character code of the first character of a text.", "Returns the character code.",
     {P_TEXT}},
    {"RTrim", 1, "Removes the blanks at the end of a text.", "Returns the text without trailing blanks.",
     {P_TEXT}},
    {"LTrim", 1, "Removes the blanks at the start of a text.", "Returns the text without leading blanks.",
     {P_TEXT}},
    {"Trim", 1, "Removes the blanks at both ends of a text.", "Returns the text without leading and trailing blanks.",
     {P_TEXT}},
    {"Upper", 1, "Changes the letters of a text to upper case.", "Returns the text in upper case.", {P_TEXT}},
    {"Lower", 1, "Changes the letters of a text to lower case.", "Returns the text in lower case.", {P_TEXT}},
    {"Left", 1, "Returns the first characters of a text.", "Returns the start of the text.",
     {P_TEXT, {"Length", 2, "The number of characters to return."}}},
    {"Right", 1, "Returns the last characters of a text.", "Returns the end of the text.",
     {P_TEXT, {"Length", 2, "The number of characters to return."}}},
    {"Substr", 1, "Returns a part of a text.", "Returns the part of the text.",
     {P_TEXT,
      {"Start", 1, "The position of the first character to return, counting from 1."},
      {"Length", 2, "The number of characters to return."}}},
    {"Space", 1, "Returns a text of blanks.", "Returns the blanks.", {{"Count", 2, "The number of blanks."}}},
    {"IIF", 1, "Returns one of two values bases on expression",
     "Returns first value if expression is true, otherwise returns second value",
     {{"Expression", 1, "The expression to evaluate"},
      {"True value", 1, "The value to return if the expression is TRUE"},
      {"False value", 1, "The value to return if the expression is FALSE"}}},
    {"Time", 1, "Returns the current time as text.", "Returns the current time.",
     {{"Format", 1, "The time format; empty for the default."}}},
    {"Date", 1, "Returns the current date as text.", "Returns the current date.",
     {{"Format", 1, "The date format; empty for the default."}}},
    {"Mod", 2, "Returns the remainder of a division.", "Returns the remainder, with the sign of the dividend.",
     {{"Dividend", 2, "The number to divide."}, {"Divisor", 2, "The number to divide by."}}},
    {"Len", -1, "Returns the length of a text.", "Returns the number of characters.", {P_TEXT}},
    {"Month", -1, "Returns the month of a date.", "Returns the month, 1 to 12.",
     {{"Date", 1, "The date or timestamp."}}},
    {"Day", -1, "Returns the day of the month of a date.", "Returns the day, 1 to 31.",
     {{"Date", 1, "The date or timestamp."}}},
    {"Year", -1, "Returns the year of a date.", "Returns the year.", {{"Date", 1, "The date or timestamp."}}},
    {"CharToDate", 5, "Converts a text to a date.", "Returns the date.",
     {P_TEXT, {"Format", 1, "The date format of the text; empty for the default."}}},
    {"CharToTime", 6, "Converts a text to a time.", "Returns the time.",
     {P_TEXT, {"Format", 1, "The time format of the text; empty for the default."}}},
    {"CharToTimestamp", 3, "Converts a text to a timestamp.", "Returns the timestamp.",
     {P_TEXT, {"Format", 1, "The date and time format of the text; empty for the default."}}},
    {"CharToNumber", 2, "Converts a text to a number.", "Returns the number.", {P_TEXT}},
    {"NumberToChar", 1, "Converts a number to a text.", "Returns the number as text.",
     {{"Number", 2, "The number to convert."}, {"Format", 1, "The number format; empty for the default."}}},
    {"NumberToDate", 5, "Converts a Julian day number to a date.", "Returns the date.",
     {{"Number", 2, "The Julian day number."}}},
    {"NumberToTime", 6, "Converts a fraction of a day to a time.", "Returns the time.",
     {{"Number", 2, "The fraction of a day."}}},
    {"NumberToTimestamp", 3, "Converts a Julian day number with a fraction to a timestamp.", "Returns the timestamp.",
     {{"Number", 2, "The Julian day number with the fraction of the day."}}},
    {"DateToChar", 1, "Converts a date to a text.", "Returns the date as text.",
     {{"Date", 5, "The date to convert."}, {"Format", 2, "The date format; empty for the default."}}},
    {"DateToNumber", 2, "Converts a date to its Julian day number.", "Returns the Julian day number.",
     {{"Date", 5, "The date to convert."}}},
    {"DateToTime", 6, "Converts a date to a time.", "Returns midnight.", {{"Date", 5, "The date to convert."}}},
    {"DateToTimestamp", 3, "Converts a date to a timestamp.", "Returns the timestamp at midnight of the date.",
     {{"Date", 5, "The date to convert."}}},
    {"TimeToChar", 1, "Converts a time to a text.", "Returns the time as text.",
     {{"Time", 6, "The time to convert."}, {"Format", 2, "The time format; empty for the default."}}},
    {"TimeToNumber", 2, "Converts a time to a fraction of a day.", "Returns the fraction of the day.",
     {{"Time", 6, "The time to convert."}}},
    {"TimeToDate", 5, "Converts a time to a date.", "Returns the current date.",
     {{"Time", 6, "The time to convert."}}},
    {"TimeToTimestamp", 3, "Converts a time to a timestamp.", "Returns the timestamp of the time on the current date.",
     {{"Time", 6, "The time to convert."}}},
    {"Timestamp", 1, "Returns the current date and time as text.", "Returns the current date and time.",
     {{"Format", 1, "The date and time format; empty for the default."}}},
    {"TimestampToChar", 1, "Converts a timestamp to a text.", "Returns the timestamp as text.",
     {{"Timestamp", 3, "The timestamp to convert."}, {"Format", 2, "The date and time format; empty for the default."}}},
    {"TimestampToNumber", 2, "Converts a timestamp to a Julian day number with a fraction.",
     "Returns the Julian day number with the fraction of the day.",
     {{"Timestamp", 3, "The timestamp to convert."}}},
    {"TimestampToDate", 5, "Converts a timestamp to a date.", "Returns the date of the timestamp.",
     {{"Timestamp", 3, "The timestamp to convert."}}},
    {"TimestampToTime", 6, "Converts a timestamp to a time.", "Returns the time of the timestamp.",
     {{"Timestamp", 3, "The timestamp to convert."}}},
    {"Greatest", 2, "Returns the greater of two numbers", "Returns the greater of two numbers",
     {{"First number", 2, "The first number to compare"}, {"Second number", 2, "The second number to compare"}}},
    {"Least", 2, "Returns the lesser of two numbers", "Returns the lesser of two numbers",
     {{"First number", 2, "The first number to compare"}, {"Second number", 2, "The second number to compare"}}},
    {"Pow", 2, "Raises a number to a power.", "Returns the power.",
     {{"Base", 2, "The number to raise."}, {"Exponent", 2, "The power to raise it to."}}},
    {"Int", 2, "Returns the whole part of a number.", "Returns the number without its fraction.",
     {{"Number", 2, "The number."}}},
    {"Round", 2, "Rounds a number to a number of decimals.", "Returns the rounded number.",
     {{"Number", 2, "The number to round."}, {"Decimals", 2, "The number of decimals to keep."}}},
    {"ShowWarnings", -1, "Turns the warning messages on or off.", kDone,
     {{"Show", 2, "T/F show warning messages."}}},
    {"Random", -1, "Returns a random whole number.", "Returns a whole number from 0 up to the limit.",
     {{"Limit", 2, "The largest number to return."}}},
    {"LoadPicture", 1, "Loads a picture from a file.", "Returns the picture.",
     {{"File name", 1, "The file holding the picture."}}},
    {"Truncate", 2, "Cuts a number to a number of decimals.", "Returns the cut number.",
     {{"Number", 2, "The number to cut."}, {"Decimals", 2, "The number of decimals to keep."}}},
};

}  // namespace

// Creates a KZFUNCTION for every row whose name Find does not yet return, then adds that row's
// parameters in order. A function already registered under a row's name keeps its own description,
// return type and parameters.
void KZFUNCTION::LoadLibrary() {
    for (const FunctionRow& row : kLibrary) {
        if (Find(row.name) != nullptr) continue;
        // The constructor takes name, description, return type and return description, which is
        // not FunctionRow's field order; a new field or a reordering must keep the arguments
        // matched.
        auto* entry = new KZFUNCTION(row.name, row.description, row.returnType, row.returnDescription);
        // AddParm takes the type last, unlike ParmRow's field order. The null-named slots are the
        // unused trailing ones of parms and are passed over.
        for (const ParmRow& parm : row.parms)
            if (parm.name != nullptr) entry->AddParm(parm.name, parm.description, parm.type);
    }
}
