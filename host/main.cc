// The `vantlow` command: everything it does is in RunVantlow (app.h). The
// desktop popup (--menu) is a program of its own, vantlow-menu, started in
// this one's place (desktop_program.h), so the terminal path never loads
// GTK.
#include "app.h"
#include "desktop_menu.h"
#include "desktop_program.h"

namespace {
char **gArgv = nullptr;
} // namespace

int main(int argc, char **argv) {
  gArgv = argv;
  vantlow::host::SetDesktopMenu(
      [](const vantlow::host::Options &) { return vantlow::host::ExecDesktopProgram(gArgv); });
  return vantlow::host::RunVantlow(argc, argv);
}
