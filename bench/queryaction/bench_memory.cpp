// Peak memory beside time of statements and conversions over a dBase table
// of 10,000, 100,000 and 1,000,000 rows (6 columns, a primary key on Id):
// an update query of every row (one statement), and a conversion of the
// table (a column widened, every row copied into a new table). Each step
// runs in a process of its own (this program run again), so that the peak
// (getrusage) is the step's alone: "fill" makes the table, then each
// measured step starts from it. What a statement holds must not grow with
// the rows. Arguments: the row counts (default 10000 100000 1000000).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "bench/common/benchapp.h"
#include "catalog/kztable.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "query/kzquery.h"

namespace {

using benchapp::Die;

double PeakMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::string Cs(const std::filesystem::path& dir) { return "DSN=QEDBF;DB=" + (dir / "dbf").string() + ";"; }

void Quiet() {
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    platform::SetDialogHandler([](unsigned long, long, std::vector<platform::DialogItem>&) {
        return platform::DID_CANCEL;
    });
}

// Makes the application file and the table of rows rows in dir.
int Fill(const std::filesystem::path& dir, long rows) {
    std::filesystem::create_directories(dir / "dbf");
    const std::string app = (dir / "app.vlm").string();
    {
        KZDATABASE maker;
        if (maker.Create(app.c_str(), "APP", "")) Die("application");
    }
    KZDATABASE db;
    if (db.Open(app.c_str(), 0, 0)) Die("open");
    const std::string cs = Cs(dir);
    {
        KZDB c(&db);
        const std::string fill = "INSERT INTO T WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                                 std::to_string(rows) +
                                 ") SELECT x, 'name ' || x, x % 1000, x % 50, 'code' || (x % 7), (x % 10000) / 100.0 FROM c";
        if (c.Connect(cs.c_str()) ||
            c.Execute("CREATE TABLE T (ID NUMERIC(10,0), NAME CHAR(20), AMT NUMERIC(10,0), QTY NUMERIC(10,0), "
                      "CODE CHAR(8), PRICE NUMERIC(10,2))") ||
            c.Execute("CREATE UNIQUE INDEX T_PK ON T (ID)") || c.Execute(fill.c_str()))
            Die("fill");
        c.Disconnect();
    }
    KZTABLE* made = nullptr;
    if (KZTABLE::Create(&made, "T", &db)) Die("design");
    std::unique_ptr<KZTABLE> t(made);
    t->dataSource.Str(cs.c_str());
    t->dbName.Str("T");
    for (const char* name : {"Id", "Name", "Amt", "Qty", "Code", "Price"}) {
        const bool text = name[0] == 'N' || name[0] == 'C';
        auto* item = t->AddColumn(name, "", text ? KZCOL_TEXT : KZCOL_NUMBER, text ? 20 : 10, 0, 1, "", "", "", "");
        std::string up = name;
        for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        item->Data()->SetDbName(up.c_str());
    }
    t->AddKey("PK", KZKEY_PRIMARY);
    t->AddKeySegment("PK", "Id", 0);
    KZSTRING rec;
    KZNUMBER number;
    if (t->CopyToRec(rec) || db.InsertObject(number, KZOBJ_TABLE, rec)) Die("store design");
    db.Close();
    return 0;
}

// Runs one measured step on the table dir holds; prints seconds and the
// peak before and after it.
int Step(const std::filesystem::path& dir, const std::string& what) {
    Quiet();
    KZDATABASE db;
    const std::string app = (dir / "app.vlm").string();
    if (db.Open(app.c_str(), 0, 0)) Die("open");
    db.SetWorkConnectString(Cs(dir).c_str());
    const double before = PeakMb();
    const auto start = std::chrono::steady_clock::now();
    if (what == "update") {
        KZQUERY* q = nullptr;
        if (KZQUERY::Create(&q, "Act", "UPDATE T SET Amt = Amt + 1 WHERE Id > 0", &db)) Die("query");
        std::unique_ptr<KZQUERY> hold(q);
        if (q->Open(0)) Die("update");
    } else {
        KZTABLE* made = nullptr;
        if (db.LoadTable(&made, "T")) Die("load");
        std::unique_ptr<KZTABLE> t(made);
        for (auto* it = t->FirstColumnItem(); it; it = it->Next())
            if (it->Data()->name.IComp("Name") == 0) it->Data()->length.Int(30);
        t->dbName.Clear();
        if (t->CreateAndSave()) Die("convert");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %.1f %.1f\n", seconds, before, PeakMb());
    db.Close();
    return 0;
}

// Runs this program with args; its standard output.
std::string Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        std::vector<char*> argv;
        static char self[] = "bench_memory";
        argv.push_back(self);
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", args[0].c_str(), args.size() > 1 ? args[1].c_str() : "");
        std::exit(1);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "fill") == 0) return Fill(argv[2], std::atol(argv[3]));
    if (argc == 3 && (std::strcmp(argv[1], "update") == 0 || std::strcmp(argv[1], "convert") == 0))
        return Step(argv[2], argv[1]);
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    std::printf("%-8s %9s %9s %14s %14s %12s\n", "step", "rows", "seconds", "peak before MB", "peak after MB",
                "growth MB");
    for (const char* step : {"update", "convert"}) {
        for (long rows : sizes) {
            std::string t = (std::filesystem::temp_directory_path() / "benchmemXXXXXX").string();
            const std::filesystem::path dir = mkdtemp(t.data());
            Child({"fill", dir.string(), std::to_string(rows)});
            double seconds = 0, before = 0, after = 0;
            std::sscanf(Child({step, dir.string()}).c_str(), "%lf %lf %lf", &seconds, &before, &after);
            std::printf("%-8s %9ld %9.2f %14.1f %14.1f %12.1f\n", step, rows, seconds, before, after, after - before);
            std::fflush(stdout);
            std::filesystem::remove_all(dir);
        }
    }
    return 0;
}
