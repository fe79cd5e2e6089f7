// The connection's operations that run on its database thread.
#include "access/kzdb.h"

#include <strings.h>

#include <cctype>
#include <cstdint>

#include "access/kzdbqe.h"
#include "access/kzdbowner.h"
#include "base/kzerror.h"

namespace {
constexpr const char* kModule = "db";

// Word characters are letters, digits and _ $ # @, so a token such as FOR_UPDATE or FOR#1 is one
// word and matches neither keyword.
bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '@';
}

// True when the text holds the words FOR UPDATE (any case) outside quotes.
bool ForUpdate(const char* sql) {
    if (sql == nullptr) return false;
    bool afterFor = false;
    for (const char* p = sql; *p;) {
        // Quoted text is skipped whole; an unclosed quote runs to the end of the text and ends the
        // scan.
        if (*p == '\'' || *p == '"') {
            const char quote = *p++;
            while (*p && *p != quote) ++p;
            if (*p) ++p;
            // A quoted part between the words breaks the pair, so FOR 'x' UPDATE is not a match.
            afterFor = false;
            continue;
        }
        // Spaces and punctuation are skipped without clearing afterFor, so FOR and UPDATE may be
        // split by any run of them.
        if (!IsWordChar(*p)) {
            ++p;
            continue;
        }
        const char* word = p;
        while (*p && IsWordChar(*p)) ++p;
        const size_t n = static_cast<size_t>(p - word);
        // Example: "select * from t for update" sets afterFor at the 3-letter FOR, skips the
        // space, then matches the 6-letter UPDATE.
        if (afterFor && n == 6 && strncasecmp(word, "UPDATE", 6) == 0) return true;
        // Every other word clears the flag, so a word such as FORM or FORMAT never counts as FOR.
        afterFor = n == 3 && strncasecmp(word, "FOR", 3) == 0;
    }
    return false;
}
}  // namespace

long KZDB::DbType(long* kind) {
    // kind is checked before it is written: the null case only logs and returns the error.
    if (kind == nullptr) return LogError("%s", "Invalid null parameter to KZDB::DBType function.");
    *kind = 0;
    if (!m_driver) return LogKzErr(202, kModule, __LINE__);
    *kind = m_driver->DbType();
    return 0;
}

long KZDB::Open(const char* sql, long forwardOnly) {
    const long rc = DBCall(KZDBOP_OPEN, forwardOnly, sql, nullptr, nullptr);
    if (rc != 0) {
        // The statement text is added to the error message so the failing SQL shows with the
        // failure.
        AppendToLastErrorMsg(sql);
        return rc;
    }
    // Rows read ahead for an earlier result must not be served for this one.
    DropAhead();
    // Writing behind is asked for per result.
    m_writeBehind = m_onNewRecord = false;
    // forwardOnly 0 asks for a scrollable result.
    m_aheadScrollable = forwardOnly == 0;
    // A row of a FOR UPDATE result is locked as it is fetched: such results
    // fetch one row at a time.
    m_aheadOpen = (m_aheadScrollable || m_aheadForwardOnly) && !ForUpdate(sql);
    return 0;
}

long KZDB::Close() {
    // Cleared first so FetchNext stops reading ahead, even if the close fails.
    m_aheadOpen = false;
    // A close left for later is this one.
    m_closePending = false;
    return DBCall(KZDBOP_CLOSE, 0, nullptr, nullptr, nullptr);
}
// Rows are numbered from 1.
long KZDB::FetchFirst() { return DBCall(KZDBOP_FETCHABSOLUTE, 1, nullptr, nullptr, nullptr); }
long KZDB::FetchAbsolute(long row) { return DBCall(KZDBOP_FETCHABSOLUTE, row, nullptr, nullptr, nullptr); }
long KZDB::FetchPrev() { return DBCall(KZDBOP_FETCHPREV, 0, nullptr, nullptr, nullptr); }
long KZDB::CurrentRow(long& row) { return DBCall(KZDBOP_CURRENTROW, 0, nullptr, nullptr, &row); }
long KZDB::RowCount(long& rows) { return DBCall(KZDBOP_ROWCOUNT, 0, nullptr, nullptr, &rows); }
long KZDB::CreateNewRecord() { return DBCall(KZDBOP_CREATENEWRECORD, 0, nullptr, nullptr, nullptr); }
long KZDB::UpdateCurrentRecord(unsigned long logOnly) {
    return DBCall(KZDBOP_UPDATECURRENTRECORD, static_cast<long>(logOnly), nullptr, nullptr, nullptr);
}
long KZDB::DeleteCurrentRecord(unsigned long logOnly) {
    return DBCall(KZDBOP_DELETECURRENTRECORD, static_cast<long>(logOnly), nullptr, nullptr, nullptr);
}
long KZDB::BeginTrans() { return DBCall(KZDBOP_BEGINTRANS, 0, nullptr, nullptr, nullptr); }
long KZDB::RollbackTrans() { return DBCall(KZDBOP_ROLLBACKTRANS, 0, nullptr, nullptr, nullptr); }
long KZDB::CommitTrans() { return DBCall(KZDBOP_COMMITTRANS, 0, nullptr, nullptr, nullptr); }

long KZDB::EndTrans(long result) {
    // On success the commit's own code is returned.
    if (result == 0) return CommitTrans();
    // The rollback runs with errors held, and its code is dropped: the caller gets the original
    // failure.
    HoldError(1);
    RollbackTrans();
    HoldError(0);
    return result;
}
long KZDB::InTrans(long& flag) { return DBCall(KZDBOP_INTRANS, 0, nullptr, nullptr, &flag); }
long KZDB::QueryColumns(const char* table) { return DBCall(KZDBOP_QUERYCOLUMNS, 0, table, nullptr, nullptr); }
long KZDB::CreateTable(KZTABLE* table) {
    // The table pointer travels in the text argument; the database thread casts it back to
    // KZTABLE.
    return DBCall(KZDBOP_CREATETABLE, 0, reinterpret_cast<const char*>(table), nullptr, nullptr);
}

long KZDB::FetchLast() {
    long rows = 0;
    const long rc = RowCount(rows);
    if (rc != 0) return rc;
    // An empty result gives error 200 with no fetch; with 42 rows the fetch is FetchAbsolute(42).
    if (rows == 0) return LogKzErr(200, kModule, __LINE__);
    return FetchAbsolute(rows);
}

long KZDB::Execute(const char* sql) {
    // If Open fails, Close is never called.
    const long rc = Open(sql, 0);
    if (rc != 0) return rc;
    return Close();
}

long KZDB::ConvertDataToSqlConstant(KZSTRING& value, KZSTRING& literal) {
    // A literal is the driver's formatting alone: while no request runs on
    // (rows read ahead or written behind) it is made in the caller's thread,
    // as the column values are, without a hand-off to the database thread.
    if (m_driver && !m_readRequest && !WritesPending() && DbOwnerIsOpen(m_owner)) {
        char* text = nullptr;
        // Only the low 16 bits of the data type reach the driver.
        const long rc = m_driver->ConvertDataToSqlConstant(value.Text(), static_cast<short>(value.DataType() & 0xFFFF), &text);
        // A null literal is kept as an empty string.
        if (rc == 0) literal.Str(text ? text : "");
        return rc;
    }
    long out = 0;
    // The literal's pointer comes back through out, where the database thread stores it as a long.
    const long rc = DBCall(KZDBOP_CONVERTDATATOSQLCONSTANT, value.DataType() & 0xFFFF, value.Text(), nullptr, &out);
    if (rc == 0) literal.Str(reinterpret_cast<const char*>(out));
    return rc;
}

long KZDB::CreateColumnDefinition(KZSTRING& definition, const char* name, short type, long length, short scale,
                                  short nullable) {
    // Type fills bits 0-15, scale bits 16-23 and nullable bits 24-31; type 12, scale 2 and
    // nullable 1 give 0x0102000C, which the database thread unpacks with the same shifts.
    const unsigned long arg = (static_cast<unsigned long>(static_cast<unsigned short>(type))) |
                              (static_cast<unsigned long>(scale & 0xFF) << 16) |
                              (static_cast<unsigned long>(nullable & 0xFF) << 24);
    long out = 0;
    // The length travels as the second text pointer and is cast back to long on the database
    // thread.
    const long rc = DBCall(KZDBOP_CREATECOLUMNDEFINITION, static_cast<long>(arg), name,
                           reinterpret_cast<const char*>(static_cast<std::intptr_t>(length)), &out);
    if (rc == 0) definition.Str(reinterpret_cast<const char*>(out));
    return rc;
}
