// The row-log files of an open query are removed from their folder as soon
// as they are open; tests read them through the query's open handles.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace qtest {

// The path under /proc/self/fd that still reads the file that had
// removedPath; empty when no open handle has it.
inline std::string OpenRowLogPath(const std::string& removedPath) {
    const std::string wanted = removedPath + " (deleted)";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[4096];
        const ssize_t n = readlink(entry.path().c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == wanted) return entry.path().string();
    }
    return {};
}

}  // namespace qtest
