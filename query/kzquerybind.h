// Expressions of a local pass bound once per open: each text is parsed once
// and kept with its nodes' parsed texts, and each name that stands for one
// query column is tied to that column, so a row costs no parsing and no
// name lookup.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "query/kzquery.h"
#include "sql/kzsyntax.h"

class KZQUERY::LocalBindings {
public:
    // Active for q until destroyed.
    explicit LocalBindings(KZQUERY* q);
    ~LocalBindings();
    LocalBindings(const LocalBindings&) = delete;
    LocalBindings& operator=(const LocalBindings&) = delete;

    // The column of a name node of a bound tree, by the node's text (the
    // value the evaluator hands to the identifier callback); null for any
    // other name.
    KZQUERYCOLUMN* BoundName(const KZSTRING* nodeText) const {
        auto it = m_names.find(nodeText);
        return it == m_names.end() ? nullptr : it->second;
    }
    // The column a column with a source reads ("[alias].expression"), or null.
    KZQUERYCOLUMN* SourceColumn(const KZQUERYCOLUMN* c);
    // Evaluates expr over the current row through its bound tree; a text
    // that does not parse, or one already being evaluated, goes the plain way.
    long Evaluate(const char* expr, KZSTRING& value, long& type);
    // The text a condition row is evaluated as, once made.
    const std::string* ConditionText(const KZQUERYCONDITION* c) const {
        auto it = m_conditions.find(c);
        return it == m_conditions.end() ? nullptr : &it->second;
    }
    const std::string& KeepConditionText(const KZQUERYCONDITION* c, std::string text) {
        return m_conditions[c] = std::move(text);
    }

private:
    struct Tree {
        std::string text;
        KZSYNTAXTREE* tree = nullptr;  // null: the text does not parse
        std::vector<std::pair<KZSYNTAXNODE*, std::string>> texts;
        bool busy = false;
    };
    Tree* Bind(const char* expr);

    KZQUERY* m_q;
    LocalBindings* m_previous;
    std::unordered_map<std::string, std::unique_ptr<Tree>> m_trees;
    // The tree last found for a text buffer (checked against the text), so
    // that a row builds no key.
    std::unordered_map<const char*, Tree*> m_byBuffer;
    std::unordered_map<const KZSTRING*, KZQUERYCOLUMN*> m_names;
    std::unordered_map<const KZQUERYCOLUMN*, KZQUERYCOLUMN*> m_sources;
    std::unordered_map<const KZQUERYCONDITION*, std::string> m_conditions;
};
