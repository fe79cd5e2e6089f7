// Dates typed by a user: the international form first, then the national
// order, each checked instead of carried over.
#include <cctype>
#include <string>
#include <vector>

#include "base/kzdate.h"
#include "base/kznational.h"

namespace {

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Digits from p as a number (at most 9 of them); count receives how many.
long Digits(const std::string& t, size_t& p, int& count) {
    long v = 0;
    count = 0;
    while (p < t.size() && IsDigitChar(t[p]) && count < 9) {
        v = v * 10 + (t[p++] - '0');
        ++count;
    }
    return v;
}

long DaysIn(long year, long month) {
    static const long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ValidDate(long y, long m, long d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysIn(y, m); }

// "yyyy-mm-dd" with an optional time of day; false when the text is not in
// this form. valid tells whether the parts are in range.
bool ReadInternational(const std::string& t, long part[7], bool& valid) {
    size_t p = 0;
    int n = 0;
    part[0] = Digits(t, p, n);
    if (n != 4 || p >= t.size() || t[p] != '-') return false;
    ++p;
    part[1] = Digits(t, p, n);
    if (n < 1 || n > 2 || p >= t.size() || t[p] != '-') return false;
    ++p;
    part[2] = Digits(t, p, n);
    if (n < 1 || n > 2) return false;
    for (int i = 3; i < 7; ++i) part[i] = 0;
    valid = ValidDate(part[0], part[1], part[2]);
    if (p == t.size()) return true;
    if (t[p] != ' ' && t[p] != 'T' && t[p] != '-') {
        valid = false;
        return true;
    }
    ++p;
    while (p < t.size() && t[p] == ' ') ++p;
    // hh:mm, then :ss and .ffffff, each optional after the minutes (or
    // hh.mm.ss as DB2 writes them).
    const auto isSep = [&](size_t at) { return at < t.size() && (t[at] == ':' || t[at] == '.'); };
    part[3] = Digits(t, p, n);
    bool ok = n >= 1 && n <= 2 && isSep(p);
    if (ok) {
        ++p;
        part[4] = Digits(t, p, n);
        ok = n == 2;
    }
    if (ok && isSep(p)) {
        ++p;
        part[5] = Digits(t, p, n);
        ok = n == 2;
        if (ok && p < t.size() && t[p] == '.') {
            ++p;
            long micro = Digits(t, p, n);
            ok = n >= 1 && n <= 6;
            for (int i = n; ok && i < 6; ++i) micro *= 10;
            part[6] = micro;
        }
    }
    valid = valid && ok && p == t.size() && part[3] < 24 && part[4] < 60 && part[5] < 60;
    return true;
}

// The order of year, month and day in the national date picture ('y', 'm',
// 'd'); empty when the picture names months in words.
std::string NationalOrder() {
    const std::string pic = ExpandDateTimeFormat("GD", true);
    std::string order;
    for (size_t i = 0; i < pic.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pic[i])));
        if (pic[i] == '"' || pic[i] == '\'') {
            const char q = pic[i];
            for (++i; i < pic.size() && pic[i] != q; ++i) {
            }
            continue;
        }
        if (pic[i] == '\\') {
            ++i;
            continue;
        }
        if (c != 'y' && c != 'm' && c != 'd') continue;
        size_t run = 1;
        while (i + run < pic.size() && std::tolower(static_cast<unsigned char>(pic[i + run])) == c) ++run;
        if (c == 'm' && run >= 3) return "";
        if (order.find(c) == std::string::npos) order += c;
        i += run - 1;
    }
    return order.size() == 3 ? order : "";
}

}  // namespace

bool ReadTypedDate(KZSTRING& value, const char* text) {
    std::string t = text ? text : "";
    const size_t first = t.find_first_not_of(" \t");
    if (first == std::string::npos) {
        value.KZSTRING::Str(nullptr);
        return true;
    }
    t = t.substr(first, t.find_last_not_of(" \t") - first + 1);
    const long type = value.DataType();
    KZDATE* date = type == KZTYPE_DATE ? static_cast<KZDATE*>(&value) : nullptr;
    KZTIMESTAMP* stamp = type == KZTYPE_TIMESTAMP ? static_cast<KZTIMESTAMP*>(&value) : nullptr;
    if (!date && !stamp) {
        value.Str(t.c_str());
        return true;
    }

    long part[7];
    bool valid = false;
    if (ReadInternational(t, part, valid)) {
        if (!valid) {
            value.KZSTRING::Str(nullptr);
            return false;
        }
        if (date) date->Set(part[0], part[1], part[2]);
        else stamp->Set(part[0], part[1], part[2], part[3], part[4], part[5], part[6]);
        return !value.IsEmpty();
    }

    value.Str(t.c_str());
    if (value.IsEmpty()) return false;
    // The national reader carries a month or day out of range over; the
    // typed month and day must be the ones read.
    const std::string order = NationalOrder();
    std::vector<long> groups;
    for (size_t p = 0; p < t.size() && groups.size() < 6;) {
        if (!IsDigitChar(t[p])) {
            ++p;
            continue;
        }
        int n = 0;
        groups.push_back(Digits(t, p, n));
        while (p < t.size() && IsDigitChar(t[p])) ++p;
    }
    // A date part written in words (a month name) or with a part left out
    // is left to the national reader.
    bool wordsInDate = false;
    for (size_t p = 0; p < t.size() && t[p] != ' '; ++p)
        if (std::isalpha(static_cast<unsigned char>(t[p]))) wordsInDate = true;
    if (order.empty() || wordsInDate || groups.size() < 3) return true;
    const long month = date ? date->Month() : stamp->Month();
    const long day = date ? date->Day() : stamp->Day();
    const long typedMonth = groups[order.find('m')];
    const long typedDay = groups[order.find('d')];
    // Nor is a time of day carried over: 23:60 is no time.
    const bool timeOutOfRange = stamp && ((groups.size() > 3 && groups[3] > 23) ||
                                          (groups.size() > 4 && groups[4] > 59) || (groups.size() > 5 && groups[5] > 59));
    if (typedMonth != month || typedDay != day || timeOutOfRange) {
        value.KZSTRING::Str(nullptr);
        return false;
    }
    return true;
}
