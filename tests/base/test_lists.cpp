// Lists KZGLIST, KZGLISTITEM, KZLIST<T>, KZLISTITEM<T>.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kzbinary.h"
#include "base/kzlist.h"
#include "base/kzstring.h"

namespace {

// Exercises the untyped doubly linked list KZGLIST and its typed form KZLIST<T> through their
// public calls. Values walks First/Next to collect the pointed-to ints, and CheckLinks walks the
// same chain to confirm each Prev points back and Last ends it; the tests add and remove items,
// then compare the lists against these helpers. The untyped list holds pointers it does not
// delete, while KZLIST deletes its elements in Destroy, DestroyAll and its destructor. Remove,
// AddAfter, AddBefore and Destroy refuse null items and items of another list, and leave both
// lists unchanged.
std::vector<int> Values(const KZGLIST& list) {
    std::vector<int> out;
    // Each Data pointer is read as an int, so this helper only suits lists built from addresses of
    // int variables, as every list passed to it here is.
    for (KZGLISTITEM* i = list.First(); i; i = i->Next()) out.push_back(*static_cast<int*>(i->Data()));
    return out;
}

// The links agree both ways.
void CheckLinks(const KZGLIST& list) {
    // prev starts null, so the first item must have a null Prev; after the loop prev is the last
    // item visited, which must equal Last, and on an empty list both are null.
    KZGLISTITEM* prev = nullptr;
    for (KZGLISTITEM* i = list.First(); i; i = i->Next()) {
        EXPECT_EQ(i->Prev(), prev);
        prev = i;
    }
    EXPECT_EQ(list.Last(), prev);
}

TEST(KzGList, AddPositions) {
    int v[6] = {0, 1, 2, 3, 4, 5};
    KZGLIST list;
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    EXPECT_EQ(list.Count(), 0);

    KZGLISTITEM* two = list.Add(&v[2]);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(list.First(), two);
    EXPECT_EQ(list.Last(), two);
    // Trace: AddFirst gives 0 2, AddAfter the first gives 0 1 2, AddLast gives 0 1 2 4, and
    // AddBefore the last gives 0 1 2 3 4.
    list.AddFirst(&v[0]);
    list.AddAfter(list.First(), &v[1]);
    list.AddLast(&v[4]);
    list.AddBefore(list.Last(), &v[3]);
    list.AddBefore(nullptr, &v[5]);  // null item: last
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    list.AddAfter(nullptr, &v[5]);  // null item: first
    // The same data pointer may sit in the list twice, because each add makes a new item.
    EXPECT_EQ(Values(list), (std::vector<int>{5, 0, 1, 2, 3, 4, 5}));
    list.AddBefore(list.First(), &v[4]);  // before the first: new first
    EXPECT_EQ(Values(list), (std::vector<int>{4, 5, 0, 1, 2, 3, 4, 5}));
    CheckLinks(list);
}

TEST(KzGList, EmptyListAddFirstAndLastAgree) {
    int a = 1;
    KZGLIST l1, l2;
    KZGLISTITEM* i1 = l1.AddLast(&a);
    KZGLISTITEM* i2 = l2.AddFirst(&a);
    // Both one-item lists must have identical links, whichever end the item was added at.
    for (auto [list, item] : {std::pair{&l1, i1}, std::pair{&l2, i2}}) {
        EXPECT_EQ(list->First(), item);
        EXPECT_EQ(list->Last(), item);
        EXPECT_EQ(item->Next(), nullptr);
        EXPECT_EQ(item->Prev(), nullptr);
        EXPECT_EQ(list->Count(), 1);
    }
}

TEST(KzGList, RemoveFindAndIndexes) {
    int v[4] = {10, 11, 12, 13};
    KZGLIST list, other;
    for (int& x : v) list.Add(&x);
    int o = 99;
    KZGLISTITEM* foreign = other.Add(&o);

    EXPECT_EQ(list.Count(), 4);
    // An index of -1 yields the first item, while an index equal to Count is past the end and
    // yields null.
    EXPECT_EQ(list.Item(-1), list.First());
    EXPECT_EQ(list.Item(0), list.First());
    EXPECT_EQ(list.Item(3), list.Last());
    EXPECT_EQ(list.Item(list.Count()), nullptr);
    // ItemNumber is zero based, so the last of four items is 3; foreign and null items give -1.
    EXPECT_EQ(list.ItemNumber(list.Last()), list.Count() - 1);
    EXPECT_EQ(list.ItemNumber(foreign), -1);
    EXPECT_EQ(list.ItemNumber(nullptr), -1);
    // Find returns an item only if it belongs to this list, while FindData searches by the data
    // pointer an item holds.
    EXPECT_EQ(list.Find(foreign), nullptr);
    EXPECT_EQ(list.Find(nullptr), nullptr);
    EXPECT_EQ(list.Find(list.Item(2)), list.Item(2));
    EXPECT_EQ(list.FindData(&v[2]), list.Item(2));
    EXPECT_EQ(list.FindData(&o), nullptr);

    // Items of another list are refused and both lists stay as they are.
    EXPECT_EQ(list.Remove(foreign), nullptr);
    EXPECT_EQ(list.AddAfter(foreign, &o), nullptr);
    EXPECT_EQ(list.AddBefore(foreign, &o), nullptr);
    EXPECT_EQ(list.Remove(nullptr), nullptr);
    EXPECT_EQ(Values(list), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_EQ(Values(other), (std::vector<int>{99}));

    // Removing the first makes its next the first.
    KZGLISTITEM* second = list.Item(1);
    // Remove returns the removed item's data pointer, not the item.
    EXPECT_EQ(list.Remove(list.First()), &v[0]);
    EXPECT_EQ(list.First(), second);
    EXPECT_EQ(list.First()->Prev(), nullptr);
    // Middle and last.
    EXPECT_EQ(list.RemoveData(&v[2]), &v[2]);
    // A second RemoveData with the same pointer finds nothing and returns null.
    EXPECT_EQ(list.RemoveData(&v[2]), nullptr);
    EXPECT_EQ(list.Remove(list.Last()), &v[3]);
    EXPECT_EQ(Values(list), (std::vector<int>{11}));
    CheckLinks(list);
    EXPECT_EQ(v[0] + v[2] + v[3], 10 + 12 + 13);  // data untouched
}

// Adds one to a shared counter when destroyed, so a test can tell whether a list deleted the
// object.
struct Counted {
    explicit Counted(int* counter) : counter(counter) {}
    ~Counted() { ++*counter; }
    int* counter;
};

TEST(KzGList, NeverOwnsItsData) {
    int deleted = 0;
    Counted a(&deleted), b(&deleted);
    {
        KZGLIST list;
        list.Add(&a);
        list.Add(&b);
    }
    // Leaving the scope destroyed the list but neither element; a and b are destroyed at the end
    // of the test, after this check.
    EXPECT_EQ(deleted, 0);
}

TEST(KzList, DestroyAllDeletesEveryElement) {
    int deleted = 0;
    {
        KZLIST<Counted> list;
        // Each element is allocated on the heap and handed to the list, which deletes it.
        for (int i = 0; i < 5; ++i) list.Add(new Counted(&deleted));
        EXPECT_EQ(list.Count(), 5);
    }  // the destructor runs DestroyAll
    EXPECT_EQ(deleted, 5);

    KZLIST<Counted> list;
    list.DestroyAll();  // empty: nothing
    EXPECT_EQ(list.First(), nullptr);
    for (int i = 0; i < 3; ++i) list.Add(new Counted(&deleted));
    list.DestroyAll();
    // Five elements from the first block plus three here give 8.
    EXPECT_EQ(deleted, 8);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Count(), 0);
}

TEST(KzList, DestroyAndRemove) {
    int deleted = 0;
    KZLIST<Counted> list, other;
    Counted* kept = new Counted(&deleted);
    list.Add(new Counted(&deleted));
    KZLISTITEM<Counted>* keptItem = list.Add(kept);
    list.Add(new Counted(&deleted));
    KZLISTITEM<Counted>* foreign = other.Add(new Counted(&deleted));

    list.Destroy(foreign);  // another list's item: nothing
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(other.Count(), 1);
    list.Destroy(nullptr);
    EXPECT_EQ(list.Count(), 3);

    // Remove unlinks the item without deleting its element, so deleted stays 0 until kept is freed
    // at the end.
    EXPECT_EQ(list.Remove(keptItem), kept);  // the caller owns it again
    EXPECT_EQ(deleted, 0);
    list.Destroy(list.First());
    EXPECT_EQ(deleted, 1);
    KZLISTITEM<Counted>* nullItem = list.Add(nullptr);
    list.Destroy(nullItem);  // a null element deletes nothing
    EXPECT_EQ(deleted, 1);
    // The remaining item holds the third element; it and the element in other are deleted when
    // their lists leave scope, after these checks.
    EXPECT_EQ(list.Count(), 1);
    delete kept;
    EXPECT_EQ(deleted, 2);
}

TEST(KzList, TypedView) {
    KZLIST<KZSTRING> list;
    const char* texts[] = {"a", "b", "c"};
    for (const char* t : texts) {
        KZSTRING* s = new KZSTRING;
        s->Str(t);
        list.Add(s);
    }
    std::string forward, backward;
    // Walking forward with Next and backward with Prev from Last must give the same elements in
    // reverse order.
    for (KZLISTITEM<KZSTRING>* i = list.First(); i; i = i->Next()) forward += i->Data()->Text();
    for (KZLISTITEM<KZSTRING>* i = list.Last(); i; i = i->Prev()) backward += i->Data()->Text();
    EXPECT_EQ(forward, "abc");
    EXPECT_EQ(backward, "cba");
    KZLISTITEM<KZSTRING>* b = list.Item(1);
    EXPECT_STREQ(b->Data()->Text(), "b");
    EXPECT_EQ(list.ItemNumber(b), 1);
    EXPECT_EQ(list.FindData(b->Data()), b);
    KZSTRING* x = new KZSTRING;
    x->Str("x");
    // Inserting x before b and y after b turns a b c into a x b y c.
    list.AddBefore(b, x);
    KZSTRING* y = new KZSTRING;
    y->Str("y");
    list.AddAfter(b, y);
    forward.clear();
    for (auto* i = list.First(); i; i = i->Next()) forward += i->Data()->Text();
    EXPECT_EQ(forward, "axbyc");
    // Adding through the untyped interface still makes typed items.
    KZGLIST& base = list;
    KZSTRING* z = new KZSTRING;
    z->Str("z");
    base.AddFirst(z);
    EXPECT_STREQ(list.First()->Data()->Text(), "z");
    EXPECT_STREQ(list.First()->Next()->Data()->Text(), "a");
}

// A derived value class in a KZLIST<KZSTRING> is deleted through its own
// destructor.
struct TrackedValue : KZBINARY {
    explicit TrackedValue(int* counter) : counter(counter) {}
    // override shows KZBINARY's destructor is virtual, so the counter rises only when the list's
    // delete through the base pointer dispatches to this class.
    ~TrackedValue() override { ++*counter; }
    int* counter;
};

TEST(KzList, DeletesValueClassesThroughTheirDestructor) {
    int deleted = 0;
    {
        KZLIST<KZSTRING> list;
        TrackedValue* v = new TrackedValue(&deleted);
        v->FromBinary("\x01\x02", 2);
        list.Add(v);
        list.Add(new KZBINARY);
    }
    // Only the TrackedValue counts; the plain KZBINARY is deleted without touching the counter, so
    // 1 is expected.
    EXPECT_EQ(deleted, 1);
    // Every registered value class, made by type code (AddressSanitizer
    // checks each is freed through its own destructor).
    KZLIST<KZSTRING> values;
    // Type codes 1 through 8 are each passed to Create with 12 as its third argument, and every
    // code must produce a value.
    for (short type = 1; type <= 8; ++type) {
        KZSTRING* v = nullptr;
        KZSTRING::Create(&v, type, 12);
        ASSERT_NE(v, nullptr);
        values.Add(v);
    }
    EXPECT_EQ(values.Count(), 8);
    values.DestroyAll();
    EXPECT_EQ(values.First(), nullptr);
}

}  // namespace
