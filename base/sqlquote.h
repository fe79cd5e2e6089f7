// Quoted texts in SQL the engine builds: every single quote inside the text
// is doubled, so a value can never end the literal early.
#pragma once

#include <string>
#include <string_view>

inline void AppendSqlQuoted(std::string& out, std::string_view text) {
    out += '\'';
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

inline std::string SqlQuoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendSqlQuoted(out, text);
    return out;
}
