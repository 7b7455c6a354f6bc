// One plug-in session: what the Contextual Menu Manager does for one
// selection, written once for every front end (the terminal in app.cc, the
// desktop popup in gtk_menu.cc). It checks the --plugins folders, makes the
// selection from the PATHs, loads every plug-in on the search path, asks
// each to examine the selection, builds the menu, opens submenus, hands a
// choice to the plug-in that made the item and reads back what it copied,
// and cleans up. Every problem is said here, in the same words whichever
// front end runs it. Also here: the program's own standard output, kept
// apart from the plug-ins' log lines.
//
// Using it, in this order:
//
//   ProgramOutput output;
//   output.Take();                    // descriptor 1 now points at stderr
//   SessionHooks hooks;               // what the front end does around a
//   hooks.beforeCall = ...;           //   call into a plug-in: watch keys,
//   hooks.afterCall = ...;            //   show a busy pointer, progress...
//   Session session(options, hooks);
//   int status = session.Open();      // selection, plug-ins, ExamineContext,
//                                     //   the menu (not with --closed)
//   if (!session.ready()) return status;
//   session.OpenAllSubmenus();        // or Populate(submenu) as the user
//                                     //   opens each one
//   session.ReadItems(&items);        // the menu as plain items, or read
//                                     //   session.menu() directly
//   ChoiceOutcome c = session.Choose(session.OwnerOf(topIndex), command,
//                                    text);
//   session.Close();                  // or let it go: PostMenuCleanup,
//                                     //   plug-ins released
//
// Statuses are those of exit_status.h. Everything runs on the main thread,
// as the plug-ins do.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <Carbon/Carbon.h>

#include "cli_options.h"
#include "command_list.h"
#include "holders.h"
#include "loader.h"
#include "output.h"

namespace vantlow::host {

// The program's own standard output. Take() keeps the original standard
// output on a descriptor of its own and points descriptor 1 at standard
// error, where the plug-ins' printf lines then go; nothing a plug-in prints
// can end up in the menu or the JSON.
class ProgramOutput {
public:
  ProgramOutput() = default;
  ~ProgramOutput();
  ProgramOutput(const ProgramOutput &) = delete;
  ProgramOutput &operator=(const ProgramOutput &) = delete;

  void Take();
  // The original standard output (-1 before Take, or when there was none).
  int fd() const { return fd_; }
  // Writes all of text; false (errno set) when standard output cannot take
  // it.
  bool Write(const std::string &text) const;

private:
  int fd_ = -1;
};

// Which call into a plug-in is about to run (or has just run).
enum class PluginCallKind {
  kExamine,  // ExamineContext, once per plug-in; may measure at once
  kPopulate, // a submenu about to open; a plug-in in deferred mode measures
  kSelect,   // HandleSelection; may open a window
  kCleanup   // PostMenuCleanup
};

// What a front end does around each call into a plug-in. beforeCall runs
// right before the call (after nothing else of the session's), afterCall
// right after it, always paired; either may be empty. The terminal watches
// the keys meanwhile, the popup shows a busy pointer.
struct SessionHooks {
  std::function<void(PluginCallKind)> beforeCall;
  std::function<void(PluginCallKind)> afterCall;
};

// The end of a choice.
struct ChoiceOutcome {
  OSStatus status = noErr;           // HandleSelection's result
  std::optional<std::string> copied; // what reached the scrap (UTF-8), if anything
  int exitStatus = 0;                // what the choice makes the program's status
};

class Session {
public:
  // Lines go to diagnostics after "vantlow: ". options and diagnostics are
  // lent for the session's life.
  Session(const Options &options, SessionHooks hooks, std::ostream &diagnostics);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Checks each --plugins folder (usage status when one is not a folder),
  // makes the selection from options.paths ("." when none; each left-out
  // path said with its reason; usage status when none is left), loads the
  // plug-ins (usage status when there is none, naming the folders
  // searched), asks each to examine the selection (failed status when one
  // of them failed: its log line says why, and the menu holds what the
  // others added), and builds the Menu Manager menu unless options.closed.
  // A PATH left out makes the status failed too, once the others are in the
  // menu, as du does. options.limitTicks and options.deferred go to the
  // preferences' argument domain first, for this run only.
  // Failed status, and not ready(), when no plug-in added anything or the
  // menu could not be made.
  int Open();
  // True once Open has a menu to show.
  bool ready() const { return ready_; }

  // Says line on diagnostics after "vantlow: " and keeps it in problems().
  // The front ends say their own problems here too.
  void Say(const std::string &line);
  // Every line said so far, in order.
  const std::vector<std::string> &problems() const { return problems_; }

  // The selection as absolute paths (bytes, the last name not resolved).
  const std::vector<std::string> &selection() const { return selection_; }
  // Every plug-in that was asked, in order, with its ExamineContext result.
  const std::vector<PluginReport> &plugins() const { return reports_; }
  // The command list the plug-ins filled; lent while the session lives.
  const AEDescList &commandList() const { return *commandList_.get(); }
  // The Menu Manager menu (null with options.closed, or before Open has a
  // menu); lent while the session lives.
  MenuRef menu() const { return menu_.get(); }
  // The plug-in (an index into plugins()) that added the top-level item at
  // index (0-based); 0 for an index past the end.
  size_t OwnerOf(size_t index) const;

  // A submenu about to open: the plug-ins hear the populate event between
  // the hooks (kPopulate). The dispatch's result, as PopulateMenu.
  OSStatus Populate(MenuRef submenu);
  // Opens every submenu as a user moving through the whole menu would,
  // between one pair of hooks (kPopulate). On failure the menu could not be
  // made, and that is said.
  OSStatus OpenAllSubmenus();
  // The menu as plain items: the command list's records with
  // options.closed, else the Menu Manager menu. On failure the menu could
  // not be made: that is said, *items is empty, and the result is the
  // error.
  OSStatus ReadItems(std::vector<MenuItem> *items /* OUT */);

  // Hands command to plug-in owner (between the hooks, kSelect) and reads
  // what it put on the scrap. itemText names the item in messages. The
  // scrap is never cleared here: copied is empty when the choice changed
  // nothing there (the platform's change count tells).
  ChoiceOutcome Choose(size_t owner, UInt32 command, const std::string &itemText);

  // The menus go, every plug-in that was asked hears PostMenuCleanup
  // (between the hooks, kCleanup), and the plug-ins are released. Runs once;
  // the destructor calls it.
  void Close();

private:
  bool CheckPluginFolders();
  int MakeSelection();
  int LoadPlugins();
  int Examine();
  // Runs call between the hooks of kind.
  template <class Call> auto Between(PluginCallKind kind, Call call);

  const Options &options_;
  SessionHooks hooks_;
  std::ostream &diagnostics_;
  std::vector<std::string> problems_;
  std::vector<std::string> selection_;
  std::vector<PluginReport> reports_;
  std::vector<LoadedPlugin> plugins_;
  std::vector<size_t> owners_; // the plug-in that added each top-level item
  AEDescHolder context_;
  AEDescHolder commandList_;
  MenuHolder menu_;
  bool ready_ = false;
  bool leftOut_ = false; // a PATH was left out of the selection
};

} // namespace vantlow::host
