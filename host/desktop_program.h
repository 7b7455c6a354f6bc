// `vantlow --menu` runs in a program of its own, vantlow-menu, so that the
// terminal's `vantlow` loads nothing of GTK and its libraries: dozens of
// shared libraries and several MiB that every start-up would otherwise pay
// for, a context menu being one start-up per click. vantlow-menu is the same
// command with the desktop popup registered (built only where GTK 3 is);
// `vantlow --menu` replaces itself with it, arguments, environment and
// descriptors unchanged.
#pragma once

#include <filesystem>
#include <string>

namespace vantlow::host {

// Where vantlow-menu is for a program at exe: beside it (the build tree),
// else <prefix>/libexec/vantlow-menu for <prefix>/bin/vantlow, the same
// folder depth below the prefix, so that the plug-ins are found alike.
// Empty when neither is there (a build without GTK 3).
std::filesystem::path DesktopProgramFor(const std::filesystem::path &exe);

// Replaces this process with vantlow-menu and argv; returns only when that
// fails, with the exit status to end with after one line on standard error
// saying why (2: this build has no desktop popup).
int ExecDesktopProgram(char **argv);

} // namespace vantlow::host
