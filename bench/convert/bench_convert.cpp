// Converting a 100,000-row dBase table into a new table with the engine
// (KZTABLE::CreateAndSave: a new table, every row read, converted and
// stored) beside the same copy done by the data source itself: dBase to
// dBase with a text column turned into a number against INSERT ... SELECT
// over the dBase driver's SQLite, and dBase to PostgreSQL (behind the DB2
// kind) against the rows of the .DBF file read directly and loaded with
// COPY FROM STDIN, the same work of reading the file and loading PostgreSQL.
// Each engine side and its data source's side run in turn (A B A B); prints
// their seconds and the ratios pair by pair. The temporary folder goes at
// the end, failures included. Needs the PG* environment of a server
// (scripts/pg-server start).
#include <libpq-fe.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "bench/common/pairs.h"
#include "bench/common/pgscratch.h"

namespace {

constexpr long kRows = 100000;

struct Setup {
    std::filesystem::path dir;
    std::string pgName;
    KZDATABASE db;
    std::string dbf;
    std::string pg;
    std::unique_ptr<KZTABLE> source;  // the stored dBase design with its rows
    ~Setup() {
        db.Close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};


std::unique_ptr<Setup> g_setup;

void Check(long rc, const char* what) {
    if (rc != 0) {
        std::fprintf(stderr, "%s: %ld %s\n", what, rc, LastErrorMsg());
        g_setup.reset();
        std::exit(1);
    }
}

Setup& State() {
    if (g_setup) return *g_setup;
    g_setup = std::make_unique<Setup>();
    {
        Setup* s = g_setup.get();
        platform::SetMessageBoxHandler(
            [](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
        platform::SetDialogHandler(
            [](unsigned long, long, std::vector<platform::DialogItem>&) { return platform::DID_CANCEL; });
        s->dir = std::filesystem::temp_directory_path() / ("bench_convert." + std::to_string(getpid()));
        std::filesystem::create_directories(s->dir / "dbf");
        char name[16];
        std::snprintf(name, sizeof name, "vc%06x", static_cast<unsigned>(getpid()) & 0xffffff);
        s->pgName = name;
        PGconn* admin = pgscratch::Connect("postgres");
        pgscratch::Run(admin, "DROP DATABASE IF EXISTS " + s->pgName);
        pgscratch::Run(admin, "CREATE DATABASE " + s->pgName);
        PQfinish(admin);

        const std::string app = (s->dir / "dbf" / "bench.vlm").string();
        Check(s->db.Create(app.c_str(), "BENCH", ""), "create");
        Check(s->db.Open(app.c_str(), 0, 0), "open");
        s->dbf = "DSN=QEDBF;DB=" + (s->dir / "dbf").string() + ";";
        s->pg = "DSN=QEDBM;DB=" + s->pgName + ";";
        s->db.SetWorkConnectString(s->dbf.c_str());

        KZTABLE* made = nullptr;
        Check(s->db.CreateTable(&made, "Source"), "design");
        s->source.reset(made);
        s->source->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 0, "", "", "", "");
        s->source->AddColumn("Name", "", KZCOL_TEXT, 20, 0, 1, "", "", "", "");
        s->source->AddColumn("Amount", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
        Check(s->source->CreateAndSave(), "source table");
        const std::string table = "\"" + std::string(s->source->DbName()) + "\"";
        for (long first = 1; first <= kRows; first += 500) {
            std::string sql = "INSERT INTO " + table + " (ID,NAME,AMOUNT) VALUES ";
            for (long i = first; i < first + 500 && i <= kRows; ++i) {
                if (i != first) sql += ",";
                sql += "(" + std::to_string(i) + ",'name " + std::to_string(i) + "','" + std::to_string(i % 1000) +
                       "." + std::to_string(i % 10) + "')";
            }
            Check(s->db.DbExecuteSql(sql.c_str()), "fill");
        }
    }
    return *g_setup;
}

// A fresh copy of the source design pointing at the source's table.
std::unique_ptr<KZTABLE> CopyOfSource(const char* name) {
    Setup& s = State();
    KZSTRING record;
    Check(s.source->CopyToRec(record), "record");
    KZTABLE* made = nullptr;
    Check(KZTABLE::CreateFromRec(&made, record, &s.db), "design");
    std::unique_ptr<KZTABLE> t(made);
    t->objectNumber = s.source->objectNumber;
    t->name.Str(name);
    return t;
}

// The conversion rewrote the stored design (it may have moved in the
// application file): the record goes back to the source's table, so that
// the next conversion starts from it again.
void RestoreSource(const KZTABLE& converted) {
    Setup& s = State();
    s.source->objectNumber = converted.objectNumber;
    KZSTRING record;
    Check(s.source->CopyToRec(record), "record");
    Check(s.db.UpdateObject(s.source->objectNumber, 0, 1, record), "restore");
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The source's .DBF file in the dBase directory (its name in any case).
std::filesystem::path SourceFile() {
    const std::filesystem::path table = State().source->DbName();
    const std::string want = table.filename().string() + ".dbf";
    const std::filesystem::path folder = table.has_parent_path() ? table.parent_path() : State().dir / "dbf";
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.size() == want.size() && strncasecmp(name.c_str(), want.c_str(), name.size()) == 0) return e.path();
    }
    std::fprintf(stderr, "no .DBF file for %s\n", want.c_str());
    std::exit(1);
}

// The live records of a .DBF file as COPY text: fields without trailing
// blanks, separated by tabs; an empty field is NULL.
std::string DbfAsCopyText(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Check(-1, "dbf open");
    std::string bytes;
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    std::fclose(f);
    const auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8; };
    const size_t records = u16(4) | u16(6) << 16, header = u16(8), width = u16(10);
    std::vector<size_t> lengths;
    for (size_t at = 32; at + 32 <= header && bytes[at] != '\r'; at += 32) lengths.push_back(uint8_t(bytes[at + 16]));
    std::string out;
    out.reserve(records * width);
    for (size_t r = 0; r < records && header + (r + 1) * width <= bytes.size(); ++r) {
        const char* rec = bytes.data() + header + r * width;
        if (rec[0] == '*') continue;
        size_t at = 1;
        for (size_t c = 0; c < lengths.size(); ++c) {
            size_t b = at, e = at + lengths[c];
            at = e;
            while (b < e && rec[b] == ' ') ++b;
            while (e > b && rec[e - 1] == ' ') --e;
            if (c) out += '\t';
            if (b == e) out += "\\N";
            else out.append(rec + b, e - b);
        }
        out += '\n';
    }
    return out;
}

double EngineDbaseToDbase() {
    {
        auto t = CopyOfSource("Source");
        for (auto* it = t->FirstColumnItem(); it; it = it->Next())
            if (it->Data()->name.IComp("Amount") == 0) it->Data()->type.Int(KZCOL_NUMBER);
        t->dbName.Clear();
        const auto start = std::chrono::steady_clock::now();
        Check(t->CreateAndSave(), "convert");
        const double s = Seconds(start);
        State().db.DbExecuteSql(("DROP TABLE \"" + std::string(t->DbName()) + "\"").c_str());
        RestoreSource(*t);
        return s;
    }
}

double NativeDbaseToDbase() {
    Setup& s = State();
    {
        const std::string to = (s.dir / "dbf" / "NATIVE").string();
        const std::string create = "CREATE TABLE \"" + to + "\" (ID NUMERIC(19,0),NAME CHAR(20),AMOUNT NUMERIC(19,0))";
        Check(s.db.DbExecuteSql(create.c_str()), "native table");
        const std::string copy = "INSERT INTO \"" + to + "\" (ID,NAME,AMOUNT) SELECT ID, NAME, " +
                                 "CAST(AMOUNT AS NUMERIC) FROM \"" + std::string(s.source->DbName()) + "\"";
        const auto start = std::chrono::steady_clock::now();
        Check(s.db.DbExecuteSql(copy.c_str()), "native copy");
        const double secs = Seconds(start);
        s.db.DbExecuteSql(("DROP TABLE \"" + to + "\"").c_str());
        return secs;
    }
}

double EngineDbaseToPostgres() {
    {
        auto t = CopyOfSource("Source");
        t->SetConnectString(State().pg.c_str());
        t->dbName.Clear();
        const auto start = std::chrono::steady_clock::now();
        Check(t->CreateAndSave(), "convert");
        const double s = Seconds(start);
        PGconn* c = pgscratch::Connect(State().pgName.c_str());
        pgscratch::Run(c, "DROP TABLE IF EXISTS " + std::string(t->DbName()));
        PQfinish(c);
        RestoreSource(*t);
        return s;
    }
}

// The rows of the .DBF file, read directly, loaded with COPY FROM STDIN
// into a table of the engine's column types.
double CopyPostgres() {
    PGconn* c = pgscratch::Connect(State().pgName.c_str());
    const std::filesystem::path file = SourceFile();
    double s = 0;
    {
        pgscratch::Run(c, "DROP TABLE IF EXISTS bench_copy");
        pgscratch::Run(c, "CREATE TABLE bench_copy (ID DECIMAL(19,0) NOT NULL, NAME CHAR(20), AMOUNT CHAR(10))");
        const auto start = std::chrono::steady_clock::now();
        const std::string text = DbfAsCopyText(file);
        PGresult* r = PQexec(c, "COPY bench_copy FROM STDIN");
        if (PQresultStatus(r) != PGRES_COPY_IN) Check(-1, "copy");
        PQclear(r);
        if (PQputCopyData(c, text.data(), static_cast<int>(text.size())) != 1 || PQputCopyEnd(c, nullptr) != 1)
            Check(-1, "copy data");
        r = PQgetResult(c);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            std::fprintf(stderr, "copy: %s", PQerrorMessage(c));
            std::exit(1);
        }
        const long loaded = std::atol(PQcmdTuples(r));
        PQclear(r);
        while ((r = PQgetResult(c)) != nullptr) PQclear(r);
        s = Seconds(start);
        if (loaded != kRows) Check(-1, "copy row count");
    }
    PQfinish(c);
    return s;
}

}  // namespace

// BENCH_PAIRS sets the number of pairs of each comparison (5); an argument
// "dbase" or "pg" runs that comparison alone.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    State();
    const int n = pairs::Count(5);
    if (only.empty() || only == "dbase")
        pairs::Run("dBase to dBase, " + std::to_string(kRows) + " rows", n, "engine", EngineDbaseToDbase,
                   "INSERT ... SELECT", NativeDbaseToDbase, kRows);
    if (only.empty() || only == "pg")
        pairs::Run("dBase to PostgreSQL, " + std::to_string(kRows) + " rows", n, "engine", EngineDbaseToPostgres,
                   "COPY", CopyPostgres, kRows);
    const std::string drop = "DROP DATABASE IF EXISTS " + State().pgName + " WITH (FORCE)";
    g_setup.reset();
    PGconn* admin = pgscratch::Connect("postgres");
    pgscratch::Run(admin, drop);
    PQfinish(admin);
    std::printf("peak memory %.1f MB\n", pairs::PeakMb());
    return 0;
}
