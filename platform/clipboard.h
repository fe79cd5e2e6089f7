// The clipboard of the user, shared by the user's processes, with named
// formats.
//
// The clipboard holds at most one buffer per format. A format is the
// standard text format (kClipboardText) or a private one named by a text
// and registered in a process-wide atom table (names compared ignoring
// ASCII case); a name another process put data under is known once that
// data is on the clipboard. Reading and writing require the clipboard to be
// open: one thread of one process at a time holds it open through a
// ClipboardAccess object; another that asks waits up to its time-out and
// then gets a closed access. The data is kept in a file of the user's
// (see clipboard.cpp), so it outlives the process that put it there.
#pragma once

#include <string>

namespace platform {

constexpr unsigned long kClipboardText = 1;

// The atom of a private format name; with add set, a name not registered yet
// is added. 0 for a null or empty name, or an unknown name without add.
unsigned long ClipboardFormat(const char* name, bool add);

class ClipboardAccess {
public:
    // Opens the clipboard for the calling thread, waiting up to timeoutMs
    // while another access holds it. IsOpen tells whether it succeeded.
    explicit ClipboardAccess(unsigned long timeoutMs = 500);
    ~ClipboardAccess();
    ClipboardAccess(const ClipboardAccess&) = delete;
    ClipboardAccess& operator=(const ClipboardAccess&) = delete;

    bool IsOpen() const { return m_open; }
    // Removes every format. False when not open.
    bool Empty();
    // Places data under the format, replacing what that format held. False
    // when not open or the format is 0.
    bool SetData(unsigned long format, std::string data);
    // The data of a format, null when none (or not open). Valid while open.
    const std::string* QueryData(unsigned long format) const;

private:
    bool m_open = false;
};

}  // namespace platform
