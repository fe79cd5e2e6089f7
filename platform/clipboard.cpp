// The clipboard: one owner at a time, data per format, an atom table of names.
#include "platform/clipboard.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <strings.h>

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
    std::map<unsigned long, std::string> data;
    std::map<std::string, unsigned long, CaseLess> atoms;
    unsigned long nextAtom = 0xC000;
};

Board& TheBoard() {
    static Board board;
    return board;
}

}  // namespace

unsigned long ClipboardFormat(const char* name, bool add) {
    if (!name || !*name) return 0;
    Board& b = TheBoard();
    std::lock_guard<std::mutex> guard(b.mutex);
    auto it = b.atoms.find(name);
    if (it != b.atoms.end()) return it->second;
    if (!add) return 0;
    unsigned long atom = b.nextAtom++;
    b.atoms.emplace(name, atom);
    return atom;
}

ClipboardAccess::ClipboardAccess(unsigned long timeoutMs) {
    Board& b = TheBoard();
    std::unique_lock<std::mutex> lock(b.mutex);
    if (b.released.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !b.held; })) {
        b.held = true;
        m_open = true;
    }
}

ClipboardAccess::~ClipboardAccess() {
    if (!m_open) return;
    Board& b = TheBoard();
    {
        std::lock_guard<std::mutex> guard(b.mutex);
        b.held = false;
    }
    b.released.notify_one();
}

bool ClipboardAccess::Empty() {
    if (!m_open) return false;
    Board& b = TheBoard();
    std::lock_guard<std::mutex> guard(b.mutex);
    b.data.clear();
    return true;
}

bool ClipboardAccess::SetData(unsigned long format, std::string data) {
    if (!m_open || format == 0) return false;
    Board& b = TheBoard();
    std::lock_guard<std::mutex> guard(b.mutex);
    b.data[format] = std::move(data);
    return true;
}

const std::string* ClipboardAccess::QueryData(unsigned long format) const {
    if (!m_open) return nullptr;
    Board& b = TheBoard();
    std::lock_guard<std::mutex> guard(b.mutex);
    auto it = b.data.find(format);
    return it == b.data.end() ? nullptr : &it->second;
}

}  // namespace platform
