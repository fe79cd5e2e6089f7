#include "db2client/client.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace db2c {

// How long a statement waits for a lock another holder keeps.
constexpr int kLockWaitSeconds = 30;

Client& TheClient() {
  static Client client;
  return client;
}

Embedded& Current() {
  thread_local Embedded e;
  return e;
}

int32_t SqlCodeOf(const char* state) {
  if (!state || std::strlen(state) != 5) return -901;
  struct Entry {
    const char* state;
    int32_t code;
  };
  static constexpr Entry exact[] = {
      {"02000", 100},   {"42601", -104},  {"42P01", -204},  {"42704", -204},
      {"3F000", -204},  {"42P02", -204},  {"42703", -206},  {"23502", -407},
      {"34000", -501},  {"24000", -501},  {"23505", -803},  {"40P01", -911},
      {"40001", -911},  {"55P03", -911},  {"57014", -952},  {"22001", -404},
      {"22003", -406},  {"22012", -802},  {"22P02", -420},  {"22007", -180},
      {"22008", -181},  {"42501", -551},  {"42P07", -601},  {"42710", -601},
      {"42P06", -601},  {"42701", -612},  {"23503", -530},  {"23514", -545},
      {"42804", -408},  {"42883", -440},  {"42803", -119},  {"42P10", -104},
      {"42702", -203},  {"42P18", -418},  {"42846", -461},  {"0A000", -142},
      {"3D000", -1013}, {"28P01", -30082}, {"28000", -30082}, {"53300", -1040},
      {"25P02", -1476},
  };
  for (const auto& e : exact)
    if (std::memcmp(state, e.state, 5) == 0) return e.code;
  if (std::memcmp(state, "08", 2) == 0) return -1224;
  if (std::memcmp(state, "22", 2) == 0) return -302;
  if (std::memcmp(state, "23", 2) == 0) return -803;
  if (std::memcmp(state, "42", 2) == 0) return -104;
  if (std::memcmp(state, "53", 2) == 0) return -904;
  return -901;
}

void Report(Client& c, EsqlCommArea* ca, int32_t code, const std::string& message,
            const std::string& sqlstate) {
  if (!ca) return;
  std::memcpy(ca->sqlcaid, "SQLCA   ", 8);
  ca->sqlcabc = sizeof(EsqlCommArea);
  ca->sqlcode = code;
  size_t n = std::min(message.size(), sizeof ca->sqlerrmc);
  std::memcpy(ca->sqlerrmc, message.data(), n);
  ca->sqlerrml = static_cast<int16_t>(n);
  std::memcpy(ca->sqlerrp, "PGSQL   ", 8);
  std::memset(ca->sqlerrd, 0, sizeof ca->sqlerrd);
  std::memset(ca->sqlwarn, ' ', sizeof ca->sqlwarn);
  std::memset(ca->sqlstate, '0', 5);
  if (sqlstate.size() == 5) std::memcpy(ca->sqlstate, sqlstate.data(), 5);
  if (code == 0) {
    if (!c.messages.empty()) c.messages.erase(ca);
  } else
    c.messages[ca] = {code, message};
}

namespace {

void IgnoreNotice(void*, const char*) {}

std::string PrimaryMessage(const PGresult* r, PGconn* conn) {
  const char* m = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string s = m ? m : PQerrorMessage(conn);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The SQLSTATE, SQLCODE, message and error position of a failed result.
void TakeError(Outcome& o, const PGresult* error, PGconn* conn) {
  const char* state = PQresultErrorField(error, PG_DIAG_SQLSTATE);
  o.sqlstate = state ? state : "";
  o.sqlcode = SqlCodeOf(state);
  o.message = PrimaryMessage(error, conn);
  // The server's words name neither what was waited for nor what became
  // of the statement.
  if (o.sqlstate == "55P03")
    o.message = "a table or row the statement needs is locked by another program or statement; gave up "
                "waiting after " + std::to_string(kLockWaitSeconds) + " seconds";
  else if (o.sqlstate == "57014")
    o.message = "the statement was stopped; it was rolled back, nothing was changed";
  const char* position = PQresultErrorField(error, PG_DIAG_STATEMENT_POSITION);
  o.position = position ? std::atol(position) : 0;
}

int32_t TryConnect(const std::string& name, const char* password, PgConn& out,
                   std::string& message, std::string& state) {
  // Parameters are passed one by one (expand_dbname 0), so a database name
  // can never change other connection settings.
  std::vector<const char*> keys = {"dbname", "application_name", "client_encoding", "options"};
  // A wait for a lock another holder keeps is bounded.
  const std::string options = "-c DateStyle=ISO,YMD -c extra_float_digits=1 -c standard_conforming_strings=on "
                              "-c lock_timeout=" + std::to_string(kLockWaitSeconds) + "s";
  std::vector<const char*> vals = {name.c_str(), "vlmdb2", "UTF8", options.c_str()};
  if (password && *password) {
    keys.push_back("password");
    vals.push_back(password);
  }
  keys.push_back(nullptr);
  vals.push_back(nullptr);
  PgConn conn(PQconnectdbParams(keys.data(), vals.data(), 0));
  if (conn && PQstatus(conn.get()) == CONNECTION_OK) {
    PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
    out = std::move(conn);
    return 0;
  }
  message = conn ? PQerrorMessage(conn.get()) : "out of memory";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // libpq gives no SQLSTATE for a failed start-up; tell the cases by text.
  if (message.find("does not exist") != std::string::npos && message.find("database") != std::string::npos) {
    state = "3D000";
    return -1013;
  }
  if (message.find("authentication") != std::string::npos || message.find("password") != std::string::npos) {
    state = "28000";
    return -30082;
  }
  state = "08001";
  return -1032;
}

}  // namespace

int32_t OpenConnection(const char* name, const char* password, PgConn& out, std::string& message) {
  std::string state;
  std::string db = name ? name : "";
  int32_t code = TryConnect(db, password, out, message, state);
  if (code == -1013) {
    // DB2 names are case-insensitive; server names are usually lower case.
    std::string lower = db;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower != db) {
      std::string m2, s2;
      if (TryConnect(lower, password, out, m2, s2) == 0) return 0;
    }
  }
  return code;
}

namespace {

std::atomic<int (*)()> g_stopCheck{nullptr};

// Cancels the request in progress on the server once the caller's check
// asks; a request begun while it already asks (a clean-up) is not.
class StopWatch {
 public:
  StopWatch() {
    int (*check)() = g_stopCheck.load();
    armed_ = check && !check();
  }
  // Returns when a result can be read without blocking.
  void Await(PGconn* conn) {
    if (!armed_) return;
    while (PQisBusy(conn)) {
      pollfd p{PQsocket(conn), POLLIN, 0};
      if (poll(&p, 1, 100) < 0 && errno != EINTR) return;
      if (!PQconsumeInput(conn)) return;
      int (*check)() = g_stopCheck.load();
      if (!cancelled_ && check && check()) {
        cancelled_ = true;
        if (PGcancel* cancel = PQgetCancel(conn)) {
          char why[256];
          PQcancel(cancel, why, sizeof why);
          PQfreeCancel(cancel);
        }
      }
    }
  }

 private:
  bool armed_ = false;
  bool cancelled_ = false;
};

// Sends the savepoint, the statements and its release as one pipeline
// ending in a sync point; after a failure the server skips the rest up to
// the sync. Stays in pipeline mode until ReceivePipeline.
// `lead` statements go first, outside the savepoint.
template <class Body>
bool SendWrapped(PGconn* conn, Body&& body, const std::vector<std::string>& lead = {}) {
  bool sent = PQenterPipelineMode(conn);
  auto send = [&](const char* sql) {
    sent = sent && PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
  };
  for (const auto& s : lead) send(s.c_str());
  send("SAVEPOINT vlm_stmt");
  sent = sent && body(conn);
  send("RELEASE SAVEPOINT vlm_stmt");
  return sent && PQpipelineSync(conn);
}

bool SendPipeline(PGconn* conn, const std::vector<std::string>& statements,
                  const std::vector<std::string>& lead = {}) {
  return SendWrapped(
      conn,
      [&](PGconn* cn) {
        for (const auto& s : statements)
          if (!PQsendQueryParams(cn, s.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) return false;
        return true;
      },
      lead);
}

// The CLOSE statements put off go in their own savepoint: when one fails
// (its cursor was closed on the server by other means) that savepoint is
// undone and the statements behind it are sent again without them.
constexpr char kUndoCloses[] = "ROLLBACK TO SAVEPOINT vlm_close;RELEASE SAVEPOINT vlm_close";

// Reads the pipeline's results up to its sync point, whose own result ends
// it, and leaves pipeline mode.
void EndPipeline(PGconn* conn, bool sent) {
  if (sent) {
    while (PGresult* raw = PQgetResult(conn)) {
      const bool sync = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
      PQclear(raw);
      if (sync) break;
    }
  }
  PQexitPipelineMode(conn);
}

// The outcome of a statement whose connection is lost.
Outcome LostConnection(PGconn* conn) {
  Outcome o;
  o.sqlcode = -1224;
  o.message = PrimaryMessage(nullptr, conn);
  o.sqlstate = "08006";
  return o;
}

// After a statement failed: its savepoint undone, or without one the failed
// transaction ended, so that only the statement is lost.
void UndoFailedStatement(PGconn* conn, bool savepointSet) {
  if (savepointSet)
    PgResult(PQexec(conn, "ROLLBACK TO SAVEPOINT vlm_stmt;RELEASE SAVEPOINT vlm_stmt"));
  else if (PQtransactionStatus(conn) == PQTRANS_INERROR)
    PgResult(PQexec(conn, "ROLLBACK"));
}

// Reads the results of SendWrapped's pipeline with `lead` leading statements
// (the CLOSE statements put off); leadFailed tells that one of them failed,
// and that nothing else ran.
Outcome ReceivePipeline(PGconn* conn, int count, int want, bool sent, int lead = 0, bool* leadFailed = nullptr) {
  Outcome o;
  PgResult error;
  bool savepointSet = false;
  bool inLead = false;
  StopWatch stop;
  for (int i = 0; sent && i < lead + count + 2; ++i) {
    const int k = i - lead;
    for (PGresult* raw; stop.Await(conn), (raw = PQgetResult(conn)) != nullptr;) {
      PgResult r(raw);
      ExecStatusType st = PQresultStatus(raw);
      if (st == PGRES_FATAL_ERROR) {
        if (!error) {
          error = std::move(r);
          inLead = k < 0;
        }
      } else if (k == 0 && st == PGRES_COMMAND_OK) {
        savepointSet = true;
      } else if (k - 1 == want && st != PGRES_PIPELINE_ABORTED) {
        const char* rows = PQcmdTuples(raw);
        o.rows = rows && *rows ? std::atol(rows) : 0;
        o.result = std::move(r);
      }
    }
  }
  EndPipeline(conn, sent);
  if (!sent || PQstatus(conn) != CONNECTION_OK) return LostConnection(conn);
  if (error && inLead && leadFailed) {
    *leadFailed = true;
    PgResult(PQexec(conn, kUndoCloses));
    return o;
  }
  if (error) {
    TakeError(o, error.get(), conn);
    o.result.reset();
    UndoFailedStatement(conn, savepointSet);
  }
  return o;
}

}  // namespace

namespace {

void CollectPending(Client& c) {
  if (Cursor* cur = c.pending) {
    c.pending = nullptr;
    cur->prefetched = std::make_unique<Outcome>(ReceivePipeline(c.conn.get(), 1, 0, c.pendingSent));
  }
}

}  // namespace

void Drain(Client& c) {
  CollectPending(c);
  if (!c.closes.empty()) {
    std::string all = "SAVEPOINT vlm_close;";
    for (const auto& s : c.closes) all += s + ";";
    all += "RELEASE SAVEPOINT vlm_close";
    c.closes.clear();
    PGconn* conn = c.conn.get();
    if (conn && PQtransactionStatus(conn) == PQTRANS_INTRANS &&
        PQresultStatus(PgResult(PQexec(conn, all.c_str())).get()) != PGRES_COMMAND_OK &&
        PQtransactionStatus(conn) == PQTRANS_INERROR)
      PgResult(PQexec(conn, kUndoCloses));
  }
}

namespace {

// The CLOSE statements put off, taken to go in front of the next pipeline;
// none when no unit of work is open (its end closed those cursors).
std::vector<std::string> TakeCloses(Client& c) {
  CollectPending(c);
  std::vector<std::string> closes;
  if (!c.closes.empty() && c.conn && PQtransactionStatus(c.conn.get()) == PQTRANS_INTRANS) {
    closes.push_back("SAVEPOINT vlm_close");
    closes.insert(closes.end(), c.closes.begin(), c.closes.end());
    closes.push_back("RELEASE SAVEPOINT vlm_close");
  }
  c.closes.clear();
  return closes;
}

}  // namespace

void EnsureUnitOfWork(Client& c) {
  Drain(c);
  if (c.conn && PQtransactionStatus(c.conn.get()) == PQTRANS_IDLE) PgResult(PQexec(c.conn.get(), "BEGIN"));
}

void RollBackUnitOfWork(Client& c) {
  c.closes.clear();  // the rollback closes those cursors
  Drain(c);
  for (auto& [name, cur] : c.cursors) {
    if (!cur.open) continue;
    cur.open = false;
    cur.closedByCommit = true;  // closing it again is no error
    cur.block.reset();
    cur.prefetched.reset();
  }
  PGconn* conn = c.conn.get();
  PgResult(PQexec(conn, "ROLLBACK"));
  // Cursors held over from earlier units of work end too, as on DB2.
  PgResult(PQexec(conn, "CLOSE ALL"));
  EnsureUnitOfWork(c);
}

Outcome Exec(Client& c, const std::vector<std::string>& statements, int want) {
  const std::vector<std::string> closes = TakeCloses(c);
  EnsureUnitOfWork(c);
  PGconn* conn = c.conn.get();
  bool sent = SendPipeline(conn, statements, closes);
  bool leadFailed = false;
  Outcome o = ReceivePipeline(conn, static_cast<int>(statements.size()), want, sent, static_cast<int>(closes.size()),
                              &leadFailed);
  if (leadFailed) return Exec(c, statements, want);
  // -911: a deadlock or lock time-out rolls back the whole unit of work, so
  // that an application that retries its work applies it once.
  if (o.sqlcode == -911) RollBackUnitOfWork(c);
  return o;
}

Outcome PrepareNamed(Client& c, const std::string& name, const std::string& sql) {
  EnsureUnitOfWork(c);
  PGconn* conn = c.conn.get();
  bool sent = SendWrapped(conn, [&](PGconn* cn) {
    return PQsendPrepare(cn, name.c_str(), sql.c_str(), 0, nullptr) && PQsendDescribePrepared(cn, name.c_str());
  });
  Outcome o = ReceivePipeline(conn, 2, 1, sent);
  if (o.sqlcode == -911) RollBackUnitOfWork(c);
  return o;
}

Outcome ExecNamed(Client& c, const std::string& name, const std::vector<const char*>& values,
                  const std::vector<int>& lengths) {
  EnsureUnitOfWork(c);
  PGconn* conn = c.conn.get();
  bool sent = SendWrapped(conn, [&](PGconn* cn) {
    return PQsendQueryPrepared(cn, name.c_str(), static_cast<int>(values.size()), values.data(), lengths.data(),
                               nullptr, 0);
  });
  Outcome o = ReceivePipeline(conn, 1, 0, sent);
  if (o.sqlcode == -911) RollBackUnitOfWork(c);
  return o;
}

std::vector<Outcome> ExecSteps(Client& c, const std::vector<std::string>& steps, size_t& ran) {
  const std::vector<std::string> closes = TakeCloses(c);
  EnsureUnitOfWork(c);
  PGconn* conn = c.conn.get();
  auto send = [&](const char* sql) { return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0); };
  bool sent = PQenterPipelineMode(conn);
  for (const auto& s : closes) sent = sent && send(s.c_str());
  for (const auto& s : steps)
    sent = sent && send("SAVEPOINT vlm_stmt") && send(s.c_str()) && send("RELEASE SAVEPOINT vlm_stmt");
  sent = sent && PQpipelineSync(conn);

  std::vector<Outcome> out(steps.size());
  PgResult error;
  size_t failed = steps.size();
  bool savepointSet = false;
  bool inLead = false;  // a CLOSE put off failed
  StopWatch stop;
  for (size_t i = 0; sent && i < closes.size() + 3 * steps.size(); ++i) {
    const size_t k = i < closes.size() ? 0 : i - closes.size();
    for (PGresult* raw; stop.Await(conn), (raw = PQgetResult(conn)) != nullptr;) {
      PgResult r(raw);
      const ExecStatusType st = PQresultStatus(raw);
      if (st == PGRES_FATAL_ERROR) {
        if (!error) {
          error = std::move(r);
          failed = k / 3;
          savepointSet = i >= closes.size() && k % 3 != 0;
          inLead = i < closes.size();
        }
      } else if (i >= closes.size() && k % 3 == 1 && st != PGRES_PIPELINE_ABORTED) {
        Outcome& o = out[k / 3];
        const char* rows = PQcmdTuples(raw);
        o.rows = rows && *rows ? std::atol(rows) : 0;
        o.result = std::move(r);
      }
    }
  }
  EndPipeline(conn, sent);
  if (!sent || PQstatus(conn) != CONNECTION_OK) {
    ran = 1;
    out.clear();
    out.push_back(LostConnection(conn));
    return out;
  }
  ran = failed == steps.size() ? steps.size() : failed + 1;
  if (error && inLead) {
    PgResult(PQexec(conn, kUndoCloses));
    return ExecSteps(c, steps, ran);
  }
  if (error) {
    Outcome& o = out[failed];
    TakeError(o, error.get(), conn);
    o.result.reset();
    UndoFailedStatement(conn, savepointSet);
  }
  out.resize(ran);
  return out;
}

namespace {

// Rows per pipeline of a set: the results of one pipeline (a few dozen bytes
// a row) must fit the socket buffers, since they are read only once the
// whole set has been sent.
constexpr size_t kSetRows = 512;

// Sends rows [first, first + count) as one pipeline inside the savepoint
// vlm_set and reads the results; row i runs the statement names[i], or
// names[0] when there is one name. failed = index in the set of the row
// refused (the set is then undone), or -1 with the outcome of the set.
Outcome SendSet(Client& c, const std::vector<std::string>& names, const std::vector<ParamRow>& rows, size_t first,
                size_t count, long& failed) {
  PGconn* conn = c.conn.get();
  failed = -1;
  bool sent = PQenterPipelineMode(conn);
  sent = sent && PQsendQueryParams(conn, "SAVEPOINT vlm_set", 0, nullptr, nullptr, nullptr, nullptr, 0);
  for (size_t i = first; sent && i < first + count; ++i) {
    const ParamRow& r = rows[i];
    const std::string& name = names.size() == 1 ? names[0] : names[i];
    sent = PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(r.values.size()), r.values.data(),
                               r.lengths.data(), nullptr, 0);
  }
  sent = sent && PQsendQueryParams(conn, "RELEASE SAVEPOINT vlm_set", 0, nullptr, nullptr, nullptr, nullptr, 0);
  sent = sent && PQpipelineSync(conn);

  Outcome o;
  PgResult error;
  bool savepointSet = false;
  const size_t results = count + 2;
  for (size_t k = 0; sent && k < results; ++k) {
    while (PGresult* raw = PQgetResult(conn)) {
      PgResult r(raw);
      const ExecStatusType st = PQresultStatus(raw);
      if (st == PGRES_FATAL_ERROR) {
        if (!error) {
          error = std::move(r);
          if (k >= 1 && k <= count) failed = static_cast<long>(k - 1);
        }
      } else if (k == 0 && st == PGRES_COMMAND_OK) {
        savepointSet = true;
      } else if (k >= 1 && k <= count && st == PGRES_COMMAND_OK) {
        const char* changed = PQcmdTuples(raw);
        o.rows += changed && *changed ? std::atol(changed) : 0;
      }
    }
  }
  EndPipeline(conn, sent);
  if (!sent || PQstatus(conn) != CONNECTION_OK) {
    // Nothing of the unit of work is left to stand on: the set fails whole.
    failed = -1;
    return LostConnection(conn);
  }
  if (error) {
    TakeError(o, error.get(), conn);
    o.rows = 0;
    if (savepointSet)
      PgResult(PQexec(conn, "ROLLBACK TO SAVEPOINT vlm_set;RELEASE SAVEPOINT vlm_set"));
    else if (PQtransactionStatus(conn) == PQTRANS_INERROR)
      PgResult(PQexec(conn, "ROLLBACK"));
    if (PQstatus(conn) != CONNECTION_OK) failed = -1;
  }
  return o;
}

// The statement text of `rows` rows of a set form.
std::string SetText(const SetForm& form, size_t rows) {
  std::string text = form.head;
  text.reserve(form.head.size() + rows * (form.row.size() + 8));
  for (size_t r = 0; r < rows; ++r) {
    if (r) text += ',';
    const size_t shift = r * static_cast<size_t>(form.markers);
    for (size_t i = 0; i < form.row.size(); ++i) {
      const char ch = form.row[i];
      if (ch == '\'' || ch == '"') {
        const size_t end = form.row.find(ch, i + 1);
        const size_t stop = end == std::string::npos ? form.row.size() : end + 1;
        text.append(form.row, i, stop - i);
        i = stop - 1;
      } else if (ch == '$' && i + 1 < form.row.size() && std::isdigit(static_cast<unsigned char>(form.row[i + 1]))) {
        size_t j = i + 1;
        size_t n = 0;
        while (j < form.row.size() && std::isdigit(static_cast<unsigned char>(form.row[j])))
          n = n * 10 + static_cast<size_t>(form.row[j++] - '0');
        text += '$' + std::to_string(n + shift);
        i = j - 1;
      } else {
        text += ch;
      }
    }
  }
  return text;
}

// PostgreSQL takes at most 65,535 parameters in one statement.
constexpr size_t kMaxParams = 65535;

// Runs rows [first, first + count) as a few multi-row INSERTs (a full one of
// the most rows a statement may carry, the rest in powers of two, so that
// few statements are ever prepared) in one pipeline inside vlm_set.
// Returns false, with the set undone, when the server refused it.
bool SendSetAsStatements(Client& c, SetForm& form, const std::vector<ParamRow>& rows, size_t first, size_t count,
                         Outcome& o) {
  const size_t most = std::min(kSetRows, kMaxParams / static_cast<size_t>(form.markers));
  if (form.refused || most < 2 || count < 2) return false;
  std::vector<std::string> names;
  std::vector<ParamRow> statements;
  for (size_t at = first, left = count; left > 0;) {
    size_t n = most;
    if (left < most)
      for (n = 1; n * 2 <= left;) n *= 2;
    auto it = form.prepared.find(n);
    if (it == form.prepared.end()) {
      const std::string name = "vlm_p" + std::to_string(c.nextPrepared++);
      if (PrepareNamed(c, name, SetText(form, n)).sqlcode != 0) {
        form.refused = true;
        return false;
      }
      it = form.prepared.emplace(n, name).first;
    }
    names.push_back(it->second);
    ParamRow& s = statements.emplace_back();
    s.values.reserve(n * form.markers);
    s.lengths.reserve(n * form.markers);
    for (size_t r = at; r < at + n; ++r) {
      s.values.insert(s.values.end(), rows[r].values.begin(), rows[r].values.end());
      s.lengths.insert(s.lengths.end(), rows[r].lengths.begin(), rows[r].lengths.end());
    }
    at += n;
    left -= n;
  }
  EnsureUnitOfWork(c);
  long failed = -1;
  o = SendSet(c, names, statements, 0, statements.size(), failed);
  // A lost connection fails the set here; any other refusal is found again
  // row by row.
  return o.sqlcode >= 0 || PQstatus(c.conn.get()) != CONNECTION_OK;
}

// Appends a value in COPY's text form: a backslash, tab, newline or
// carriage return is escaped, so that the column's input function sees
// exactly the text the INSERT's parameter carries.
void AppendCopyValue(std::string& out, const char* value, int length) {
  const char* end = value + length;
  for (const char* p = value; p < end;) {
    const char* q = p;
    while (q < end && *q != '\\' && *q != '\t' && *q != '\n' && *q != '\r') ++q;
    out.append(p, q);
    if (q == end) break;
    out += '\\';
    out += *q == '\t' ? 't' : *q == '\n' ? 'n' : *q == '\r' ? 'r' : '\\';
    p = q + 1;
  }
}

// Bytes of COPY data handed to libpq at a time.
constexpr size_t kCopyChunk = 256 * 1024;

// Runs rows [first, first + count) as one COPY FROM STDIN inside the
// savepoint vlm_copy. Returns false, with nothing of the set left, when
// the server refused it (a row's value, a constraint, or the COPY itself):
// the caller then sends the set as INSERTs, which find the refused row.
bool SendSetAsCopy(Client& c, SetForm& form, const std::vector<ParamRow>& rows, size_t first, size_t count,
                   Outcome& o) {
  if (form.copy.empty() || form.copyRefused || count < 2) return false;
  EnsureUnitOfWork(c);
  PGconn* conn = c.conn.get();
  const auto lost = [&] {
    o = LostConnection(conn);
    return true;
  };
  if (PQresultStatus(PgResult(PQexec(conn, "SAVEPOINT vlm_copy")).get()) != PGRES_COMMAND_OK)
    return PQstatus(conn) != CONNECTION_OK ? lost() : false;
  const auto undo = [&] {
    PgResult(PQexec(conn, "ROLLBACK TO SAVEPOINT vlm_copy;RELEASE SAVEPOINT vlm_copy"));
    return PQstatus(conn) != CONNECTION_OK ? lost() : false;
  };
  if (!form.copyChecked) {
    // COPY runs no rules; a table with a rule on INSERT keeps the INSERTs.
    form.copyChecked = true;
    const char* name = form.copyTable.c_str();
    PgResult r(PQexecParams(conn,
                            "SELECT count(*) FROM pg_catalog.pg_rewrite WHERE ev_class = to_regclass($1) "
                            "AND ev_type = '3'",
                            1, nullptr, &name, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || std::atol(PQgetvalue(r.get(), 0, 0)) != 0) {
      form.copyRefused = true;
      return undo();
    }
  }
  {
    PgResult start(PQexec(conn, form.copy.c_str()));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
      form.copyRefused = true;
      return undo();
    }
  }
  std::string data;
  data.reserve(kCopyChunk + 4096);
  bool sent = true;
  for (size_t r = first; sent && r < first + count; ++r) {
    const ParamRow& row = rows[r];
    for (size_t i = 0; i < row.values.size(); ++i) {
      if (i) data += '\t';
      if (row.values[i]) AppendCopyValue(data, row.values[i], row.lengths[i]);
      else data += "\\N";
    }
    data += '\n';
    if (data.size() >= kCopyChunk) {
      sent = PQputCopyData(conn, data.data(), static_cast<int>(data.size())) == 1;
      data.clear();
    }
  }
  if (sent && !data.empty()) sent = PQputCopyData(conn, data.data(), static_cast<int>(data.size())) == 1;
  sent = PQputCopyEnd(conn, sent ? nullptr : "the rows could not be sent") == 1 && sent;
  bool ok = false;
  long loaded = 0;
  while (PGresult* raw = PQgetResult(conn)) {
    PgResult r(raw);
    if (PQresultStatus(raw) == PGRES_COMMAND_OK) {
      ok = true;
      const char* n = PQcmdTuples(raw);
      loaded = n && *n ? std::atol(n) : 0;
    }
  }
  if (!sent || !ok || loaded != static_cast<long>(count)) return undo();
  if (PQresultStatus(PgResult(PQexec(conn, "RELEASE SAVEPOINT vlm_copy")).get()) != PGRES_COMMAND_OK) return undo();
  o = Outcome();
  o.rows = loaded;
  return true;
}

// "COPY <target> FROM STDIN" for an INSERT whose head is "INSERT INTO
// <target> VALUES" and whose row is ($1, ..., $n) in order; "" otherwise.
std::string CopyOf(const std::string& head, const std::string& row, int markers) {
  size_t at = 0;
  const auto blanks = [&](const std::string& s) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  };
  blanks(row);
  if (at >= row.size() || row[at++] != '(') return "";
  for (int m = 1; m <= markers; ++m) {
    blanks(row);
    const std::string marker = "$" + std::to_string(m);
    if (row.compare(at, marker.size(), marker) != 0) return "";
    at += marker.size();
    if (at < row.size() && std::isdigit(static_cast<unsigned char>(row[at]))) return "";
    blanks(row);
    if (at >= row.size() || row[at++] != (m == markers ? ')' : ',')) return "";
  }
  blanks(row);
  if (at != row.size()) return "";
  // head: INSERT INTO <target> VALUES (the target with its column list).
  std::string h = head;
  while (!h.empty() && std::isspace(static_cast<unsigned char>(h.back()))) h.pop_back();
  if (h.size() < 6 || strncasecmp(h.c_str() + h.size() - 6, "VALUES", 6) != 0) return "";
  h.resize(h.size() - 6);
  at = 6;  // after INSERT
  const size_t into = at;
  blanks(h);
  if (at == into || h.size() < at + 4 || strncasecmp(h.c_str() + at, "INTO", 4) != 0) return "";
  at += 4;
  const size_t target = at;
  blanks(h);
  if (at == target) return "";
  std::string t = h.substr(at);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  // The table's name, then its column list; an alias or an OVERRIDING
  // clause has no COPY form.
  const size_t list = [&] {
    bool q = false;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '"') q = !q;
      else if (!q && t[i] == '(') return i;
    }
    return t.size();
  }();
  std::string name = t.substr(0, list);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  if (name.empty() || t.empty() || t.find('\'') != std::string::npos) return "";
  bool quoted = false;
  for (char ch : name) {
    if (ch == '"') quoted = !quoted;
    else if (!quoted && std::isspace(static_cast<unsigned char>(ch))) return "";
  }
  if (list < t.size() && t.back() != ')') return "";
  return name + "\n" + "COPY " + t + " FROM STDIN";
}

}  // namespace

bool SetFormOf(const std::string& sql, int markers, SetForm& form) {
  form = SetForm();
  if (markers <= 0 || sql.size() < 6 || strncasecmp(sql.c_str(), "INSERT", 6) != 0) return false;
  // The VALUES keyword outside quotes and parentheses, then one row.
  int depth = 0;
  size_t values = std::string::npos;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (ch == '\'' || ch == '"') {
      const size_t end = sql.find(ch, i + 1);
      if (end == std::string::npos) return false;
      i = end;
    } else if (ch == '$' || ch == '-' || ch == '/') {
      return false;  // a marker or comment outside the row
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      --depth;
    } else if (depth == 0 && (ch == 'V' || ch == 'v') && i > 0 && std::isspace(static_cast<unsigned char>(sql[i - 1])) &&
               strncasecmp(sql.c_str() + i, "VALUES", 6) == 0) {
      values = i;
      break;
    }
  }
  if (values == std::string::npos) return false;
  size_t open = values + 6;
  while (open < sql.size() && std::isspace(static_cast<unsigned char>(sql[open]))) ++open;
  if (open >= sql.size() || sql[open] != '(') return false;
  depth = 0;
  size_t close = std::string::npos;
  int found = 0;
  for (size_t i = open; i < sql.size() && close == std::string::npos; ++i) {
    const char ch = sql[i];
    if (ch == '\'' || ch == '"') {
      const size_t end = sql.find(ch, i + 1);
      if (end == std::string::npos) return false;
      i = end;
    } else if (ch == '$') {
      if (i + 1 >= sql.size() || !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) return false;
      ++found;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')' && --depth == 0) {
      close = i;
    }
  }
  if (close == std::string::npos || found != markers) return false;
  for (size_t i = close + 1; i < sql.size(); ++i)
    if (!std::isspace(static_cast<unsigned char>(sql[i])) && sql[i] != ';') return false;
  form.head = sql.substr(0, open);
  form.row = sql.substr(open, close + 1 - open);
  form.markers = markers;
  const std::string copy = CopyOf(form.head, form.row, markers);
  if (!copy.empty()) {
    form.copyTable = copy.substr(0, copy.find('\n'));
    form.copy = copy.substr(copy.find('\n') + 1);
  }
  return true;
}

Outcome ExecNamedSet(Client& c, const std::string& name, const std::vector<ParamRow>& rows, size_t& done,
                     SetForm* form) {
  done = 0;
  long changed = 0;
  // A row refused inside a set runs alone once the rows before it are in.
  size_t alone = rows.size();
  while (done < rows.size()) {
    EnsureUnitOfWork(c);
    if (done == alone) {
      Outcome o = ExecNamed(c, name, rows[done].values, rows[done].lengths);
      if (o.sqlcode < 0) {
        o.rows = changed;
        return o;
      }
      changed += o.rows;
      ++done;
      alone = rows.size();
      continue;
    }
    if (form && alone == rows.size() && done == 0) {
      // The whole set as one COPY first; when the server refuses it, the
      // rows go as INSERTs below, which find the refused row.
      Outcome o;
      if (SendSetAsCopy(c, *form, rows, 0, rows.size(), o)) {
        if (o.sqlcode < 0) return o;
        done = rows.size();
        changed = o.rows;
        break;
      }
      EnsureUnitOfWork(c);
    }
    const size_t count = std::min({kSetRows, rows.size() - done, alone - done});
    if (form && alone == rows.size()) {
      Outcome o;
      if (SendSetAsStatements(c, *form, rows, done, count, o)) {
        if (o.sqlcode < 0) {
          o.rows = changed;
          return o;
        }
        changed += o.rows;
        done += count;
        continue;
      }
      EnsureUnitOfWork(c);
    }
    long failed = -1;
    Outcome o = SendSet(c, {name}, rows, done, count, failed);
    if (o.sqlcode >= 0) {
      changed += o.rows;
      done += count;
      continue;
    }
    if (failed < 0) {
      if (o.sqlcode == -911) RollBackUnitOfWork(c);
      o.rows = changed;
      return o;
    }
    alone = done + static_cast<size_t>(failed);
  }
  Outcome o;
  o.rows = changed;
  return o;
}

void Prefetch(Client& c, Cursor& cur, const std::string& fetch) {
  Drain(c);
  c.pendingSent = SendPipeline(c.conn.get(), {fetch});
  c.pending = &cur;
}

}  // namespace db2c

extern "C" void DbsSetStopCheck(int (*check)()) { db2c::g_stopCheck.store(check); }
