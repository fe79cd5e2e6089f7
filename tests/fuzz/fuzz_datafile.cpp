// Opens arbitrary bytes as a record file and walks it both ways, changes a
// record, then repairs it. Nothing may fault or read past a record; a
// repaired file must open and walk to its end without error, forwards and
// backwards over the same records.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/kzerror.h"
#include "base/kzstring.h"
#include "catalog/kzdatafile.h"
#include "platform/osfile.h"

namespace {

std::string g_dir;

// Flushing to disk proves nothing here and only slows the runs down.
class NoSync : public platform::ForwardingFileSystem {
public:
    NoSync() : ForwardingFileSystem(platform::DefaultFileSystem()) {}
    long Sync(platform::FileHandle) override { return 0; }
};

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// Walks kind forwards and backwards; returns the number of records, or -1
// when a walk ended in an error other than the end of the file.
long Walk(KZDATAFILE& f, long kind) {
    KZSTRING data;
    long forward = 0, backward = 0;
    long rc = f.GetFirstRec(kind, data, 0, 0, 0);
    for (; rc == 0 && forward < 100000; ++forward) {
        if (data.Size() != f.CurrentHeader().dataLength + 1) std::abort();
        rc = f.GetNextRec(kind, data, 0, 0, 0);
    }
    if (rc != KZ_EOF) return -1;
    rc = f.GetLastRec(kind, data, 0, 0, 0);
    for (; rc == 0 && backward < 100000; ++backward) rc = f.GetPrevRec(kind, data, 0, 0, 0);
    if (rc != KZ_EOF) return -1;
    return forward == backward ? forward : -2;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static NoSync files;
    platform::SetFiles(&files);
    std::error_code ec;
    const bool shm = std::filesystem::is_directory("/dev/shm", ec);
    std::string tmpl = (shm ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) +
                       "/fuzzdf.XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    g_dir = tmpl;
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string path = g_dir + "/APP.VLM";
    WriteFile(path, data, size);
    {
        KZDATAFILE f;
        if (f.Open(path.c_str(), 1, 0) == 0) {
            for (long kind = 0; kind <= 6; ++kind) Walk(f, kind);
            KZSTRING rec;
            if (f.GetFirstRec(1, rec, 0, 0, 0) == 0) {
                f.UpdateRec(1, "a longer record than most of those found here", 46);
                f.DeleteRec();
            }
            f.InsertRec(2, "new", 3);
        }
    }
    KZDATAFILE f;
    if (f.Repair(path.c_str()) == 0) {
        if (f.Open(path.c_str(), 1, 0) != 0) {
            std::fprintf(stderr, "repaired file does not open: %s\n", LastErrorMsg());
            std::abort();
        }
        for (long kind = -1; kind <= 6; ++kind) {
            if (Walk(f, kind) < 0) {
                std::fprintf(stderr, "repaired file does not walk: %s\n", LastErrorMsg());
                std::abort();
            }
        }
        f.Close();
    }
    ClearLastError();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g_dir, ec))
        std::filesystem::remove(entry.path(), ec);
    return 0;
}
