// Helpers for the record-file suites: a scratch directory, file images and
// little-endian words.
#pragma once

#include "base/kzerror.h"
#include "base/kzstring.h"
#include "catalog/kzdatafile.h"
#include "platform/oserror.h"
#include "platform/osfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dftest {

using Bytes = std::vector<unsigned char>;

inline uint32_t Word(const Bytes& b, size_t at) {
    return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
           uint32_t{b.at(at + 3)} << 24;
}

inline void PutWord(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline void SetWord(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// A slot image: header, data, zero slack, trailer.
inline void PutSlot(Bytes& b, uint32_t status, uint32_t link, int32_t kind, uint32_t slot,
                    const std::string& data) {
    PutWord(b, status);
    PutWord(b, link);
    PutWord(b, static_cast<uint32_t>(kind));
    PutWord(b, slot);
    PutWord(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), slot - data.size() - 24, 0);
    PutWord(b, slot);
}

inline Bytes FileHeader(uint32_t updates = 0) {
    Bytes b;
    PutWord(b, KZDATAFILE_SIGNATURE);
    PutWord(b, updates);
    return b;
}

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A fresh directory under the temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kzdf.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) ADD_FAILURE() << "mkdtemp failed";
        m_path = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A scratch directory with the file APP.VLM in it and a record-file object.
class DataFileTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string path;
    KZDATAFILE file;

    void SetUp() override {
        path = dir.File("APP.VLM");
        ClearLastError();
    }
};

// A file layer that fails writes the ways a crash or a full disk does.
//   FailAt(k, crash, torn, first): the k-th write fails; with torn it writes
//     the part of its bytes up to a page boundary inside it first (a write
//     cut short by a kill; with first the first boundary, else one of the
//     first three); with crash every later write and truncation fails too,
//     as nothing more happens in a process that died.
//   CapSize(n): writes beyond n bytes of the file are cut short there, as on
//     a full disk; 0 lifts the cap.
// Flushes are skipped: nothing here loses power.
class FaultFiles : public platform::ForwardingFileSystem {
public:
    static constexpr uint64_t kPage = 4096;
    FaultFiles() : ForwardingFileSystem(platform::DefaultFileSystem()) {}

    void FailAt(long k, bool crash, bool torn, bool first = false) {
        m_k = k;
        m_crash = crash;
        m_torn = torn;
        m_first = first;
        m_count = 0;
    }
    void CapSize(uint64_t cap) { m_cap = cap; }
    long Writes() const { return m_count; }
    bool Dead() const { return m_crash && m_k > 0 && m_count >= m_k; }

    long Write(platform::FileHandle h, const void* b, unsigned long n, unsigned long* done) override {
        uint64_t pos = 0;
        long rc = Seek(h, 0, FILE_CURRENT, &pos);
        if (rc == 0) rc = WriteAt(h, pos, b, n, done);
        if (rc == 0) rc = Seek(h, static_cast<int64_t>(pos + *done), FILE_BEGIN, &pos);
        return rc;
    }
    long WriteAt(platform::FileHandle h, uint64_t off, const void* b, unsigned long n,
                 unsigned long* done) override {
        *done = 0;
        ++m_count;
        if (Dead() && m_count > m_k) return platform::OS_DISK_FULL;
        if (m_k > 0 && m_count == m_k) {
            // A kill lands inside the copy: the pages before the cut are written.
            const uint64_t cut = (off / kPage + 1 + (m_first ? 0 : static_cast<uint64_t>(m_k) % 3)) * kPage;
            if (m_torn && cut < off + n) ForwardingFileSystem::WriteAt(h, off, b, static_cast<unsigned long>(cut - off), done);
            *done = 0;
            return platform::OS_DISK_FULL;
        }
        if (m_cap && off + n > m_cap) {
            if (off >= m_cap) return platform::OS_DISK_FULL;
            long rc = ForwardingFileSystem::WriteAt(h, off, b, static_cast<unsigned long>(m_cap - off), done);
            return rc;
        }
        return ForwardingFileSystem::WriteAt(h, off, b, n, done);
    }
    long Truncate(platform::FileHandle h, uint64_t size) override {
        if (Dead()) return platform::OS_DISK_FULL;
        return ForwardingFileSystem::Truncate(h, size);
    }
    long Sync(platform::FileHandle) override { return 0; }

private:
    long m_k = 0;
    bool m_crash = false, m_torn = false, m_first = false;
    long m_count = 0;
    uint64_t m_cap = 0;
};

// Installs a file layer for the life of the object.
class InstallFiles {
public:
    explicit InstallFiles(platform::FileSystem& fs) { platform::SetFiles(&fs); }
    ~InstallFiles() { platform::SetFiles(nullptr); }
    InstallFiles(const InstallFiles&) = delete;
    InstallFiles& operator=(const InstallFiles&) = delete;
};

// Every live record of kind, in file order, through the walks.
inline std::vector<std::string> LiveRecords(KZDATAFILE& f, long kind) {
    std::vector<std::string> out;
    KZSTRING data;
    long rc = f.GetFirstRec(kind, data, 0, 0, 0);
    while (rc == 0) {
        out.emplace_back(data.Buffer(), f.CurrentHeader().dataLength);
        rc = f.GetNextRec(kind, data, 0, 0, 0);
    }
    EXPECT_EQ(rc, KZ_EOF) << LastErrorMsg();
    ClearLastError();
    return out;
}

}  // namespace dftest
