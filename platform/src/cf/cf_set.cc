// CFSet: distinct elements found by equality, kept in insertion order.
// Adding either completes or leaves the set as it was: room is made before
// the element is retained.
#include "cf/cf_collection_internal.h"

// Keeps each distinct element once in a hash table. The keys are retained through the set's
// callbacks when added, and released when removed or when the set is destroyed. Adding first
// checks refusal, duplicates and capacity, then reserves room before retaining, so a failed
// allocation leaves the set unchanged with nothing retained. Equal compares the entries of two
// tables. Hash is only the element count.
struct __CFSet final : vp::Object {
  static constexpr CFTypeID kTypeID = vp::kTypeIDSet;

  __CFSet(const vp::ElementCallbacks &cb, CFIndex cap) noexcept : table(cb), capacity(cap) {}
  ~__CFSet() override {
    for (const vp::HashEntry &e : table.entries())
      table.keyCallbacks().Release(e.key);
  }

  CFTypeID TypeID() const noexcept override { return kTypeID; }
  bool Equal(const vp::Object &other) const noexcept override {
    return table.SameEntries(static_cast<const __CFSet &>(other).table, nullptr);
  }
  // Equal sets have equal counts, so they hash alike; sets of the same size, such as {1,2} and
  // {3,4}, collide.
  CFHashCode Hash() const noexcept override { return table.size(); }
  vp::String16 Describe() const override { return table.Describe(nullptr); }

  vp::HashTable table; // keys only; the value field is unused
  CFIndex capacity;    // 0 means unbounded
};

extern "C" {

CFTypeID CFSetGetTypeID(void) noexcept {
  return vp::kTypeIDSet;
}

CFMutableSetRef CFSetCreateMutable(CFAllocatorRef, CFIndex capacity,
                                   const CFSetCallBacks *callBacks) noexcept {
  // A negative capacity makes no set.
  if (capacity < 0) return nullptr;
  return vp::Edge<CFMutableSetRef>(
      nullptr, [&] { return new __CFSet(vp::ElementCallbacks::From(callBacks), capacity); });
}

CFIndex CFSetGetCount(CFSetRef theSet) noexcept {
  const __CFSet *s = vp::Cast<__CFSet>(theSet);
  return s ? static_cast<CFIndex>(s->table.size()) : 0;
}

void CFSetAddValue(CFMutableSetRef theSet, const void *value) noexcept {
  __CFSet *s = vp::CastMutable<__CFSet>(theSet);
  if (!s) return;
  const vp::ElementCallbacks &cb = s->table.keyCallbacks();
  if (cb.Refuses(value)) return;
  CFHashCode hash = cb.Hash(value);
  // An equal element is already present: the set keeps that one, and the new value is not
  // retained.
  if (s->table.Find(value, hash) >= 0) return;
  // A full bounded set ignores the add; with capacity 2 and two elements, a third add does
  // nothing.
  if (s->capacity > 0 && s->table.size() >= static_cast<std::size_t>(s->capacity)) return;
  vp::EdgeVoid([&] {
    // Room is made before Retain, so a throw here happens before the value is retained and leaves
    // the table as it was.
    s->table.Reserve(s->table.size() + 1);
    s->table.AppendReserved(vp::HashEntry{hash, cb.Retain(value), nullptr});
  });
}

Boolean CFSetContainsValue(CFSetRef theSet, const void *value) noexcept {
  const __CFSet *s = vp::Cast<__CFSet>(theSet);
  return s && s->table.Find(value) >= 0;
}

void CFSetRemoveValue(CFMutableSetRef theSet, const void *value) noexcept {
  __CFSet *s = vp::CastMutable<__CFSet>(theSet);
  if (!s) return;
  std::ptrdiff_t at = s->table.Find(value);
  if (at < 0) return;
  // The key is read before Erase, because after Erase the entry at that index is no longer this
  // one.
  const void *gone = s->table.entries()[static_cast<std::size_t>(at)].key;
  s->table.Erase(static_cast<std::size_t>(at));
  s->table.keyCallbacks().Release(gone); // once the set no longer holds it
}

void CFSetGetValues(CFSetRef theSet, const void **values) noexcept {
  const __CFSet *s = vp::Cast<__CFSet>(theSet);
  if (!s || !values) return;
  // The values array must have room for the set's count of pointers; they are written in insertion
  // order.
  std::size_t i = 0;
  for (const vp::HashEntry &e : s->table.entries())
    values[i++] = e.key;
}

} // extern "C"
