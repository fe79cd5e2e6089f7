/*
 * Keeps each unique-index key with its record number, first in a hash map and then, once Put grows
 * the map past limit_, in a temporary SQLite database that Spill opens and fills. Find, Put and
 * Erase choose their store by whether db_ is null. Spill prepares three statements once; each use
 * binds, steps and resets them. Close finalizes the statements before closing the handle, and
 * Clear also empties the map. Every failure goes through Fail, which sets err and returns false.
 */
#include "qelib/dbfkeys.h"

#include <sqlite3.h>

namespace qe {

KeySet::~KeySet() { Close(); }

void KeySet::Close()
{
    // Finalizing a null statement does nothing, and statements must be finalized before
    // sqlite3_close or the close fails as busy.
    for (sqlite3_stmt* st : {find_, put_, erase_}) sqlite3_finalize(st);
    find_ = put_ = erase_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

void KeySet::Clear()
{
    // Swapping with an empty map frees its buckets, which clear() would keep.
    std::unordered_map<std::string, uint32_t>().swap(mem_);
    Close();
}

bool KeySet::Fail(const char* what, std::string& err)
{
    err = std::string("cannot ") + what + " the keys of a unique index on disk: " +
          (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
}

// Moves the keys held in memory into a temporary database: an empty file
// name makes SQLite's private on-disk file, removed when it is closed. No
// journal and no flushes (nothing in it outlives the table's handle), one
// transaction kept open so that pages leave the bounded cache only when it
// is full.
bool KeySet::Spill(std::string& err)
{
    // Fail runs before Close so the message can still read the handle's error.
    if (sqlite3_open_v2("", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        Fail("make", err);
        Close();
        return false;
    }
    if (sqlite3_exec(db_,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA temp_store=FILE;"
                     "PRAGMA cache_size=-1024; PRAGMA locking_mode=EXCLUSIVE;"
                     "CREATE TABLE k(key BLOB PRIMARY KEY, recno INTEGER) WITHOUT ROWID; BEGIN",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT recno FROM k WHERE key = ?1", -1, &find_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO k(key, recno) VALUES(?1, ?2)", -1, &put_, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db_, "DELETE FROM k WHERE key = ?1", -1, &erase_, nullptr) != SQLITE_OK) {
        Fail("make", err);
        Close();
        return false;
    }
    for (const auto& [key, recno] : mem_) {
        // SQLITE_STATIC holds because the key stays in mem_ until the step and reset are done.
        sqlite3_bind_blob(put_, 1, key.data(), int(key.size()), SQLITE_STATIC);
        sqlite3_bind_int64(put_, 2, recno);
        const int rc = sqlite3_step(put_);
        sqlite3_reset(put_);
        if (rc != SQLITE_DONE) {
            Fail("write", err);
            Close();
            return false;
        }
    }
    // The map is dropped only after every row is written; on failure the keys stay in mem_ and db_
    // is null again.
    std::unordered_map<std::string, uint32_t>().swap(mem_);
    return true;
}

bool KeySet::Find(const std::string& key, bool& found, uint32_t& recno, std::string& err)
{
    found = false;
    if (!db_) {
        auto it = mem_.find(key);
        if (it != mem_.end()) {
            found = true;
            recno = it->second;
        }
        return true;
    }
    sqlite3_bind_blob(find_, 1, key.data(), int(key.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(find_);
    if (rc == SQLITE_ROW) {
        found = true;
        recno = uint32_t(sqlite3_column_int64(find_, 0));
    }
    sqlite3_reset(find_);
    // SQLITE_DONE means no row: the key is absent, which is still success.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? true : Fail("read", err);
}

bool KeySet::Put(const std::string& key, uint32_t recno, std::string& err)
{
    if (!db_) {
        mem_[key] = recno;
        // With a limit of 32768, the 32769th distinct key makes the size 32769 and moves all of
        // them to disk.
        return mem_.size() <= limit_ || Spill(err);
    }
    sqlite3_bind_blob(put_, 1, key.data(), int(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(put_, 2, recno);
    const int rc = sqlite3_step(put_);
    sqlite3_reset(put_);
    return rc == SQLITE_DONE ? true : Fail("write", err);
}

bool KeySet::Erase(const std::string& key, std::string& err)
{
    if (!db_) {
        mem_.erase(key);
        return true;
    }
    sqlite3_bind_blob(erase_, 1, key.data(), int(key.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(erase_);
    sqlite3_reset(erase_);
    return rc == SQLITE_DONE ? true : Fail("write", err);
}

}  // namespace qe
