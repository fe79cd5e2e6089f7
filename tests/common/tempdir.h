// A fresh directory under the temporary directory, removed with everything
// in it when the object goes away.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testutil {

struct TempDir {
    std::filesystem::path path;

    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vlmtestXXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string str() const { return path.string(); }
    // The path of name inside the directory.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace testutil
