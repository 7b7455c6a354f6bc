// The host's plug-in loader (see loader.h). Bundles are read through the
// platform (VPBundleCreate registers them, VPBundleLoadExecutable dlopens
// them with RTLD_NOW | RTLD_LOCAL); the factory is found through the
// bundle's CFPlugInTypes and CFPlugInFactories, whose UUID strings are
// compared as UUIDs, so their case does not matter. Every reason a bundle
// or folder is refused is a whole clause in the user's language (words.h).
#include "loader.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <system_error>
#include <utility>

#include "words.h"

namespace vantlow::host {
namespace fs = std::filesystem;

namespace {

// One CoreFoundation reference, released when the holder goes.
struct CFReleaser {
  void operator()(const void *cf) const noexcept {
    if (cf) CFRelease(cf);
  }
};
template <class T> using CFHolder = std::unique_ptr<std::remove_pointer_t<T>, CFReleaser>;

// Text for a diagnostic line: UTF-8, with '?' for what is not text.
std::string ToText(CFStringRef str) {
  if (!str) return {};
  CFIndex length = CFStringGetLength(str);
  CFIndex needed = 0;
  CFStringGetBytes(str, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, nullptr, 0,
                   &needed);
  std::string text(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
  CFIndex used = 0;
  if (needed > 0) {
    CFStringGetBytes(str, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                     reinterpret_cast<UInt8 *>(text.data()), needed, &used);
  }
  text.resize(static_cast<size_t>(used > 0 && used <= needed ? used : 0));
  return text;
}

// The UUID a string in an Info.plist names, or null (Create rule).
CFUUIDRef UUIDFromPlistString(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return nullptr;
  return CFUUIDCreateFromString(nullptr, static_cast<CFStringRef>(value));
}

CFDictionaryRef DictionaryFor(CFBundleRef bundle, CFStringRef key) {
  CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, key);
  if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID()) return nullptr;
  return static_cast<CFDictionaryRef>(value);
}

// The entries of a dictionary as two parallel vectors (both lent).
void Entries(CFDictionaryRef dict, std::vector<const void *> *keys,
             std::vector<const void *> *values) {
  CFIndex count = CFDictionaryGetCount(dict);
  keys->assign(static_cast<size_t>(count > 0 ? count : 0), nullptr);
  values->assign(keys->size(), nullptr);
  if (count > 0) CFDictionaryGetKeysAndValues(dict, keys->data(), values->data());
}

// The name of the function that makes contextual-menu instances: the first
// factory that CFPlugInTypes lists for the type and CFPlugInFactories
// names. Empty, with the reason, when there is none.
std::string FindFactoryFunction(CFBundleRef bundle, std::string *reason) {
  CFDictionaryRef types = DictionaryFor(bundle, CFSTR("CFPlugInTypes"));
  CFDictionaryRef factories = DictionaryFor(bundle, CFSTR("CFPlugInFactories"));
  std::vector<const void *> keys, values;
  CFArrayRef listed = nullptr;
  if (types) {
    Entries(types, &keys, &values);
    for (size_t i = 0; i < keys.size() && !listed; ++i) {
      CFHolder<CFUUIDRef> type(UUIDFromPlistString(keys[i]));
      if (type && CFEqual(type.get(), kContextualMenuTypeID) && values[i] &&
          CFGetTypeID(values[i]) == CFArrayGetTypeID())
        listed = static_cast<CFArrayRef>(values[i]);
    }
  }
  CFIndex listedCount = listed ? CFArrayGetCount(listed) : 0;
  if (listedCount <= 0) {
    *reason =
        Tr("its Info.plist declares no factory for the contextual-menu type in CFPlugInTypes");
    return {};
  }
  keys.clear();
  values.clear();
  if (factories) Entries(factories, &keys, &values);
  std::string firstMissing;
  for (CFIndex n = 0; n < listedCount; ++n) {
    CFTypeRef listedID = CFArrayGetValueAtIndex(listed, n);
    CFHolder<CFUUIDRef> factory(UUIDFromPlistString(listedID));
    if (!factory) continue;
    for (size_t i = 0; i < keys.size(); ++i) {
      CFHolder<CFUUIDRef> declared(UUIDFromPlistString(keys[i]));
      if (declared && CFEqual(declared.get(), factory.get()) && values[i] &&
          CFGetTypeID(values[i]) == CFStringGetTypeID()) {
        std::string name = ToText(static_cast<CFStringRef>(values[i]));
        if (!name.empty()) return name;
      }
    }
    if (firstMissing.empty()) firstMissing = ToText(static_cast<CFStringRef>(listedID));
  }
  *reason = firstMissing.empty()
                ? Tr("no factory listed for the contextual-menu type in CFPlugInTypes is a UUID")
                : Format(Tr("factory %s has no function name in CFPlugInFactories"),
                         firstMissing.c_str());
  return {};
}

std::string BundleErrorText(CFStringRef error, const std::string &fallback) {
  std::string text = ToText(error);
  return text.empty() ? fallback : text;
}

// ---- Who may change a plug-in ----

// Whether nobody but this process's user can write through group gid: it is
// the user's own group, and no other user is listed as its member.
bool GroupIsOnlyMine(gid_t gid) {
  if (gid != getegid()) return false;
  std::vector<char> buffer(16384);
  group entry{};
  group *found = nullptr;
  while (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found) return false;
  const passwd *me = getpwuid(geteuid());
  for (char **member = found->gr_mem; member && *member; ++member)
    if (!me || std::strcmp(*member, me->pw_name) != 0) return false;
  return true;
}

// Why the item at path may be changed by a user other than this one and
// root, or empty: it belongs to another user, or another user can write it
// through its group or world write bit. A folder with the sticky bit (as
// /tmp) lets others change only their own entries, so its write bits do
// not count.
std::string OthersCanChange(const fs::path &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return Format(Tr("%s belongs to another user (uid %lu)"), path.c_str(),
                  static_cast<unsigned long>(st.st_uid));
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return {};
  if (st.st_mode & S_IWOTH) return Format(Tr("%s can be written by every user"), path.c_str());
  if ((st.st_mode & S_IWGRP) && !GroupIsOnlyMine(st.st_gid))
    return Format(Tr("%s can be written by group %lu"), path.c_str(),
                  static_cast<unsigned long>(st.st_gid));
  return {};
}

// Why code at path must not be loaded: the item, or a folder on the way to
// it from the root (links resolved), can be changed by a user other than
// this one and root, who could then put code of theirs in its place (as ssh
// refuses keys in such places). Empty when nobody else can; a path that
// does not exist is no reason here (loading it fails on its own).
std::string WhyOthersCanChangeCode(const fs::path &path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return {};
  fs::path at = real.root_path();
  std::string why = OthersCanChange(at);
  const fs::path below = real.relative_path();
  for (auto part = below.begin(); why.empty() && part != below.end(); ++part) {
    at /= *part;
    why = OthersCanChange(at);
  }
  return why;
}

// The variable that lets a user load plug-ins that others can change.
constexpr const char *kAllowWritableVariable = "VANTLOW_ALLOW_WRITABLE_PLUGINS";

} // namespace

// ---- Search path ----

SearchPathSettings SearchPathSettings::FromEnvironment(fs::path installPluginFolder,
                                                       fs::path buildPluginFolder) {
  SearchPathSettings settings;
  auto get = [](const char *name) {
    const char *value = std::getenv(name);
    return std::string(value ? value : "");
  };
  settings.pluginPathVariable = get("VANTLOW_PLUGIN_PATH");
  settings.xdgDataHome = get("XDG_DATA_HOME");
  settings.home = get("HOME");
  settings.installPluginFolder = std::move(installPluginFolder);
  settings.buildPluginFolder = std::move(buildPluginFolder);
  return settings;
}

SearchPathSettings SearchPathSettings::Defaults() {
  fs::path buildFolder;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && IsInsideFolder(exe, VANTLOW_BUILD_DIR)) buildFolder = VANTLOW_BUILD_PLUGIN_DIR;
  return FromEnvironment(VANTLOW_INSTALL_PLUGIN_DIR, buildFolder);
}

bool IsInsideFolder(const fs::path &path, const fs::path &folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  auto [folderEnd, pathAt] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  (void)pathAt;
  // A trailing separator leaves an empty last element.
  return folderEnd == f.end() || (std::next(folderEnd) == f.end() && folderEnd->empty());
}

std::vector<fs::path> PluginSearchPath(const SearchPathSettings &settings) {
  std::vector<fs::path> folders;
  std::set<fs::path> seen;
  auto add = [&](const fs::path &folder) {
    if (folder.empty()) return;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) key = folder;
    key = key.lexically_normal();
    if (!key.has_filename() && key.has_relative_path()) key = key.parent_path(); // "dir/"
    if (seen.insert(key).second) folders.push_back(folder);
  };
  for (const fs::path &folder : settings.firstFolders)
    add(folder);
  // The environment's folders count only when absolute: a relative one
  // would load code from whatever folder the command is run in.
  size_t start = 0;
  const std::string &list = settings.pluginPathVariable;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const fs::path entry = list.substr(start, end - start);
    if (entry.is_absolute()) add(entry);
    start = end + 1;
  }
  if (fs::path(settings.xdgDataHome).is_absolute()) {
    add(fs::path(settings.xdgDataHome) / "vantlow" / "plugins");
  } else if (fs::path(settings.home).is_absolute()) {
    add(fs::path(settings.home) / ".local" / "share" / "vantlow" / "plugins");
  }
  add(settings.installPluginFolder);
  add(settings.buildPluginFolder);
  return folders;
}

std::vector<fs::path> CommandSearchPath(const std::vector<fs::path> &firstFolders) {
  SearchPathSettings settings = SearchPathSettings::Defaults();
  settings.firstFolders = firstFolders;
  if (settings.buildPluginFolder.empty()) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) settings.installPluginFolder = exe.parent_path().parent_path() / "lib/vantlow/plugins";
  }
  return PluginSearchPath(settings);
}

// ---- LoadedPlugin ----

LoadedPlugin::LoadedPlugin(fs::path bundlePath, std::string identifier, CFBundleRef bundle,
                           ContextualMenuInterfaceStruct **interface) noexcept
    : bundlePath_(std::move(bundlePath)), identifier_(std::move(identifier)), bundle_(bundle),
      interface_(interface) {}

LoadedPlugin::LoadedPlugin(LoadedPlugin &&other) noexcept
    : bundlePath_(std::move(other.bundlePath_)), identifier_(std::move(other.identifier_)),
      bundle_(std::exchange(other.bundle_, nullptr)),
      interface_(std::exchange(other.interface_, nullptr)) {}

LoadedPlugin &LoadedPlugin::operator=(LoadedPlugin &&other) noexcept {
  if (this != &other) {
    Reset();
    bundlePath_ = std::move(other.bundlePath_);
    identifier_ = std::move(other.identifier_);
    bundle_ = std::exchange(other.bundle_, nullptr);
    interface_ = std::exchange(other.interface_, nullptr);
  }
  return *this;
}

LoadedPlugin::~LoadedPlugin() {
  Reset();
}

void LoadedPlugin::Reset() noexcept {
  if (interface_) {
    (*interface_)->Release(interface_);
    std::fflush(stdout);
    interface_ = nullptr;
  }
  // The executable stays loaded: the platform never unloads a bundle.
  if (bundle_) {
    CFRelease(bundle_);
    bundle_ = nullptr;
  }
}

OSStatus LoadedPlugin::ExamineContext(const AEDesc *context, AEDescList *commandList) const {
  VPCancelLatchClear();
  OSStatus status = (*interface_)->ExamineContext(interface_, context, commandList);
  std::fflush(stdout);
  return status;
}

OSStatus LoadedPlugin::HandleSelection(AEDesc *context, SInt32 commandID) const {
  VPCancelLatchClear();
  OSStatus status = (*interface_)->HandleSelection(interface_, context, commandID);
  std::fflush(stdout);
  return status;
}

void LoadedPlugin::PostMenuCleanup() const {
  (*interface_)->PostMenuCleanup(interface_);
  std::fflush(stdout);
}

// ---- PluginLoader ----

PluginLoader::PluginLoader(std::ostream &diagnostics) : diagnostics_(diagnostics) {
  const char *allow = std::getenv(kAllowWritableVariable);
  allowWritable_ = allow && std::strcmp(allow, "1") == 0;
}

void PluginLoader::Skip(const fs::path &what, const std::string &reason) {
  // TRANSLATORS: the first %s is the plug-in's folder, the second why it is
  // skipped.
  diagnostics_ << "vantlow: " << Format(Tr("skipping plug-in %s: %s"), what.c_str(), reason.c_str())
               << std::endl;
}

std::optional<LoadedPlugin> PluginLoader::Load(const fs::path &bundlePath, std::string *reason) {
  return LoadUnlessLoaded(bundlePath, reason, {});
}

std::optional<LoadedPlugin>
PluginLoader::LoadUnlessLoaded(const fs::path &bundlePath, std::string *reason,
                               const std::vector<LoadedPlugin> &loaded) {
  std::string ignored;
  if (!reason) reason = &ignored;
  std::error_code ec;
  if (!fs::is_directory(bundlePath, ec)) {
    *reason = ec && ec != std::errc::no_such_file_or_directory
                  ? Format(Tr("cannot be read: %s"), ec.message().c_str())
                  : (fs::exists(bundlePath, ec) ? Tr("not a bundle folder") : Tr("does not exist"));
    return std::nullopt;
  }

  const std::string bytes = bundlePath.string();
  CFHolder<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), static_cast<CFIndex>(bytes.size()),
      true));
  if (!url) {
    *reason = Tr("out of memory");
    return std::nullopt;
  }
  CFStringRef createError = nullptr;
  CFHolder<CFBundleRef> bundle(VPBundleCreate(url.get(), &createError));
  CFHolder<CFStringRef> createErrorHolder(createError);
  if (!bundle) {
    *reason = BundleErrorText(createError, Tr("cannot be read (out of memory)"));
    return std::nullopt;
  }

  std::string identifier = ToText(CFBundleGetIdentifier(bundle.get()));
  for (const LoadedPlugin &earlier : loaded) {
    if (earlier.identifier() == identifier) {
      *reason = Format(Tr("identifier %s is already loaded from %s"), identifier.c_str(),
                       earlier.bundlePath().c_str());
      return std::nullopt;
    }
  }

  std::string function = FindFactoryFunction(bundle.get(), reason);
  if (function.empty()) return std::nullopt;

  if (!allowWritable_) {
    // The executable, and the Info.plist that names it and its factory.
    std::vector<fs::path> code = {bundlePath / "Contents" / "Info.plist"};
    CFHolder<CFURLRef> executable(CFBundleCopyExecutableURL(bundle.get()));
    UInt8 buffer[4096];
    if (executable &&
        CFURLGetFileSystemRepresentation(executable.get(), true, buffer, sizeof buffer))
      code.insert(code.begin(), fs::path(reinterpret_cast<const char *>(buffer)));
    for (const fs::path &item : code) {
      const std::string why = WhyOthersCanChangeCode(item);
      if (!why.empty()) {
        // TRANSLATORS: %s says who else can change the plug-in's code; keep
        // the variable's name as it is.
        *reason = Format(Tr("refused: %s (VANTLOW_ALLOW_WRITABLE_PLUGINS=1 loads it all the same)"),
                         why.c_str());
        return std::nullopt;
      }
    }
  }

  CFStringRef loadError = nullptr;
  Boolean executableLoaded = VPBundleLoadExecutable(bundle.get(), &loadError);
  CFHolder<CFStringRef> loadErrorHolder(loadError);
  if (!executableLoaded) {
    *reason = BundleErrorText(loadError, Tr("its executable cannot be loaded (out of memory)"));
    return std::nullopt;
  }

  CFHolder<CFStringRef> functionName(
      CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(function.data()),
                              static_cast<CFIndex>(function.size()), kCFStringEncodingUTF8, false));
  if (!functionName) {
    *reason = Tr("out of memory");
    return std::nullopt;
  }
  auto factory = reinterpret_cast<VPContextualMenuFactoryFunction>(
      CFBundleGetFunctionPointerForName(bundle.get(), functionName.get()));
  if (!factory) {
    *reason = Format(Tr("its executable has no factory function %s"), function.c_str());
    return std::nullopt;
  }

  auto **unknown = static_cast<IUnknownVTbl **>(factory(nullptr, kContextualMenuTypeID));
  std::fflush(stdout);
  if (!unknown || !*unknown || !(*unknown)->QueryInterface || !(*unknown)->Release) {
    *reason = Format(Tr("factory %s made no instance"), function.c_str());
    return std::nullopt;
  }
  void *interface = nullptr;
  HRESULT result = (*unknown)->QueryInterface(
      unknown, CFUUIDGetUUIDBytes(kContextualMenuInterfaceID), &interface);
  // The factory's own reference goes either way; on success the interface
  // holds the one QueryInterface added.
  (*unknown)->Release(unknown);
  std::fflush(stdout);
  if (result != S_OK || !interface) {
    *reason = Tr("its instance does not offer the contextual-menu interface");
    return std::nullopt;
  }

  return LoadedPlugin(bundlePath, std::move(identifier), bundle.release(),
                      static_cast<ContextualMenuInterfaceStruct **>(interface));
}

std::vector<LoadedPlugin> PluginLoader::LoadAll(const std::vector<fs::path> &folders) {
  std::vector<LoadedPlugin> plugins;
  std::set<fs::path> seenBundles;
  for (const fs::path &folder : folders) {
    std::error_code ec;
    if (!fs::exists(folder, ec) && !ec) continue;
    if (!allowWritable_) {
      const std::string why = WhyOthersCanChangeCode(folder);
      if (!why.empty()) {
        // TRANSLATORS: the first %s is the folder, the second says who else
        // can change it; keep the variable's name as it is.
        diagnostics_ << "vantlow: "
                     << Format(Tr("refusing plug-in folder %s: %s "
                                  "(VANTLOW_ALLOW_WRITABLE_PLUGINS=1 loads it all the same)"),
                               folder.c_str(), why.c_str())
                     << std::endl;
        continue;
      }
    }
    std::vector<fs::path> bundles;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".plugin") bundles.push_back(it->path());
    }
    if (ec) {
      diagnostics_ << "vantlow: "
                   << Format(Tr("cannot read plug-in folder %s: %s"), folder.c_str(),
                             ec.message().c_str())
                   << std::endl;
      continue;
    }
    std::sort(bundles.begin(), bundles.end());
    for (const fs::path &bundlePath : bundles) {
      fs::path key = fs::weakly_canonical(bundlePath, ec);
      if (ec) key = bundlePath;
      if (!seenBundles.insert(key).second) continue;
      std::string reason;
      std::optional<LoadedPlugin> plugin = LoadUnlessLoaded(bundlePath, &reason, plugins);
      if (plugin) {
        plugins.push_back(std::move(*plugin));
      } else {
        Skip(bundlePath, reason);
      }
    }
  }
  return plugins;
}

} // namespace vantlow::host
