// The scrap read back (see scrap_text.h).
#include "scrap_text.h"

#include "utf8_text.h"

namespace vantlow::host {

OSStatus ReadScrap(ScrapText *scrap) {
  *scrap = ScrapText{};
  ScrapRef current = nullptr;
  OSStatus err = GetCurrentScrap(&current);
  if (err != noErr) return err;
  struct Flavor {
    ScrapFlavorType type;
    std::optional<std::string> *bytes;
  } flavors[] = {{kScrapFlavorTypeUnicode, &scrap->unicode}, {kScrapFlavorTypeText, &scrap->text}};
  for (const Flavor &flavor : flavors) {
    Size size = 0;
    err = GetScrapFlavorSize(current, flavor.type, &size);
    // noTypeErr only means this flavor is missing; the other flavor is still read.
    if (err == noTypeErr) continue;
    if (err != noErr) return err;
    std::string bytes(static_cast<size_t>(size), '\0');
    Size copied = size;
    err = GetScrapFlavorData(current, flavor.type, &copied, bytes.data());
    if (err == noTypeErr) continue; // taken off meanwhile
    if (err != noErr) return err;
    // The Scrap Manager may copy fewer bytes than the size it reported, so only the copied bytes
    // are kept.
    bytes.resize(static_cast<size_t>(copied));
    *flavor.bytes = std::move(bytes);
  }
  return noErr;
}

std::optional<std::string> ScrapToUtf8(const ScrapText &scrap) {
  // Unicode is preferred; the plain text flavor is used only when there is no Unicode flavor.
  if (scrap.unicode) return Utf8FromUtxt(*scrap.unicode);
  if (!scrap.text) return std::nullopt;
  CFStringRef string = CFStringCreateWithBytes(
      nullptr, reinterpret_cast<const UInt8 *>(scrap.text->data()),
      static_cast<CFIndex>(scrap.text->size()), CFStringGetSystemEncoding(), false);
  // The system encoding could not read these bytes, so they are kept with invalid sequences made
  // valid UTF-8.
  if (!string) return ValidUtf8(*scrap.text);
  std::string text = Utf8FromCFString(string);
  // The string came from a Create call, so it is ours to release once it has been converted.
  CFRelease(string);
  return text;
}

} // namespace vantlow::host
