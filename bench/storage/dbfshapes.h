// The table shapes the dBase update benchmarks time: six columns with and
// without a key, a wide record, a memo, and blank fields; each with the
// SELECT list over x that fills it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace dbfshapes {

// A size setting of the environment (KZ_BENCH_ROWS and the like), or fallback.
inline long EnvLong(const char* name, long fallback) {
    const char* env = std::getenv(name);
    return env && *env ? std::atol(env) : fallback;
}

struct Col {
    enum Kind { Number, Text, Memo } kind;
    std::string name;
    long length;
    short decimals;
};

struct Shape {
    const char* name;
    std::vector<Col> cols;
    bool key;
    std::string select;  // the fill's SELECT list over x
};

// The column's declaration in a CREATE TABLE (dBase types; SQLite takes them as they are).
inline std::string Declared(const Col& c) {
    if (c.kind == Col::Memo) return c.name + " MEMO";
    if (c.kind == Col::Text) return c.name + " CHAR(" + std::to_string(c.length) + ")";
    return c.name + " NUMERIC(" + std::to_string(c.length) + "," + std::to_string(c.decimals) + ")";
}

inline std::string Columns(const Shape& s) {
    std::string out;
    for (const Col& c : s.cols) out += (out.empty() ? "" : ", ") + Declared(c);
    return out;
}

inline std::vector<Shape> Shapes() {
    const std::vector<Col> six = {{Col::Number, "ID", 10, 0},  {Col::Text, "NAME", 20, 0},
                                  {Col::Number, "AMT", 10, 0}, {Col::Number, "QTY", 10, 0},
                                  {Col::Text, "CODE", 8, 0},   {Col::Number, "PRICE", 10, 2}};
    const std::string sixValues = "x, 'name ' || x, x % 1000, x % 50, 'code' || (x % 7), (x % 10000) / 100.0";
    std::vector<Col> wide = six;
    std::string wideValues = sixValues;
    for (int i = 1; i <= 16; ++i) {
        wide.push_back({Col::Text, "T" + std::to_string(i), 60, 0});
        wide.push_back({Col::Number, "N" + std::to_string(i), 12, 2});
        wideValues += ", 'text " + std::to_string(i) + " of row ' || x, x * " + std::to_string(i) + " / 100.0";
    }
    std::vector<Col> memo = six;
    memo.push_back({Col::Memo, "NOTE", 0, 0});
    return {
        {"key", six, true, sixValues},
        {"nokey", six, false, sixValues},
        {"wide", wide, true, wideValues},
        {"memo", memo, true, sixValues + ", 'a memo of row ' || x || ' ' || printf('%.80c', 'm')"},
        {"nulls", six, true,
         "x, CASE WHEN x % 2 = 0 THEN NULL ELSE 'name ' || x END, x % 1000, CASE WHEN x % 3 = 0 THEN NULL ELSE x % 50 "
         "END, NULL, CASE WHEN x % 2 = 0 THEN NULL ELSE (x % 10000) / 100.0 END"},
    };
}

// Fills table T with rows x = 1..rows of the shape.
inline std::string Fill(const Shape& s, long rows) {
    return "INSERT INTO T WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
           std::to_string(rows) + ") SELECT " + s.select + " FROM c";
}

}  // namespace dbfshapes
