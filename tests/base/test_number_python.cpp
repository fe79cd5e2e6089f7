// KZNUMBER arithmetic against Python's decimal module: 100,000 random
// operand pairs of up to 30 digits, both signs, varied scales and numeral
// forms; sum, difference, product, comparison and the correctly rounded
// quotient must come out as the same texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kznumber.h"
#include "national_fixture.h"
#include "python_lines.h"

namespace {

constexpr int kPairs = 100000;

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

using NumberPythonTest = NationalTest;

TEST_F(NumberPythonTest, ArithmeticMatchesPythonDecimal) {
  const std::vector<std::string> lines = PythonLines("decimal_check.py", std::to_string(kPairs) + " 20261216");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kPairs)) << "the Python generator did not run";
  int failures = 0;
  KZNUMBER a, b, r;
  for (const std::string& line : lines) {
    std::vector<std::string> f = SplitTabs(line);
    ASSERT_EQ(f.size(), 7u) << line;
    // Operands keep their forms as generated ("-007.50", ".5").
    a.KZSTRING::Str(f[0].c_str());
    b.KZSTRING::Str(f[1].c_str());
    const char* names[] = {"+", "-", "*", "cmp", "/"};
    std::string got[5];
    a.Add(b, r);
    got[0] = r.Text();
    a.Subtract(b, r);
    got[1] = r.Text();
    a.Multiply(b, r);
    got[2] = r.Text();
    got[3] = std::to_string(a.Compare(b));
    a.Divide(b, r);
    got[4] = r.Text();
    for (int k = 0; k < 5; ++k) {
      if (got[k] != f[2 + k]) {
        ADD_FAILURE() << f[0] << ' ' << names[k] << ' ' << f[1] << ": got " << got[k] << ", Python " << f[2 + k];
        ++failures;
      }
    }
    if (failures > 20) break;
  }
}

}  // namespace
