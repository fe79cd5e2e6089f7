// Helpers of the query-library suites: scratch directories, running SQL
// through the library and collecting its rows as texts, running Debian's
// Python with the dBase packages.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qelib/qelib.h"
#include "tests/common/tempdir.h"

namespace qetest {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

using testutil::TempDir;

inline std::string ErrorText() { return std::string(QueryLibErrorText()); }

// Runs a statement and returns its rows (every column bound as text).
inline Rows Query(short conn, const std::string& sql, short kind = QE_CURSOR_SCROLL)
{
    Rows rows;
    QueryLibSetCursorKind(conn, kind);
    short st = QueryLibExecute(conn, sql.c_str());
    EXPECT_NE(st, 0) << sql << ": " << ErrorText();
    if (!st) return rows;
    int n = QueryLibColumnCount(st);
    std::vector<std::string> bufs(size_t(n), std::string(4097, '\0'));
    std::vector<long> lens(size_t(n), 4096);
    for (int i = 0; i < n; ++i) QueryLibBindColumn(st, short(i + 1), bufs[size_t(i)].data(), &lens[size_t(i)], "");
    while (QueryLibFetchNext(st) == 0) {
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < n; ++i) {
            if (lens[size_t(i)] == QE_NULL_DATA) row.push_back(std::nullopt);
            else if (lens[size_t(i)] > 4096) row.push_back("<" + std::to_string(lens[size_t(i)]) + " bytes>");
            else row.push_back(std::string(bufs[size_t(i)].data(), size_t(lens[size_t(i)])));
        }
        rows.push_back(std::move(row));
    }
    EXPECT_EQ(QueryLibStatus(), QE_EOF) << sql << ": " << ErrorText();
    QueryLibEndStatement(st);
    return rows;
}

// Runs a statement that returns no rows; true on success.
inline bool Exec(short conn, const std::string& sql)
{
    short st = QueryLibExecute(conn, sql.c_str());
    if (!st) return false;
    QueryLibEndStatement(st);
    return true;
}

// Runs a Python script with Debian's interpreter; returns its standard
// output, or nullopt when it failed.
inline std::optional<std::string> Python(const TempDir& dir, const std::string& script)
{
    std::string file = dir / "script.py";
    std::ofstream(file) << script;
    std::string cmd = "/usr/bin/python3 " + file + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) {
        ADD_FAILURE() << "python failed: " << out;
        return std::nullopt;
    }
    return out;
}

inline std::string Show(const Rows& rows)
{
    std::string s;
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + (r[i] ? *r[i] : std::string("<null>"));
        s += "\n";
    }
    return s;
}

}  // namespace qetest
