// The embedded-SQL calls over the one PostgreSQL connection.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "db2client/client.h"
#include "db2client/values.h"

using namespace db2c;

namespace {

constexpr int kFirstBlock = 64;
constexpr int kMaxBlock = 1024;

std::string PackageKey(const char* programId) { return std::string(programId + 8, 16); }

std::string Trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string LowerCase(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Column names as DB2 gives them: names the server folded to lower case
// are upper case again. As the catalogue views read them, a name that would
// be the same unquoted (upper case, plain: made quoted, as "ID") or that
// starts with '"' reads delimited, so that it is not taken for a folded
// name and reaches its column again.
void SetName(EsqlVar& v, const std::string& name) {
  bool folded = std::none_of(name.begin(), name.end(),
                             [](char ch) { return std::isupper(static_cast<unsigned char>(ch)); });
  bool plainUpper = !name.empty() && (std::isupper(static_cast<unsigned char>(name[0])) || name[0] == '_');
  for (char ch : name)
    if (!(std::isupper(static_cast<unsigned char>(ch)) || std::isdigit(static_cast<unsigned char>(ch)) ||
          ch == '_' || ch == '$' || ch == '#' || ch == '@'))
      plainUpper = false;
  std::string shown = name;
  if (!name.empty() && (name[0] == '"' || (!folded && plainUpper))) {
    shown = "\"";
    for (char ch : name) {
      if (ch == '"') shown += '"';
      shown += ch;
    }
    shown += '"';
    folded = false;
  }
  size_t n = std::min(shown.size(), sizeof v.sqlnamec);
  std::memset(v.sqlnamec, 0, sizeof v.sqlnamec);
  for (size_t i = 0; i < n; ++i)
    v.sqlnamec[i] = folded ? static_cast<char>(std::toupper(static_cast<unsigned char>(shown[i]))) : shown[i];
  v.sqlnamel = static_cast<int16_t>(n);
}

// Fills a descriptor area with the columns; fewer entries than columns
// gives +236 and leaves the entries alone.
int32_t Describe(const std::vector<Column>& cols, EsqlDescArea* da) {
  if (!da) return 0;
  int cap = da->sqldabc >= 16 ? std::min<int>(da->sqln, (da->sqldabc - 16) / 44) : 0;
  da->sqld = static_cast<int16_t>(cols.size());
  if (static_cast<int>(cols.size()) > cap) return 236;
  for (size_t i = 0; i < cols.size(); ++i) {
    EsqlVar& v = da->sqlvar[i];
    ColumnShape shape = DescribeColumn(cols[i].type, cols[i].typmod);
    v.sqltype = shape.sqltype;
    v.sqllen = shape.sqllen;
    SetName(v, cols[i].name);
  }
  return 0;
}

// A column's name as DB2 shows it in a message: a name the server folded
// to lower case in upper case again.
std::string ShownName(const std::string& name) {
  if (std::any_of(name.begin(), name.end(), [](char ch) { return std::isupper(static_cast<unsigned char>(ch)); }))
    return name;
  std::string shown = name;
  for (auto& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return shown;
}

std::vector<Column> ColumnsOf(const PGresult* r) {
  std::vector<Column> cols;
  int n = PQnfields(r);
  cols.reserve(n);
  for (int i = 0; i < n; ++i) cols.push_back({PQftype(r, i), PQfmod(r, i), PQfname(r, i)});
  return cols;
}

// Byte offset of 1-based character position `pos` in text, or npos.
size_t ByteOffset(std::string_view text, long pos) {
  long chars = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars == pos) return i;
  return std::string_view::npos;
}

// Runs a user statement (after `head` and behind `lead`, before `tail`).
// A DB2 time or timestamp literal that the server could not read as a time
// is written in its form and the statement run again; only the literal the
// server pointed at changes, so a text column keeps a text of that shape.
Outcome ExecStatement(Client& c, const std::vector<std::string>& head, const std::string& lead, std::string& sql,
                      const std::vector<std::string>& tail, int want) {
  auto run = [&](const std::string& text) {
    std::vector<std::string> all(head);
    all.push_back(lead + text);
    all.insert(all.end(), tail.begin(), tail.end());
    return Exec(c, all, want);
  };
  Outcome o = run(sql);
  std::string text = sql;
  for (int tries = 0; tries < 64 && (o.sqlstate == "22007" || o.sqlstate == "22008"); ++tries) {
    size_t at = o.position > 0 ? ByteOffset(lead + text, o.position) : std::string::npos;
    if (at == std::string::npos || at < lead.size()) break;
    std::string rewritten = RewriteDateTimeLiteralAt(text, at - lead.size());
    if (rewritten.empty()) break;
    text = std::move(rewritten);
    o = run(text);
    if (o.sqlcode == 0) sql = text;
  }
  return o;
}

void CloseAll(Client& c, bool keepHeld) {
  for (auto& [name, cur] : c.cursors) {
    if (!cur.open || (keepHeld && cur.hold)) continue;
    cur.open = false;
    cur.closedByCommit = keepHeld;
    cur.block.reset();
    cur.prefetched.reset();
  }
}

int32_t EndUnitOfWork(Client& c, bool rollback) {
  Embedded& e = Current();
  PGconn* conn = c.conn.get();
  c.closes.clear();  // the end of the unit of work closes those cursors
  Drain(c);
  PgResult r(PQexec(conn, rollback ? "ROLLBACK" : "COMMIT"));
  CloseAll(c, !rollback);
  int32_t code = 0;
  std::string message, state;
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    const char* s = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    state = s ? s : "08006";
    code = SqlCodeOf(state.c_str());
    const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    message = primary ? primary : PQerrorMessage(conn);
    CloseAll(c, false);  // a failed commit ends the unit of work as a rollback does
  } else if (!rollback && std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) {
    code = -911;
    message = "The unit of work was rolled back by the server.";
    state = "40000";
    CloseAll(c, false);
  }
  EnsureUnitOfWork(c);
  // A rollback also ends cursors held over from earlier units of work.
  if (rollback) PgResult(PQexec(conn, "CLOSE ALL"));
  Report(c, e.sqlca, code, message, state);
  return code;
}

Cursor* FindCursor(Client& c, const std::string& name) {
  auto it = c.cursors.find(name);
  return it == c.cursors.end() ? nullptr : &it->second;
}

bool IsHex(std::string_view s) {
  if (s.size() % 2 != 0) return false;
  for (char ch : s)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// Binary values travel as hexadecimal text: a string written into a binary
// column is read as the bytes its hexadecimal digits name. Returns 0 or the
// SQLCODE of a value that is no such text; sql is rewritten in place.
int32_t BinaryLiterals(Client& c, std::string& sql, std::string& message) {
  const WrittenLiterals written = FindWrittenLiterals(sql);
  if (written.literals.empty()) return 0;
  auto it = c.binaryColumns.find(written.table);
  if (it == c.binaryColumns.end()) {
    std::string quoted;
    for (char ch : written.table) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    Outcome o = Exec(c, {"SELECT attname FROM pg_attribute WHERE attrelid = to_regclass('" + quoted +
                         "') AND atttypid = 'bytea'::regtype AND attnum > 0 AND NOT attisdropped"}, 0);
    std::vector<std::string> names;
    if (o.sqlcode == 0 && o.result)
      for (int i = 0; i < PQntuples(o.result.get()); ++i) names.emplace_back(PQgetvalue(o.result.get(), i, 0));
    it = c.binaryColumns.emplace(written.table, std::move(names)).first;
  }
  if (it->second.empty()) return 0;
  std::string out;
  size_t done = 0;
  for (const ColumnLiteral& l : written.literals) {
    if (std::find(it->second.begin(), it->second.end(), l.column) == it->second.end()) continue;
    const std::string body = sql.substr(l.offset + 1, l.size - 2);
    if (!IsHex(body)) {
      message = "The value for the binary column " + l.column + " is not hexadecimal digits.";
      return -420;
    }
    out.append(sql, done, l.offset - done);
    out += "'\\x" + body + "'::bytea";
    done = l.offset + l.size;
  }
  if (done == 0) return 0;
  out.append(sql, done, std::string::npos);
  sql = std::move(out);
  return 0;
}

// A text an INSERT or UPDATE writes that is longer than a LONG VARCHAR
// (32,700 bytes) could never be read back whole: refused naming its
// column, as the other ways of writing a row refuse it. Returns 0 or the
// SQLCODE, with message.
int32_t LongTextLiterals(Client& c, const std::string& sql, std::string& message) {
  if (sql.size() <= static_cast<size_t>(kLongVarcharLength)) return 0;
  const WrittenLiterals written = FindWrittenLiterals(sql);
  for (const ColumnLiteral& l : written.literals) {
    if (l.size <= static_cast<size_t>(kLongVarcharLength) + 2) continue;
    size_t bytes = 0;
    for (size_t i = l.offset + 1; i + 1 < l.offset + l.size; ++i, ++bytes)
      if (sql[i] == '\'') ++i;  // a quote written twice is one byte
    if (bytes <= static_cast<size_t>(kLongVarcharLength)) continue;
    std::string column = l.column;
    if (column.empty()) {
      std::string quoted;
      for (char ch : written.table) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      Outcome o = Exec(c, {"SELECT attname FROM pg_attribute WHERE attrelid = to_regclass('" + quoted +
                           "') AND attnum > 0 AND NOT attisdropped ORDER BY attnum OFFSET " +
                           std::to_string(l.position) + " LIMIT 1"}, 0);
      if (o.sqlcode == 0 && o.result && PQntuples(o.result.get()) == 1) column = PQgetvalue(o.result.get(), 0, 0);
      else column = std::to_string(l.position + 1);
    }
    message = "The text for column '" + ShownName(column) + "' is " + std::to_string(bytes) +
              " bytes long; the column takes at most " + std::to_string(kLongVarcharLength) + ".";
    return -404;
  }
  return 0;
}

bool ChangesDefinitions(const std::string& sql) {
  for (const char* w : {"CREATE", "ALTER", "DROP"}) {
    const size_t n = std::strlen(w);
    if (sql.size() > n && strncasecmp(sql.c_str(), w, n) == 0 && std::isspace(static_cast<unsigned char>(sql[n])))
      return true;
  }
  return false;
}

int32_t RunStatement(Client& c, Statement& st) {
  Embedded& e = Current();
  if (st.transactionEnd) return EndUnitOfWork(c, st.rollback);
  if (ChangesDefinitions(st.sql)) c.binaryColumns.clear();
  std::string problem;
  if (int32_t code = LongTextLiterals(c, st.sql, problem)) {
    Report(c, e.sqlca, code, problem, "22001");
    return code;
  }
  if (int32_t code = BinaryLiterals(c, st.sql, problem)) {
    Report(c, e.sqlca, code, problem, "22019");
    return code;
  }
  if (!st.currentOf.empty()) {
    Cursor* cur = FindCursor(c, st.currentOf);
    if (!cur || !cur->open) {
      Report(c, e.sqlca, -501, "The cursor \"" + st.currentOf + "\" is not open.", "24501");
      return -501;
    }
    if (cur->blocked) {
      Report(c, e.sqlca, -510, "The cursor \"" + st.currentOf + "\" is read-only; open it FOR UPDATE.",
             "42828");
      return -510;
    }
  }
  std::vector<std::string> head;
  if (!st.schema.empty()) head.push_back("CREATE SCHEMA IF NOT EXISTS " + st.schema);
  Outcome o = ExecStatement(c, head, "", st.sql, {}, static_cast<int>(head.size()));
  if (o.sqlcode == 0 && o.result) {
    const char* status = PQcmdStatus(o.result.get());
    bool changes = !std::strncmp(status, "UPDATE", 6) || !std::strncmp(status, "DELETE", 6) ||
                   !std::strncmp(status, "INSERT", 6);
    if (changes && o.rows == 0) {
      // DB2 answers +100 when a searched UPDATE, DELETE or INSERT from a
      // query finds no row, and -508 when a positioned one finds none.
      if (!st.currentOf.empty()) {
        Report(c, e.sqlca, -508, "The cursor is not positioned on a row.", "24504");
        return -508;
      }
      Report(c, e.sqlca, 100, "No row was found for FETCH, UPDATE or DELETE.", "02000");
      return 100;
    }
  }
  Report(c, e.sqlca, o.sqlcode, o.message, o.sqlstate);
  if (e.sqlca && o.sqlcode == 0) e.sqlca->sqlerrd[2] = static_cast<int32_t>(o.rows);
  return o.sqlcode;
}

// Writes the parameter markers (?) of a statement as $1, $2, ...; quoted
// texts, quoted names and comments are left alone. Returns the count.
int NumberMarkers(std::string& sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (ch == '\'' || ch == '"') {
      const size_t end = sql.find(ch, i + 1);
      const size_t stop = end == std::string::npos ? sql.size() : end + 1;
      out.append(sql, i, stop - i);
      i = stop - 1;
    } else if (ch == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      const size_t stop = end == std::string::npos ? sql.size() : end;
      out.append(sql, i, stop - i);
      i = stop - 1;
    } else if (ch == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? sql.size() : end + 2;
      out.append(sql, i, stop - i);
      i = stop - 1;
    } else if (ch == '?') {
      out += '$' + std::to_string(++n);
    } else {
      out += ch;
    }
  }
  if (n > 0) sql = std::move(out);
  return n;
}

void ForgetPrepared(Client& c, Section& sec) {
  if (!sec.prepared.empty()) {
    Drain(c);
    PgResult(PQexec(c.conn.get(), ("DEALLOCATE " + sec.prepared).c_str()));
  }
  sec.prepared.clear();
  for (const auto& [rows, name] : sec.setForm.prepared) {
    Drain(c);
    PgResult(PQexec(c.conn.get(), ("DEALLOCATE " + name).c_str()));
  }
  sec.setForm = SetForm();
  sec.paramTypes.clear();
  sec.markers = 0;
}

int32_t Prepare(Client& c, int16_t sectionNo, EsqlDescArea* out) {
  Embedded& e = Current();
  Section& sec = c.sections[{e.packageKey, sectionNo}];
  sec.columns.clear();
  ForgetPrepared(c, sec);
  sec.stmt = TranslateStatement(e.text);
  if (sec.stmt.sqlcode) {
    Report(c, e.sqlca, sec.stmt.sqlcode, sec.stmt.message, "42601");
    return sec.stmt.sqlcode;
  }
  if (!sec.stmt.query && !sec.stmt.transactionEnd && sec.stmt.currentOf.empty() &&
      (sec.markers = NumberMarkers(sec.stmt.sql)) > 0) {
    // Parsed and planned once; every EXECUTE only sends the values.
    if (ChangesDefinitions(sec.stmt.sql)) c.binaryColumns.clear();
    if (!sec.stmt.schema.empty()) Exec(c, {"CREATE SCHEMA IF NOT EXISTS " + sec.stmt.schema}, 0);
    const std::string name = "vlm_p" + std::to_string(c.nextPrepared++);
    Outcome o = PrepareNamed(c, name, sec.stmt.sql);
    if (o.sqlcode) {
      sec.markers = 0;
      sec.stmt.sqlcode = o.sqlcode;  // EXECUTE of the section is refused
      Report(c, e.sqlca, o.sqlcode, o.message, o.sqlstate);
      return o.sqlcode;
    }
    sec.prepared = name;
    SetFormOf(sec.stmt.sql, sec.markers, sec.setForm);
    for (int i = 0; o.result && i < PQnparams(o.result.get()); ++i) sec.paramTypes.push_back(PQparamtype(o.result.get(), i));
  }
  if (sec.stmt.query) {
    // Describe through a cursor that is never fetched from.
    Outcome o = ExecStatement(c, {}, "DECLARE vlm_describe NO SCROLL CURSOR FOR ", sec.stmt.sql,
                              {"FETCH 0 FROM vlm_describe", "CLOSE vlm_describe"}, 1);
    if (o.sqlcode) {
      Report(c, e.sqlca, o.sqlcode, o.message, o.sqlstate);
      return o.sqlcode;
    }
    sec.columns = ColumnsOf(o.result.get());
  }
  int32_t code = Describe(sec.columns, out);
  Report(c, e.sqlca, code, code ? "The descriptor area has too few entries." : "");
  return code;
}

// The values of one run of a statement prepared with markers: one per
// marker from the input descriptor area, in DB2's formats. 0, or the error
// in o.
int32_t ParamsOf(const Section& sec, const EsqlDescArea* in, ParamRow& row, Outcome& o) {
  if (!in || std::min(in->sqld, in->sqln) < sec.markers) {
    o.sqlcode = -313;
    o.message = "The number of host variables is not the number of parameter markers.";
    o.sqlstate = "07004";
    return o.sqlcode;
  }
  const char* base = reinterpret_cast<const char*>(in);
  row.texts.assign(sec.markers, std::string());
  row.values.assign(sec.markers, nullptr);
  row.lengths.assign(sec.markers, 0);
  for (int i = 0; i < sec.markers; ++i) {
    const EsqlVar& v = in->sqlvar[i];
    int16_t ind = 0;
    if (v.sqlind) std::memcpy(&ind, base + v.sqlind, 2);
    if (ind < 0) continue;
    std::string& text = row.texts[i];
    if (!v.sqldata || !InputText(v, base + v.sqldata, text)) {
      o.sqlcode = -804;
      o.message = "The descriptor entry of host variable " + std::to_string(i + 1) + " is not valid.";
      o.sqlstate = "07002";
      return o.sqlcode;
    }
    if (i < static_cast<int>(sec.paramTypes.size()) && sec.paramTypes[i] == kBytea) {
      // Binary values travel as hexadecimal text.
      if (!IsHex(text)) {
        o.sqlcode = -420;
        o.message = "The value for binary host variable " + std::to_string(i + 1) + " is not hexadecimal digits.";
        o.sqlstate = "22019";
        return o.sqlcode;
      }
      text.insert(0, "\\x");
    }
    row.values[i] = text.c_str();
    row.lengths[i] = static_cast<int>(text.size());
  }
  return 0;
}

// EXECUTE of a statement prepared with markers.
int32_t RunPrepared(Client& c, Section& sec, EsqlDescArea* in) {
  Embedded& e = Current();
  ParamRow row;
  Outcome bad;
  if (ParamsOf(sec, in, row, bad)) {
    Report(c, e.sqlca, bad.sqlcode, bad.message, bad.sqlstate);
    return bad.sqlcode;
  }
  Outcome o = ExecNamed(c, sec.prepared, row.values, row.lengths);
  Report(c, e.sqlca, o.sqlcode, o.message, o.sqlstate);
  if (e.sqlca && o.sqlcode == 0) e.sqlca->sqlerrd[2] = static_cast<int32_t>(o.rows);
  return o.sqlcode;
}

int32_t Open(Client& c, int16_t sectionNo) {
  Embedded& e = Current();
  auto it = c.sections.find({e.packageKey, sectionNo});
  auto cn = e.package->cursors.find(sectionNo);
  if (it == c.sections.end() || !it->second.stmt.query || cn == e.package->cursors.end()) {
    Report(c, e.sqlca, -518, "The statement of the section is not a prepared query.", "07003");
    return -518;
  }
  Section& sec = it->second;
  Cursor& cur = c.cursors[cn->second];
  if (cur.open) {
    Report(c, e.sqlca, -502, "The cursor \"" + cn->second + "\" is already open.", "24502");
    return -502;
  }
  // Read-only cursors are held over commits and read in blocks; a cursor
  // FOR UPDATE reads row by row so that WHERE CURRENT OF names its row.
  bool forUpdate = sec.stmt.forUpdate;
  std::string lead = "DECLARE " + cn->second + " NO SCROLL CURSOR " + (forUpdate ? "" : "WITH HOLD ") + "FOR ";
  // A cursor FOR UPDATE is read one row a FETCH: its first row is asked for
  // in the same round trip as the cursor itself, each in its own savepoint,
  // and served (or its failure reported) by the first FETCH.
  std::unique_ptr<Outcome> first;
  Outcome o;
  if (forUpdate) {
    size_t ran = 0;
    std::vector<Outcome> steps =
        ExecSteps(c, {lead + sec.stmt.sql, "FETCH 1 FROM " + cn->second}, ran);
    o = std::move(steps[0]);
    if (o.sqlcode == -911) RollBackUnitOfWork(c);
    if (ran == 2) first = std::make_unique<Outcome>(std::move(steps[1]));
  }
  // A time literal the server could not read is written in its form and
  // the cursor declared again (without its first row).
  if (!forUpdate || o.sqlstate == "22007" || o.sqlstate == "22008")
    o = ExecStatement(c, {}, lead, sec.stmt.sql, {}, 0);
  if (o.sqlcode) {
    Report(c, e.sqlca, o.sqlcode, o.message, o.sqlstate);
    return o.sqlcode;
  }
  cur.open = true;
  cur.closedByCommit = false;
  cur.hold = !forUpdate;
  cur.blocked = !forUpdate;
  cur.done = false;
  cur.columns = sec.columns;
  cur.block.reset();
  cur.prefetched = std::move(first);
  cur.row = cur.rows = 0;
  cur.served = 0;
  cur.blockSize = forUpdate ? 1 : kFirstBlock;
  cur.requested = cur.blockSize;
  Report(c, e.sqlca, 0, "");
  return 0;
}

int32_t Fetch(Client& c, int16_t sectionNo, EsqlDescArea* da) {
  Embedded& e = Current();
  auto cn = e.package->cursors.find(sectionNo);
  Cursor* cur = cn == e.package->cursors.end() ? nullptr : FindCursor(c, cn->second);
  if (!cur || !cur->open) {
    Report(c, e.sqlca, -501, "The cursor is not open.", "24501");
    return -501;
  }
  if (cur->row >= cur->rows) {
    if (cur->done) {
      Report(c, e.sqlca, 100, "No row was found for FETCH, UPDATE or DELETE.", "02000");
      return 100;
    }
    // The next block: read ahead while the last one was served, or now.
    auto fetchText = [&] {
      cur->requested = cur->blockSize;
      if (cur->blocked) cur->blockSize = std::min(cur->blockSize * 4, kMaxBlock);
      return "FETCH " + std::to_string(cur->requested) + " FROM " + cn->second;
    };
    if (c.pending == cur) Drain(c);
    Outcome o;
    if (cur->prefetched) {
      o = std::move(*cur->prefetched);
      cur->prefetched.reset();
      // As Exec does: a deadlock or lock time-out ends the unit of work.
      if (o.sqlcode == -911) RollBackUnitOfWork(c);
    } else {
      o = Exec(c, {fetchText()}, 0);
    }
    if (o.sqlcode) {
      // A cursor whose fetch failed is gone, on the server too, so that the
      // connection goes on working; closing it again is no error.
      if (cur->open) {
        cur->open = false;
        cur->closedByCommit = true;
        cur->block.reset();
        Drain(c);
        PgResult(PQexec(c.conn.get(), ("CLOSE " + cn->second).c_str()));
      }
      Report(c, e.sqlca, o.sqlcode, o.message, o.sqlstate);
      return o.sqlcode;
    }
    cur->block = std::move(o.result);
    cur->rows = PQntuples(cur->block.get());
    cur->row = 0;
    if (cur->blocked) cur->done = cur->rows < cur->requested;
    if (cur->rows == 0) {
      cur->done = true;
      Report(c, e.sqlca, 100, "No row was found for FETCH, UPDATE or DELETE.", "02000");
      return 100;
    }
    // Let the server make the next block while this one is converted.
    if (cur->blocked && !cur->done) Prefetch(c, *cur, fetchText());
  }
  const PGresult* r = cur->block.get();
  const int row = cur->row++;
  const long rowNumber = ++cur->served;
  int32_t code = 0;
  bool truncated = false;
  std::string badValue, badColumn, badReason;
  // The first value that cannot be carried names the row's failure.
  auto refuse = [&](int32_t sqlcode, int column, std::string_view value, const char* reason) {
    if (code != 0) return;
    code = sqlcode;
    badColumn = ShownName(cur->columns[column].name);
    badValue = std::string(value.substr(0, 64)) + (value.size() > 64 ? "..." : "");
    badReason = reason;
  };
  if (da) {
    char* base = reinterpret_cast<char*>(da);
    int n = std::min<int>({da->sqld, da->sqln, static_cast<int>(cur->columns.size())});
    for (int i = 0; i < n; ++i) {
      const EsqlVar& v = da->sqlvar[i];
      bool null = PQgetisnull(r, row, i);
      if (v.sqlind) {
        int16_t ind = null ? -1 : 0;
        std::memcpy(base + v.sqlind, &ind, 2);
      }
      if (null) {
        if (!(v.sqltype & 1) || !v.sqlind) code = -305;
        continue;
      }
      if (!v.sqldata) continue;
      const std::string_view value(PQgetvalue(r, row, i), PQgetlength(r, row, i));
      EsqlVar& entry = da->sqlvar[i];
      if ((entry.sqltype & ~1) == ESQL_DECIMAL && cur->columns[i].type == kNumeric &&
          !FixedDecimal(cur->columns[i].typmod)) {
        const int16_t shape = DecimalShapeOf(value);
        if (shape < 0) {
          refuse(-304, i, value, "has more digits than the 31 of a DECIMAL");
          continue;
        }
        entry.sqllen = shape;
      }
      // 24:00:00 ends a day: the engine's times of day, which end at
      // 23:59:59.999999, would read it as the day's first second.
      if ((entry.sqltype & ~1) == ESQL_TIME && value.substr(0, 3) == "24:") {
        refuse(-181, i, value, "is the end of a day, which no time of day read here holds");
        continue;
      }
      size_t full = 0;
      Conv k = ConvertValue(cur->columns[i].type, value, v.sqltype, v.sqllen, base + v.sqldata, &full);
      if (k == Conv::Truncated) {
        // As DB2 does: the indicator holds the length of the whole value.
        truncated = true;
        if (v.sqlind) {
          const int16_t ind = static_cast<int16_t>(std::min<size_t>(full, INT16_MAX));
          std::memcpy(base + v.sqlind, &ind, 2);
        }
      }
      if (k == Conv::OutOfRange) refuse(-304, i, value, "is out of the range of its descriptor entry");
      if (k == Conv::BadDateTime) refuse(-181, i, value, "is outside the range DB2 can hold");
    }
  }
  const std::string where = "in row " + std::to_string(rowNumber) + ", column " + badColumn;
  if (code == -181)
    Report(c, e.sqlca, code, "The date, time or timestamp value \"" + badValue + "\" " + where + " " + badReason + ".",
           "22008");
  else if (code == -305)
    Report(c, e.sqlca, code, "A NULL value was fetched into a column without indicator.", "22002");
  else if (code == -304)
    Report(c, e.sqlca, code, "The value \"" + badValue + "\" " + where + " " + badReason + ".", "22003");
  else
    Report(c, e.sqlca, 0, "");
  if (e.sqlca && truncated) e.sqlca->sqlwarn[0] = e.sqlca->sqlwarn[1] = 'W';
  return code;
}

int32_t CloseCursor(Client& c, int16_t sectionNo) {
  Embedded& e = Current();
  auto cn = e.package->cursors.find(sectionNo);
  Cursor* cur = cn == e.package->cursors.end() ? nullptr : FindCursor(c, cn->second);
  if (cur && !cur->open && cur->closedByCommit) {
    cur->closedByCommit = false;
    Report(c, e.sqlca, 0, "");
    return 0;
  }
  if (!cur || !cur->open) {
    Report(c, e.sqlca, -501, "The cursor is not open.", "24501");
    return -501;
  }
  Drain(c);
  cur->open = false;
  cur->block.reset();
  cur->prefetched.reset();
  if (!cur->hold) {
    // Closing an open cursor cannot fail on its own: it goes to the server
    // in front of the next statement.
    c.closes.push_back("CLOSE " + cn->second);
    Report(c, e.sqlca, 0, "");
    return 0;
  }
  Outcome o = Exec(c, {"CLOSE " + cn->second}, 0);
  Report(c, e.sqlca, o.sqlcode, o.message, o.sqlstate);
  return o.sqlcode;
}

}  // namespace

extern "C" {

int32_t EsqlBindPackage(const char* programId, const EsqlSection* sections, int16_t count) {
  if (!programId || (count && !sections) || count < 0) return -104;
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  Package p;
  p.token.assign(programId + 24, 8);
  for (int i = 0; i < count; ++i) {
    if (!sections[i].cursor) continue;
    for (const char* q = sections[i].cursor; *q; ++q)
      if (!std::isalnum(static_cast<unsigned char>(*q)) && *q != '_') return -104;
    p.cursors[sections[i].section] = LowerCase(sections[i].cursor);
  }
  c.packages[PackageKey(programId)] = std::move(p);
  return 0;
}

int32_t EsqlStart(const char* programId, int32_t, EsqlCommArea* sqlca) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  Current().sqlca = sqlca;
  Current().package = nullptr;
  std::fill(std::begin(Current().da), std::end(Current().da), nullptr);
  Current().text.clear();
  if (!programId) {
    Report(c, sqlca, -805, "No program identifier.", "51002");
    return -805;
  }
  Current().packageKey = PackageKey(programId);
  auto it = c.packages.find(Current().packageKey);
  if (it == c.packages.end()) {
    Report(c, sqlca, -805, "Package \"" + Trimmed(programId + 8, 8) + "." + Trimmed(programId + 16, 8) +
                               "\" was not found.", "51002");
    return -805;
  }
  if (it->second.token != std::string(programId + 24, 8)) {
    Report(c, sqlca, -818, "The program and its bound package do not match.", "51003");
    return -818;
  }
  Current().package = &it->second;
  Report(c, sqlca, 0, "");
  return 0;
}

int32_t EsqlStop(void*) {
  Current().sqlca = nullptr;
  Current().package = nullptr;
  return 0;
}

int32_t EsqlUseDA(int16_t id, EsqlDescArea* da, void*) {
  if (id < 1 || id > 8) return -1;
  Current().da[id] = da;
  return 0;
}

int32_t EsqlSetText(int32_t length, const char* text, void*) {
  if (!text || length < 0) return -1;
  Current().text.assign(text, length);
  return 0;
}

int32_t EsqlCall(int16_t callType, int16_t section, int16_t inDa, int16_t outDa, void*) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  if (!Current().package) return Current().sqlca ? Current().sqlca->sqlcode : -805;
  if (!c.conn) {
    Report(c, Current().sqlca, -1024, "A database connection does not exist.", "08003");
    return -1024;
  }
  EsqlDescArea* in = inDa >= 1 && inDa <= 8 ? Current().da[inDa] : nullptr;
  EsqlDescArea* out = outDa >= 1 && outDa <= 8 ? Current().da[outDa] : nullptr;
  switch (callType) {
    case ESQL_PREPARE:
      return Prepare(c, section, out);
    case ESQL_DESCRIBE: {
      auto it = c.sections.find({Current().packageKey, section});
      if (it == c.sections.end()) {
        Report(c, Current().sqlca, -518, "The section holds no prepared statement.", "07003");
        return -518;
      }
      int32_t code = Describe(it->second.columns, out);
      Report(c, Current().sqlca, code, code ? "The descriptor area has too few entries." : "");
      return code;
    }
    case ESQL_OPEN:
      return Open(c, section);
    case ESQL_FETCH:
      return Fetch(c, section, out);
    case ESQL_CLOSE:
      return CloseCursor(c, section);
    case ESQL_EXECUTE: {
      auto it = c.sections.find({Current().packageKey, section});
      if (it == c.sections.end() || it->second.stmt.sqlcode) {
        Report(c, Current().sqlca, -518, "The section holds no prepared statement.", "07003");
        return -518;
      }
      if (it->second.markers > 0) return RunPrepared(c, it->second, in);
      return RunStatement(c, it->second.stmt);
    }
    case ESQL_EXECUTE_IMMEDIATE: {
      Statement st = TranslateStatement(Current().text);
      if (st.sqlcode) {
        Report(c, Current().sqlca, st.sqlcode, st.message, "42601");
        return st.sqlcode;
      }
      return RunStatement(c, st);
    }
    case ESQL_COMMIT:
      return EndUnitOfWork(c, false);
    case ESQL_ROLLBACK:
      return EndUnitOfWork(c, true);
    default:
      Report(c, Current().sqlca, -901, "Unknown call type " + std::to_string(callType) + ".", "58004");
      return -901;
  }
}

int32_t EsqlExecuteSet(int16_t section, int32_t rows, EsqlDescArea* const* areas, int32_t* done, void*) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  if (done) *done = 0;
  if (!Current().package) return Current().sqlca ? Current().sqlca->sqlcode : -805;
  if (!c.conn) {
    Report(c, Current().sqlca, -1024, "A database connection does not exist.", "08003");
    return -1024;
  }
  auto it = c.sections.find({Current().packageKey, section});
  if (it == c.sections.end() || it->second.stmt.sqlcode || it->second.markers <= 0) {
    Report(c, Current().sqlca, -518, "The section holds no statement prepared with parameter markers.", "07003");
    return -518;
  }
  if (rows < 0 || (rows > 0 && !areas)) {
    Report(c, Current().sqlca, -313, "No host variables for the rows.", "07004");
    return -313;
  }
  Section& sec = it->second;
  // Rows whose values cannot be taken end the set as the server's refusal
  // would: the rows before them run first.
  std::vector<ParamRow> params(static_cast<size_t>(rows));
  Outcome bad;
  size_t usable = 0;
  while (usable < params.size() && ParamsOf(sec, areas[usable], params[usable], bad) == 0) ++usable;
  params.resize(usable);
  size_t ran = 0;
  Outcome o = ExecNamedSet(c, sec.prepared, params, ran, sec.setForm.head.empty() ? nullptr : &sec.setForm);
  if (o.sqlcode >= 0 && bad.sqlcode != 0) {
    bad.rows = o.rows;
    o = std::move(bad);
  }
  if (done) *done = static_cast<int32_t>(ran);
  Report(c, Current().sqlca, o.sqlcode, o.message, o.sqlstate);
  if (Current().sqlca) Current().sqlca->sqlerrd[2] = static_cast<int32_t>(o.rows);
  return o.sqlcode;
}

int32_t EsqlMessageText(char* buffer, int16_t size, int16_t lineWidth, const char*, const EsqlCommArea* sqlca) {
  if (!buffer || size <= 0 || !sqlca) return -1;
  Client& c = TheClient();
  std::string text;
  {
    std::lock_guard lock(c.mu);
    auto it = c.messages.find(sqlca);
    if (it != c.messages.end() && it->second.first == sqlca->sqlcode) text = it->second.second;
  }
  if (text.empty()) text.assign(sqlca->sqlerrmc, std::clamp<int>(sqlca->sqlerrml, 0, 70));
  char head[24];
  int32_t code = sqlca->sqlcode;
  std::snprintf(head, sizeof head, "SQL%04d%c  ", code < 0 ? -code : code, code < 0 ? 'N' : 'W');
  std::string msg = head + text;
  if (lineWidth > 0) {
    // Break lines at blanks so that none is longer than lineWidth.
    size_t lineStart = 0, lastBlank = std::string::npos;
    for (size_t i = 0; i < msg.size(); ++i) {
      if (msg[i] == ' ') lastBlank = i;
      if (i - lineStart >= static_cast<size_t>(lineWidth) && lastBlank != std::string::npos && lastBlank > lineStart) {
        msg[lastBlank] = '\n';
        lineStart = lastBlank + 1;
        lastBlank = std::string::npos;
      }
    }
  }
  size_t n = std::min(msg.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, msg.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // extern "C"
