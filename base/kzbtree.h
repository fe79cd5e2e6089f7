// Binary tree: the untyped node KZGBTREE and the typed
// KZBTREE<T>. A node is also the handle of the subtree below it; there is
// no separate tree object. Nodes are made with new; DestroySubtree deletes
// them. The in-order walk of a parsed statement gives its tokens in text
// order.
//
// KZGBTREE never owns its payload; KZBTREE<T>::DestroySubtree deletes the
// payloads (with `delete`, so T needs an accessible destructor) before the
// nodes.
//
// Operations returning long follow the return-code convention of
// base/kzerror.h: the refusals 500 "Subtree already has parent.", 501
// "Subtree already has child." and 502 "Parent already has subtree." are
// recorded with LogKzErr(id, "btree", line) and leave the tree unchanged.
//
// Not thread-safe: one tree is used by one thread at a time.
//
// Walking a subtree in order:
//   for (KZGBTREE* n = sub->FirstNodeInSubtree(sub); n; n = n->NextNodeInSubtree(sub)) ...
// The two-visit walk (dir 1 after the left subtree, dir 0 after the right):
//   short dir = 1;
//   for (KZGBTREE* n = sub->FirstNodeInSubtree(sub); n; n = n->NextNodeInSubtreeDir(sub, dir)) ...
#pragma once

class KZGBTREE {
public:
    KZGBTREE() = default;  // all four links null
    // Frees the node only (virtual so typed nodes can be deleted as KZGBTREE).
    virtual ~KZGBTREE() = default;

    KZGBTREE(const KZGBTREE&) = delete;
    KZGBTREE& operator=(const KZGBTREE&) = delete;

    void* Data() const { return m_data; }
    void SetData(void* data) { m_data = data; }

    KZGBTREE* Parent() const { return m_parent; }
    KZGBTREE* LeftSubtree() const { return m_left; }
    KZGBTREE* RightSubtree() const { return m_right; }
    bool IsLeftSubtree() const { return m_parent && m_parent->m_left == this; }
    bool IsRightSubtree() const { return m_parent && m_parent->m_right == this; }

    // This node takes node's place (under node's parent, on the same side)
    // and node becomes its left (right) child. Null node: 0, no change.
    // This node has a parent: 500; has a left (right) child: 501.
    long InsertLeftParent(KZGBTREE* node);
    long InsertRightParent(KZGBTREE* node);
    // This node becomes parent's left (right) child. This node has a parent:
    // 500 (checked first); null parent: 0, no change; parent already has a
    // left (right) child: 502.
    long AttachLeftSubtree(KZGBTREE* parent);
    long AttachRightSubtree(KZGBTREE* parent);
    // Cuts the link between this node and its parent (if any).
    void UnhookSubtree();

    KZGBTREE* RootNode() const;
    KZGBTREE* FirstNode() const;  // leftmost node of the whole tree
    KZGBTREE* LastNode() const;   // rightmost node of the whole tree
    KZGBTREE* NextNode() const;   // in-order successor, null after the last
    // Leftmost / rightmost node of sub (this node plays no part).
    KZGBTREE* FirstNodeInSubtree(KZGBTREE* sub) const;
    KZGBTREE* LastNodeInSubtree(KZGBTREE* sub) const;
    // In-order successor of this node within sub; null when the walk would
    // leave sub.
    KZGBTREE* NextNodeInSubtree(KZGBTREE* sub) const;
    // The two-visit walk: every node once after its left
    // subtree (dir 1) and, when it has a right child, once more after it
    // (dir 0). Setting dir to 0 before a call skips the node's right subtree.
    KZGBTREE* NextNodeInSubtreeDir(KZGBTREE* sub, short& dir) const;

    // Unhooks this node and deletes it with every node below it (children
    // before parents); payloads are not touched. `this` is gone afterwards.
    void DestroySubtree();

private:
    long InsertParent(KZGBTREE* node, KZGBTREE* KZGBTREE::*child);

    void* m_data = nullptr;
    KZGBTREE* m_parent = nullptr;
    KZGBTREE* m_left = nullptr;
    KZGBTREE* m_right = nullptr;
};

// A tree whose nodes carry T* payloads. All nodes of one tree are KZBTREE<T>.
template <class T>
class KZBTREE : public KZGBTREE {
public:
    KZBTREE() = default;
    explicit KZBTREE(T* data) { SetData(data); }

    T* Data() const { return static_cast<T*>(KZGBTREE::Data()); }
    void SetData(T* data) { KZGBTREE::SetData(data); }

    KZBTREE* Parent() const { return Cast(KZGBTREE::Parent()); }
    KZBTREE* LeftSubtree() const { return Cast(KZGBTREE::LeftSubtree()); }
    KZBTREE* RightSubtree() const { return Cast(KZGBTREE::RightSubtree()); }
    long InsertLeftParent(KZBTREE* node) { return KZGBTREE::InsertLeftParent(node); }
    long InsertRightParent(KZBTREE* node) { return KZGBTREE::InsertRightParent(node); }
    long AttachLeftSubtree(KZBTREE* parent) { return KZGBTREE::AttachLeftSubtree(parent); }
    long AttachRightSubtree(KZBTREE* parent) { return KZGBTREE::AttachRightSubtree(parent); }
    KZBTREE* RootNode() const { return Cast(KZGBTREE::RootNode()); }
    KZBTREE* FirstNode() const { return Cast(KZGBTREE::FirstNode()); }
    KZBTREE* LastNode() const { return Cast(KZGBTREE::LastNode()); }
    KZBTREE* NextNode() const { return Cast(KZGBTREE::NextNode()); }
    KZBTREE* FirstNodeInSubtree(KZBTREE* sub) const { return Cast(KZGBTREE::FirstNodeInSubtree(sub)); }
    KZBTREE* LastNodeInSubtree(KZBTREE* sub) const { return Cast(KZGBTREE::LastNodeInSubtree(sub)); }
    KZBTREE* NextNodeInSubtree(KZBTREE* sub) const { return Cast(KZGBTREE::NextNodeInSubtree(sub)); }
    KZBTREE* NextNodeInSubtreeDir(KZBTREE* sub, short& dir) const {
        return Cast(KZGBTREE::NextNodeInSubtreeDir(sub, dir));
    }

    // Deletes every payload of the subtree (in order; null payloads are
    // skipped) and sets it to null, then KZGBTREE::DestroySubtree.
    void DestroySubtree() {
        for (KZBTREE* n = FirstNodeInSubtree(this); n; n = n->NextNodeInSubtree(this)) {
            delete n->Data();
            n->SetData(nullptr);
        }
        KZGBTREE::DestroySubtree();
    }
    // DestroySubtree of the root of the tree that holds this node.
    void DestroyTree() { RootNode()->DestroySubtree(); }

private:
    static KZBTREE* Cast(KZGBTREE* n) { return static_cast<KZBTREE*>(n); }
};
