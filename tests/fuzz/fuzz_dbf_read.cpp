// Takes arbitrary bytes as a dBase table, its memo file and an undo journal
// left beside them, opens them through the query library and reads every
// row and field, then writes one memo. Nothing may fault, read past a
// buffer or allocate beyond what the files hold; a damaged file is refused
// or read as far as it goes, and a journal is applied only within the
// table (the files never grow far beyond their input).
//
// Input: a flags byte, a 16-bit little-endian length n and n bytes of the
// .DBF file, a 16-bit length m and m bytes of the .DBT file, and the rest as
// the .DBJ journal (none when empty). Flag 1 gives the journal the table's
// device and inode and valid checksums, so that what it holds, rather than
// its checksums, is tried against the table.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qelib/qelib.h"

namespace {

std::string g_dir;

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

uint32_t Crc32(const std::string& s, size_t at, size_t n, uint32_t crc)
{
    crc = ~crc;
    for (size_t i = at; i < at + n; ++i) {
        crc ^= static_cast<unsigned char>(s[i]);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

void Put(std::string& s, size_t at, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i) s[at + i] = char(uint8_t(v >> (8 * i)));
}

uint32_t Get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The journal made to name the table's files, its checksums made right
// (head of 88 bytes; entries of record number 0 are 32 bytes, others the
// record number, the record and a CRC).
void Adopt(std::string& j, const std::string& dir)
{
    if (j.size() < 88) return;
    struct stat t {}, m {};
    if (stat((dir + "/T.DBF").c_str(), &t) != 0) return;
    Put(j, 40, uint64_t(t.st_dev), 8);
    Put(j, 48, uint64_t(t.st_ino), 8);
    if (stat((dir + "/T.DBT").c_str(), &m) == 0 && (Get32(j, 56) | Get32(j, 64)) != 0) {
        Put(j, 56, uint64_t(m.st_dev), 8);
        Put(j, 64, uint64_t(m.st_ino), 8);
    }
    Put(j, 84, Crc32(j, 0, 84, 0), 4);
    const uint32_t seal = Get32(j, 84);
    const size_t entry = 8 + size_t(Get32(j, 8) & 0xFFFF);
    for (size_t at = 88; at + 4 <= j.size();) {
        const size_t n = Get32(j, at) == 0 ? 32 : entry;
        if (at + n > j.size()) break;
        Put(j, at + n - 4, Crc32(j, at, n - 4, seal), 4);
        at += n;
    }
}

// Binds every column of a result and fetches every row.
void ReadAll(short stmt)
{
    const short cols = QueryLibColumnCount(stmt);
    std::vector<std::vector<char>> buffers(size_t(cols > 0 ? cols : 0));
    std::vector<long> lengths(buffers.size());
    for (short c = 1; c <= cols; ++c) {
        lengths[size_t(c - 1)] = 300;
        buffers[size_t(c - 1)].assign(301, '\0');
        QueryLibBindColumn(stmt, c, buffers[size_t(c - 1)].data(), &lengths[size_t(c - 1)], nullptr);
    }
    for (int n = 0; n < 100000 && QueryLibFetchNext(stmt) == 0 && QueryLibStatus() <= QE_INFO; ++n) {}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::error_code ec;
    const bool shm = std::filesystem::is_directory("/dev/shm", ec);
    std::string tmpl =
        (shm ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) + "/fuzzdbf.XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    g_dir = tmpl;
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    QueryLibInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 17)) return 0;
    const uint8_t flags = data[0];
    size_t n = size_t(data[1]) | (size_t(data[2]) << 8);
    data += 3;
    size -= 3;
    if (n > size) n = size;
    WriteFile(g_dir + "/T.DBF", data, n);
    data += n;
    size -= n;
    size_t m = size >= 2 ? size_t(data[0]) | (size_t(data[1]) << 8) : 0;
    data += std::min<size_t>(size, 2);
    size -= std::min<size_t>(size, 2);
    if (m > size) m = size;
    WriteFile(g_dir + "/T.DBT", data, m);
    const size_t dbfSize = n, dbtSize = m;
    if (size > m) {
        std::string journal(reinterpret_cast<const char*>(data + m), size - m);
        if (flags & 1) Adopt(journal, g_dir);
        WriteFile(g_dir + "/T.DBJ", reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
    }

    const std::string cs = "DSN=QEDBF;DB=" + g_dir;
    const short conn = QueryLibConnect(cs.c_str());
    if (conn != 0) {
        short s = QueryLibTableColumns(conn, "T");
        std::string memoColumn;
        if (s != 0) {
            char name[129] = {}, type[129] = {};
            long nameLen = 128, typeLen = 128;
            QueryLibBindColumn(s, 4, name, &nameLen, nullptr);
            QueryLibBindColumn(s, 5, type, &typeLen, nullptr);
            while (QueryLibFetchNext(s) == 0 && QueryLibStatus() <= QE_INFO)
                if (std::string(type) == "MEMO" && memoColumn.empty()) memoColumn = name;
            QueryLibEndStatement(s);
        }
        for (short kind : {QE_CURSOR_FORWARD, QE_CURSOR_SCROLL}) {
            QueryLibSetCursorKind(conn, kind);
            s = QueryLibExecute(conn, "SELECT * FROM T");
            if (s != 0) {
                ReadAll(s);
                QueryLibEndStatement(s);
            }
        }
        // A memo written into a damaged memo file goes at its real end or
        // is refused.
        if (!memoColumn.empty()) {
            std::string sql = "UPDATE T SET \"" + memoColumn + "\" = 'fuzz' WHERE rowid = 1";
            s = QueryLibExecute(conn, sql.c_str());
            if (s != 0) QueryLibEndStatement(s);
            std::error_code ec;
            if (std::filesystem::file_size(g_dir + "/T.DBT", ec) > dbtSize + (1u << 20)) {
                std::fprintf(stderr, "memo file grew beyond its writes\n");
                std::abort();
            }
        }
        QueryLibDisconnect(conn);
    }
    // Rolling back a journal only ever cuts the table back.
    std::error_code ec;
    const auto tableSize = std::filesystem::file_size(g_dir + "/T.DBF", ec);
    if (!ec && tableSize > dbfSize + 1) {
        std::fprintf(stderr, "table grew from %zu to %llu bytes\n", dbfSize, static_cast<unsigned long long>(tableSize));
        std::abort();
    }
    for (const auto& entry : std::filesystem::directory_iterator(g_dir, ec)) std::filesystem::remove(entry.path(), ec);
    return 0;
}
