// The keys of one unique index of a dBase table, each with its record, for
// the duplicate check of inserts and updates. Few keys are held in a hash
// table; past a bound they move into a private temporary database on disk
// (an SQLite file of its own, deleted when closed) whose page cache is
// bounded, so that a table of any size is checked in a bounded amount of
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace qe {

class KeySet {
public:
    // Keys held in memory before they move to disk.
    static constexpr size_t kInMemory = 32768;

    explicit KeySet(size_t inMemory = kInMemory) : limit_(inMemory) {}
    ~KeySet();
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;

    // found tells whether key is held, recno its record; false (err set)
    // when the file on disk fails.
    bool Find(const std::string& key, bool& found, uint32_t& recno, std::string& err);
    // Holds key for recno (replacing the record it had).
    bool Put(const std::string& key, uint32_t recno, std::string& err);
    bool Erase(const std::string& key, std::string& err);
    // Forgets every key (the file on disk goes too).
    void Clear();
    bool OnDisk() const { return db_ != nullptr; }

private:
    bool Spill(std::string& err);
    bool Fail(const char* what, std::string& err);
    void Close();

    std::unordered_map<std::string, uint32_t> mem_;
    size_t limit_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* find_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* erase_ = nullptr;
};

}  // namespace qe
