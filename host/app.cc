// The `vantlow` command (see app.h): the command line, and the terminal's
// front end of a plug-in session (session.h). The session loads the
// plug-ins, has them examine the selection and builds the menu; here the
// submenus are all opened as a user would, and the menu is shown as text,
// as JSON, or on the terminal for the user to pick from; a choice goes back
// through the session, and the text it copied goes to standard output and
// the desktop clipboard. While a plug-in computes, the terminal's keys can
// cancel it, and a status line on standard error shows how far it has got.
#include "app.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <Carbon/Carbon.h>

#include "cli_options.h"
#include "clipboard.h"
#include "desktop_menu.h"
#include "display_text.h"
#include "exit_status.h"
#include "interactive.h"
#include "menu_choice.h"
#include "output.h"
#include "progress.h"
#include "session.h"
#include "status_line.h"
#include "terminal.h"
#include "words.h"

namespace vantlow::host {
namespace {

// One line on standard error, after the program's name, for what comes
// before a session (the command line).
void Say(const std::string &line) {
  std::cerr << "vantlow: " << line << std::endl;
}

// Whether choosing the item opens a window: its text ends with an ellipsis,
// which is how menus announce a command that asks for more before it acts.
bool OpensAWindow(const std::string &text) {
  for (const std::string_view ellipsis : {"\u2026", "..."})
    if (text.size() >= ellipsis.size() &&
        text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
      return true;
  return false;
}

// One run of the program in the terminal, once the command line is
// understood: the session, and what the terminal does around it.
class Run {
public:
  Run(const Options &options, ProgramOutput &output);
  int Execute();

private:
  int Choose(const ItemPath &path);
  void Print(const std::string &text, int *status);

  const Options &options_;
  ProgramOutput &output_;
  std::unique_ptr<Tty> tty_;
  // While a plug-in computes, the terminal's keys are read when it asks for
  // them (a lone Escape cancels) and Ctrl-C cancels instead of ending the
  // program.
  std::optional<PluginCall> call_;
  // And, unless --no-progress, its progress shows on standard error when
  // that is a terminal. The watch is what the plug-in's key polls reach.
  StatusLine statusLine_{2};
  std::optional<ProgressWatch> progress_;
  Session session_;
  RunReport report_;
};

Run::Run(const Options &options, ProgramOutput &output)
    : options_(options), output_(output), tty_(Tty::Open()),
      session_(options,
               SessionHooks{[this](PluginCallKind kind) {
                              const bool computes = kind == PluginCallKind::kExamine ||
                                                    kind == PluginCallKind::kPopulate;
                              call_.emplace(tty_.get(), computes);
                              if (computes)
                                progress_.emplace(options_.noProgress ? nullptr : &statusLine_,
                                                  tty_ ? &TerminalCancelKeys : nullptr);
                            },
                            [this](PluginCallKind) {
                              progress_.reset(); // the line goes before anything else is said
                              call_.reset();
                            }},
               std::cerr) {}

int Run::Execute() {
  if (options_.interactive && !tty_) {
    session_.Say(Tr("--interactive needs a terminal, and there is none"));
    return kExitUsage;
  }
  int status = session_.Open();
  report_.selection = session_.selection();
  report_.plugins = session_.plugins();
  if (!session_.ready()) {
    // Once the plug-ins were asked, the JSON says what they answered.
    if (options_.json && !report_.plugins.empty()) Print(ReportJson(report_), &status);
    return status;
  }
  if ((!options_.closed && session_.OpenAllSubmenus() != noErr) ||
      session_.ReadItems(&report_.menu) != noErr) {
    status = kExitFailed;
    if (options_.json) Print(ReportJson(report_), &status);
    return status;
  }

  std::optional<ItemPath> chosen;
  if (options_.choose) {
    ItemPath path;
    std::string problem;
    if (!FindItem(report_.menu, *options_.choose, &path, &problem)) {
      session_.Say(problem);
      return kExitUsage;
    }
    chosen = path;
  } else if (options_.interactive) {
    ItemPath path;
    switch (PickMenuItem(*tty_, report_.menu, &path)) {
    case PickResult::kChosen:
      chosen = path;
      break;
    case PickResult::kDismissed:
      break;
    case PickResult::kInterrupted:
      return kExitInterrupted;
    case PickResult::kFailed:
      session_.Say(Tr("the terminal could not show the menu"));
      return kExitFailed;
    }
  }
  if (chosen && OpensAWindow(ItemAt(report_.menu, *chosen).text) && !tty_) {
    // A usage problem, refused before the plug-in hears of the choice: the
    // window would have nowhere to show.
    session_.Say(Format(Tr("'%s' opens a window and needs a terminal, and there is none"),
                        PrintableText(ItemAt(report_.menu, *chosen).text).c_str()));
    return kExitUsage;
  }
  if (chosen) {
    int choiceStatus = Choose(*chosen);
    if (choiceStatus != kExitSuccess) status = choiceStatus;
  }

  if (options_.json) {
    Print(ReportJson(report_), &status);
  } else if (!options_.choose && !options_.interactive) {
    Print(MenuText(report_.menu, TextStyleFor(output_.fd())), &status);
  }
  return status;
}

// Hands the chosen item to the plug-in that added it, and shows and copies
// what it put on the scrap.
int Run::Choose(const ItemPath &path) {
  const MenuItem &item = ItemAt(report_.menu, path);
  const ChoiceOutcome outcome =
      session_.Choose(session_.OwnerOf(path.front()), item.command, item.text);
  report_.chosen = ChosenReport{static_cast<SInt32>(item.command), outcome.status, outcome.copied};
  int status = outcome.exitStatus;
  if (!outcome.copied) return status;

  if (!options_.json) Print(CopiedText(*outcome.copied), &status);
  if (options_.noClipboard || outcome.status != noErr) return status;
  ClipboardResult copy = CopyToClipboard(UnixLineEnds(*outcome.copied),
                                         ClipboardSettings::FromEnvironment(output_.fd()));
  session_.Say(copy.Describe());
  return status;
}

// Writes text on the program's standard output; when that fails (a full
// disk, a closed descriptor) the user hears of it and the run fails.
void Run::Print(const std::string &text, int *status) {
  if (output_.Write(text)) return;
  session_.Say(Format(Tr("cannot write to standard output: %s"), std::strerror(errno)));
  if (*status == kExitSuccess) *status = kExitFailed;
}

} // namespace

int RunVantlow(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  SetUpWords();
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.action) {
  case CommandLine::Action::kUsageError:
    Say(line.error);
    std::cerr << Tr("Try 'vantlow --help' for more information.") << std::endl;
    return kExitUsage;
  case CommandLine::Action::kHelp:
    std::cout << HelpText() << std::flush;
    return kExitSuccess;
  case CommandLine::Action::kVersion:
    std::cout << VersionText() << std::flush;
    return kExitSuccess;
  case CommandLine::Action::kRun:
    break;
  }
  if (line.options.desktopMenu) {
    if (DesktopMenuFunction desktopMenu = DesktopMenu()) return desktopMenu(line.options);
    Say(Tr("this build has no desktop menu (--menu: built only with GTK 3); use --interactive "
           "in a terminal, or --choose ITEM"));
    return kExitUsage;
  }

  ProgramOutput output;
  output.Take();
  InstallSignalHandlers();
  Run run(line.options, output);
  return run.Execute();
}

} // namespace vantlow::host
