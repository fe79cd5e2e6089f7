// The query object, its parts, the stored query record and sources added by
// hand.
#include "query/kzquery.h"

#include <atomic>
#include <memory>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "platform/msgbox.h"
#include "platform/msgqueue.h"

namespace {

// The configuration flags, read from the host by the first query made in
// the process. The mutex keeps two first queries on two threads from both
// asking; the flags are atomics so later reads need no lock.
struct QueryConfiguration {
    std::mutex lock;
    // Set with release only after all three flags are stored. The acquire load in
    // ReadConfiguration pairs with it, so a thread that sees true also sees the flags.
    std::atomic<bool> read{false};
    std::atomic<long> allowWhereGroupByHaving{0};
    std::atomic<long> bypassSelfJoinFix{0};
    std::atomic<long> reorderSortColumns{0};
};

// A function-local static, made on the first call; C++ runs that initialization once even when
// threads race to it.
QueryConfiguration& Configuration() {
    static QueryConfiguration config;
    return config;
}

// Checked twice. The unlocked acquire test skips the lock once the flags are read, and the test
// under the lock stops a second thread from asking the host again. With a null database the flags
// stay unread, so a later query that has one still reads them.
void ReadConfiguration(KZDATABASE* database) {
    QueryConfiguration& c = Configuration();
    if (c.read.load(std::memory_order_acquire) || !database) return;
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.read.load(std::memory_order_relaxed)) return;
    c.allowWhereGroupByHaving = database->ConfigurationValue("AllowWhereGroupByHaving");
    c.bypassSelfJoinFix = database->ConfigurationValue("BypassSelfJoinFix");
    c.reorderSortColumns = database->ConfigurationValue("ReorderSortColumns");
    c.read.store(true, std::memory_order_release);
}

// The number of decimal digits of n: 0 to 9 give 1, 10 gives 2, 123 gives 3. A negative n gives 1.
long DecimalDigits(long n) {
    long digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

// ---- parts ----

KZQUERYCOLUMN::~KZQUERYCOLUMN() {
    delete currentValue;
    delete oldValue;
    delete spareValue;
}

// When the current value's type differs, all three values are freed and made again for the new
// type. For the same type, the existing values and their contents stay.
void KZQUERYCOLUMN::AllocateData(long type) {
    if (currentValue && currentValue->DataType() != type) {
        delete currentValue;
        delete oldValue;
        delete spareValue;
        currentValue = oldValue = spareValue = nullptr;
    }
    if (!currentValue) {
        KZSTRING::Create(&currentValue, static_cast<short>(type), 0);
        KZSTRING::Create(&oldValue, static_cast<short>(type), 0);
        KZSTRING::Create(&spareValue, static_cast<short>(type), 0);
    }
}

// Only the last character is tested, so "*" and "Orders.*" both count. A column with any total
// function never counts, which keeps COUNT(*) out.
bool KZQUERYCOLUMN::IsStar() const {
    if (totalFunction != KZTOTAL_NONE) return false;
    const unsigned long n = expression.Length();
    return n > 0 && expression.Text()[n - 1] == '*';
}

// Requires COUNT, no source, and an expression of exactly "*". "Orders.*" under COUNT does not
// qualify.
bool KZQUERYCOLUMN::CountsRows() const {
    return totalFunction == KZTOTAL_COUNT && !source && std::strcmp(expression.Text(), "*") == 0;
}

// The connection is made here and deleted by the destructor.
KZQUERYSOURCETABLE::KZQUERYSOURCETABLE(KZDATABASE* database) : connection(new KZDB(database)) {}

KZQUERYSOURCETABLE::~KZQUERYSOURCETABLE() { delete connection; }

// ---- the object ----

KZQUERY::KZQUERY(KZDATABASE* owner) {
    database = owner;
    objectType = KZOBJ_QUERY;
    // Every construction calls this, but only the first call that has a database actually asks the
    // host.
    ReadConfiguration(owner);
}

KZQUERY::~KZQUERY() {
    if (cursor && platform::ThreadEnded()) {
        // Destroyed after the thread's end (a static object at exit): the
        // close is refused, and the cursor's connection and database thread
        // are left to the process's end rather than waited for without a
        // message queue.
        RefuseAfterThreadEnd("Closing the query");
        cursor = nullptr;
    }
    if (cursor) {
        // An open query closes: its row-log files go with it.
        HoldError(1);
        Close();
        HoldError(0);
    }
    // Deleted after Close, because Close still uses the cursor.
    delete cursor;
    // Joins point into the column list and columns into the source list:
    // drop the pointers' holders first.
    joins.DestroyAll();
    columns.DestroyAll();
    sources.DestroyAll();
    sourceTables.DestroyAll();
}

// Each reads 0 until ReadConfiguration or SetConfiguration has stored values.
long KZQUERY::AllowWhereGroupByHaving() { return Configuration().allowWhereGroupByHaving; }
long KZQUERY::BypassSelfJoinFix() { return Configuration().bypassSelfJoinFix; }
long KZQUERY::ReorderSortColumns() { return Configuration().reorderSortColumns; }

// Marking the flags read under the lock means a later ReadConfiguration never overwrites these
// values with the host's.
void KZQUERY::SetConfiguration(long allow, long bypass, long reorder) {
    QueryConfiguration& c = Configuration();
    std::lock_guard<std::mutex> guard(c.lock);
    c.allowWhereGroupByHaving = allow;
    c.bypassSelfJoinFix = bypass;
    c.reorderSortColumns = reorder;
    c.read.store(true, std::memory_order_release);
}

// The unique_ptr deletes the half-made query when naming or parsing fails, and *out is written
// only on success. An empty name needs a database to draw a temporary name from.
long KZQUERY::Create(KZQUERY** out, const char* name, const char* sql, KZDATABASE* database) {
    KZSTRING text;
    text.Str(sql ? sql : "");
    auto query = std::make_unique<KZQUERY>(database);
    query->lockFlag = 0;
    query->name.Str(name ? name : "");
    query->hostLong1 = 0;
    if (query->name.IsEmpty()) {
        if (!database) return LogError("A query without a name needs an application.");
        if (long rc = database->DbTempObjectName(KZOBJ_QUERY, query->name)) return rc;
    }
    if (long rc = query->ConvertFromUserSQL(text)) return rc;
    *out = query.release();
    return 0;
}

// The source boxes are written as four numbers per source, each followed by ';'. Boxes 10, 20, 30,
// 40 give "10;20;30;40;". The field order must match the list in CreateFromRec.
long KZQUERY::CopyToRec(KZSTRING& record) {
    std::string boxes;
    for (auto* it = sources.First(); it; it = it->Next())
        for (long b : it->Data()->box) boxes += std::to_string(b) + ";";
    KZSTRING sql;
    const long rc = ConvertToUserSQL(sql);
    // The record is emptied before any field is added, so every failure leaves it empty.
    record.Str("");
    if (rc) return rc;
    KZSTRING boxList;
    boxList.Str(boxes.c_str());
    KZSTRING* fields[] = {&name, &kind, &hostText, &sql, &distinct, &hostNumber, &boxList, &hostProperties,
                          &hostPropertyNumbers[0], &hostPropertyNumbers[1], &hostPropertyNumbers[2],
                          &hostPropertyNumbers[3], &hostPropertyNumbers[4]};
    for (KZSTRING* f : fields) {
        if (long frc = AddFieldToClipboard(record, *f)) {
            record.Str("");
            return frc;
        }
    }
    return 0;
}

long KZQUERY::CreateFromRec(KZQUERY** out, KZSTRING& record, KZDATABASE* database) {
    KZQUERY* made = nullptr;
    // "rec" is only a placeholder. The stored name overwrites it with the first field read.
    if (long rc = Create(&made, "rec", nullptr, database)) return rc;
    std::unique_ptr<KZQUERY> query(made);
    long pos = 0;
    KZSTRING sql, boxes;
    KZSTRING* fields[] = {&query->name, &query->kind, &query->hostText, &sql, &query->distinct,
                          &query->hostNumber, &boxes, &query->hostProperties,
                          &query->hostPropertyNumbers[0], &query->hostPropertyNumbers[1],
                          &query->hostPropertyNumbers[2], &query->hostPropertyNumbers[3],
                          &query->hostPropertyNumbers[4]};
    for (KZSTRING* f : fields) {
        KZSTRING field;
        GetFieldFromClipboard(record, pos, field);
        f->Str(field.Text());
    }
    // The kind stored beside the SQL must be the one the SQL itself gives;
    // a record where they disagree was damaged or tampered with, and
    // trusting either half could run another statement than the user's.
    const std::string storedKind = query->kind.Text() ? query->kind.Text() : "";
    // Kind is cleared so that what ConvertFromUserSQL sets comes from the SQL alone; an empty kind
    // counts as SELECT. A stored text that is not empty but reads as no number is refused as well.
    // For example, a stored "2" over SQL parsed as a select gives 2 against 0 and is refused.
    query->kind.Clear();
    if (long rc = query->ConvertFromUserSQL(sql)) return rc;
    const long sqlKind = query->kind.IsEmpty() ? KZQUERY_SELECT : query->kind.IntValue();
    KZNUMBER stored;
    stored.Str(storedKind.c_str());
    const long storedValue = storedKind.empty() ? KZQUERY_SELECT : stored.IntValue();
    if (storedValue != sqlKind || (!storedKind.empty() && stored.IsEmpty()))
        return LogError("The stored record of query '%s' is damaged: its kind does not match its SQL.",
                        query->name.Text());
    // Once it matches, the stored text is put back as it was written.
    query->kind.Str(storedKind.c_str());
    long k = 0;
    // Box values are read back by one index running across all sources in list order, four per
    // source, mirroring CopyToRec.
    for (auto* it = query->sources.First(); it; it = it->Next()) {
        for (long& b : it->Data()->box) {
            KZSTRING item;
            ValueListItem(boxes.Text(), k++, item);
            b = item.IntValue();
        }
    }
    *out = query.release();
    return 0;
}

long KZQUERY::Save() {
    // Saving needs at least one shown column with a non-empty expression. Duplicate column names
    // are settled before the record is made.
    bool hasColumn = false;
    for (auto* it = columns.First(); it && !hasColumn; it = it->Next())
        hasColumn = it->Data()->shown && !it->Data()->expression.IsEmpty();
    if (!hasColumn) return LogError("Query must have at least one column in the result set.");
    if (!database) return LogError("The query belongs to no application.");
    CheckForDupColumnNames();
    KZSTRING record;
    if (long rc = CopyToRec(record)) return rc;
    // Storing a query under a table's name would delete that table's
    // design: only with the user's consent.
    KZSTRING tableRecord;
    // 0 means a table of that name exists, and the user is asked with No as the default. KZ_EOF
    // means there is no such table, and its error is cleared. Any other code is returned.
    const long found = database->GetObjectRecord(KZOBJ_TABLE, name.Text(), tableRecord, 0, 0, 0);
    if (found == 0) {
        const long answer = VMsg(database->HostWindow(), KZ_MB_QUESTION_YESNO | platform::MB_DEFBUTTON2, "Save",
                                 "Table '%s' already exists.  Do you want to replace it?", name.Text());
        if (answer != platform::MBID_YES) return LogKzErr(KZ_CANCELED, "query", __LINE__);
    } else if (found == KZ_EOF) {
        ClearLastError();
    } else {
        return found;
    }
    // An empty objectNumber means the query was never stored, so it is inserted. Otherwise the
    // stored record is updated under lockFlag.
    if (objectNumber.IsEmpty()) return database->InsertObject(objectNumber, KZOBJ_QUERY, record);
    return database->UpdateObject(objectNumber, lockFlag, KZOBJ_QUERY, record);
}

KZQUERYSOURCE* KZQUERY::AddSource(const char* sourceName, const char* tableName, const char* text, long box1,
                                  long box2, long box3, long box4, long hostLong) {
    auto source = std::make_unique<KZQUERYSOURCE>();
    const std::string base = sourceName ? sourceName : "";
    std::string alias = base;
    auto taken = [&](const std::string& candidate) {
        for (auto* it = sources.First(); it; it = it->Next())
            if (it->Data()->alias.IComp(candidate.c_str()) == 0) return true;
        return false;
    };
    // Aliases are compared ignoring case. A taken alias gets a number from 2 upward, with the base
    // cut so that the alias stays at 64 characters. For example, a 64-character base taken twice
    // becomes its first 63 characters plus "2", then "3". A base that is not taken is kept whole.
    for (long n = 2; taken(alias); ++n) {
        const long keep = 64 - DecimalDigits(n);
        alias = base.substr(0, static_cast<size_t>(keep)) + std::to_string(n);
    }
    source->alias.Str(alias.c_str());
    source->name.Str(base.c_str());
    source->tableName.Str(tableName ? tableName : "");
    source->text.Str(text ? text : "");
    source->box[0] = box1;
    source->box[1] = box2;
    source->box[2] = box3;
    source->box[3] = box4;
    source->hostLong1 = hostLong;
    KZQUERYSOURCE* raw = source.get();
    // When AddLast fails, the source is deleted here and null is returned.
    if (!sources.AddLast(source.release())) {
        delete raw;
        return nullptr;
    }
    return raw;
}

// The index is added to KZTOTAL_COUNT, so this relies on the enum order. COUNT gives 2, SUM 3, and
// so on to MAX at 6. A null name or any other name gives 0.
long TotalFunctionOfName(const char* name) {
    static const char* const names[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
    if (!name) return 0;
    KZSTRING n;
    n.Str(name);
    for (long i = 0; i < 5; ++i)
        if (n.IComp(names[i]) == 0) return KZTOTAL_COUNT + i;
    return 0;
}
