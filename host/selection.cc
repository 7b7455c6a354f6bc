// The context and the command list (see selection.h).
#include "selection.h"

namespace vantlow::host {

OSStatus MakeContext(const std::vector<std::string> &paths, AEDescHolder *context,
                     std::vector<LeftOutPath> *leftOut) {
  context->reset();
  AEDescHolder list;
  OSStatus err = AECreateList(nullptr, 0, false, list.get());
  if (err != noErr) return err;
  for (const std::string &path : paths) {
    // A name with a zero byte in it cannot name a file; cut at that byte it
    // would name another one.
    if (path.find('\0') != std::string::npos) {
      if (leftOut) leftOut->push_back({path, bdNamErr});
      continue;
    }
    AEDescHolder alias;
    err = VPCreateAliasDescForPath(path.c_str(), alias.get());
    if (err == memFullErr) return err;
    if (err != noErr) {
      if (leftOut) leftOut->push_back({path, err});
      continue;
    }
    err = AEPutDesc(list.get(), 0, alias.get());
    if (err != noErr) return err;
  }
  *context = std::move(list);
  return noErr;
}

OSStatus MakeCommandList(AEDescHolder *commandList) {
  commandList->reset();
  return AECreateList(nullptr, 0, false, commandList->get());
}

} // namespace vantlow::host
