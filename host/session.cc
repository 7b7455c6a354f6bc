// One plug-in session (see session.h): the steps every front end shares,
// each saying its own problems in one wording, and the program's standard
// output kept apart from the plug-ins' log lines.
#include "session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include <vantlow/argument_domain.h>

#include "display_text.h"
#include "exit_status.h"
#include "menu_open.h"
#include "scrap_text.h"
#include "selection.h"
#include "words.h"
#include "write_all.h"

namespace vantlow::host {
namespace {

namespace fs = std::filesystem;

// Why a path was left out of the selection, in the words of strerror where
// the File Manager's error stands for an errno.
std::string LeftOutReason(OSStatus error) {
  switch (error) {
  case fnfErr:
  case dirNFErr:
    return std::strerror(ENOENT);
  case afpAccessDenied:
  case permErr:
    return std::strerror(EACCES);
  case ioErr:
    return std::strerror(EIO);
  case bdNamErr:
    return Tr("not a valid file name");
  default:
    return Format(Tr("cannot be looked at (error %d)"), static_cast<int>(error));
  }
}

// The absolute path of an item named by path as the selection takes it:
// the folders on the way resolved, the last name kept as it is (a symbolic
// link is an item of its own). "." and ".." and "/" are resolved whole.
std::string AbsolutePath(const std::string &path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    full = (ec ? std::string(".") : cwd.string()) + "/" + full;
  }
  while (full.size() > 1 && full.back() == '/')
    full.pop_back();
  size_t slash = full.rfind('/');
  std::string last = full.substr(slash + 1);
  std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  auto resolved = [](const std::string &p) -> std::optional<std::string> {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(p.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
  };
  if (last.empty() || last == "." || last == "..") {
    if (auto whole = resolved(full)) return *whole;
    return fs::path(full).lexically_normal().string();
  }
  std::string base = resolved(parent).value_or(fs::path(parent).lexically_normal().string());
  return base == "/" ? "/" + last : base + "/" + last;
}

std::string FolderList(const std::vector<fs::path> &folders) {
  std::string list;
  for (const fs::path &folder : folders)
    list += (list.empty() ? "" : ", ") + PrintableText(folder.string());
  return list;
}

std::string MenuProblem(OSStatus err, const std::string &problem) {
  if (problem.empty())
    return Format(Tr("the menu could not be made (error %d)"), static_cast<int>(err));
  return Format(Tr("the menu could not be made: %s (error %d)"), problem.c_str(),
                static_cast<int>(err));
}

// The plug-in's preferences that --limit and --deferred/--immediate stand
// for, set in the argument domain for this run only; false when one could
// not be set.
bool SetRunPreferences(const Options &options) {
  bool set = true;
  if (options.limitTicks) {
    const SInt32 ticks = *options.limitTicks;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &ticks);
    set = number && VPPreferencesSetArgumentValue(CFSTR("FileSize-LimitTicks"), number);
    if (number) CFRelease(number);
  }
  if (options.deferred)
    set = VPPreferencesSetArgumentValue(CFSTR("FileSize-LazyCalc"),
                                        *options.deferred ? kCFBooleanTrue : kCFBooleanFalse) &&
          set;
  return set;
}

} // namespace

// ---- The program's standard output ----

ProgramOutput::~ProgramOutput() {
  if (fd_ > 2) close(fd_);
}

void ProgramOutput::Take() {
  std::fflush(stdout);
  fd_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (dup2(2, 1) < 0 && fd_ >= 0) {
    // Descriptor 1 still is standard output: keep using it as it is.
    close(fd_);
    fd_ = 1;
  }
}

bool ProgramOutput::Write(const std::string &text) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return WriteAll(fd_, text);
}

// ---- The session ----

Session::Session(const Options &options, SessionHooks hooks, std::ostream &diagnostics)
    : options_(options), hooks_(std::move(hooks)), diagnostics_(diagnostics) {}

Session::~Session() {
  Close();
}

template <class Call> auto Session::Between(PluginCallKind kind, Call call) {
  if (hooks_.beforeCall) hooks_.beforeCall(kind);
  // afterCall runs however call ends.
  struct After {
    const SessionHooks &hooks;
    PluginCallKind kind;
    ~After() {
      if (hooks.afterCall) hooks.afterCall(kind);
    }
  } after{hooks_, kind};
  return call();
}

void Session::Say(const std::string &line) {
  diagnostics_ << "vantlow: " << line << std::endl;
  problems_.push_back(line);
}

int Session::Open() {
  ready_ = false;
  if (!CheckPluginFolders()) return kExitUsage;
  int status = MakeSelection();
  if (status != kExitSuccess) return status;
  // Before the plug-ins are loaded: an instance reads its preferences when
  // it is made.
  if (!SetRunPreferences(options_)) {
    Say(Tr("this run's --limit, --deferred or --immediate could not be set"));
    return kExitFailed;
  }
  status = LoadPlugins();
  if (status != kExitSuccess) return status;
  status = Examine();
  if (status != kExitSuccess && status != kExitFailed) return status;

  long count = 0;
  AECountItems(commandList_.get(), &count);
  if (count <= 0) {
    Say(Tr("no plug-in added anything to the menu"));
    return kExitFailed;
  }
  if (!options_.closed) {
    std::string problem;
    OSStatus err = BuildMenu(*commandList_.get(), &menu_, &problem);
    if (err != noErr) {
      Say(MenuProblem(err, problem));
      return kExitFailed;
    }
  }
  ready_ = true;
  // As du does: the figures of the others are shown, and the status says
  // that not everything asked for was measured.
  if (leftOut_ && status == kExitSuccess) status = kExitFailed;
  return status;
}

bool Session::CheckPluginFolders() {
  for (const fs::path &folder : options_.pluginFolders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      Say(Format(Tr("--plugins %s: %s"), PrintableText(folder.string()).c_str(),
                 ec ? ec.message().c_str() : Tr("not a folder")));
      return false;
    }
  }
  return true;
}

int Session::MakeSelection() {
  std::vector<std::string> paths = options_.paths;
  if (paths.empty()) paths.push_back(".");
  std::vector<LeftOutPath> leftOut;
  OSStatus err = MakeContext(paths, &context_, &leftOut);
  if (err != noErr) {
    Say(Format(Tr("the selection could not be made (error %d)"), static_cast<int>(err)));
    return kExitFailed;
  }
  for (const LeftOutPath &left : leftOut)
    Say(PrintableText(left.path) + ": " + LeftOutReason(left.error));
  leftOut_ = !leftOut.empty();
  for (const std::string &path : paths) {
    const bool left = std::any_of(leftOut.begin(), leftOut.end(),
                                  [&](const LeftOutPath &l) { return l.path == path; });
    if (!left) selection_.push_back(AbsolutePath(path));
  }
  if (selection_.empty()) {
    Say(Tr("no PATH left to look at"));
    return kExitUsage;
  }
  return kExitSuccess;
}

int Session::LoadPlugins() {
  const std::vector<fs::path> folders = CommandSearchPath(options_.pluginFolders);
  PluginLoader loader(diagnostics_);
  plugins_ = loader.LoadAll(folders);
  if (plugins_.empty()) {
    Say(Format(Tr("no plug-in found (searched: %s)"), FolderList(folders).c_str()));
    return kExitUsage;
  }
  return kExitSuccess;
}

int Session::Examine() {
  OSStatus err = MakeCommandList(&commandList_);
  if (err != noErr) {
    Say(Format(Tr("the command list could not be made (error %d)"), static_cast<int>(err)));
    return kExitFailed;
  }
  int status = kExitSuccess;
  for (size_t i = 0; i < plugins_.size(); ++i) {
    long before = 0, after = 0;
    AECountItems(commandList_.get(), &before);
    const OSStatus examined = Between(PluginCallKind::kExamine, [&] {
      return plugins_[i].ExamineContext(context_.get(), commandList_.get());
    });
    AECountItems(commandList_.get(), &after);
    owners_.insert(owners_.end(), static_cast<size_t>(std::max(0L, after - before)), i);
    reports_.push_back({plugins_[i].identifier(), examined});
    if (examined != noErr) status = kExitFailed; // its log line says why
  }
  return status;
}

size_t Session::OwnerOf(size_t index) const {
  return index < owners_.size() ? owners_[index] : 0;
}

OSStatus Session::Populate(MenuRef submenu) {
  return Between(PluginCallKind::kPopulate, [&] { return PopulateMenu(submenu); });
}

OSStatus Session::OpenAllSubmenus() {
  const OSStatus err =
      Between(PluginCallKind::kPopulate, [&] { return host::OpenAllSubmenus(menu_.get()); });
  if (err != noErr) Say(MenuProblem(err, ""));
  return err;
}

OSStatus Session::ReadItems(std::vector<MenuItem> *items) {
  std::string problem;
  OSStatus err = options_.closed ? ReadCommandList(*commandList_.get(), items, &problem)
                                 : ReadMenu(menu_.get(), items);
  if (err != noErr) {
    Say(MenuProblem(err, problem));
    items->clear();
  }
  return err;
}

ChoiceOutcome Session::Choose(size_t owner, UInt32 command, const std::string &itemText) {
  ChoiceOutcome outcome;
  // The scrap is never cleared here: a choice that copies nothing leaves
  // it, and the desktop clipboard, as they were. What the choice put there
  // shows in the scrap's change count.
  const UInt32 changes = VPScrapChangeCount();
  const LoadedPlugin &plugin = plugins_.at(owner < plugins_.size() ? owner : 0);
  outcome.status = Between(PluginCallKind::kSelect, [&] {
    return plugin.HandleSelection(context_.get(), static_cast<SInt32>(command));
  });

  if (outcome.status == kVPModalNoEventSourceErr) {
    Say(Format(Tr("'%s' opens a window and needs a terminal, and there is none"),
               PrintableText(itemText).c_str()));
    outcome.exitStatus = kExitUsage;
  } else if (outcome.status != noErr) {
    outcome.exitStatus = kExitFailed; // the plug-in's log line says why
  }
  if (VPScrapChangeCount() == changes) return outcome; // nothing copied
  ScrapText scrap;
  OSStatus read = ReadScrap(&scrap);
  if (read != noErr) {
    Say(Format(Tr("the scrap could not be read (error %d)"), static_cast<int>(read)));
    if (outcome.exitStatus == kExitSuccess) outcome.exitStatus = kExitFailed;
    return outcome;
  }
  outcome.copied = ScrapToUtf8(scrap);
  return outcome;
}

void Session::Close() {
  ready_ = false;
  menu_.reset();
  for (const LoadedPlugin &plugin : plugins_)
    Between(PluginCallKind::kCleanup, [&] { plugin.PostMenuCleanup(); });
  plugins_.clear();
}

} // namespace vantlow::host
