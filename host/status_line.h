// The terminal's progress front end: one status line on standard error
// while a plug-in's call runs long ("vantlow: 12345 items so far, 2.3 s"),
// rewritten in place and erased when the call ends, so the menu that
// follows starts on a clean line. Only a terminal gets it: a status line in
// a file or a pipe would be noise.
#pragma once

#include <string>

#include "progress.h"

namespace vantlow::host {

// The line for a figure, without a line end, in the user's language.
std::string ProgressLine(const Progress &progress);

class StatusLine : public ProgressFrontEnd {
public:
  // Writes on fd when it is a terminal, and never otherwise.
  explicit StatusLine(int fd);
  void Show(const Progress &progress) override;
  void Clear() override;

private:
  int fd_;
  bool terminal_;
};

} // namespace vantlow::host
