// Compact text forms of syntax trees for the parser tests.
//
// A node is written as its text, then markers: "<" per "(" before the token,
// ">" per ")" after it, "!" per NOT on the expression it roots, "@" for a
// function call, "#p" with the precedence when full is set; a node with
// children adds "(left, right)", "_" standing for a missing child.
// a * (b + c) gives *(a, +(<b, c>)).
#pragma once

#include <string>

#include "sql/kzsyntax.h"

std::string TreeForm(const KZSYNTAXTREE* node, bool full = false);

// Parse results as text: the tree form and the position after the parse,
// "form @pos"; or, on failure, "E<code>: <message>".
std::string ExprResult(const char* text, bool full = false);
std::string SqlResult(const char* text, bool full = false);
std::string CondResult(const char* column, const char* criteria, bool full = false);
