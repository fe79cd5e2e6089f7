// The table design record: KZTABLE::CopyToRec and KZTABLE::CreateFromRec.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"

namespace {

constexpr long kColumnFields = 13;

// Writes fields in order; stops at the first one that is refused.
class RecordWriter {
public:
    explicit RecordWriter(KZSTRING& record) : m_record(record) {}
    void Add(KZSTRING& value) {
        if (m_rc == 0) m_rc = AddFieldToClipboard(m_record, value);
    }
    void Add(long value) {
        KZNUMBER number;
        number.Int(value);
        Add(number);
    }
    long Result() const { return m_rc; }

private:
    KZSTRING& m_record;
    long m_rc = 0;
};

// Reads fields in order and checks the numbers among them.
class RecordReader {
public:
    explicit RecordReader(KZSTRING& record) : m_record(record) {}

    void Text(KZSTRING& out) { GetFieldFromClipboard(m_record, m_position, out); }

    // A number field: empty, or a decimal numeral (sign, digits, point,
    // digits) and nothing else.
    bool Number(KZNUMBER& out) {
        KZSTRING field;
        Text(field);
        if (!IsNumeral(field.Text())) return false;
        out.Str(field.Text());
        return true;
    }

    // A count or a position: digits only, at most limit. A record that
    // ends before a count has nothing more: the count is 0.
    bool Count(long& out, long limit) {
        if (Remaining() <= 0 && limit >= 0) {
            out = 0;
            return true;
        }
        KZSTRING field;
        Text(field);
        const char* p = field.Text();
        if (*p == '\0' || std::strlen(p) > 9) return false;
        long value = 0;
        for (; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
            value = value * 10 + (*p - '0');
        }
        if (value > limit) return false;
        out = value;
        return true;
    }

    // Bytes not read yet: every field takes at least one, so no count of
    // fields still to come can be larger.
    long Remaining() const { return static_cast<long>(m_record.Length()) - m_position; }

private:
    static bool IsNumeral(const char* p) {
        if (*p == '\0') return true;
        if (*p == '-') ++p;
        long digits = 0;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p, ++digits;
        }
        return *p == '\0' && digits > 0;
    }

    KZSTRING& m_record;
    long m_position = 0;
};

long DamagedRecord(const KZSTRING& name) {
    return LogError("The design record of table '%s' is damaged.", name.Text());
}

}  // namespace

long KZTABLE::CopyToRec(KZSTRING& record) {
    record.Clear();
    RecordWriter w(record);
    w.Add(name);
    w.Add(dbName);
    w.Add(dataSource);
    w.Add(hostText1);
    w.Add(hostText2);
    for (KZNUMBER& n : hostNumbers) w.Add(n);
    w.Add(columns.Count());
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZCOLUMN& c = *it->Data();
        w.Add(c.name);
        w.Add(c.description);
        w.Add(c.type);
        w.Add(c.length);
        w.Add(c.decimals);
        w.Add(c.nulls);
        w.Add(c.dbName);
        w.Add(c.format);
        w.Add(c.hostText3);
        w.Add(c.hostText4);
        w.Add(c.hostText5);
        w.Add(c.hostText2);
        w.Add(c.hostNumber);
    }
    w.Add(keys.Count());
    for (auto* it = keys.First(); it; it = it->Next()) {
        KZKEY& k = *it->Data();
        w.Add(k.name);
        w.Add(k.type);
        w.Add(k.dbName);
        w.Add(k.segments.Count());
        for (auto* s = k.segments.First(); s; s = s->Next()) {
            // A segment whose column left the design is written as position
            // -1, which a reader refuses.
            long position = -1;
            long index = 0;
            for (auto* c = columns.First(); c; c = c->Next(), ++index) {
                if (c->Data() == s->Data()->column) {
                    position = index;
                    break;
                }
            }
            w.Add(position);
            w.Add(s->Data()->descending);
        }
    }
    if (w.Result() != 0) record.Clear();
    return w.Result();
}

long KZTABLE::CreateFromRec(KZTABLE** out, KZSTRING& record, KZDATABASE* database) {
    *out = nullptr;
    KZTABLE* made = nullptr;
    // A placeholder name, so that no temporary name is drawn.
    if (long rc = Create(&made, "T", database)) return rc;
    std::unique_ptr<KZTABLE> table(made);

    RecordReader r(record);
    r.Text(table->name);
    r.Text(table->dbName);
    r.Text(table->dataSource);
    r.Text(table->hostText1);
    r.Text(table->hostText2);
    for (KZNUMBER& n : table->hostNumbers) {
        if (!r.Number(n)) return DamagedRecord(table->name);
    }

    long kind = 0;
    if (long rc = database->DbType(table->dataSource.Text(), &kind)) return rc;
    if (kind == KZDBTYPE_DBASE) {
        FoldDbaseDirectory(table->dataSource, table->dbName);
        if (!table->dbName.IsEmpty() && !IsPlainDbaseTablePath(table->dbName.Text()))
            return LogError("The physical name '%s' of table '%s' is not a dBase table.",
                            table->dbName.Text(), table->name.Text());
    }
    table->savedName = table->name;
    table->savedDataSource = table->dataSource;
    table->savedDbName = table->dbName;

    long columnCount = 0;
    if (!r.Count(columnCount, r.Remaining() / kColumnFields)) return DamagedRecord(table->name);
    for (long i = 0; i < columnCount; ++i) {
        auto column = std::make_unique<KZCOLUMN>();
        KZCOLUMN& c = *column;
        r.Text(c.name);
        r.Text(c.description);
        bool ok = r.Number(c.type) && r.Number(c.length) && r.Number(c.decimals) && r.Number(c.nulls);
        r.Text(c.dbName);
        r.Text(c.format);
        r.Text(c.hostText3);
        r.Text(c.hostText4);
        r.Text(c.hostText5);
        r.Text(c.hostText2);
        ok = ok && r.Number(c.hostNumber);
        if (!ok) return DamagedRecord(table->name);
        if (c.type.IntValue() == KZCOL_TEXT && c.length.IntValue() == 0) {
            c.type.Int(KZCOL_MEMO);
            c.length.Int(KZCOL_MEMO_LENGTH);
        }
        c.savedType = c.type;
        c.savedLength = c.length;
        c.savedDecimals = c.decimals;
        c.savedNulls = c.nulls;
        c.savedDbName = c.dbName;
        table->columns.AddLast(column.release());
    }

    long keyCount = 0;
    if (!r.Count(keyCount, r.Remaining() / 4)) return DamagedRecord(table->name);
    for (long i = 0; i < keyCount; ++i) {
        auto key = std::make_unique<KZKEY>();
        r.Text(key->name);
        if (!r.Number(key->type)) return DamagedRecord(table->name);
        r.Text(key->dbName);
        long segmentCount = 0;
        if (!r.Count(segmentCount, r.Remaining() / 2)) return DamagedRecord(table->name);
        for (long s = 0; s < segmentCount; ++s) {
            auto segment = std::make_unique<KZKEYSEGMENT>();
            long position = 0;
            if (!r.Count(position, columnCount - 1) || !r.Number(segment->descending))
                return DamagedRecord(table->name);
            segment->column = table->columns.Item(position)->Data();
            key->segments.AddLast(segment.release());
        }
        table->keys.AddLast(key.release());
    }

    *out = table.release();
    return 0;
}

void FoldDbaseDirectory(KZSTRING& dataSource, KZSTRING& physicalName) {
    // A design whose table is not made yet keeps its directory in the data
    // source: there is no name to put it in front of, and dropping it would
    // make the table in another directory.
    if (physicalName.IsEmpty()) return;
    // The directory is read as every connect string is: the first "DB"
    // entry with a value.
    KZSTRING db;
    GetConnectionKeyword(dataSource.Text(), "DB", db);
    if (!db.IsEmpty()) {
        std::string directory(db.Text());
        // A physical name that is a full path already names its directory.
        if (!directory.empty() && !physicalName.IsEmpty() && physicalName.Text()[0] != '/') {
            if (directory.back() != '/') directory += '/';
            directory += physicalName.Text();
            physicalName.Str(directory.c_str());
        }
    }
    dataSource.Str("DSN=QEDBF;");
}
