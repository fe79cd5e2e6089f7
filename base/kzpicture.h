// Internal helpers shared by the readers and writers of date, time and
// number pictures.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace kzpic {

inline char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Whether a and b are equal without regard to (ASCII) case.
inline bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}

// Whether s holds the lower-case word at position i, in any case.
inline bool StartsNoCase(const std::string& s, size_t i, const char* word) {
  for (size_t k = 0; word[k]; ++k)
    if (i + k >= s.size() || Lower(s[i + k]) != word[k]) return false;
  return true;
}

// Index just past the quoted part of s that starts at i (a double or
// single quote) and ends before end; two quotes inside stand for one; an
// unclosed quote runs to end. The quoted text is appended to out when given.
inline size_t PassQuoted(const std::string& s, size_t i, size_t end, std::string* out = nullptr) {
  const char q = s[i++];
  while (i < end) {
    if (s[i] == q) {
      if (i + 1 < end && s[i + 1] == q) {
        if (out) *out += q;
        i += 2;
        continue;
      }
      return i + 1;
    }
    if (out) *out += s[i];
    ++i;
  }
  return i;
}

}  // namespace kzpic
