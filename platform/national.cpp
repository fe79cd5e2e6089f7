#include "platform/national.h"

#include "platform/profile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/time.h>

namespace platform {
namespace {

// The keys of [PM_National] in the profile file at path.
struct Section {
  platform::Profile profile;
  std::string value;
  const std::string* Find(const char* key) {
    return profile.QueryString("PM_National", key, &value) ? &value : nullptr;
  }
};

// An integer profile value: optional sign and leading digits, 0 without
// digits (as the system's profile reader answers).
long ProfileInt(const std::string& v) {
  size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  long n = 0;
  for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
    if (n < 100000000L) n = n * 10 + (v[i] - '0');
  }
  return neg ? -n : n;
}

// A string profile value as the 50-byte buffer holds it.
std::string ProfileString(const std::string& v) { return v.substr(0, 49); }

std::atomic<const CountryInfo*> g_override{nullptr};
std::unique_ptr<CountryInfo> g_overrideRecord;
std::atomic<const DateTime*> g_clockOverride{nullptr};
std::unique_ptr<DateTime> g_clockRecord;

// Publishes a copy of value (or nothing) as the record a test put in place.
template <typename T>
void ReplaceRecord(std::atomic<const T*>& current, std::unique_ptr<T>& owner, const T* value) {
  std::unique_ptr<T> copy = value ? std::make_unique<T>(*value) : nullptr;
  current.store(copy.get(), std::memory_order_release);
  owner = std::move(copy);
}

}  // namespace

CountryInfo UsCountryInfo() { return CountryInfo{}; }

CountryInfo ReadCountryInfoFrom(const char* path) {
  CountryInfo info = UsCountryInfo();
  Section sec;
  if (path && *path) sec.profile.Open(path);
  if (const std::string* v = sec.Find("iDate")) info.dateOrder = ProfileInt(*v);
  if (const std::string* v = sec.Find("iTime")) info.clock = static_cast<unsigned char>(ProfileInt(*v));
  auto oneChar = [&](const char* key, char& field) {
    if (const std::string* v = sec.Find(key)) {
      std::string s = ProfileString(*v);
      if (!s.empty()) field = s[0];
    }
  };
  oneChar("sDate", info.dateSep);
  oneChar("sTime", info.timeSep);
  if (const std::string* v = sec.Find("sCurrency")) {
    std::string s = ProfileString(*v);
    if (!s.empty()) {
      size_t n = std::min<size_t>(s.size(), sizeof info.currency - 1);
      std::memcpy(info.currency, s.data(), n);
      info.currency[n] = '\0';
    }
  }
  oneChar("sThousand", info.thousands);
  oneChar("sDecimal", info.decimal);
  if (const std::string* v = sec.Find("iCurrency")) info.currencyFormat = static_cast<unsigned char>(ProfileInt(*v));
  if (const std::string* v = sec.Find("iDigits")) info.decimalPlaces = static_cast<unsigned char>(ProfileInt(*v));
  return info;
}

CountryInfo ReadCountryInfo() { return ReadCountryInfoFrom(std::getenv("USER_INI")); }

const CountryInfo& NationalSettings() {
  if (const CountryInfo* p = g_override.load(std::memory_order_acquire)) return *p;
  // A function-local static is initialised exactly once, even when several
  // threads arrive together; all of them get the complete record.
  static const CountryInfo loaded = ReadCountryInfo();
  return loaded;
}

void SetNationalSettingsForTest(const CountryInfo* info) { ReplaceRecord(g_override, g_overrideRecord, info); }

DateTime CurrentDateTime() {
  if (const DateTime* p = g_clockOverride.load(std::memory_order_acquire)) return *p;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tmv);
  DateTime now;
  now.year = tmv.tm_year + 1900;
  now.month = tmv.tm_mon + 1;
  now.day = tmv.tm_mday;
  now.hour = tmv.tm_hour;
  now.minute = tmv.tm_min;
  now.second = tmv.tm_sec;
  now.hundredths = tv.tv_usec / 10000;
  now.weekday = tmv.tm_wday;
  return now;
}

void SetCurrentDateTimeForTest(const DateTime* now) { ReplaceRecord(g_clockOverride, g_clockRecord, now); }

}  // namespace platform
