// Test fixture: national settings and today's date injected for the length
// of one test, restored after it.
#pragma once

#include <gtest/gtest.h>

#include "platform/national.h"

class NationalTest : public ::testing::Test {
protected:
  void SetUp() override { Use(platform::UsCountryInfo()); }
  void TearDown() override {
    platform::SetNationalSettingsForTest(nullptr);
    platform::SetCurrentDateTimeForTest(nullptr);
  }

  // US settings with the given changes.
  static void Use(const platform::CountryInfo& info) { platform::SetNationalSettingsForTest(&info); }

  static platform::CountryInfo European() {
    platform::CountryInfo c = platform::UsCountryInfo();
    c.dateOrder = 1;
    c.dateSep = '.';
    c.timeSep = ':';
    c.decimal = ',';
    c.thousands = '.';
    c.clock = 1;
    c.currency[0] = 'D', c.currency[1] = 'M', c.currency[2] = '\0';
    return c;
  }

  static void Today(long year, long month, long day) {
    platform::DateTime now;
    now.year = year, now.month = month, now.day = day;
    now.hour = 10, now.minute = 20, now.second = 30, now.hundredths = 40;
    platform::SetCurrentDateTimeForTest(&now);
  }
};
