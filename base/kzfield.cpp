// Field records and value lists.
#include "base/kzfield.h"

#include "base/kzerror.h"
#include "base/kzstring.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>
#include <strings.h>

namespace {

// Terminator written after every field of a clipboard record. Field texts containing it are
// refused, so GetFieldFromClipboard can split a record unambiguously.
constexpr char kFieldEnd = '\xFF';

// Calls f(item, index) for each item of the list until f returns false.
template <typename F>
void ForEachItem(const char* list, F f) {
    // Items are split on ';'. For example, "a;;b" visits "a", "" and "b", while "a;" visits only
    // "a" because the rest is empty after the trailing separator. An empty list visits nothing.
    if (!list) return;
    std::string_view rest(list);
    long index = 0;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view item = rest.substr(0, end);
        if (!f(item, index++)) return;
        if (end == std::string_view::npos) return;
        rest.remove_prefix(end + 1);
    }
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    // An empty string equals only another empty one, and strncasecmp is not called for it.
    return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// Items run row by row, so a cell's index is column + columns * row. For "a;1;b;2" with 2 columns,
// column 0 holds "a" and "b". On a match, row is left at that row and 1 is returned. Otherwise row
// ends equal to the row count and 0 is returned.
long FindItem(const char* list, long columns, long column, const char* name, long& row, bool partial) {
    if (columns <= 0 || column < 0 || column >= columns) return 0;
    std::vector<std::string_view> items;
    ForEachItem(list, [&](std::string_view item, long) {
        items.push_back(item);
        return true;
    });
    const long count = static_cast<long>(items.size());
    // The row count rounds up, so a short last row is still searched, with its missing cells
    // compared as empty.
    const long rows = (count + columns - 1) / columns;
    const std::string_view wanted(name ? name : "");
    for (row = 0; row < rows; ++row) {
        const long index = column + columns * row;
        const std::string_view item = index < count ? items[index] : std::string_view();
        // A partial match means the item starts with name, ignoring case. A null name never
        // matches partially, while an exact search compares a null name as empty.
        const bool match = partial ? name && item.size() >= wanted.size() &&
                                         EqualNoCase(item.substr(0, wanted.size()), wanted)
                                   : EqualNoCase(item, wanted);
        if (match) return 1;
    }
    return 0;
}

}  // namespace

long AddFieldToClipboard(KZSTRING& record, KZSTRING& value) {
    const char* text = value.Text();
    const size_t add = std::strlen(text);
    if (std::memchr(text, static_cast<unsigned char>(kFieldEnd), add))
        return LogError("A field text cannot hold the byte 0xFF.");
    const unsigned long length = record.Length();
    // The space needed is the current text, the new text, the 0xFF terminator and the NUL. The
    // buffer grows by at least half: a size of 100 with 110 needed becomes 150.
    const unsigned long needed = length + add + 2;
    if (record.Size() < needed) {
        record.Resize(std::max(needed, record.Size() + record.Size() / 2));
        if (record.Size() < needed) return LogKzErr(95, "field", __LINE__);
    }
    char* p = record.Buffer();
    std::memcpy(p + length, text, add);
    p[length + add] = kFieldEnd;
    p[length + add + 1] = '\0';
    return 0;
}

void GetFieldFromClipboard(KZSTRING& record, long& position, KZSTRING& field) {
    field.Clear();
    const unsigned long length = record.Length();
    // A position outside the record leaves field empty and position unchanged.
    if (position < 0 || static_cast<unsigned long>(position) >= length) return;
    const char* start = record.Buffer() + position;
    const char* end = static_cast<const char*>(std::memchr(start, static_cast<unsigned char>(kFieldEnd), length - position));
    // Without a further terminator, the field runs to the record's end.
    const size_t n = end ? static_cast<size_t>(end - start) : length - position;
    if (field.Size() < n + 1) field.Resize(n + 1);
    if (field.Size() >= n + 1) {
        std::memcpy(field.Buffer(), start, n);
        field.Buffer()[n] = '\0';
    }
    // Position skips the field and its terminator, ready for the next call, even if the field
    // could not be copied.
    position += static_cast<long>(n) + 1;
}

void ValueListItem(const char* list, long index, KZSTRING& item) {
    item.Clear();
    ForEachItem(list, [&](std::string_view text, long i) {
        // Items before index are skipped, and the walk stops at index. An index past the last item
        // leaves item empty.
        if (i < index) return true;
        if (i == index) {
            if (item.Size() < text.size() + 1) item.Resize(text.size() + 1);
            if (item.Size() >= text.size() + 1) {
                std::memcpy(item.Buffer(), text.data(), text.size());
                item.Buffer()[text.size()] = '\0';
            }
        }
        return false;
    });
}

long ValueListItemCount(const char* list) {
    if (!list || !*list) return 0;
    long count = 0;
    const char* p = list;
    for (; *p; ++p)
        if (*p == ';') ++count;
    // A trailing ';' does not start another item, so "a;b" and "a;b;" both count 2.
    return p[-1] == ';' ? count : count + 1;
}

long ValueListFindItem(const char* list, long columns, long column, const char* name, long& row) {
    return FindItem(list, columns, column, name, row, false);
}

long ValueListFindPartialItem(const char* list, long columns, long column, const char* name,
                              long& row) {
    return FindItem(list, columns, column, name, row, true);
}
