// The list of work tables and the reclaiming of those a killed job left.
#include "catalog/kzworktables.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "base/kzstring.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable_steps.h"

namespace {

// A line of the list; a replaced table's line ends in a fourth field.
constexpr char kReplaced[] = "\treplaced";

struct Entry {
    long pid = 0;
    std::string dataSource, physical;
    bool replaced = false;
};

std::string ListPath(KZDATABASE& db) { return std::string(db.AppFileDirectory()) + "VLMWORK.LST"; }

// The list file, open and locked against the other processes of the
// directory for as long as the object lives.
class LockedList {
public:
    // readOnly: a shared lock, and no list made when there is none.
    explicit LockedList(const std::string& path, bool readOnly = false) {
        fd_ = readOnly ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && flock(fd_, readOnly ? LOCK_SH : LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~LockedList() {
        if (fd_ >= 0) close(fd_);  // also releases the lock
    }
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    bool Ok() const { return fd_ >= 0; }

    std::vector<Entry> Read() const {
        std::string text;
        char buffer[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(fd_, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        std::vector<Entry> entries;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            const size_t mark = sizeof kReplaced - 1;
            const bool replaced = line.size() > mark && line.compare(line.size() - mark, mark, kReplaced) == 0;
            if (replaced) line.erase(line.size() - mark);
            const size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
            if (tab1 == std::string::npos || tab2 == tab1) continue;
            Entry e;
            e.pid = std::strtol(line.c_str(), nullptr, 10);
            e.dataSource = line.substr(tab1 + 1, tab2 - tab1 - 1);
            e.physical = line.substr(tab2 + 1);
            e.replaced = replaced;
            if (e.pid > 0 && !e.physical.empty()) entries.push_back(e);
        }
        return entries;
    }

    void Write(const std::vector<Entry>& entries) const {
        std::string text;
        for (const Entry& e : entries)
            text += std::to_string(e.pid) + "\t" + e.dataSource + "\t" + e.physical + (e.replaced ? kReplaced : "") + "\n";
        if (ftruncate(fd_, 0) != 0) return;
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

private:
    int fd_ = -1;
};

// A data source as the list holds it: its connect string without a
// password, which is never written to a file.
std::string Listed(const char* dataSource) {
    std::string out;
    const std::string text = dataSource != nullptr ? dataSource : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (strncasecmp(pair.c_str(), "PWD=", 4) != 0 && strncasecmp(pair.c_str(), "PASSWORD=", 9) != 0)
            out += pair + (end < text.size() ? ";" : "");
        start = end + 1;
    }
    return out;
}

bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b != nullptr ? b : "") == 0; }

bool SameSource(const std::string& listed, const char* dataSource) { return Same(listed, Listed(dataSource).c_str()); }

bool Running(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Whether a stored table design names the physical table, in any data
// source; a walk that fails counts as naming it.
bool NamedByDesign(KZDATABASE& db, const std::string& physical) {
    KZSTRING record, field;
    long rc = db.GetFirstObjectRecord(1, record);
    while (rc == 0) {
        long position = 0;
        GetFieldFromClipboard(record, position, field);
        GetFieldFromClipboard(record, position, field);
        if (field.IComp(physical.c_str()) == 0) return true;
        rc = db.GetNextObjectRecord(1, record);
    }
    return rc != KZ_EOF;
}

// Adds this process's entry for a physical table to the list: a work table
// or copy, or (replaced) an old table a conversion is replacing.
void AddEntry(KZDATABASE& db, const char* dataSource, const char* physical, bool replaced) {
    if (physical == nullptr || physical[0] == '\0') return;
    LockedList list(ListPath(db));
    if (!list.Ok()) return;
    std::vector<Entry> entries = list.Read();
    entries.push_back({static_cast<long>(getpid()), Listed(dataSource), physical, replaced});
    list.Write(entries);
}

// Takes this process's entry of that kind for the table off the list.
void RemoveEntry(KZDATABASE& db, const char* dataSource, const char* physical, bool replaced) {
    if (physical == nullptr || physical[0] == '\0') return;
    LockedList list(ListPath(db));
    if (!list.Ok()) return;
    std::vector<Entry> entries = list.Read();
    const long self = static_cast<long>(getpid());
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->pid == self && it->replaced == replaced && SameSource(it->dataSource, dataSource) &&
            Same(it->physical, physical)) {
            entries.erase(it);
            list.Write(entries);
            return;
        }
    }
}

}  // namespace

void ListWorkTable(KZDATABASE& db, const char* dataSource, const char* physical) {
    AddEntry(db, dataSource, physical, false);
}

void UnlistWorkTable(KZDATABASE& db, const char* dataSource, const char* physical) {
    RemoveEntry(db, dataSource, physical, false);
}

void ReclaimWorkTables(KZDATABASE& db, const char* dataSource) {
    HoldError(1);
    LockedList list(ListPath(db));
    if (list.Ok()) {
        std::vector<Entry> entries = list.Read(), kept;
        long kind = 0;
        bool known = false, typed = false;
        KZDB connection(&db);
        bool connected = false;
        for (const Entry& e : entries) {
            const bool candidate = SameSource(e.dataSource, dataSource) && !Running(e.pid);
            if (candidate && !typed) {
                typed = true;
                known = db.DbType(dataSource, &kind) == 0;
            }
            // A killed process's mark goes; its table stays.
            if (e.replaced) {
                if (Running(e.pid)) kept.push_back(e);
                continue;
            }
            if (!candidate || !known) {
                kept.push_back(e);
                continue;
            }
            // A design that names the table owns it: only the entry goes.
            if (NamedByDesign(db, e.physical)) continue;
            std::string sql = "DROP TABLE ";
            if (AppendSqlTableName(sql, kind, e.physical.c_str()) != 0) continue;
            if (!connected) connected = connection.Connect(dataSource) == 0;
            if (!connected) {
                kept.push_back(e);
                continue;
            }
            // A drop that fails on a table still there is tried again next
            // time; a table that is gone is no longer a leftover.
            if (TableExecute(connection, sql) != 0) {
                std::string probe = "SELECT * FROM ";
                AppendSqlTableName(probe, kind, e.physical.c_str());
                probe += " WHERE 1 = 0";
                if (connection.Open(probe.c_str(), 1) == 0) {
                    connection.Close();
                    kept.push_back(e);
                }
            }
        }
        if (connected) connection.Disconnect();
        if (kept.size() != entries.size()) list.Write(kept);
    }
    HoldError(0);
}

void ReclaimAllWorkTables(KZDATABASE& db) {
    std::vector<std::string> sources;
    {
        LockedList list(ListPath(db), true);
        if (!list.Ok()) return;
        for (const Entry& e : list.Read()) {
            if (e.replaced || Running(e.pid)) continue;
            bool seen = false;
            for (const std::string& s : sources) seen = seen || Same(s, e.dataSource.c_str());
            if (!seen) sources.push_back(e.dataSource);
        }
    }
    for (const std::string& source : sources) ReclaimWorkTables(db, source.c_str());
}

void MarkTableReplaced(KZDATABASE& db, const char* dataSource, const char* physical) {
    AddEntry(db, dataSource, physical, true);
}

void UnmarkTableReplaced(KZDATABASE& db, const char* dataSource, const char* physical) {
    RemoveEntry(db, dataSource, physical, true);
}

std::vector<std::string> TablesBeingReplaced(KZDATABASE& db, const char* dataSource) {
    std::vector<std::string> tables;
    LockedList list(ListPath(db), true);
    if (!list.Ok()) return tables;
    for (const Entry& e : list.Read())
        if (e.replaced && (dataSource == nullptr || SameSource(e.dataSource, dataSource)) && Running(e.pid))
            tables.push_back(e.physical);
    return tables;
}
