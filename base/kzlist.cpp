// Lists KZGLIST and KZGLISTITEM.
#include "base/kzlist.h"

#include <new>

// The members are initialised in their declaration order (data, next, prev). The item links itself
// to both neighbours, so creating it already inserts it.
KZGLISTITEM::KZGLISTITEM(void* data, KZGLISTITEM* prev, KZGLISTITEM* next)
    : m_data(data), m_next(next), m_prev(prev) {
    // For a new first item prev is null, so only the old first item's back link changes; the
    // list's m_first is set by AddFirst.
    if (next) next->m_prev = this;
    if (prev) prev->m_next = this;
}

KZGLISTITEM::~KZGLISTITEM() {
    // Unlinking joins the neighbours directly. For example, deleting B from A-B-C leaves A's next
    // at C and C's previous at A.
    if (m_next) m_next->m_prev = m_prev;
    if (m_prev) m_prev->m_next = m_next;
}

namespace {

KZGLISTITEM* MakePlainItem(void* data, KZGLISTITEM* prev, KZGLISTITEM* next) {
    // nothrow turns an allocation failure into null, which every Add method passes back with the
    // list unchanged.
    return new (std::nothrow) KZGLISTITEM(data, prev, next);
}

}  // namespace

KZGLIST::KZGLIST() : m_make(&MakePlainItem) {}

// A null maker falls back to plain items, so NewItem never calls through a null pointer.
KZGLIST::KZGLIST(ItemMaker make) : m_make(make ? make : &MakePlainItem) {}

KZGLIST::~KZGLIST() {
    while (m_first) Remove(m_first);
}

KZGLISTITEM* KZGLIST::NewItem(void* data, KZGLISTITEM* prev, KZGLISTITEM* next) {
    return m_make(data, prev, next);
}

KZGLISTITEM* KZGLIST::Last() const {
    KZGLISTITEM* item = m_first;
    if (!item) return nullptr;
    while (item->Next()) item = item->Next();
    return item;
}

KZGLISTITEM* KZGLIST::AddFirst(void* data) {
    KZGLISTITEM* item = NewItem(data, nullptr, m_first);
    // m_first moves only when the item was actually made.
    if (item) m_first = item;
    return item;
}

KZGLISTITEM* KZGLIST::AddLast(void* data) {
    KZGLISTITEM* last = Last();
    return last ? AddAfter(last, data) : AddFirst(data);
}

KZGLISTITEM* KZGLIST::AddAfter(KZGLISTITEM* item, void* data) {
    if (!item) return AddFirst(data);
    if (!Find(item)) return nullptr;
    return NewItem(data, item, item->Next());
}

KZGLISTITEM* KZGLIST::AddBefore(KZGLISTITEM* item, void* data) {
    if (!item) return AddLast(data);
    if (!Find(item)) return nullptr;
    // Insertion at the head must go through AddFirst, because only AddFirst updates m_first.
    if (!item->Prev()) return AddFirst(data);
    return NewItem(data, item->Prev(), item);
}

void* KZGLIST::Remove(KZGLISTITEM* item) {
    if (!Find(item)) return nullptr;
    // m_first is moved on while item->Next() is still readable, before the item is deleted.
    if (item == m_first) m_first = item->Next();
    void* data = item->Data();
    // The virtual destructor also destroys items of derived classes made by a custom maker, such
    // as KZLISTITEM.
    delete item;
    return data;
}

KZGLISTITEM* KZGLIST::Find(KZGLISTITEM* item) const {
    if (!item) return nullptr;
    for (KZGLISTITEM* i = m_first; i; i = i->Next())
        if (i == item) return i;
    return nullptr;
}

KZGLISTITEM* KZGLIST::FindData(void* data) const {
    for (KZGLISTITEM* i = m_first; i; i = i->Next())
        if (i->Data() == data) return i;
    return nullptr;
}

long KZGLIST::Count() const {
    long n = 0;
    for (KZGLISTITEM* i = m_first; i; i = i->Next()) ++n;
    return n;
}

KZGLISTITEM* KZGLIST::Item(long index) const {
    KZGLISTITEM* i = m_first;
    // A negative index never enters the loop, so it gives the first item.
    for (long n = 0; i && n < index; ++n) i = i->Next();
    return i;
}

long KZGLIST::ItemNumber(KZGLISTITEM* item) const {
    if (!item) return -1;
    long n = 0;
    for (KZGLISTITEM* i = m_first; i; i = i->Next(), ++n)
        if (i == item) return n;
    return -1;
}
