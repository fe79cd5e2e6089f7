#include "db2client/sqltext.h"

#include <cctype>
#include <vector>

namespace db2c {
namespace {

enum class Tok { Word, QuotedName, String, HexString, Number, Punct, Space };

struct Token {
  Tok kind;
  std::string_view text;
  bool spaced = false;  // white space or a comment came before it
};

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80);
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$' ||
         c == '#' || c == '@';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Cuts a text into tokens the way the server's lexer does, so that quotes,
// dollar quotes and comments cannot hide a second statement. Returns false
// for a quote or comment left open.
bool Tokenize(std::string_view s, std::vector<Token>& out) {
  size_t i = 0, n = s.size();
  auto quoted = [&](size_t start, size_t from, char q, bool backslash, Tok kind) {
    size_t j = from;
    while (j < n) {
      if (backslash && s[j] == '\\') { j += 2; continue; }
      if (s[j] == q) {
        if (j + 1 < n && s[j + 1] == q) { j += 2; continue; }
        out.push_back({kind, s.substr(start, j + 1 - start)});
        i = j + 1;
        return true;
      }
      ++j;
    }
    return false;
  };
  while (i < n) {
    char c = s[i];
    size_t start = i;
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Tok::Space, s.substr(start, i - start)});
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      out.push_back({Tok::Space, " "});
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      int depth = 0;
      while (i < n) {
        if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') { ++depth; i += 2; }
        else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
          i += 2;
          if (--depth == 0) break;
        } else ++i;
      }
      if (depth != 0) return false;
      out.push_back({Tok::Space, " "});
    } else if (c == '\'') {
      if (!quoted(start, i + 1, '\'', false, Tok::String)) return false;
    } else if (c == '"') {
      if (!quoted(start, i + 1, '"', false, Tok::QuotedName)) return false;
    } else if ((c == 'E' || c == 'e') && i + 1 < n && s[i + 1] == '\'') {
      if (!quoted(start, i + 2, '\'', true, Tok::String)) return false;
    } else if ((c == 'X' || c == 'x') && i + 1 < n && s[i + 1] == '\'') {
      if (!quoted(start, i + 2, '\'', false, Tok::HexString)) return false;
    } else if (c == '$' && i + 1 < n && (s[i + 1] == '$' || IsIdentStart(s[i + 1]))) {
      // A dollar quote $tag$ ... $tag$ (a "$" not followed by a tag is punctuation).
      size_t j = i + 1;
      while (j < n && s[j] != '$' && IsIdentChar(s[j]) && s[j] != '#' && s[j] != '@') ++j;
      if (j < n && s[j] == '$') {
        std::string_view tag = s.substr(i, j + 1 - i);
        size_t end = s.find(tag, j + 1);
        if (end == std::string_view::npos) return false;
        i = end + tag.size();
        out.push_back({Tok::String, s.substr(start, i - start)});
      } else {
        ++i;
        out.push_back({Tok::Punct, s.substr(start, 1)});
      }
    } else if (IsIdentStart(c)) {
      while (i < n && IsIdentChar(s[i])) ++i;
      out.push_back({Tok::Word, s.substr(start, i - start)});
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                       ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
      out.push_back({Tok::Number, s.substr(start, i - start)});
    } else {
      ++i;
      out.push_back({Tok::Punct, s.substr(start, 1)});
    }
  }
  return true;
}

bool IsWord(const Token& t, std::string_view w) {
  return t.kind == Tok::Word && EqualsNoCase(t.text, w);
}

// Default that DB2's WITH DEFAULT gives a column of the type word.
std::string_view TypeDefault(std::string_view type) {
  static constexpr std::string_view numeric[] = {"INTEGER", "INT", "SMALLINT", "DECIMAL", "DEC",
                                                 "NUMERIC", "FLOAT", "DOUBLE", "REAL", "BIGINT"};
  for (auto w : numeric)
    if (EqualsNoCase(type, w)) return "0";
  if (EqualsNoCase(type, "DATE")) return "CURRENT_DATE";
  if (EqualsNoCase(type, "TIME")) return "LOCALTIME(0)";
  if (EqualsNoCase(type, "TIMESTAMP")) return "LOCALTIMESTAMP";
  return "''";
}

bool IsTypeWord(std::string_view w) {
  static constexpr std::string_view types[] = {
      "CHAR", "CHARACTER", "VARCHAR", "LONG", "INTEGER", "INT", "SMALLINT", "BIGINT",
      "DECIMAL", "DEC", "NUMERIC", "FLOAT", "DOUBLE", "REAL", "DATE", "TIME", "TIMESTAMP",
      "GRAPHIC", "VARGRAPHIC", "BYTEA", "TEXT", "BLOB", "CLOB"};
  for (auto t : types)
    if (EqualsNoCase(w, t)) return true;
  return false;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// A quoted name of upper-case letters, digits and "_" is the same name as
// unquoted in DB2; PostgreSQL folds unquoted names to lower case instead.
bool IsPlainUpperName(std::string_view q) {
  if (q.size() < 3) return false;
  std::string_view body = q.substr(1, q.size() - 2);
  if (!(std::isupper(static_cast<unsigned char>(body[0])) || body[0] == '_')) return false;
  for (char c : body)
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == '_'))
      return false;
  return true;
}

// The text between a name's delimiters with each doubled '"' made one;
// false when a '"' stands alone.
bool Undoubled(std::string_view body, std::string& out) {
  out.clear();
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') {
      if (i + 1 >= body.size() || body[i + 1] != '"') return false;
      ++i;
    }
    out += body[i];
  }
  return true;
}

// The server's name that a quoted name stands for when the catalogue gave
// it delimited: the catalogue views read a name made quoted that would be
// the same unquoted ("ID" beside a folded id), or one starting with '"',
// as '"' name '"' with its '"' doubled. Such a quoted name ("""ID""")
// names the server's ID; false for any other quoted name.
bool CatalogueDelimitedName(std::string_view q, std::string& name) {
  std::string body;
  if (q.size() < 3 || !Undoubled(q.substr(1, q.size() - 2), body)) return false;
  if (body.size() < 3 || body.front() != '"' || body.back() != '"') return false;
  return Undoubled(std::string_view(body).substr(1, body.size() - 2), name);
}

// A quoted name as it goes to the server: a plain upper-case one as the
// server folds it, still quoted, so that a word of its SQL ("ORDER") names
// its column too.
std::string ServerQuotedName(std::string_view q) {
  if (IsPlainUpperName(q)) return '"' + Lower(q.substr(1, q.size() - 2)) + '"';
  std::string name;
  if (!CatalogueDelimitedName(q, name)) return std::string(q);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

}  // namespace

Statement TranslateStatement(std::string_view text) {
  Statement st;
  std::vector<Token> all;
  if (!Tokenize(text, all)) {
    st.sqlcode = -10;
    st.message = "A string constant, quoted name or comment is not terminated.";
    return st;
  }
  // Significant tokens; a trailing ";" is allowed, anything after it is not.
  std::vector<Token> t;
  t.reserve(all.size());
  bool spaced = false;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind == Tok::Space) {
      spaced = true;
      continue;
    }
    all[i].spaced = spaced;
    spaced = false;
    if (all[i].kind == Tok::Punct && all[i].text == ";") {
      for (size_t j = i + 1; j < all.size(); ++j)
        if (all[j].kind != Tok::Space) {
          st.sqlcode = -104;
          st.message = "A statement text may hold only one statement.";
          return st;
        }
      break;
    }
    t.push_back(all[i]);
  }
  if (t.empty()) {
    st.sqlcode = -198;
    st.message = "The statement text is empty.";
    return st;
  }
  const size_t n = t.size();
  auto word = [&](size_t i, std::string_view w) { return i < n && IsWord(t[i], w); };

  st.query = word(0, "SELECT") || word(0, "WITH") || word(0, "VALUES") ||
             (t[0].kind == Tok::Punct && t[0].text == "(");
  if (n == 1 && (word(0, "COMMIT") || word(0, "ROLLBACK"))) {
    st.transactionEnd = true;
    st.rollback = word(0, "ROLLBACK");
  }
  if (n == 2 && (word(0, "COMMIT") || word(0, "ROLLBACK")) && word(1, "WORK")) {
    st.transactionEnd = true;
    st.rollback = word(0, "ROLLBACK");
  }

  // Units of work begin and end only by COMMIT and ROLLBACK, as on DB2.
  for (std::string_view w : {"BEGIN", "END", "ABORT", "START", "SAVEPOINT", "RELEASE"}) {
    if (word(0, w)) {
      st.sqlcode = -104;
      st.message = "Only COMMIT and ROLLBACK end a unit of work.";
      return st;
    }
  }
  if (word(0, "ROLLBACK") && !st.transactionEnd) {
    st.sqlcode = -104;
    st.message = "Only COMMIT and ROLLBACK end a unit of work.";
    return st;
  }

  // DB2 has no block of several statements.
  if (word(0, "DO")) {
    st.sqlcode = -104;
    st.message = "DO blocks are not statements of DB2.";
    return st;
  }
  // Quotes are doubled, never escaped with backslashes: the setting that
  // makes them so stays as the connection set it.
  if (!word(0, "SHOW")) {
    for (const Token& k : t) {
      std::string_view body = k.text;
      if (k.kind == Tok::String && body.size() >= 2 && body.front() == '\'') body = body.substr(1, body.size() - 2);
      if ((k.kind == Tok::Word || k.kind == Tok::String || k.kind == Tok::QuotedName) &&
          (EqualsNoCase(body, "standard_conforming_strings") ||
           EqualsNoCase(body, "\"standard_conforming_strings\""))) {
        st.sqlcode = -104;
        st.message = "The setting standard_conforming_strings cannot be changed.";
        return st;
      }
    }
  }
  // WHERE CURRENT OF must be the statement's own last clause, never inside
  // a comment or a literal, or a positioned statement would run as a
  // searched one.
  {
    size_t at = 0;
    bool mentioned = false;
    std::string upper(text);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    while ((at = upper.find("CURRENT", at)) != std::string::npos) {
      size_t j = at + 7;
      bool gap = false;
      while (j < upper.size() && std::isspace(static_cast<unsigned char>(upper[j]))) ++j, gap = true;
      if (gap && upper.compare(j, 2, "OF") == 0) mentioned = true;
      at += 7;
    }
    size_t clause = n;
    for (size_t i = 0; i + 2 < n; ++i)
      if (word(i, "CURRENT") && word(i + 1, "OF") && (i == 0 || t[i - 1].text != ".")) clause = i;
    const bool positioned = clause < n && clause > 0 && word(clause - 1, "WHERE") && clause + 3 == n &&
                            (t[clause + 2].kind == Tok::Word || t[clause + 2].kind == Tok::QuotedName);
    if ((mentioned || clause < n) && !positioned) {
      st.sqlcode = -104;
      st.message = "WHERE CURRENT OF must end the statement, outside comments and literals.";
      return st;
    }
  }

  // CREATE [UNIQUE] INDEX|TABLE|VIEW name: a qualified table or view name
  // makes its schema exist first; an index takes its table's schema.
  size_t nameAt = 0;
  bool isIndex = false;
  if (word(0, "CREATE")) {
    size_t k = word(1, "UNIQUE") ? 2 : 1;
    if (word(k, "TABLE") || word(k, "VIEW")) nameAt = k + 1;
    if (word(k, "INDEX")) { nameAt = k + 1; isIndex = true; }
    if (nameAt && nameAt + 2 < n && t[nameAt + 1].text == "." &&
        (t[nameAt].kind == Tok::Word || t[nameAt].kind == Tok::QuotedName)) {
      if (!isIndex) {
        st.schema = t[nameAt].kind == Tok::QuotedName ? ServerQuotedName(t[nameAt].text)
                                                      : std::string(t[nameAt].text);
      }
    } else {
      nameAt = 0;
    }
  }

  std::string& out = st.sql;
  out.reserve(text.size() + 16);
  size_t cur = 0;  // token being emitted
  auto emit = [&](std::string_view s) {
    if (!out.empty() && t[cur].spaced) {
      out += ' ';
    } else if (!out.empty() && !s.empty()) {
      char a = out.back(), b = s.front();
      if ((IsIdentChar(a) || a == '\'' || a == '"') && (IsIdentChar(b) || b == '\'' || b == '"'))
        out += ' ';
    }
    out += s;
  };
  std::string_view lastType;
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    const Token& k = t[i];
    cur = i;
    if (isIndex && nameAt && i == nameAt) {  // drop the index name's qualifier
      i += 1;
      continue;
    }
    if (k.kind == Tok::Punct) {
      if (k.text == "(") ++depth;
      if (k.text == ")") --depth;
      // A column definition starts after "(" or "," of the column list.
      if ((k.text == "," || k.text == "(") && depth == 1) lastType = {};
      if (k.spaced && !out.empty()) out += ' ';
      out += k.text;
      continue;
    }
    if (k.kind == Tok::QuotedName) {
      emit(ServerQuotedName(k.text));
      continue;
    }
    if (k.kind == Tok::HexString) {
      emit("'\\x");
      out += k.text.substr(2, k.text.size() - 3);
      out += "'::bytea";
      continue;
    }
    if (k.kind != Tok::Word) {
      emit(k.text);
      continue;
    }
    if (IsTypeWord(k.text) && lastType.empty()) lastType = k.text;
    // LONG VARCHAR / LONG VARGRAPHIC [FOR BIT DATA]
    if (IsWord(k, "LONG") && (word(i + 1, "VARCHAR") || word(i + 1, "VARGRAPHIC"))) {
      if (word(i + 2, "FOR") && word(i + 3, "BIT") && word(i + 4, "DATA")) {
        emit("BYTEA");
        i += 4;
      } else {
        emit("TEXT");
        i += 1;
      }
      continue;
    }
    // DB2 type names PostgreSQL spells otherwise, where a type goes.
    const bool typePlace = word(0, "CREATE") || word(0, "ALTER") || (i > 0 && IsWord(t[i - 1], "AS"));
    if (typePlace && IsWord(k, "DOUBLE") && !word(i + 1, "PRECISION") && !(i + 1 < n && t[i + 1].text == "(")) {
      emit("DOUBLE PRECISION");
      continue;
    }
    if (typePlace && (IsWord(k, "BLOB") || IsWord(k, "CLOB")) && i + 3 < n && t[i + 1].text == "(" && t[i + 3].text == ")") {
      emit(IsWord(k, "BLOB") ? "BYTEA" : "TEXT");
      i += 3;
      continue;
    }
    if (typePlace && (IsWord(k, "GRAPHIC") || IsWord(k, "VARGRAPHIC")) && i + 1 < n && t[i + 1].text == "(") {
      emit(IsWord(k, "GRAPHIC") ? "CHAR" : "VARCHAR");
      continue;
    }
    // CHAR(n) / VARCHAR(n) FOR BIT DATA
    if ((IsWord(k, "CHAR") || IsWord(k, "CHARACTER") || IsWord(k, "VARCHAR")) && i + 6 < n && t[i + 1].text == "(" && t[i + 3].text == ")" && word(i + 4, "FOR") &&
        word(i + 5, "BIT") && word(i + 6, "DATA")) {
      emit("BYTEA");
      i += 6;
      continue;
    }
    // [NOT NULL] WITH DEFAULT [value]
    if (IsWord(k, "WITH") && word(i + 1, "DEFAULT")) {
      emit("DEFAULT");
      i += 1;
      bool hasValue = i + 1 < n && !(t[i + 1].kind == Tok::Punct &&
                                     (t[i + 1].text == "," || t[i + 1].text == ")")) &&
                      !word(i + 1, "NOT") && !word(i + 1, "PRIMARY") && !word(i + 1, "UNIQUE");
      if (!hasValue) emit(TypeDefault(lastType));
      continue;
    }
    // FOR UPDATE OF columns: PostgreSQL locks whole rows
    if (IsWord(k, "FOR") && word(i + 1, "UPDATE")) {
      emit("FOR UPDATE");
      st.forUpdate = st.query;
      i += 1;
      if (word(i + 1, "OF")) {
        i += 1;
        while (i + 1 < n && (t[i + 1].kind == Tok::Word || t[i + 1].kind == Tok::QuotedName ||
                             t[i + 1].text == "," || t[i + 1].text == "."))
          ++i;
      }
      continue;
    }
    // FOR FETCH ONLY / FOR READ ONLY: the default of a cursor
    if (IsWord(k, "FOR") && (word(i + 1, "FETCH") || word(i + 1, "READ")) && word(i + 2, "ONLY") &&
        depth == 0) {
      i += 2;
      continue;
    }
    if (IsWord(k, "CURRENT") && i + 1 < n && (i == 0 || t[i - 1].text != ".")) {
      if (word(i + 1, "DATE")) { emit("CURRENT_DATE"); ++i; continue; }
      if (word(i + 1, "TIME")) { emit("LOCALTIME(0)"); ++i; continue; }
      if (word(i + 1, "TIMESTAMP")) { emit("LOCALTIMESTAMP"); ++i; continue; }
      if (word(i + 1, "OF") && i + 2 < n) {
        emit("CURRENT OF");
        const Token& c = t[i + 2];
        st.currentOf = c.kind == Tok::QuotedName ? std::string(c.text.substr(1, c.text.size() - 2))
                                                 : Lower(c.text);
        emit(c.text);
        i += 2;
        continue;
      }
    }
    // USER: DB2's user names are upper case
    if (IsWord(k, "USER") && (i == 0 || t[i - 1].text != ".") &&
        !(i + 1 < n && (t[i + 1].text == "(" || t[i + 1].text == "."))) {
      emit("UPPER(USER)");
      continue;
    }
    // ALTER TABLE name PRIMARY KEY (...)
    if (IsWord(k, "PRIMARY") && word(i + 1, "KEY") && word(0, "ALTER") && word(1, "TABLE") &&
        i >= 3 && !word(i - 1, "ADD") && depth == 0) {
      emit("ADD PRIMARY KEY");
      i += 1;
      continue;
    }
    emit(k.text);
  }
  return st;
}

namespace {

bool Digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "hh.mm.ss[.nnnnnn]" -> "hh:mm:ss[.nnnnnn]"; "yyyy-mm-dd-hh.mm.ss[.nnnnnn]" -> ISO form.
bool RewriteLiteral(std::string_view body, std::string& out) {
  if (body.size() >= 8 && Digits(body, 0, 2) && body[2] == '.' && Digits(body, 3, 2) &&
      body[5] == '.' && Digits(body, 6, 2) &&
      (body.size() == 8 || (body[8] == '.' && body.size() > 9 && body.size() <= 15 &&
                            Digits(body, 9, body.size() - 9)))) {
    out.append(body.substr(0, 2)).append(":").append(body.substr(3, 2)).append(":").append(
        body.substr(6));
    return true;
  }
  if (body.size() >= 19 && Digits(body, 0, 4) && body[4] == '-' && Digits(body, 5, 2) &&
      body[7] == '-' && Digits(body, 8, 2) && body[10] == '-' && Digits(body, 11, 2) &&
      body[13] == '.' && Digits(body, 14, 2) && body[16] == '.' && Digits(body, 17, 2) &&
      (body.size() == 19 || (body[19] == '.' && body.size() <= 26 &&
                             Digits(body, 20, body.size() - 20)))) {
    out.append(body.substr(0, 10)).append(" ").append(body.substr(11, 2)).append(":");
    out.append(body.substr(14, 2)).append(":").append(body.substr(17));
    return true;
  }
  return false;
}

}  // namespace

namespace {

// Rewrites the DB2 literals of sql that `pick` chooses by offset and size.
template <typename Pick>
std::string RewriteLiterals(std::string_view sql, Pick pick) {
  std::vector<Token> toks;
  if (!Tokenize(sql, toks)) return {};
  std::string out;
  bool changed = false;
  for (const Token& k : toks) {
    if (k.kind == Tok::String && k.text.front() == '\'' &&
        pick(static_cast<size_t>(k.text.data() - sql.data()), k.text.size())) {
      std::string lit;
      if (RewriteLiteral(k.text.substr(1, k.text.size() - 2), lit)) {
        out += '\'';
        out += lit;
        out += '\'';
        changed = true;
        continue;
      }
    }
    out += k.text;
  }
  return changed ? out : std::string();
}

}  // namespace

WrittenLiterals FindWrittenLiterals(std::string_view sql) {
  WrittenLiterals out;
  std::vector<Token> all, t;
  if (!Tokenize(sql, all)) return out;
  for (const Token& k : all)
    if (k.kind != Tok::Space) t.push_back(k);
  const size_t n = t.size();
  auto word = [&](size_t i, std::string_view w) { return i < n && IsWord(t[i], w); };
  auto punct = [&](size_t i, std::string_view p) { return i < n && t[i].kind == Tok::Punct && t[i].text == p; };
  auto isName = [&](size_t i) { return i < n && (t[i].kind == Tok::Word || t[i].kind == Tok::QuotedName); };
  auto nameOf = [&](size_t i) {
    std::string name;
    if (t[i].kind == Tok::QuotedName && CatalogueDelimitedName(t[i].text, name)) return name;
    return t[i].kind == Tok::QuotedName ? std::string(t[i].text.substr(1, t[i].text.size() - 2)) : Lower(t[i].text);
  };
  // A literal that is the whole value: a string followed by "," or ")" (or
  // the end of the SET list).
  auto plainLiteral = [&](size_t i) {
    return i < n && t[i].kind == Tok::String && t[i].text.front() == '\'' &&
           (i + 1 == n || punct(i + 1, ",") || punct(i + 1, ")") || word(i + 1, "WHERE"));
  };
  auto literalAt = [&](size_t i, std::string column) {
    out.literals.push_back({std::move(column), static_cast<size_t>(t[i].text.data() - sql.data()), t[i].text.size()});
  };
  // The table: name [. name]
  auto table = [&](size_t i) {
    size_t j = i;
    if (!isName(j)) return n;
    std::string name(t[j].text);
    while (punct(j + 1, ".") && isName(j + 2)) {
      name += ".";
      name += t[j + 2].text;
      j += 2;
    }
    out.table = name;
    return j + 1;
  };
  if (word(0, "UPDATE")) {
    size_t i = table(1);
    if (!word(i, "SET")) return {};
    for (++i; isName(i) && punct(i + 1, "=");) {
      if (plainLiteral(i + 2)) literalAt(i + 2, nameOf(i));
      // Skip the value to the next "," at this level.
      size_t j = i + 2;
      int depth = 0;
      while (j < n && !(depth == 0 && (punct(j, ",") || word(j, "WHERE")))) {
        if (punct(j, "(")) ++depth;
        if (punct(j, ")")) --depth;
        ++j;
      }
      if (!punct(j, ",")) break;
      i = j + 1;
    }
  } else if (word(0, "INSERT") && word(1, "INTO")) {
    size_t i = table(2);
    // Without a list of columns the values go to the table's columns in
    // order: their places are kept instead of names.
    const bool listed = !word(i, "VALUES");
    if (listed && !punct(i, "(")) return {};
    std::vector<std::string> columns;
    if (listed) {
      for (++i; isName(i); i += 2) {
        columns.push_back(nameOf(i));
        if (!punct(i + 1, ",")) {
          ++i;
          break;
        }
      }
      if (!punct(i, ")") || !word(i + 1, "VALUES")) return {};
      ++i;
    }
    ++i;
    while (punct(i, "(")) {
      size_t k = 0;
      ++i;
      while (i < n && !punct(i, ")")) {
        if (k < columns.size() && plainLiteral(i)) literalAt(i, columns[k]);
        if (!listed && plainLiteral(i)) {
          literalAt(i, "");
          out.literals.back().position = static_cast<int>(k);
        }
        int depth = 0;
        while (i < n && !(depth == 0 && (punct(i, ",") || punct(i, ")")))) {
          if (punct(i, "(")) ++depth;
          if (punct(i, ")")) --depth;
          ++i;
        }
        if (punct(i, ",")) ++i;
        ++k;
      }
      ++i;
      if (!punct(i, ",")) break;
      ++i;
    }
  }
  if (out.literals.empty()) out.table.clear();
  return out;
}

std::string RewriteDateTimeLiteralAt(std::string_view sql, size_t offset) {
  return RewriteLiterals(sql, [offset](size_t begin, size_t size) { return begin <= offset && offset < begin + size; });
}

}  // namespace db2c
