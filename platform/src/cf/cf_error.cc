// CFError: a domain, a code and a description in words. Made by the
// platform's own functions to say why they failed (property lists).
#include "cf/cf_error_internal.h"
#include "text/cf_string_internal.h"

// Holds a domain string, a code and a description string, and owns one reference to each string;
// the destructor releases them. Equal compares all three fields, while Hash mixes only the
// domain's hash with the code. NewError builds the description from UTF-8, retains the domain, and
// hands both references to the new error. SetError wraps NewError so that an allocation failure
// stores null. The C accessors give 0 or null when the argument is not an error.
__CFError::~__CFError() {
  CFRelease(domain);
  CFRelease(description);
}

bool __CFError::Equal(const vp::Object &other) const noexcept {
  const auto &o = static_cast<const __CFError &>(other);
  return code == o.code && CFEqual(domain, o.domain) && CFEqual(description, o.description);
}

CFHashCode __CFError::Hash() const noexcept {
  // The description is left out, so errors that differ only in description hash alike; equal
  // errors still hash equally.
  return CFHash(domain) * 31 + static_cast<CFHashCode>(code);
}

vp::String16 __CFError::Describe() const {
  // Empty text when the description has no string units to read.
  const vp::String16 *text = vp::Units(description);
  return text ? *text : vp::String16();
}

namespace vp {

CFErrorRef NewError(CFStringRef domain, CFIndex code, const char *description) {
  Ref<__CFString> text(NewStringFromUTF8(description));
  Ref<__CFString> dom = Ref<__CFString>::Retain(domain);
  auto *made = new __CFError(dom.get(), code, text.get());
  // The error now owns both references, so the Refs give them up without releasing; had new
  // thrown, the Refs would have released them.
  dom.release();
  text.release();
  return made;
}

void SetError(CFErrorRef *out, CFStringRef domain, CFIndex code, const char *description) noexcept {
  // With no out-parameter no error is made at all.
  if (!out) return;
  *out = Edge<CFErrorRef>(nullptr, [&] { return NewError(domain, code, description); });
}

} // namespace vp

extern "C" {

CFTypeID CFErrorGetTypeID(void) noexcept {
  return __CFError::kTypeID;
}

CFIndex CFErrorGetCode(CFErrorRef err) noexcept {
  const __CFError *e = vp::Cast<__CFError>(err);
  return e ? e->code : 0;
}

CFStringRef CFErrorGetDomain(CFErrorRef err) noexcept {
  const __CFError *e = vp::Cast<__CFError>(err);
  return e ? e->domain : nullptr;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) noexcept {
  const __CFError *e = vp::Cast<__CFError>(err);
  if (!e) return nullptr;
  // Copy rule: the caller owns the returned reference and must release it.
  CFRetain(e->description);
  return e->description;
}

} // extern "C"
