// SQL tokens and syntax trees.
//
// The tokenizer cuts SQL text into tokens, one call per token, on a text and
// a character position that the caller owns. The parsers turn statements,
// free expressions and criteria into syntax trees: a KZBTREE<KZSYNTAXNODE>
// whose in-order walk gives the kept tokens in text order. Parentheses are
// not nodes; they are counted on the tokens next to them.
//
// Expression trees:
//   value              one leaf, its text as written ("-5", "t.col", "'it''s'")
//   a op b             node op, left a, right b; "*" "/" bind tighter than
//                      "+" "-" "&", then comparisons, AND, OR; equal
//                      precedences associate to the left
//   f(a, b, c)         node f (isFunction 1), right child ","(a, ","(b, c));
//                      "(" counted on a's first token, ")" on c's last
//   x BETWEEN lo AND hi  BETWEEN(x, AND(lo, hi)), the AND with precedence 0
//   x IN (i1, i2)      IN(x, ","(i1, i2))
//   x IS NULL          IS(x, NULL); "IS NOT", "NOT IN", "NOT LIKE",
//                      "NOT BETWEEN" are one node each, words joined by one blank
//   NOT e              no node: notFlag of the root of e counts the NOTs
//                      applied to it. e reaches to the end of the enclosing
//                      expression, so NOT a = 1 AND b = 2 negates the AND.
//
// Statement trees: each clause is a node whose text is the clause word as
// written, with its body as right subtree; later clauses are stacked above
// earlier ones through left children, so FindClause walks from the root
// down the left links and the statement's first word is the leftmost node.
//
// Text is UTF-8: bytes from 0x80 up count as letters, so names keep them.
// Expressions nested more than 1000 deep (parentheses, NOTs, calls) are
// refused with "Expression nested too deeply." (-9999).
//
// Errors are recorded in the calling thread's error state (base/kzerror.h)
// with the location "token" and returned; a failed parse leaves the tree
// pointer unwritten and owns nothing. No shared state: any thread may parse.
#pragma once

#include "base/kzbtree.h"
#include "base/kzstring.h"

// Token kinds.
constexpr short KZTOKEN_NONE = 0;      // nothing could be read
constexpr short KZTOKEN_NAME = 1;      // word of letters, digits, "_"; or [bracketed name]
constexpr short KZTOKEN_NUMBER = 2;    // digits with optional fraction, or a fraction alone
constexpr short KZTOKEN_DQUOTED = 3;   // "text" with its quotes
constexpr short KZTOKEN_SQUOTED = 4;   // 'text' with its quotes
constexpr short KZTOKEN_OPERATOR = 5;  // one character, or "<>", "<=", ">="

// Operator precedences (smaller binds tighter); 0 for every other token.
constexpr short KZPREC_MULTIPLY = 3;  // * /
constexpr short KZPREC_ADD = 4;       // + - &
constexpr short KZPREC_COMPARE = 5;   // = <> < > <= >= IS [NOT] [NOT] IN/BETWEEN/LIKE
constexpr short KZPREC_AND = 7;
constexpr short KZPREC_OR = 8;

// One token of a parsed text.
struct KZSYNTAXNODE {
    KZSTRING text;         // the token as written; after evaluation its value
    long isFunction = 0;   // 1: a function name followed by "("
    long openParens = 0;   // "(" written immediately before the token
    long closeParens = 0;  // ")" written immediately after the token
    long notFlag = 0;      // how many NOTs apply to the expression rooted here
    short precedence = 0;  // operator precedence, 0 for other tokens
    long mark = 0;         // work flag of the query engine's OR expansion
    long valueType = 0;    // value type code once evaluated
};

using KZSYNTAXTREE = KZBTREE<KZSYNTAXNODE>;

// ---- tokenizer ----

// Reads the token at or after pos, stores its kind and text and moves pos
// behind it. 400 "No more tokens." at the end of the text (pos at the end),
// 401/402/403 for an unclosed [, " or ', 407 for a number ending in ".";
// on an error kind is the kind begun and token what was read of it.
long GetToken(KZSTRING& text, long& pos, short& kind, KZSTRING& token);
// The token GetToken would read, without moving; on failure kind 0, an
// empty token and the error cleared. Returns token.
KZSTRING& PeekToken(KZSTRING& text, long pos, short& kind, KZSTRING& token);
// Reads a table name: a [bracketed name], or every character up to white
// space, "," or the end. At the end, or at a ",": 0 with kind 0 and an
// empty token. 401 for an unclosed "[".
long GetTableName(KZSTRING& text, long& pos, short& kind, KZSTRING& token);
// Appends ch to token; NUL appends nothing. Returns token.
KZSTRING& AddCharToToken(char ch, KZSTRING& token);

// ---- expressions ----

// The precedence of an operator text: symbols exactly, keywords in any case.
short OperatorPrecedence(KZSTRING& text);

// Node makers; each returns 0 or the tree's refusal (500-502), in which
// case the new node is destroyed and *node is unchanged.
long NewSyntaxNode(KZSYNTAXTREE** out, KZSTRING& text);
// A new node takes *node's place with *node as its left child; *node := new.
long AddParentNode(KZSYNTAXTREE** node, KZSTRING& text);
// A new node becomes *node's right child; *node := new.
long AddRightNode(KZSYNTAXTREE** node, KZSTRING& text);

// Parses one expression from pos; pos rests before the first token that is
// not part of it. 404-412 for malformed expressions, 406 where a value is
// due at the end of the text; tokenizer errors pass through.
long GetExpr(KZSTRING& text, long& pos, KZSYNTAXTREE** tree);
// Parses criteria from pos as conditions on columnExpr: "> 5 AND < 9" on
// amt gives amt > 5 AND amt < 9; a part without comparison compares with
// "=" (precedence 0). pos rests before the first token not taken.
long ParseConditionExpr(KZSTRING& columnExpr, KZSTRING& criteria, long& pos, KZSYNTAXTREE** tree);

// ---- statements ----

// Parses one SELECT, INSERT, UPDATE or DELETE statement from pos. Text
// after the statement is an error, except a FOR clause: its node is stacked
// and pos rests before FOR.
long ParseSql(KZSTRING& sql, long& pos, KZSYNTAXTREE** tree);
// The clause node named name (any case) on the left chain from the root of
// the tree that holds tree; null when there is none.
KZSYNTAXTREE* FindClause(const char* name, KZSYNTAXTREE* tree);
// 1 when the node's text is SELECT, INTO, SET, FROM, WHERE, GROUP BY,
// HAVING, ORDER BY or FOR (any case); else 0.
long IsClause(KZSYNTAXTREE* node);
// The tokens of the subtree rooted at tree as text, separated by single
// blanks (none before ","), with their parentheses and NOTs, so that the
// text parses back to the same tree. braces nonzero writes "{" before a
// leaf that is a left child and "}" after one that is a right child.
KZSTRING& SyntaxTreeToString(KZSYNTAXTREE* tree, KZSTRING& out, short braces);
