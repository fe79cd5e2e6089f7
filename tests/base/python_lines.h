// Runs a Python script of tests/base with Debian's interpreter and returns
// its standard output line by line (empty when it cannot run).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

inline std::vector<std::string> PythonLines(const char* script, const std::string& args) {
  const std::string cmd =
      std::string("/usr/bin/python3 '") + TEST_FIXTURES_DIR + "/../base/" + script + "' " + args;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  if (!pipe) return lines;
  std::string cur;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        lines.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += buf[i];
      }
    }
  }
  return lines;
}
