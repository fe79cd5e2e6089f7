// Takes arbitrary bytes as a dBase table and its memo file, opens them
// through the query library and reads every row and field, then writes one
// memo. Nothing may fault, read past a buffer or allocate beyond what the
// files hold; a damaged file is refused or read as far as it goes.
//
// Input: a 16-bit little-endian length n, then n bytes of the .DBF file and
// the rest as its .DBT file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    if (size < 2 || size > (1u << 17)) return 0;
    size_t n = size_t(data[0]) | (size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (n > size) n = size;
    WriteFile(g_dir + "/T.DBF", data, n);
    WriteFile(g_dir + "/T.DBT", data + n, size - n);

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
            if (std::filesystem::file_size(g_dir + "/T.DBT", ec) > size + (1u << 20)) {
                std::fprintf(stderr, "memo file grew beyond its writes\n");
                std::abort();
            }
        }
        QueryLibDisconnect(conn);
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g_dir, ec)) std::filesystem::remove(entry.path(), ec);
    return 0;
}
