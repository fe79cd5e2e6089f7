// National settings, the accept-formatted-dates switch and the named date
// and time formats.
#include "base/kznational.h"

#include "base/kzpicture.h"

#include <atomic>
#include <cctype>
#include <cstring>

const char* const kMonthNames[12] = {"january", "february", "march",     "april",   "may",      "june",
                                     "july",    "august",   "september", "october", "november", "december"};
const char* const kMonthShortNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kDayNames[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
const char* const kDayShortNames[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

namespace {
// Relaxed ordering is enough because the switch is a single value that publishes no other data.
std::atomic<long> g_acceptFormattedDates{0};

using kzpic::EqualsNoCase;
}  // namespace

// Calling NationalSettings forces its load on first use; the result is discarded.
void LoadNationalSettings() { (void)platform::NationalSettings(); }

const KZNATIONAL& GetNationalSettings() { return platform::NationalSettings(); }

void SetAcceptFormattedDates(long accept) { g_acceptFormattedDates.store(accept, std::memory_order_relaxed); }

long AcceptFormattedDates() { return g_acceptFormattedDates.load(std::memory_order_relaxed); }

std::string ExpandDateTimeFormat(const char* format, bool reading) {
  if (!format || !*format || *format == '*') format = "GDT";
  // A format that does not begin with G or g, for example "dd.mm.yyyy", is a picture already and
  // is returned as a copy.
  if (format[0] != 'G' && format[0] != 'g') return format;

  struct UsName {
    const char* name;
    const char* shown;
    const char* read;
  };
  static const UsName kUs[] = {
      {"GD[US]", "mm/dd/yy", "mm/dd/yyyy"},
      {"GDT[US]", "mm/dd/yy h:ii:ss", "mm/dd/yyyy h:ii:ssAM/PM"},
      {"GL[US]", "DDDD, MMMM d, yyyy", "Mmmm d, yyyy"},
      {"GLT[US]", "DDDD, MMMM d, yyyy h:ii:ss", "Mmmm d, yyyy h:ii:ssAM/PM"},
      {"GT[US]", "h:ii:ss", "h:ii:ssAM/PM"},
  };
  // The [US] names are whole-name matches with fixed pictures, so they never consult the national
  // settings.
  for (const UsName& u : kUs)
    if (EqualsNoCase(format, u.name)) return reading ? u.read : u.shown;

  bool gd = EqualsNoCase(format, "GD"), gdt = EqualsNoCase(format, "GDT");
  bool gl = EqualsNoCase(format, "GL"), glt = EqualsNoCase(format, "GLT");
  bool gt = EqualsNoCase(format, "GT");
  // Other texts beginning with G, such as "Gx", are not named formats and come back unchanged.
  if (!gd && !gdt && !gl && !glt && !gt) return format;

  const KZNATIONAL& nat = GetNationalSettings();
  // Any dateOrder other than 1 or 2 is treated as 0 (month first). This keeps order a valid index
  // into kShown and kRead.
  long order = nat.dateOrder == 1 || nat.dateOrder == 2 ? nat.dateOrder : 0;
  const char ds = nat.dateSep, ts = nat.timeSep;
  // A clock value of 0 means the 12-hour clock, which adds the AM/PM marker.
  const bool twelve = nat.clock == 0;

  std::string out;
  if (gd || gdt) {
    const char* year = reading ? "yyyy" : "yy";
    // For example, with order 1, dateSep '.' and reading set, the picture is "dd.mm.yyyy".
    if (order == 0) out = std::string("mm") + ds + "dd" + ds + year;
    else if (order == 1) out = std::string("dd") + ds + "mm" + ds + year;
    else out = std::string(year) + ds + "mm" + ds + "dd";
  } else if (gl || glt) {
    static const char* const kShown[3] = {"DDDD, MMMM d, yyyy", "DDDD, d MMMM yyyy", "DDDD, yyyy MMMM d"};
    static const char* const kRead[3] = {"Mmmm d, yyyy", "d Mmmm yyyy", "yyyy Mmmm d"};
    out = reading ? kRead[order] : kShown[order];
  }
  if (gdt || glt || gt) {
    // A lone GT starts with the hour and has no leading blank.
    if (!out.empty()) out += ' ';
    out += std::string("h") + ts + "ii" + ts + "ss";
    // For example, GDT with order 0, separators '/' and ':' and a 12-hour clock gives "mm/dd/yy
    // h:ii:ss AM/PM" when shown, and "mm/dd/yyyy h:ii:ssAM/PM" when reading.
    if (twelve) out += reading ? "AM/PM" : " AM/PM";
  }
  return out;
}
