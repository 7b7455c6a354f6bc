// `vantlow --menu` handed to vantlow-menu (see desktop_program.h).
#include "desktop_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "display_text.h"
#include "exit_status.h"
#include "words.h"

namespace vantlow::host {

namespace fs = std::filesystem;

// Tries the folder of exe first, then the libexec folder beside that folder's parent. For
// /usr/bin/vantlow it tries /usr/bin/vantlow-menu, then /usr/libexec/vantlow-menu. A candidate
// counts only if this process may execute it.
fs::path DesktopProgramFor(const fs::path &exe) {
  const fs::path folder = exe.parent_path();
  for (const fs::path &candidate :
       {folder / "vantlow-menu", folder.parent_path() / "libexec" / "vantlow-menu"}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int ExecDesktopProgram(char **argv) {
  std::error_code ec;
  // The running program's own path, read from /proc/self/exe. When that cannot be read, the
  // program is treated as absent and the same usage message is given.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path program = ec ? fs::path() : DesktopProgramFor(exe);
  if (program.empty()) {
    std::cerr << "vantlow: "
              << Tr("this build has no desktop menu (--menu: built only with GTK 3); use "
                    "--interactive in a terminal, or --choose ITEM")
              << std::endl;
    return kExitUsage;
  }
  execv(program.c_str(), argv);
  // execv returns only on failure, and errno is saved before writing to the stream can change it.
  const int error = errno;
  std::cerr << "vantlow: "
            << Format(Tr("cannot start %s: %s"), PrintableText(program.string()).c_str(),
                      std::strerror(error))
            << std::endl;
  return kExitUsage;
}

} // namespace vantlow::host
