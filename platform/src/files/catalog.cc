// Catalog information: FSGetCatalogInfo and the filling of one item's
// FSCatalogInfo that the folder iterator shares. A request costs only what
// its bits need: the node flags of an item whose type a listing reported
// cost nothing, the sizes one fstatat, the resource fork one more open of
// the AppleDouble file when there is one, the access byte one faccessat.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/syscalls.h"
#include "files/appledouble.h"
#include "files/fsref.h"
#include "files/read_ahead.h"
#include "text/cf_string_internal.h"

namespace vp::files {
namespace {

constexpr FSCatalogInfoBitmap kNeedsStat =
    kFSCatInfoVolume | kFSCatInfoNodeID | kFSCatInfoPermissions | kFSCatInfoDataSizes;
constexpr FSCatalogInfoBitmap kNeedsKind =
    kFSCatInfoNodeFlags | kFSCatInfoRsrcSizes | kFSCatInfoValence | kFSCatInfoDataSizes;

// The number of items a folder lists (partnered AppleDouble files left out).
OSErr Valence(int dirfd, const char *name, UInt32 *out) {
  const int fd = OpenAtEvicting(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrnoToOSErr(errno);
  struct Closer {
    int fd;
    ~Closer() { sys::close(fd); }
  } closer{fd};
  Listing listing;
  if (OSErr err = listing.Read(fd)) return err;
  const std::size_t count = listing.CountItems();
  *out = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(count);
  return noErr;
}

// The descriptor of the item's folder, opened when first needed.
OSErr Dir(ItemAt &item, int *fd) noexcept {
  if (item.dirfd == -1) {
    if (OSErr err = FolderDescriptor(item.folder, &item.dirfd)) return err;
  }
  *fd = item.dirfd;
  return noErr;
}

} // namespace

// Errors that deny one right rather than say the item cannot be asked about.
static bool DeniesRight(int err) noexcept {
  return err == EACCES || err == EROFS || err == ETXTBSY || err == EPERM;
}

OSErr UserAccess(int dirfd, const char *name, UInt8 *out) noexcept {
  constexpr int kFlags = AT_EACCESS | AT_SYMLINK_NOFOLLOW;
  if (sys::faccessat(dirfd, name, R_OK | W_OK | X_OK, kFlags) == 0) {
    *out = kioACAccessUserReadMask | kioACAccessUserWriteMask | kioACAccessUserSearchMask;
    return noErr;
  }
  if (!DeniesRight(errno)) return ErrnoToOSErr(errno);
  static constexpr struct {
    int mode;
    UInt8 bit;
  } kRights[] = {{R_OK, kioACAccessUserReadMask},
                 {W_OK, kioACAccessUserWriteMask},
                 {X_OK, kioACAccessUserSearchMask}};
  UInt8 bits = 0;
  for (const auto &right : kRights) {
    if (sys::faccessat(dirfd, name, right.mode, kFlags) == 0)
      bits |= right.bit;
    else if (!DeniesRight(errno))
      return ErrnoToOSErr(errno);
  }
  *out = bits;
  return noErr;
}

OSErr FolderUserAccess(int dirfd, const char *name, UInt8 *out) noexcept {
  if (OSErr err = UserAccess(dirfd, name, out)) return err;
  constexpr UInt8 kReadAndSearch = kioACAccessUserReadMask | kioACAccessUserSearchMask;
  if ((*out & kReadAndSearch) == kReadAndSearch) return noErr;
  // Denied: in a tree that changes, the name may have named a file or a
  // link for a moment (a file without execute bits denies searching even
  // to root), and the folder would read as one without rights. When the
  // name reaches a folder now, it is asked once more.
  const int fd = sys::openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return noErr; // no folder there now: the first answer stands
  sys::close(fd);
  UInt8 again = 0;
  if (UserAccess(dirfd, name, &again) == noErr) *out = again;
  return noErr;
}

void NameToHFS(std::string_view name, HFSUniStr255 *out) {
  bool ascii = true;
  for (unsigned char c : name)
    if (c >= 0x80) ascii = false;
  std::size_t n = 0;
  if (ascii) {
    n = name.size() < 255 ? name.size() : 255;
    for (std::size_t i = 0; i < n; ++i)
      out->unicode[i] = static_cast<unsigned char>(name[i]);
  } else {
    const String16 units = DecodeFileName(name);
    n = units.size() < 255 ? units.size() : 255;
    // Never end a shortened name with half of a surrogate pair.
    if (n < units.size() && n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF &&
        units[n] >= 0xDC00 && units[n] <= 0xDFFF)
      --n;
    for (std::size_t i = 0; i < n; ++i)
      out->unicode[i] = units[i];
  }
  out->length = static_cast<UInt16>(n);
}

OSErr FillCatalogInfo(ItemAt &item, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *info,
                      HFSUniStr255 *name) {
  Kind kind = item.isRoot ? kKindFolder : HintKind(item.hint);
  struct stat st;
  const bool needStat =
      (whichInfo & kNeedsStat) || (kind == kKindUnknown && (whichInfo & kNeedsKind));
  int dirfd = -1;
  // What the read-ahead already asked the kernel about a file of a folder
  // the walk is in.
  read_ahead::FileAnswer ahead;
  const bool prepared =
      !item.isRoot && kind != kKindFolder && (needStat || (whichInfo & kFSCatInfoRsrcSizes)) &&
      read_ahead::LookupFile(item.folder, std::string_view(item.name, item.nameSize), &ahead);
  if (prepared) {
    st.st_dev = ahead.dev;
    st.st_ino = ahead.ino;
    st.st_mode = ahead.mode;
    st.st_uid = ahead.uid;
    st.st_gid = ahead.gid;
    st.st_size = static_cast<off_t>(ahead.size);
    st.st_blocks = static_cast<blkcnt_t>(ahead.physical / 512);
    kind = KindFromMode(st.st_mode);
  } else if (needStat) {
    if (OSErr err = Dir(item, &dirfd)) return err;
    if (sys::fstatat(dirfd, item.name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
      return ErrnoToOSErr(errno);
    kind = KindFromMode(st.st_mode);
  }
  const bool folder = kind == kKindFolder;
  if (whichInfo & kFSCatInfoNodeFlags) info->nodeFlags = folder ? kFSNodeIsDirectoryMask : 0;
  if (whichInfo & kFSCatInfoVolume) info->volume = VolumeRefNum(st.st_dev);
  if (whichInfo & kFSCatInfoParentDirID)
    info->parentDirID = item.isRoot ? 1 : static_cast<UInt32>(NodeInode(item.folder));
  if (whichInfo & kFSCatInfoNodeID) info->nodeID = static_cast<UInt32>(st.st_ino);
  if (whichInfo & kFSCatInfoPermissions) {
    info->permissions.userID = st.st_uid;
    info->permissions.groupID = st.st_gid;
    info->permissions.reserved1 = 0;
    info->permissions.mode = static_cast<UInt16>(st.st_mode);
    info->permissions.reserved2 = 0;
  }
  if (whichInfo & kFSCatInfoUserAccess) {
    read_ahead::FolderAnswer folderAhead;
    if (folder && !item.isRoot &&
        read_ahead::LookupFolder(item.folder, std::string_view(item.name, item.nameSize),
                                 &folderAhead)) {
      info->permissions.userAccess = folderAhead.access;
    } else {
      if (OSErr err = Dir(item, &dirfd)) return err;
      if (OSErr err = (folder ? FolderUserAccess : UserAccess)(dirfd, item.name,
                                                               &info->permissions.userAccess))
        return err;
    }
  }
  if (whichInfo & kFSCatInfoDataSizes) {
    // A folder has no data fork; a link's is what lstat says.
    info->dataLogicalSize = folder ? 0 : static_cast<UInt64>(st.st_size);
    info->dataPhysicalSize = folder ? 0 : static_cast<UInt64>(st.st_blocks) * 512;
  }
  if (whichInfo & kFSCatInfoRsrcSizes) {
    ForkSizes fork;
    const bool knownAbsent = (item.hint & kHintSidecarKnown) && !(item.hint & kHintSidecarPresent);
    if (prepared && ahead.forkKnown) {
      fork.logical = knownAbsent ? 0 : ahead.forkLogical;
      fork.physical = knownAbsent ? 0 : ahead.forkPhysical;
    } else if (kind == kKindFile && !item.isRoot && !knownAbsent) {
      if (OSErr err = Dir(item, &dirfd)) return err;
      if (OSErr err = ResourceForkSizes(dirfd, item.name, item.nameSize, &fork)) return err;
    }
    info->rsrcLogicalSize = fork.logical;
    info->rsrcPhysicalSize = fork.physical;
  }
  if (whichInfo & kFSCatInfoValence) {
    info->valence = 0;
    if (folder) {
      if (OSErr err = Dir(item, &dirfd)) return err;
      if (OSErr err = Valence(dirfd, item.name, &info->valence)) return err;
    }
  }
  if (name) NameToHFS(std::string_view(item.name, item.nameSize), name);
  return noErr;
}

} // namespace vp::files

using namespace vp::files;

extern "C" OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo,
                                  FSCatalogInfo *catalogInfo, HFSUniStr255 *outName,
                                  FSSpecPtr fsSpec, FSRef *parentRef) noexcept {
  if (!ref || fsSpec || (whichInfo && !catalogInfo) || (whichInfo & ~kSupportedCatalogInfo))
    return paramErr;
  std::lock_guard<FilesMutex> lock(FilesLock());
  return vp::Edge<OSErr>(memFullErr, [&]() -> OSErr {
    RefView view;
    if (OSErr err = DecodeRef(ref, &view)) return err;
    if (!NodeAlive(view.node)) return fnfErr;
    // A walk asks every item for its node flags alone, and the listing
    // that made the reference already told them.
    if (whichInfo == kFSCatInfoNodeFlags && !outName && !parentRef) {
      const Kind kind = view.isRoot ? kKindFolder : HintKind(view.hint);
      if (kind != kKindUnknown) {
        catalogInfo->nodeFlags = kind == kKindFolder ? kFSNodeIsDirectoryMask : 0;
        return noErr;
      }
    }
    NameBuffer buffer;
    ItemAt item;
    item.name = ItemName(view, &buffer);
    if (!item.name) return paramErr;
    item.nameSize = view.name.size();
    item.folder = view.node;
    item.isRoot = view.isRoot;
    item.hint = view.hint;
    if (view.isRoot) item.dirfd = AT_FDCWD;
    if (OSErr err = FillCatalogInfo(item, whichInfo, catalogInfo, outName)) return err;
    if (parentRef) EncodeFolderRef(view.node, parentRef);
    return noErr;
  });
}
