// Lists: the untyped doubly linked list KZGLIST of items
// KZGLISTITEM that carry a void* each, and the typed KZLIST<T> with its item
// view KZLISTITEM<T>.
//
// Ownership: a KZGLIST owns its items and never the data they point to. A
// KZLIST<T> also owns its elements: Destroy and DestroyAll (and the
// destructor) delete them with `delete`; Remove hands an element back to the
// caller, who owns it again.
//
// Nothing is cached: Count, Last, Item, ItemNumber, AddLast and every
// membership check walk from the first item. Every operation that takes an
// item first checks that it belongs to this list; an item of another list
// gives null (or -1) and no change. A failed allocation gives null and no
// change. No operation records an error.
//
// Not thread-safe: one list is used by one thread at a time.
//
// Walking:
//   for (KZLISTITEM<KZSTRING>* it = list.First(); it; it = it->Next())
//       use(it->Data());
#pragma once

#include <new>

class KZGLISTITEM {
public:
    // Stores data and both links, then links itself in: next's previous link
    // and prev's next link point to it (each when not null).
    KZGLISTITEM(void* data, KZGLISTITEM* prev, KZGLISTITEM* next);
    // Unlinks itself from its neighbours; the list's first-item pointer is
    // the list's business (KZGLIST::Remove).
    virtual ~KZGLISTITEM();

    KZGLISTITEM(const KZGLISTITEM&) = delete;
    KZGLISTITEM& operator=(const KZGLISTITEM&) = delete;

    void* Data() const { return m_data; }
    void SetData(void* data) { m_data = data; }
    KZGLISTITEM* Next() const { return m_next; }
    KZGLISTITEM* Prev() const { return m_prev; }

private:
    void* m_data;
    KZGLISTITEM* m_next;
    KZGLISTITEM* m_prev;
};

class KZGLIST {
public:
    KZGLIST();
    // Removes every item (the data are not deleted).
    virtual ~KZGLIST();

    KZGLIST(const KZGLIST&) = delete;
    KZGLIST& operator=(const KZGLIST&) = delete;

    KZGLISTITEM* First() const { return m_first; }
    KZGLISTITEM* Last() const;
    KZGLISTITEM* AddFirst(void* data);
    KZGLISTITEM* AddLast(void* data);
    KZGLISTITEM* Add(void* data) { return AddLast(data); }
    // Null item: AddFirst. Item not in the list: null. Else after item.
    KZGLISTITEM* AddAfter(KZGLISTITEM* item, void* data);
    // Null item: AddLast. Item not in the list: null. Else before item.
    KZGLISTITEM* AddBefore(KZGLISTITEM* item, void* data);
    // Destroys the item and returns its data; null (no change) for an item
    // that is not in the list.
    void* Remove(KZGLISTITEM* item);
    void* RemoveData(void* data) { return Remove(FindData(data)); }
    KZGLISTITEM* Find(KZGLISTITEM* item) const;  // the item when it is in the list
    KZGLISTITEM* FindData(void* data) const;     // the first item holding data
    long Count() const;
    KZGLISTITEM* Item(long index) const;  // 0-based; below 0: the first; beyond: null
    long ItemNumber(KZGLISTITEM* item) const;  // 0-based, -1 when not in the list

protected:
    // Makes a new item linked between prev and next; null on failure.
    using ItemMaker = KZGLISTITEM* (*)(void* data, KZGLISTITEM* prev, KZGLISTITEM* next);
    // Lists whose items are of a class derived from KZGLISTITEM.
    explicit KZGLIST(ItemMaker make);

private:
    KZGLISTITEM* NewItem(void* data, KZGLISTITEM* prev, KZGLISTITEM* next);

    KZGLISTITEM* m_first = nullptr;
    ItemMaker m_make = nullptr;
};

// The typed view of an item of a KZLIST<T>. Items are made by the list.
template <class T>
class KZLISTITEM : public KZGLISTITEM {
public:
    KZLISTITEM* Next() const { return static_cast<KZLISTITEM*>(KZGLISTITEM::Next()); }
    KZLISTITEM* Prev() const { return static_cast<KZLISTITEM*>(KZGLISTITEM::Prev()); }
    T* Data() const { return static_cast<T*>(KZGLISTITEM::Data()); }

private:
    template <class>
    friend class KZLIST;
    KZLISTITEM(void* data, KZGLISTITEM* prev, KZGLISTITEM* next)
        : KZGLISTITEM(data, prev, next) {}
};

// A list that owns its elements (T objects made with new).
template <class T>
class KZLIST : public KZGLIST {
public:
    using ITEM = KZLISTITEM<T>;

    KZLIST() : KZGLIST(&MakeItem) {}
    // DestroyAll, then the KZGLIST destructor.
    ~KZLIST() override { DestroyAll(); }

    ITEM* First() const { return static_cast<ITEM*>(KZGLIST::First()); }
    ITEM* Last() const { return static_cast<ITEM*>(KZGLIST::Last()); }
    ITEM* AddFirst(T* element) { return static_cast<ITEM*>(KZGLIST::AddFirst(element)); }
    ITEM* AddLast(T* element) { return static_cast<ITEM*>(KZGLIST::AddLast(element)); }
    ITEM* Add(T* element) { return static_cast<ITEM*>(KZGLIST::Add(element)); }
    ITEM* AddAfter(ITEM* item, T* element) {
        return static_cast<ITEM*>(KZGLIST::AddAfter(item, element));
    }
    ITEM* AddBefore(ITEM* item, T* element) {
        return static_cast<ITEM*>(KZGLIST::AddBefore(item, element));
    }
    // Unlinks the item; the caller owns the element again.
    T* Remove(ITEM* item) { return static_cast<T*>(KZGLIST::Remove(item)); }
    T* RemoveData(T* element) { return static_cast<T*>(KZGLIST::RemoveData(element)); }
    ITEM* Find(ITEM* item) const { return static_cast<ITEM*>(KZGLIST::Find(item)); }
    ITEM* FindData(T* element) const { return static_cast<ITEM*>(KZGLIST::FindData(element)); }
    long Count() const { return KZGLIST::Count(); }
    ITEM* Item(long index) const { return static_cast<ITEM*>(KZGLIST::Item(index)); }
    long ItemNumber(ITEM* item) const { return KZGLIST::ItemNumber(item); }

    // Remove(item), then delete the element it held (nothing for an item of
    // another list or a null element).
    void Destroy(ITEM* item) { delete Remove(item); }
    // Destroys every item from the first on; afterwards the list is empty.
    void DestroyAll() {
        ITEM* item = First();
        while (item) {
            ITEM* next = item->Next();
            Destroy(item);
            item = next;
        }
    }

private:
    static KZGLISTITEM* MakeItem(void* data, KZGLISTITEM* prev, KZGLISTITEM* next);
};

template <class T>
KZGLISTITEM* KZLIST<T>::MakeItem(void* data, KZGLISTITEM* prev, KZGLISTITEM* next) {
    return new (std::nothrow) ITEM(data, prev, next);
}
