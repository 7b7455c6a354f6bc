// vantlow-menu: `vantlow --menu`, the desktop popup, in a program of its own
// (see desktop_program.h). The same command as `vantlow`, with the GTK popup
// registered for --menu.
#include "app.h"
#include "desktop_menu.h"
#include "gtk_menu.h"

int main(int argc, char **argv) {
  vantlow::host::SetDesktopMenu(&vantlow::host::RunGtkMenu);
  return vantlow::host::RunVantlow(argc, argv);
}
