// The element callbacks of the collections, the kCFType callback records,
// and the hash table behind dictionaries and sets (see
// cf_collection_internal.h).
#include "cf/cf_collection_internal.h"

#include <cstdint>
#include <cstdio>

#include "text/cf_string_internal.h"

namespace {

// Retain callback of the kCFType records below: the allocator is ignored, and what CFRetain
// answers is what the collection stores.
const void *RetainObject(CFAllocatorRef, const void *value) noexcept {
  return CFRetain(value);
}
void ReleaseObject(CFAllocatorRef, const void *value) noexcept {
  CFRelease(value);
}

// Spreads the bits of a hash over the whole word: identity hashes are
// addresses whose low bits are always zero.
std::size_t Mix(CFHashCode h) noexcept {
  // Find and Place keep only the low bits (hash & mask), so the shifts fold the high bits down
  // first. Without them, with 16 slots, hashes 0x1000 and 0x2000 would both start at slot 0
  // (0x1000 & 15 == 0x2000 & 15 == 0).
  std::uint64_t x = h;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// A null record gives all-null callbacks, which means raw pointers; hash is copied only from
// record types that have a hash field (dictionary keys and sets).
template <class CB> vp::ElementCallbacks CopyFields(const CB *cb) noexcept {
  vp::ElementCallbacks out;
  if (!cb) return out;
  out.retain = cb->retain;
  out.release = cb->release;
  out.copyDescription = cb->copyDescription;
  out.equal = cb->equal;
  if constexpr (requires { cb->hash; }) out.hash = cb->hash;
  return out;
}

} // namespace

extern "C" {
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainObject, ReleaseObject, CFCopyDescription,
                                                CFEqual};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, RetainObject, ReleaseObject, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainObject, ReleaseObject,
                                                                    CFCopyDescription, CFEqual};
const CFSetCallBacks kCFTypeSetCallBacks = {0,       RetainObject, ReleaseObject, CFCopyDescription,
                                            CFEqual, CFHash};
}

namespace vp {

ElementCallbacks ElementCallbacks::From(const CFArrayCallBacks *cb) noexcept {
  return CopyFields(cb);
}
ElementCallbacks ElementCallbacks::From(const CFDictionaryKeyCallBacks *cb) noexcept {
  return CopyFields(cb);
}
ElementCallbacks ElementCallbacks::From(const CFDictionaryValueCallBacks *cb) noexcept {
  return CopyFields(cb);
}

// A null value skips the direct path and goes to copyDescription, or to the address form.
void ElementCallbacks::Describe(String16 &out, const void *value) const {
  // The object's own description directly: the same text CFCopyDescription
  // gives, without a string object per element.
  if (copyDescription == CFCopyDescription && value) {
    out += AsObject(value)->Describe();
    return;
  }
  if (copyDescription) {
    if (CFStringRef text = copyDescription(value)) {
      // Owns the string copyDescription returned, so it is released on every path out, including
      // when Units answers null.
      Ref<__CFString> held(text);
      if (const String16 *units = Units(text)) {
        out += *units;
        return;
      }
    }
  }
  // Last resort, when there is no callback or no text: the element's address between angle
  // brackets.
  char buf[32];
  std::snprintf(buf, sizeof buf, "<%p>", value);
  AppendASCII(out, buf);
}

void AppendASCII(String16 &out, std::string_view text) {
  // Each byte is widened through unsigned char so that a byte above 0x7f becomes the code unit of
  // the same value and is not sign-extended.
  for (char c : text)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

std::ptrdiff_t HashTable::Find(const void *key, CFHashCode hash) const noexcept {
  if (slots_.empty()) return -1;
  std::size_t mask = slots_.size() - 1;
  // Linear probing from the mixed hash; the loop ends because Reserve keeps at least half the
  // slots empty. The stored hash is compared first, so Equal is called only on likely matches.
  for (std::size_t i = Mix(hash) & mask;; i = (i + 1) & mask) {
    std::ptrdiff_t at = slots_[i];
    if (at < 0) return -1;
    const HashEntry &e = entries_[static_cast<std::size_t>(at)];
    if (e.hash == hash && keys_.Equal(e.key, key)) return at;
  }
}

void HashTable::Reserve(std::size_t count) {
  // Entries grow before the slots, so a failure in either allocation leaves the contents
  // unchanged.
  MakeRoom(entries_, count > entries_.size() ? count - entries_.size() : 0);
  // At most half the slots in use, so probe runs stay short and one is
  // always empty.
  std::size_t want = 8;
  // For example, count 4 keeps 8 slots (8 < 8 is false), while count 5 doubles to 16.
  while (want < count * 2)
    want *= 2;
  // The index never shrinks.
  if (slots_.size() >= want) return;
  Vector<std::ptrdiff_t> fresh(want, -1);
  slots_.swap(fresh);
  Rebuild();
}

void HashTable::AppendReserved(const HashEntry &entry) noexcept {
  entries_.push_back(entry); // capacity was reserved: no allocation
  // Needs slots sized by a Reserve that counted this entry, or no empty slot may be left.
  Place(entries_.size() - 1);
}

void HashTable::Erase(std::size_t i) noexcept {
  // Every later entry moves down one position, so each index held in the slots past i is stale
  // until Rebuild, which allocates nothing.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  Rebuild();
}

bool HashTable::SameEntries(const HashTable &other, const ElementCallbacks *values) const noexcept {
  // Keys are looked up with other's key callbacks.
  if (other.size() != size()) return false;
  for (const HashEntry &e : entries_) {
    std::ptrdiff_t j = other.Find(e.key);
    if (j < 0) return false;
    if (values && !values->Equal(e.value, other.entries_[static_cast<std::size_t>(j)].value))
      return false;
  }
  return true;
}

String16 HashTable::Describe(const ElementCallbacks *values) const {
  String16 out(1, u'{');
  bool first = true;
  for (const HashEntry &e : entries_) {
    if (!first) AppendASCII(out, ", ");
    first = false;
    keys_.Describe(out, e.key);
    if (values) {
      AppendASCII(out, " = ");
      values->Describe(out, e.value);
    }
  }
  out.push_back(u'}');
  return out;
}

void HashTable::Place(std::size_t i) noexcept {
  std::size_t mask = slots_.size() - 1;
  std::size_t s = Mix(entries_[i].hash) & mask;
  while (slots_[s] >= 0)
    s = (s + 1) & mask;
  slots_[s] = static_cast<std::ptrdiff_t>(i);
}

void HashTable::Rebuild() noexcept {
  // Entries are re-placed in order, so an earlier entry takes the first free slot of its probe
  // run.
  for (std::ptrdiff_t &s : slots_)
    s = -1;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    Place(i);
}

} // namespace vp
