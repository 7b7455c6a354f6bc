// What the host hands a plug-in to look at: the context made from paths (a
// list of alias descriptors, as the Contextual Menu Manager passes the
// Finder's selection) and the empty command list the plug-in fills.
#pragma once

#include <string>
#include <vector>

#include <Carbon/Carbon.h>

#include "holders.h"

namespace vantlow::host {

// A path that could not be made part of the context, and why.
struct LeftOutPath {
  std::string path;
  OSStatus error; // fnfErr: nothing is at the path
};

// Makes the context for paths: a typeAEList holding one alias descriptor
// per path that names an existing item, in the order given (a symbolic link
// is an item of its own and is not followed). Paths that name nothing are
// left out and listed in *leftOut (which may be null) with the error;
// whether any is left is the caller's to check. The result is noErr, or
// memFullErr (then *context is a null descriptor).
OSStatus MakeContext(const std::vector<std::string> &paths, AEDescHolder *context /* OUT */,
                     std::vector<LeftOutPath> *leftOut /* OUT, may be null */);

// Makes an empty command list for ExamineContext.
OSStatus MakeCommandList(AEDescHolder *commandList /* OUT */);

} // namespace vantlow::host
