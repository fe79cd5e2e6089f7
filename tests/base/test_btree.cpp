// Binary tree KZGBTREE, KZBTREE<T>.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kzbtree.h"
#include "base/kzerror.h"
#include "platform/msgbox.h"

namespace {

using Node = KZBTREE<std::string>;

Node* N(const char* s) { return new Node(new std::string(s)); }

// A node with its children attached: Make("+", a, b).
Node* Make(const char* s, Node* left, Node* right) {
    Node* n = N(s);
    if (left) {
        EXPECT_EQ(left->AttachLeftSubtree(n), 0);
    }
    if (right) {
        EXPECT_EQ(right->AttachRightSubtree(n), 0);
    }
    return n;
}

std::string InOrder(Node* sub) {
    std::string out;
    for (Node* n = sub->FirstNodeInSubtree(sub); n; n = n->NextNodeInSubtree(sub)) out += *n->Data();
    return out;
}

std::string WholeTree(Node* any) {
    std::string out;
    for (Node* n = any->FirstNode(); n; n = n->NextNode()) out += *n->Data();
    return out;
}

// Two-visit walk: "name/dir" per report, the start reported with dir 1.
std::string TwoVisit(Node* sub) {
    std::string out;
    short dir = 1;
    for (Node* n = sub->FirstNodeInSubtree(sub); n; n = n->NextNodeInSubtreeDir(sub, dir))
        out += *n->Data() + std::to_string(dir) + " ";
    return out;
}

class BTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ClearLastError(); }
    void TearDown() override { ClearLastError(); }
};

TEST_F(BTreeTest, NewNode) {
    KZGBTREE n;
    EXPECT_EQ(n.Data(), nullptr);
    EXPECT_EQ(n.Parent(), nullptr);
    EXPECT_EQ(n.LeftSubtree(), nullptr);
    EXPECT_EQ(n.RightSubtree(), nullptr);
    EXPECT_FALSE(n.IsLeftSubtree());
    EXPECT_FALSE(n.IsRightSubtree());
    EXPECT_EQ(n.RootNode(), &n);
    EXPECT_EQ(n.FirstNode(), &n);
    EXPECT_EQ(n.LastNode(), &n);
    EXPECT_EQ(n.NextNode(), nullptr);
}

TEST_F(BTreeTest, WalksInOrder) {
    // (a * b) + (c - (d / e))
    Node* root = Make("+", Make("*", N("a"), N("b")), Make("-", N("c"), Make("/", N("d"), N("e"))));
    EXPECT_EQ(WholeTree(root), "a*b+c-d/e");
    EXPECT_EQ(InOrder(root), "a*b+c-d/e");
    Node* minus = root->RightSubtree();
    EXPECT_EQ(InOrder(minus), "c-d/e");
    EXPECT_EQ(InOrder(root->LeftSubtree()), "a*b");
    EXPECT_EQ(*root->FirstNode()->Data(), "a");
    EXPECT_EQ(*minus->LastNode()->Data(), "e");  // of the whole tree
    EXPECT_EQ(*minus->FirstNodeInSubtree(minus)->Data(), "c");
    EXPECT_EQ(*root->LastNodeInSubtree(root->LeftSubtree())->Data(), "b");
    EXPECT_EQ(minus->RootNode(), root);
    EXPECT_TRUE(minus->IsRightSubtree());
    EXPECT_TRUE(root->LeftSubtree()->IsLeftSubtree());
    // The last node of a subtree with a parent ends the subtree walk.
    Node* b = root->LeftSubtree()->RightSubtree();
    EXPECT_EQ(b->NextNodeInSubtree(root->LeftSubtree()), nullptr);
    EXPECT_EQ(*b->NextNode()->Data(), "+");
    root->DestroyTree();
}

TEST_F(BTreeTest, TwoVisitWalk) {
    Node* plus = Make("+", N("a"), N("b"));
    EXPECT_EQ(TwoVisit(plus), "a1 +1 b1 +0 ");
    Node* lone = N("x");
    EXPECT_EQ(TwoVisit(lone), "x1 ");  // reported once
    // Deeper: (a + b) * c
    Node* times = N("*");
    EXPECT_EQ(plus->AttachLeftSubtree(times), 0);
    EXPECT_EQ(N("c")->AttachRightSubtree(times), 0);
    EXPECT_EQ(TwoVisit(times), "a1 +1 b1 +0 *1 c1 *0 ");
    // Within a subtree that has a parent, the walk ends at the subtree.
    EXPECT_EQ(TwoVisit(plus), "a1 +1 b1 +0 ");
    // Skipping a node's right subtree by setting dir to 0.
    std::string out;
    short dir = 1;
    for (Node* n = times->FirstNodeInSubtree(times); n; n = n->NextNodeInSubtreeDir(times, dir)) {
        out += *n->Data() + std::to_string(dir) + " ";
        if (*n->Data() == "+" && dir == 1) dir = 0;
    }
    EXPECT_EQ(out, "a1 +1 *1 c1 *0 ");
    times->DestroyTree();
    lone->DestroyTree();
}

TEST_F(BTreeTest, InsertParents) {
    // a + b, then a becomes the left child of a new "(" node inserted above it.
    Node* plus = Make("+", N("a"), N("b"));
    Node* a = plus->LeftSubtree();
    Node* b = plus->RightSubtree();
    Node* left = N("L");
    EXPECT_EQ(left->InsertLeftParent(a), 0);
    EXPECT_EQ(plus->LeftSubtree(), left);
    EXPECT_EQ(left->Parent(), plus);
    EXPECT_EQ(left->LeftSubtree(), a);
    EXPECT_EQ(a->Parent(), left);
    EXPECT_EQ(InOrder(plus), "aL+b");
    // Inserting above a right child keeps the new node on the right.
    Node* right = N("R");
    EXPECT_EQ(right->InsertLeftParent(b), 0);
    EXPECT_EQ(plus->RightSubtree(), right);
    EXPECT_TRUE(right->IsRightSubtree());
    EXPECT_EQ(right->LeftSubtree(), b);
    EXPECT_EQ(InOrder(plus), "aL+bR");
    // InsertRightParent: node becomes the right child.
    Node* top = N("T");
    EXPECT_EQ(top->InsertRightParent(plus), 0);
    EXPECT_EQ(top->RightSubtree(), plus);
    EXPECT_EQ(top->Parent(), nullptr);
    EXPECT_EQ(InOrder(top), "TaL+bR");
    EXPECT_EQ(plus->RootNode(), top);
    // A null node changes nothing.
    Node* lone = N("x");
    EXPECT_EQ(lone->InsertLeftParent(nullptr), 0);
    EXPECT_EQ(lone->InsertRightParent(nullptr), 0);
    EXPECT_EQ(LastError(), 0);
    top->DestroyTree();
    lone->DestroyTree();
}

TEST_F(BTreeTest, InsertionOfSubtrees) {
    // Subtrees built apart and attached: (x - y) attached as the right side of a +.
    Node* plus = N("+");
    EXPECT_EQ(N("a")->AttachLeftSubtree(plus), 0);
    Node* minus = Make("-", N("x"), N("y"));
    EXPECT_EQ(minus->AttachRightSubtree(plus), 0);
    EXPECT_EQ(InOrder(plus), "a+x-y");
    // A subtree inserted as a parent above an inner node: (x - y) becomes the
    // left child of a new "*" whose right child is z.
    Node* times = N("*");
    EXPECT_EQ(times->InsertLeftParent(minus), 0);
    EXPECT_EQ(N("z")->AttachRightSubtree(times), 0);
    EXPECT_EQ(WholeTree(plus), "a+x-y*z");
    EXPECT_EQ(plus->RightSubtree(), times);
    // Unhook and move a subtree elsewhere.
    minus->UnhookSubtree();
    EXPECT_EQ(minus->Parent(), nullptr);
    EXPECT_EQ(times->LeftSubtree(), nullptr);
    EXPECT_EQ(WholeTree(plus), "a+*z");
    EXPECT_EQ(minus->AttachLeftSubtree(times), 0);
    EXPECT_EQ(WholeTree(plus), "a+x-y*z");
    plus->DestroyTree();
}

TEST_F(BTreeTest, RefusalsAreRecordedAndChangeNothing) {
    struct Case {
        const char* name;
        long expected;
        long (*op)(Node* child, Node* parentOfChild, Node* other);
    };
    // child is the left child of parentOfChild (which also has a right child);
    // other is a lone node with a left child.
    const Case cases[] = {
        {"InsertLeftParent on a node with a parent", 500,
         [](Node* c, Node*, Node* o) { return c->InsertLeftParent(o); }},
        {"InsertLeftParent on a node with a left child", 501,
         [](Node*, Node* p, Node* o) { return o->InsertLeftParent(p); }},
        {"AttachLeftSubtree of a node with a parent", 500,
         [](Node* c, Node*, Node* o) { return c->AttachLeftSubtree(o); }},
        {"AttachLeftSubtree(null) of a node with a parent", 500,
         [](Node* c, Node*, Node*) { return c->AttachLeftSubtree(nullptr); }},
        {"AttachRightSubtree(null) of a node with a parent", 500,
         [](Node* c, Node*, Node*) { return c->AttachRightSubtree(nullptr); }},
        {"AttachLeftSubtree to a parent with a left child", 502,
         [](Node*, Node* p, Node*) {
             Node* lone = N("n");
             long rc = lone->AttachLeftSubtree(p);
             lone->DestroyTree();
             return rc;
         }},
        {"AttachRightSubtree to a parent with a right child", 502,
         [](Node*, Node* p, Node*) {
             Node* lone = N("n");
             long rc = lone->AttachRightSubtree(p);
             lone->DestroyTree();
             return rc;
         }},
    };
    for (const Case& c : cases) {
        Node* parent = Make("p", N("c"), N("r"));
        Node* other = Make("o", N("ol"), nullptr);
        std::string before = InOrder(parent) + "|" + InOrder(other);
        ClearLastError();
        EXPECT_EQ(c.op(parent->LeftSubtree(), parent, other), c.expected) << c.name;
        EXPECT_EQ(LastError(), c.expected) << c.name;
        EXPECT_EQ(InOrder(parent) + "|" + InOrder(other), before) << c.name;
        std::string msg = LastErrorMsg();
        EXPECT_FALSE(msg.empty());
        parent->DestroyTree();
        other->DestroyTree();
    }
    // InsertRightParent on a node with a right child: 501.
    Node* withRight = Make("w", nullptr, N("wr"));
    Node* lone = N("x");
    EXPECT_EQ(withRight->InsertRightParent(lone), 501);
    EXPECT_STREQ(LastErrorMsg(), "Subtree already has child.");
    EXPECT_EQ(lone->Parent(), nullptr);
    // AttachLeftSubtree(null) on a lone node: 0, nothing.
    ClearLastError();
    EXPECT_EQ(lone->AttachLeftSubtree(nullptr), 0);
    EXPECT_EQ(LastError(), 0);
    withRight->DestroyTree();
    lone->DestroyTree();
}

TEST_F(BTreeTest, RefusalLocationNamesBtree) {
    Node* parent = Make("p", N("c"), nullptr);
    Node* lone = N("x");
    EXPECT_EQ(parent->LeftSubtree()->AttachRightSubtree(lone), 500);
    EXPECT_STREQ(LastErrorMsg(), "Subtree already has parent.");
    std::string shown;
    platform::SetMessageBoxHandler([&](unsigned long, const char*, const char* text, long) {
        shown = text;
        return platform::MBID_OK;
    });
    EMsg(0, "tree");
    platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(shown.rfind("tree\n\nSubtree already has parent.\n\nLOC: btree:", 0), 0u) << shown;
    parent->DestroyTree();
    lone->DestroyTree();
}

// Counts destroyed payloads.
struct Payload {
    explicit Payload(int* counter) : counter(counter) {}
    ~Payload() { ++*counter; }
    int* counter;
};

TEST_F(BTreeTest, DestroySubtreeOfALeftChild) {
    int deleted = 0;
    using PNode = KZBTREE<Payload>;
    auto P = [&] { return new PNode(new Payload(&deleted)); };
    PNode* root = P();
    PNode* left = P();
    PNode* right = P();
    EXPECT_EQ(left->AttachLeftSubtree(root), 0);
    EXPECT_EQ(right->AttachRightSubtree(root), 0);
    PNode* ll = P();
    PNode* lr = P();
    EXPECT_EQ(ll->AttachLeftSubtree(left), 0);
    EXPECT_EQ(lr->AttachRightSubtree(left), 0);
    PNode* lrl = new PNode;  // a null payload is skipped
    EXPECT_EQ(lrl->AttachLeftSubtree(lr), 0);

    left->DestroySubtree();
    EXPECT_EQ(deleted, 3);  // left, ll, lr
    EXPECT_EQ(root->LeftSubtree(), nullptr);
    EXPECT_EQ(root->RightSubtree(), right);
    EXPECT_EQ(root->FirstNode(), root);
    EXPECT_EQ(root->NextNode(), right);
    root->DestroyTree();
    EXPECT_EQ(deleted, 5);
}

TEST_F(BTreeTest, UntypedDestroyLeavesPayloads) {
    int deleted = 0;
    Payload keep(&deleted);
    KZGBTREE* root = new KZGBTREE;
    root->SetData(&keep);
    KZGBTREE* l = new KZGBTREE;
    KZGBTREE* r = new KZGBTREE;
    KZGBTREE* rl = new KZGBTREE;
    KZGBTREE* rr = new KZGBTREE;
    EXPECT_EQ(l->AttachLeftSubtree(root), 0);
    EXPECT_EQ(r->AttachRightSubtree(root), 0);
    EXPECT_EQ(rl->AttachLeftSubtree(r), 0);
    EXPECT_EQ(rr->AttachRightSubtree(r), 0);
    rl->SetData(&keep);
    root->DestroySubtree();  // ASan checks every node is freed exactly once
    EXPECT_EQ(deleted, 0);
}

TEST_F(BTreeTest, DestroyDeepChains) {
    // Long left and right chains are destroyed without recursion.
    int deleted = 0;
    using PNode = KZBTREE<Payload>;
    PNode* root = new PNode(new Payload(&deleted));
    PNode* at = root;
    for (int i = 0; i < 100000; ++i) {
        PNode* n = new PNode(new Payload(&deleted));
        EXPECT_EQ(i % 2 ? n->AttachLeftSubtree(at) : n->AttachRightSubtree(at), 0);
        at = n;
    }
    at->DestroyTree();
    EXPECT_EQ(deleted, 100001);
}

}  // namespace
