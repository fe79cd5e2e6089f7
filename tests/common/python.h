// Runs a Python script file with Debian's interpreter, the way the tests read
// stored data through the data source's own readers (dbfread, sqlite3).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace testutil {

// What the script printed, standard error included; a script that fails to
// run or exits with a failure fails the test.
inline std::string RunPython(const std::string& script, const std::string& args = "") {
    const std::string command = "/usr/bin/python3 '" + script + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << script << ": " << out;
    return out;
}

// The same, without the trailing line ends.
inline std::string RunPythonTrimmed(const std::string& script, const std::string& args = "") {
    std::string out = RunPython(script, args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace testutil
