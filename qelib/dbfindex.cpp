// Index definitions of dBase tables, kept beside each table.
#include "qelib/dbfindex.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>

namespace qe {

// Key of a unique index in a record: the raw bytes of its fields; empty
// when every field is blank (blank fields are NULL and never collide).
bool IndexKey(const DbfFile& f, const DbfIndex& ix, const char* rec, std::string& key)
{
    key.clear();
    bool any = false;
    for (const auto& col : ix.columns) {
        for (const auto& fld : f.Fields()) {
            if (strcasecmp(fld.name.c_str(), col.c_str()) != 0) continue;
            std::string_view v(rec + 1 + fld.offset, fld.length);
            if (v.find_first_not_of(' ') != std::string_view::npos) any = true;
            key.append(v);
            key.push_back('\x01');
        }
    }
    return any;
}

std::string IndexPathFor(const std::string& dbfPath)
{
    return SiblingPath(dbfPath, "QIX");
}

namespace {

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// Reads the index list as others may have written it: a byte-order mark
// before the first line, CRLF line ends, the kind in any case and blanks
// around the commas of the column list are taken. A line that says
// something else is refused (err names the file and the line), never
// dropped: a unique index lost without a word would let duplicates in.
bool ParseIndexes(const std::string& path, std::vector<DbfIndex>& out, std::string& err)
{
    out.clear();
    std::ifstream in(path);
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        line = Trimmed(line);
        if (line.empty()) continue;
        const size_t kindEnd = line.find_first_of(" \t");
        const std::string kind = line.substr(0, kindEnd);
        const std::string rest = kindEnd == std::string::npos ? std::string() : Trimmed(line.substr(kindEnd));
        const size_t nameEnd = rest.find_first_of(" \t");
        DbfIndex ix;
        ix.name = rest.substr(0, nameEnd);
        ix.unique = strcasecmp(kind.c_str(), "UNIQUE") == 0;
        ix.notNull = strcasecmp(kind.c_str(), "NOTNULL") == 0;
        const auto bad = [&](const std::string& why) {
            err = path + " line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!ix.unique && !ix.notNull && strcasecmp(kind.c_str(), "INDEX") != 0)
            return bad("'" + kind + "' is not UNIQUE, INDEX or NOTNULL");
        if (ix.name.empty() || nameEnd == std::string::npos) return bad("an index needs a name and its columns");
        std::istringstream cs(rest.substr(nameEnd));
        std::string col;
        while (std::getline(cs, col, ',')) {
            col = Trimmed(col);
            if (col.empty() || col.find_first_of(" \t") != std::string::npos)
                return bad("the column list of index " + ix.name + " is not COLUMN,COLUMN,...");
            ix.columns.push_back(col);
        }
        if (ix.columns.empty()) return bad("index " + ix.name + " names no column");
        out.push_back(std::move(ix));
    }
    return true;
}

}  // namespace

std::vector<DbfIndex> LoadIndexes(const std::string& dbfPath)
{
    std::vector<DbfIndex> out;
    std::string err;
    ParseIndexes(IndexPathFor(dbfPath), out, err);
    return out;
}

bool LoadIndexes(const std::string& dbfPath, std::vector<DbfIndex>& out, std::string& err)
{
    return ParseIndexes(IndexPathFor(dbfPath), out, err);
}

bool ReadIndexes(const std::string& dbfPath, const std::vector<DbfField>& fields, std::vector<DbfIndex>& out,
                 std::string& err)
{
    const std::string path = IndexPathFor(dbfPath);
    if (!ParseIndexes(path, out, err)) return false;
    for (const auto& ix : out) {
        for (const auto& col : ix.columns) {
            bool found = false;
            for (const auto& f : fields) found |= strcasecmp(f.name.c_str(), col.c_str()) == 0;
            if (!found) {
                err = path + ": " + (ix.notNull ? std::string("the NOT NULL list") : "index " + ix.name) +
                      " names the column " + col + ", which the table does not have";
                return false;
            }
        }
    }
    return true;
}

namespace {

std::atomic<uint64_t> g_generation{0};

// The table's write lock for one index-list change: the caller's own hold,
// or an open of the table taken here and released when done.
class ListLock {
public:
    bool Take(const std::string& dbfPath, DbfFile* held, std::string& err)
    {
        if (held && held->WriteLocked()) {
            file_ = held;
            return true;
        }
        own_ = DbfFile::Open(dbfPath, err);
        if (!own_ || !own_->LockForWrite(err)) return false;
        file_ = own_.get();
        return true;
    }
    ~ListLock()
    {
        if (own_) own_->EndWrite();
    }
    DbfFile& File() { return *file_; }

private:
    std::unique_ptr<DbfFile> own_;
    DbfFile* file_ = nullptr;
};

bool WriteText(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool SaveIndexes(const std::string& dbfPath, const std::vector<DbfIndex>& list, std::string& err)
{
    std::string path = IndexPathFor(dbfPath);
    NoteIndexListChange();
    if (list.empty()) {
        if (!UnlinkDurably(path)) {
            err = "cannot remove " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::string text;
    for (const auto& ix : list) {
        text += ix.notNull ? "NOTNULL " : ix.unique ? "UNIQUE " : "INDEX ";
        text += ix.name + ' ';
        for (size_t i = 0; i < ix.columns.size(); ++i) text += (i ? "," : "") + ix.columns[i];
        text += '\n';
    }
    // The new list is on disk before its name replaces the old one, and
    // the rename is on disk before the change is reported: after a power
    // cut the table has the old list or the new, never an empty one.
    std::string tmp = path + ".new";
    Fd out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out || !WriteText(out.get(), text) || fsync(out.get()) != 0) {
        err = "cannot write " + tmp + ": " + std::strerror(errno);
        if (out) unlink(tmp.c_str());
        return false;
    }
    out = Fd();
    if (rename(tmp.c_str(), path.c_str()) != 0 || !SyncDirectoryOf(path)) {
        err = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

uint64_t IndexListGeneration()
{
    return g_generation.load(std::memory_order_acquire);
}

void NoteIndexListChange()
{
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

bool SetDbfNotNull(const std::string& dbfPath, const std::vector<std::string>& columns, std::string& err)
{
    if (columns.empty()) return true;
    DbfIndex entry;
    entry.name = "-";
    entry.notNull = true;
    entry.columns = columns;
    return SaveIndexes(dbfPath, {entry}, err);
}

bool CreateDbfIndex(const std::string& dbfPath, const DbfIndex& index, std::string& err, DbfFile* held)
{
    ListLock lock;
    if (!lock.Take(dbfPath, held, err)) return false;
    DbfFile* file = &lock.File();
    for (const auto& col : index.columns) {
        bool found = false;
        for (const auto& f : file->Fields()) found |= strcasecmp(f.name.c_str(), col.c_str()) == 0;
        if (!found || col.find_first_of(", \t\n") != std::string::npos) {
            err = "no such column: " + col;
            return false;
        }
    }
    if (index.name.empty() || index.name.find_first_of(" \t\n,") != std::string::npos) {
        err = "invalid index name '" + index.name + "'";
        return false;
    }
    // A list that cannot be read, or names a column the table lacks, is
    // not added to (dropping its indexes is how it is mended).
    std::vector<DbfIndex> list;
    if (!ReadIndexes(dbfPath, file->Fields(), list, err)) return false;
    for (const auto& ix : list) {
        if (!ix.notNull && strcasecmp(ix.name.c_str(), index.name.c_str()) == 0) {
            err = "index " + index.name + " already exists";
            return false;
        }
    }
    if (index.unique) {
        std::unordered_map<std::string, uint32_t> seen;
        std::string key;
        bool dup = false;
        bool ok = ScanRecords(*file, [&](uint32_t recno, const char* rec) {
            if (IndexKey(*file, index, rec, key) && !seen.emplace(key, recno).second) {
                dup = true;
                return false;
            }
            return true;
        });
        if (!ok) {
            err = "cannot read " + dbfPath;
            return false;
        }
        if (dup) {
            err = "UNIQUE constraint failed: index " + index.name + " has duplicate keys";
            return false;
        }
    }
    list.push_back(index);
    return SaveIndexes(dbfPath, list, err);
}

bool DropDbfIndex(const std::string& dbfPath, const std::string& name, std::string& err, DbfFile* held)
{
    err.clear();
    auto named = [&](const std::vector<DbfIndex>& list) {
        for (size_t i = 0; i < list.size(); ++i)
            if (!list[i].notNull && strcasecmp(list[i].name.c_str(), name.c_str()) == 0) return long(i);
        return -1L;
    };
    // Tables without the index are not locked; the list is read again
    // under the lock.
    if (named(LoadIndexes(dbfPath)) < 0) return false;
    ListLock lock;
    if (!lock.Take(dbfPath, held, err)) return false;
    std::vector<DbfIndex> list;
    if (!LoadIndexes(dbfPath, list, err)) return false;
    long at = named(list);
    if (at < 0) return false;
    list.erase(list.begin() + at);
    return SaveIndexes(dbfPath, list, err);
}

}  // namespace qe
