// The clipboard: one owner at a time, data per format, an atom table of names.
//
// The data lives in a file of the user's, so that what one process puts on
// the clipboard another of the same user reads: "vlm-clipboard" in
// $XDG_RUNTIME_DIR (when that is a directory), else ".vlm-clipboard" in the
// home directory. It is
// written whole into a new file (mode 0600) that then replaces the old one,
// so a reader sees the old data or the new, never a part. Holding the
// clipboard open also holds an exclusive lock on "<file>.lock", so one
// process at a time reads and writes it. Formats are kept in the file by
// their names (the text format by an empty name), as atoms are numbers of
// one process.
#include "platform/clipboard.h"

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string_view>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

struct Board {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    int lockFd = -1;
    std::map<unsigned long, std::string> data;  // read from the file while open
    std::map<std::string, unsigned long, CaseLess> atoms;
    std::map<unsigned long, std::string> names;
    unsigned long nextAtom = 0xC000;
};

Board& TheBoard() {
    static Board board;
    return board;
}

constexpr std::string_view kMagic = "VLMCLIP1\n";

// The clipboard file's path; empty when the user has no directory for it.
std::string ClipboardPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(runtime) + "/vlm-clipboard";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.vlm-clipboard";
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The formats of the clipboard file by name; empty when there is no file,
// or it is not a regular file of the user's, or not one this layer wrote.
using FileFormats = std::map<std::string, std::string, CaseLess>;

FileFormats ReadFile(const std::string& path) {
    FileFormats out;
    if (path.empty()) return out;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return out;
    std::string bytes;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) {
        char buf[65536];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    std::string_view rest(bytes);
    if (rest.substr(0, kMagic.size()) != kMagic) return out;
    rest.remove_prefix(kMagic.size());
    // Each format: "<name length> <data length>\n<name><data>".
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        if (eol == std::string_view::npos) return {};
        const std::string head(rest.substr(0, eol));
        char* end = nullptr;
        const unsigned long long nameLen = std::strtoull(head.c_str(), &end, 10);
        if (*end != ' ') return {};
        const unsigned long long dataLen = std::strtoull(end + 1, &end, 10);
        if (*end != '\0') return {};
        rest.remove_prefix(eol + 1);
        if (nameLen > rest.size() || dataLen > rest.size() - nameLen) return {};
        out[std::string(rest.substr(0, nameLen))] = std::string(rest.substr(nameLen, dataLen));
        rest.remove_prefix(nameLen + dataLen);
    }
    return out;
}

// Writes the board's data as the clipboard file, replacing it at once.
bool WriteFile(Board& b, const std::string& path) {
    if (path.empty()) return false;
    std::string bytes(kMagic);
    for (const auto& [format, text] : b.data) {
        const std::string& name = format == kClipboardText ? std::string() : b.names[format];
        bytes += std::to_string(name.size()) + " " + std::to_string(text.size()) + "\n";
        bytes += name;
        bytes += text;
    }
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

unsigned long AtomLocked(Board& b, const std::string& name) {
    auto it = b.atoms.find(name);
    if (it != b.atoms.end()) return it->second;
    const unsigned long atom = b.nextAtom++;
    b.atoms.emplace(name, atom);
    b.names.emplace(atom, name);
    return atom;
}

// Takes the lock file, trying until the deadline. -1 when it cannot.
int LockFile(const std::string& path, std::chrono::steady_clock::time_point deadline) {
    if (path.empty()) return -1;
    const int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
    return -1;
}

}  // namespace

unsigned long ClipboardFormat(const char* name, bool add) {
    if (!name || !*name) return 0;
    Board& b = TheBoard();
    {
        std::lock_guard<std::mutex> guard(b.mutex);
        auto it = b.atoms.find(name);
        if (it != b.atoms.end()) return it->second;
        if (add) return AtomLocked(b, name);
    }
    // A name another process registered is known once its data is on the
    // clipboard.
    const auto onFile = ReadFile(ClipboardPath());
    if (onFile.find(name) == onFile.end()) return 0;
    std::lock_guard<std::mutex> guard(b.mutex);
    return AtomLocked(b, name);
}

ClipboardAccess::ClipboardAccess(unsigned long timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Board& b = TheBoard();
    std::unique_lock<std::mutex> lock(b.mutex);
    if (!b.released.wait_until(lock, deadline, [&] { return !b.held; })) return;
    b.held = true;
    lock.unlock();
    const std::string path = ClipboardPath();
    const int fd = LockFile(path, deadline);
    auto onFile = fd >= 0 ? ReadFile(path) : FileFormats{};
    lock.lock();
    if (fd < 0) {
        b.held = false;
        lock.unlock();
        b.released.notify_one();
        return;
    }
    b.lockFd = fd;
    b.data.clear();
    for (auto& [name, text] : onFile)
        b.data[name.empty() ? kClipboardText : AtomLocked(b, name)] = std::move(text);
    m_open = true;
}

ClipboardAccess::~ClipboardAccess() {
    if (!m_open) return;
    Board& b = TheBoard();
    {
        std::lock_guard<std::mutex> guard(b.mutex);
        b.data.clear();
        close(b.lockFd);  // releases the lock
        b.lockFd = -1;
        b.held = false;
    }
    b.released.notify_one();
}

bool ClipboardAccess::Empty() {
    if (!m_open) return false;
    Board& b = TheBoard();
    std::lock_guard<std::mutex> guard(b.mutex);
    b.data.clear();
    return WriteFile(b, ClipboardPath());
}

bool ClipboardAccess::SetData(unsigned long format, std::string data) {
    if (!m_open || format == 0) return false;
    Board& b = TheBoard();
    std::lock_guard<std::mutex> guard(b.mutex);
    if (format != kClipboardText && b.names.find(format) == b.names.end()) return false;
    std::string old;
    auto it = b.data.find(format);
    const bool had = it != b.data.end();
    if (had) old = std::move(it->second);
    b.data[format] = std::move(data);
    if (WriteFile(b, ClipboardPath())) return true;
    // Not written: the clipboard keeps what it held.
    if (had) b.data[format] = std::move(old);
    else b.data.erase(format);
    return false;
}

const std::string* ClipboardAccess::QueryData(unsigned long format) const {
    if (!m_open) return nullptr;
    Board& b = TheBoard();
    std::lock_guard<std::mutex> guard(b.mutex);
    auto it = b.data.find(format);
    return it == b.data.end() ? nullptr : &it->second;
}

}  // namespace platform
