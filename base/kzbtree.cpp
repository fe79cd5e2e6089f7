// Binary tree KZGBTREE.
#include "base/kzbtree.h"

#include "base/kzerror.h"

namespace {

// Refusal ids for LogKzErr; each refusal returns LogKzErr's result before any link is changed.
constexpr long kHasParent = 500;     // "Subtree already has parent."
constexpr long kHasChild = 501;      // "Subtree already has child."
constexpr long kParentHasSub = 502;  // "Parent already has subtree."

KZGBTREE* Leftmost(KZGBTREE* n) {
    while (n && n->LeftSubtree()) n = n->LeftSubtree();
    return n;
}

KZGBTREE* Rightmost(KZGBTREE* n) {
    while (n && n->RightSubtree()) n = n->RightSubtree();
    return n;
}

}  // namespace

// Puts this node in node's place under node's parent and node into the
// given child link of this node.
long KZGBTREE::InsertParent(KZGBTREE* node, KZGBTREE* KZGBTREE::*child) {
    // A null node is checked first, so it gives 0 even when this node already has a parent or the
    // child.
    if (!node) return 0;
    if (m_parent) return LogKzErr(kHasParent, "btree", __LINE__);
    if (this->*child) return LogKzErr(kHasChild, "btree", __LINE__);
    // If node is not p's left child it is taken as the right one; with no p, this node becomes a
    // root.
    KZGBTREE* p = node->m_parent;
    if (p) {
        if (p->m_left == node)
            p->m_left = this;
        else
            p->m_right = this;
    }
    m_parent = p;
    node->m_parent = this;
    this->*child = node;
    return 0;
}

long KZGBTREE::InsertLeftParent(KZGBTREE* node) { return InsertParent(node, &KZGBTREE::m_left); }

long KZGBTREE::InsertRightParent(KZGBTREE* node) { return InsertParent(node, &KZGBTREE::m_right); }

long KZGBTREE::AttachLeftSubtree(KZGBTREE* parent) {
    if (m_parent) return LogKzErr(kHasParent, "btree", __LINE__);
    if (!parent) return 0;
    if (parent->m_left) return LogKzErr(kParentHasSub, "btree", __LINE__);
    parent->m_left = this;
    m_parent = parent;
    return 0;
}

long KZGBTREE::AttachRightSubtree(KZGBTREE* parent) {
    if (m_parent) return LogKzErr(kHasParent, "btree", __LINE__);
    if (!parent) return 0;
    if (parent->m_right) return LogKzErr(kParentHasSub, "btree", __LINE__);
    parent->m_right = this;
    m_parent = parent;
    return 0;
}

void KZGBTREE::UnhookSubtree() {
    if (!m_parent) return;
    if (m_parent->m_right == this)
        m_parent->m_right = nullptr;
    else
        m_parent->m_left = nullptr;
    m_parent = nullptr;
}

KZGBTREE* KZGBTREE::RootNode() const {
    const KZGBTREE* n = this;
    while (n->m_parent) n = n->m_parent;
    return const_cast<KZGBTREE*>(n);
}

KZGBTREE* KZGBTREE::FirstNode() const { return Leftmost(RootNode()); }

KZGBTREE* KZGBTREE::LastNode() const { return Rightmost(RootNode()); }

KZGBTREE* KZGBTREE::NextNode() const {
    // With a right child the successor is the leftmost node below it; otherwise climb past
    // right-child links, and the parent of the first left child reached comes next. In B(A, C), A
    // gives B, while C climbs to B, which has no parent, so C gives null.
    if (m_right) return Leftmost(m_right);
    const KZGBTREE* n = this;
    while (n->IsRightSubtree()) n = n->m_parent;
    return n->m_parent;
}

KZGBTREE* KZGBTREE::FirstNodeInSubtree(KZGBTREE* sub) const { return Leftmost(sub); }

KZGBTREE* KZGBTREE::LastNodeInSubtree(KZGBTREE* sub) const { return Rightmost(sub); }

KZGBTREE* KZGBTREE::NextNodeInSubtree(KZGBTREE* sub) const {
    if (m_right) return Leftmost(m_right);
    const KZGBTREE* n = this;
    while (n != sub && n->IsRightSubtree()) n = n->m_parent;
    if (n == sub) return nullptr;
    return n->m_parent;
}

KZGBTREE* KZGBTREE::NextNodeInSubtreeDir(KZGBTREE* sub, short& dir) const {
    KZGBTREE* n = const_cast<KZGBTREE*>(this);
    // Trace for sub = B in B(A, C), dir 1, from A: A has no right child, so dir 0; A is a left
    // child, so dir 1 and B; B's right gives C with dir 1; C has none and is a right child, so B
    // with dir 0; B is sub, so null. The visits are A, B, C, B.
    if (dir == 1) {
        if (n->m_right) return Leftmost(n->m_right);  // dir stays 1
        dir = 0;
    }
    if (n == sub) return nullptr;
    if (n->IsRightSubtree()) {
        dir = 0;
        return n->m_parent;
    }
    dir = 1;
    return n->m_parent;  // null at a root other than sub
}

void KZGBTREE::DestroySubtree() {
    UnhookSubtree();
    // First node in post-order: from the leftmost node, step to in-order
    // successors while the node at hand has a right child.
    KZGBTREE* n = Leftmost(this);
    while (n->m_right) n = Leftmost(n->m_right);
    // The parent is read before delete because n is freed. For B(A, C) the walk starts at A. A is
    // B's left child, so next is the first post-order node of B's right subtree, C. C's next is
    // its parent B. B was unhooked, so its next is null. The order is A, C, B.
    while (n) {
        KZGBTREE* parent = n->m_parent;
        KZGBTREE* next;
        if (parent && parent->m_left == n) {
            next = parent;
            while (next->m_right) next = Leftmost(next->m_right);
        } else {
            next = parent;  // a right child or the root
        }
        delete n;
        n = next;
    }
}
