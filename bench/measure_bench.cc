// measure_bench: how fast, and in how much memory, the built command measures
// a tree, next to du (and ncdu and gdu when installed) and to min_walk, the
// least work that sizes a tree on one thread (and, shared, on two: what the
// read-ahead's walk and worker could reach at best); all of it in one run.
//
//   measure_bench [--quick] [--dir DIR] [--seed S] [--repeat R] [--sizes N,N,...]
//                 [--cold N] [--slow N] [--busy N] [--flat N] [--delay-us U]
//                 [--slow-repeat R] [--keep] [--batched]
//
// It makes deterministic trees under DIR (tree-N, see tree_gen.h) and, each
// in a table of its own with the load average beside it:
// - each size of --sizes with a warm cache, --cold N with the caches dropped
//   before every run (when this process may), --slow N served by slow_fs (a
//   FUSE file system that delays every metadata request; when /dev/fuse can
//   be used), --busy N with every processor kept busy by spinning
//   processes;
// - the peak memory over one folder of --flat N entries against an empty
//   folder, and the start-up of a one-file menu;
// - the calculation's own time per file from the smallest tree to the
//   largest, and the time limit in practice.
// Before timing a tree it checks every tool's figures against a plain
// reference walk here (and du's, gdu's, ncdu's and min_walk's against the
// same walk): any difference is printed as MISMATCH and the program ends
// with status 1. The tools take turns, round after round (a virtual
// machine's speed drifts over minutes, and this way the drift weighs on all
// alike); a table gives the medians, and each tool's speed relative to du -s
// as the median of the rounds' ratios, by wall time and by CPU time. At the
// end a summary in Markdown; the trees are removed unless --keep.
//
//   measure_bench --walk DIR [--limit TICKS] [--batched]
//
// runs one calculation over DIR in this process and prints its figures (the
// child mode; also handy under perf). VANTLOW_READAHEAD=0 in the
// environment gives the lean walk, without the File Manager's read-ahead.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>

#include "size_accumulation.h"
#include "tree_gen.h"

extern char **environ;

namespace {

using vantlow_bench::TreeRecipe;
using vantlow_bench::TreeShape;

constexpr double kTickMs = 1000.0 / 60.0;

// The File Manager's switch for its metadata read-ahead: "0" is the lean
// walk on one thread.
constexpr const char *kReadAheadVariable = "VANTLOW_READAHEAD";

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// "load 0.42 0.35 0.30" (1, 5 and 15 minutes).
std::string LoadAverage() {
  double load[3] = {};
  getloadavg(load, 3);
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// The processor's name, as /proc/cpuinfo gives it.
std::string ProcessorModel() {
  FILE *f = std::fopen("/proc/cpuinfo", "r");
  char line[512];
  std::string model = "unknown processor";
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "model name", 10) == 0 && std::strchr(line, ':')) {
      model = std::strchr(line, ':') + 2;
      model.erase(model.find_last_not_of("\n ") + 1);
      break;
    }
  if (f) std::fclose(f);
  return model;
}

// The type of the file system that holds path (the mount with the longest
// matching point in /proc/self/mounts).
std::string FileSystemType(const std::string &path) {
  char real[PATH_MAX];
  const std::string where = realpath(path.c_str(), real) ? real : path;
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest, best = "unknown file system";
  std::size_t longest = 0;
  while (mounts >> device >> point >> type && std::getline(mounts, rest))
    if (where.compare(0, point.size(), point) == 0 &&
        (where.size() == point.size() || where[point.size()] == '/' || point == "/") &&
        point.size() >= longest) {
      longest = point.size();
      best = type;
    }
  return best;
}

// 1234567 as "1,234,567".
std::string Grouped(long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// ---- The figures ----

struct Figures {
  OSStatus result = noErr;
  long files = 0, folders = 0, invisibleFiles = 0, invisibleFolders = 0, unscannable = 0;
  std::uint64_t dataLogical = 0, dataPhysical = 0, rsrcLogical = 0, rsrcPhysical = 0;
  double callMs = 0; // the walk mode: the time of the call itself
};

// ---- Child mode: one calculation ----

void PrintFigures(OSStatus result, const MyFileSizeData &figures, double ms) {
  std::printf("RESULT %d %d %d %d %d %u %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %.3f\n",
              static_cast<int>(result), figures.fileCount, figures.folderCount,
              figures.invisibleFileCount, figures.invisibleFolderCount,
              figures.unscannableFolderCount, figures.dataLogicalTotal, figures.dataPhysicalTotal,
              figures.rsrcLogicalTotal, figures.rsrcPhysicalTotal, ms);
}

int WalkMode(const char *path, SInt32 limit) {
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path), &ref, nullptr) != noErr) {
    std::fprintf(stderr, "measure_bench: no item at %s\n", path);
    return 2;
  }
  CFDataRef data = CFDataCreate(nullptr, ref.hidden, sizeof ref.hidden);
  CFMutableArrayRef refs = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  if (!data || !refs) return 3;
  CFArrayAppendValue(refs, data);
  CFRelease(data);
  MyFileSizeData figures{};
  const double start = NowMs();
  const OSStatus result = CalculateFileSizeForTarget(refs, &figures, limit);
  const double ms = NowMs() - start;
  CFRelease(refs);
  PrintFigures(result, figures, ms);
  return 0;
}

// ---- Child mode: the batched walk ----
//
// Not the plug-in's walk: the same figures through the same File Manager,
// asked the other way. Each FSGetCatalogInfoBulk call brings up to 64 items
// with their node flags, sizes and names, so the platform stats a batch in a
// row; the plug-in's walk makes one data object per item and asks three
// calls about each. The difference between the two is what that per-item
// shape costs on top of the File Manager's own work.

constexpr UInt8 kReadAndSearch = kioACAccessUserReadMask | kioACAccessUserSearchMask;

// By the name alone: a volume root's ".hidden" list, which the generated
// trees never hold, is not read here.
bool Invisible(const HFSUniStr255 &name) {
  return name.length > 0 && name.unicode[0] == u'.';
}

// Adds what lies in the folder, and below its folders, to *f.
OSErr BatchedFolder(const FSRef &folder, MyFileSizeData *f) {
  constexpr ItemCount kBatch = 64;
  std::vector<FSRef> subfolders;
  FSIterator iterator = nullptr;
  OSErr err = FSOpenIterator(&folder, kFSIterateFlat, &iterator);
  if (err != noErr) return err;
  {
    // One batch at a time: the arrays are free again before the walk goes a
    // level deeper, and 32 KiB of names need not sit on every level's stack.
    static FSRef refs[kBatch];
    static FSCatalogInfo infos[kBatch];
    static HFSUniStr255 names[kBatch];
    for (;;) {
      ItemCount count = 0;
      err = FSGetCatalogInfoBulk(iterator, kBatch, &count, nullptr,
                                 kFSCatInfoNodeFlags | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes,
                                 infos, refs, nullptr, names);
      if (err != noErr && err != errFSNoMoreItems) break;
      for (ItemCount i = 0; i < count; ++i) {
        const bool invisible = Invisible(names[i]);
        if (infos[i].nodeFlags & kFSNodeIsDirectoryMask) {
          f->folderCount += 1;
          f->invisibleFolderCount += invisible;
          subfolders.push_back(refs[i]);
        } else {
          f->fileCount += 1;
          f->invisibleFileCount += invisible;
          f->dataLogicalTotal += infos[i].dataLogicalSize;
          f->dataPhysicalTotal += infos[i].dataPhysicalSize;
          f->rsrcLogicalTotal += infos[i].rsrcLogicalSize;
          f->rsrcPhysicalTotal += infos[i].rsrcPhysicalSize;
        }
      }
      if (err == errFSNoMoreItems) {
        err = noErr;
        break;
      }
    }
  }
  FSCloseIterator(iterator);
  if (err != noErr) return err;
  for (const FSRef &sub : subfolders) {
    FSCatalogInfo access;
    if (FSGetCatalogInfo(&sub, kFSCatInfoUserAccess, &access, nullptr, nullptr, nullptr) != noErr ||
        (access.permissions.userAccess & kReadAndSearch) != kReadAndSearch) {
      f->unscannableFolderCount += 1;
      continue;
    }
    if ((err = BatchedFolder(sub, f)) != noErr) return err;
  }
  return noErr;
}

int BatchedWalkMode(const char *path) {
  FSRef ref;
  HFSUniStr255 name;
  FSCatalogInfo access;
  if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path), &ref, nullptr) != noErr ||
      FSGetCatalogInfo(&ref, kFSCatInfoUserAccess, &access, &name, nullptr, nullptr) != noErr) {
    std::fprintf(stderr, "measure_bench: no item at %s\n", path);
    return 2;
  }
  MyFileSizeData figures{};
  figures.folderCount = 1; // the selected folder, as the plug-in counts it
  figures.invisibleFolderCount = Invisible(name);
  const double start = NowMs();
  OSStatus result = noErr;
  if ((access.permissions.userAccess & kReadAndSearch) != kReadAndSearch)
    figures.unscannableFolderCount = 1;
  else
    result = BatchedFolder(ref, &figures);
  const double ms = NowMs() - start;
  PrintFigures(result, figures, ms);
  return 0;
}

bool ParseWalk(const std::string &out, Figures *f) {
  const std::size_t at = out.find("RESULT ");
  if (at == std::string::npos) return false;
  int result = 0;
  unsigned unscannable = 0;
  int files = 0, folders = 0, invFiles = 0, invFolders = 0;
  if (std::sscanf(out.c_str() + at,
                  "RESULT %d %d %d %d %d %u %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %lf",
                  &result, &files, &folders, &invFiles, &invFolders, &unscannable, &f->dataLogical,
                  &f->dataPhysical, &f->rsrcLogical, &f->rsrcPhysical, &f->callMs) != 11)
    return false;
  f->result = result;
  f->files = files;
  f->folders = folders;
  f->invisibleFiles = invFiles;
  f->invisibleFolders = invFolders;
  f->unscannable = unscannable;
  return true;
}

// ---- The reference walk ----

struct Reference {
  Figures figures;
  std::uint64_t allApparent = 0;  // st_size of every inode below and with the top: du -sb
  std::uint64_t allBlocks = 0;    // st_blocks x 512 of the same: du -s in bytes
  std::uint64_t allEntries = 0;   // every name below the top, sidecars included
  std::uint64_t allFolders = 0;   // every folder inode, the top included
  std::uint64_t folderBlocks = 0; // st_blocks x 512 of the folders alone
  long largestFolder = 0;
  std::string error;
};

std::uint32_t BigEndian32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The length of the resource-fork entry of an AppleDouble file, 0 when it
// has none or is not one.
std::uint64_t ForkLength(int dirfd, const char *name) {
  const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  std::uint64_t length = 0;
  unsigned char head[26];
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, head, 26, 0) == 26 &&
      BigEndian32(head) == 0x00051607 &&
      (BigEndian32(head + 4) == 0x00010000 || BigEndian32(head + 4) == 0x00020000)) {
    const std::uint64_t count = static_cast<std::uint64_t>(head[24]) << 8 | head[25];
    const std::uint64_t tableEnd = 26 + 12 * count;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::vector<unsigned char> table(12 * count);
    if (tableEnd <= size &&
        pread(fd, table.data(), table.size(), 26) == static_cast<ssize_t>(table.size())) {
      for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char *e = table.data() + 12 * i;
        if (BigEndian32(e) != 2) continue;
        const std::uint64_t offset = BigEndian32(e + 4), entry = BigEndian32(e + 8);
        if (entry == 0 || (offset >= tableEnd && offset + entry <= size)) length = entry;
        break;
      }
    }
  }
  close(fd);
  return length;
}

void AddInode(Reference *r, const struct stat &st) {
  r->allApparent += static_cast<std::uint64_t>(st.st_size);
  r->allBlocks += static_cast<std::uint64_t>(st.st_blocks) * 512;
  if (S_ISDIR(st.st_mode)) {
    r->allFolders += 1;
    r->folderBlocks += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
}

void ReferenceFolder(int fd, std::uint64_t fragment, Reference *r) {
  DIR *dir = fdopendir(fd);
  if (!dir) {
    r->error = std::string("fdopendir: ") + std::strerror(errno);
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent *e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  const std::unordered_set<std::string> present(names.begin(), names.end());
  r->largestFolder = std::max(r->largestFolder, static_cast<long>(names.size()));
  r->allEntries += names.size();
  const int dfd = dirfd(dir);
  for (const std::string &name : names) {
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      r->error = "fstatat " + name + ": " + std::strerror(errno);
      break;
    }
    AddInode(r, st);
    Figures &f = r->figures;
    if (name.size() > 2 && name.compare(0, 2, "._") == 0 && present.count(name.substr(2))) {
      // A partnered sidecar: its partner's resource fork. A folder's fork is
      // not counted: folders are counted, never sized.
      struct stat partner;
      if (fstatat(dfd, name.c_str() + 2, &partner, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(partner.st_mode)) {
        const std::uint64_t fork = ForkLength(dfd, name.c_str());
        f.rsrcLogical += fork;
        f.rsrcPhysical += (fork + fragment - 1) / fragment * fragment;
      }
      continue;
    }
    const bool invisible = name[0] == '.';
    if (S_ISDIR(st.st_mode)) {
      f.folders += 1;
      f.invisibleFolders += invisible;
      const int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        r->error = "open " + name + ": " + std::strerror(errno);
        break;
      }
      ReferenceFolder(sub, fragment, r);
      if (!r->error.empty()) break;
    } else {
      f.files += 1;
      f.invisibleFiles += invisible;
      f.dataLogical += static_cast<std::uint64_t>(st.st_size);
      f.dataPhysical += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  }
  closedir(dir);
}

Reference ReferenceWalk(const std::string &root) {
  Reference r;
  struct stat st;
  struct statvfs vfs;
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0 || fstatvfs(fd, &vfs) != 0) {
    r.error = "cannot open " + root;
    if (fd >= 0) close(fd);
    return r;
  }
  AddInode(&r, st);
  r.figures.folders = 1; // the selected folder itself
  r.figures.invisibleFolders = root.substr(root.rfind('/') + 1)[0] == '.';
  ReferenceFolder(fd, vfs.f_frsize ? vfs.f_frsize : 1, &r);
  return r;
}

// ---- Running a tool in a child ----

// Changes to this process's environment for one child: a value sets the
// variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Run {
  double wallMs = 0, cpuMs = 0;
  long peakRssKiB = 0;
  int status = -1; // the exit status; 128 + n after signal n
  std::string out, err;
};

std::vector<std::string> ChildEnvironment(const EnvChanges &changes) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(changes.begin(), changes.end(),
                     [&](const auto &change) { return change.first == name; }))
      env.push_back(entry);
  }
  for (const auto &[name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// Runs args (found on PATH) with env as its whole environment, without a
// controlling terminal and standard input from /dev/null (or, with
// terminal, in a session of its own with a pseudo-terminal as controlling
// terminal and standard input), both outputs collected; wall time from fork
// to reaping, CPU time and peak RSS from wait4. The spawner's side of
// RunCommand.
Run SpawnHere(const std::vector<std::string> &args, std::vector<std::string> env, bool terminal) {
  Run run;
  std::vector<char *> argv, envp;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2], err[2], master = -1, slave = -1;
  if (terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  if (master >= 0) {
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  const double start = NowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    // The command has no controlling terminal, or the pseudo-terminal as
    // its own, however this program was started. Only the latter takes a
    // session of its own: with the kernel's automatic grouping each session
    // gets its own share of the processors, and the busy table's spinning
    // processes would then no longer compete with the command.
    if (slave >= 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
    } else {
      if (const int tty = open("/dev/tty", O_RDWR | O_NOCTTY); tty >= 0) {
        ioctl(tty, TIOCNOTTY);
        close(tty);
      }
      if (const int null = open("/dev/null", O_RDONLY); null >= 0) dup2(null, 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (slave >= 0) close(slave);
  // What the command writes to its terminal is read and dropped.
  std::string screen;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string *sinks[3] = {&run.out, &run.err, &screen};
  for (int open = pid > 0 ? (master >= 0 ? 3 : 2) : 0; open > 0;) {
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  if (pid <= 0 && master >= 0) close(master);
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.wallMs = NowMs() - start;
    run.cpuMs = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
    run.peakRssKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status)     ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                       : -1;
  }
  return run;
}

// ---- The spawner ----
//
// Linux carries a process's peak RSS over from the process that forked it,
// across exec: a child forked from this program starts with this program's
// resident pages, and its ru_maxrss can never be below them. So every timed
// child is started by a small process forked at the very start, before this
// one grows (the reference walks, the tables, the outputs kept), and the
// figures are the tools' own. Requests and results travel over a socket as
// length-prefixed strings.

int gSpawner = -1; // this program's end of the socket, -1 before the start

bool WriteAll(int fd, const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void *data, std::size_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void PutString(std::string *message, const std::string &text) {
  const std::uint64_t size = text.size();
  message->append(reinterpret_cast<const char *>(&size), sizeof size);
  message->append(text);
}

bool GetString(int fd, std::string *text) {
  std::uint64_t size = 0;
  if (!ReadAll(fd, &size, sizeof size)) return false;
  text->resize(size);
  return ReadAll(fd, text->data(), size);
}

bool GetStrings(int fd, std::vector<std::string> *texts) {
  std::uint64_t count = 0;
  if (!ReadAll(fd, &count, sizeof count)) return false;
  texts->resize(count);
  for (std::string &t : *texts)
    if (!GetString(fd, &t)) return false;
  return true;
}

void PutStrings(std::string *message, const std::vector<std::string> &texts) {
  const std::uint64_t count = texts.size();
  message->append(reinterpret_cast<const char *>(&count), sizeof count);
  for (const std::string &t : texts)
    PutString(message, t);
}

// The spawner's loop: a request is argv, the environment and whether the
// command gets a terminal; the answer is
// the status, the times, the peak RSS and both outputs. Ends when this
// program closes its end (or dies).
[[noreturn]] void ServeSpawns(int fd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) {
    std::vector<std::string> args, env;
    char terminal = 0;
    if (!GetStrings(fd, &args) || !GetStrings(fd, &env) || !ReadAll(fd, &terminal, 1)) _exit(0);
    Run run = SpawnHere(args, std::move(env), terminal != 0);
    std::string answer;
    const std::int64_t numbers[2] = {run.status, run.peakRssKiB};
    const double times[2] = {run.wallMs, run.cpuMs};
    answer.append(reinterpret_cast<const char *>(numbers), sizeof numbers);
    answer.append(reinterpret_cast<const char *>(times), sizeof times);
    PutString(&answer, run.out);
    PutString(&answer, run.err);
    run = Run();
    if (!WriteAll(fd, answer.data(), answer.size())) _exit(0);
    // Freed memory goes back to the system, so the next child starts small.
    answer = std::string();
    malloc_trim(0);
  }
}

// Forks the spawner; call first thing in main.
void StartSpawner() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    ServeSpawns(pair[1]);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return;
  }
  gSpawner = pair[0];
}

// Runs args (found on PATH) with this program's environment changed by
// `changes`, as SpawnHere does: without a terminal, whether or not this
// program has one, unless terminal asks for one. Through the spawner once
// it runs.
Run RunCommand(const std::vector<std::string> &args, const EnvChanges &changes = {},
               bool terminal = false) {
  if (gSpawner < 0) return SpawnHere(args, ChildEnvironment(changes), terminal);
  std::string request;
  PutStrings(&request, args);
  PutStrings(&request, ChildEnvironment(changes));
  request.push_back(terminal ? 1 : 0);
  Run run;
  std::int64_t numbers[2];
  double times[2];
  if (!WriteAll(gSpawner, request.data(), request.size()) ||
      !ReadAll(gSpawner, numbers, sizeof numbers) || !ReadAll(gSpawner, times, sizeof times) ||
      !GetString(gSpawner, &run.out) || !GetString(gSpawner, &run.err)) {
    std::fprintf(stderr, "measure_bench: the spawner is gone\n");
    std::exit(1);
  }
  run.status = static_cast<int>(numbers[0]);
  run.peakRssKiB = static_cast<long>(numbers[1]);
  run.wallMs = times[0];
  run.cpuMs = times[1];
  return run;
}

bool Installed(const std::string &tool) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("measure_bench");
}

// A program built beside this one (min_walk, slow_fs).
std::string Beside(const std::string &name) {
  const std::string self = SelfPath();
  const std::size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + name;
}

// The middle value; of an even count, the mean of the two middle ones.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t half = v.size() / 2;
  return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// ---- The tools ----

struct Tool {
  std::string name;
  std::vector<std::string> args;
  EnvChanges env;
  bool terminal = false; // run with a pseudo-terminal as its controlling terminal
};

// What every run of the command shares: its own configuration with no time
// limit (so a large tree is measured whole), and data and runtime folders of
// its own (so no installed plug-in or scrap of the user's takes part).
struct Setup {
  std::string dir, self, vantlow, minWalk, slowFs;
  EnvChanges vantlowEnv;
  bool ncdu = false, gdu = false, batched = false;
};

// The lean walk, and the walk with read-ahead (the File Manager's default).
EnvChanges Lean(const Setup &s) {
  EnvChanges env = s.vantlowEnv;
  env.emplace_back(kReadAheadVariable, "0");
  return env;
}
EnvChanges ReadAhead(const Setup &s) {
  EnvChanges env = s.vantlowEnv;
  env.emplace_back(kReadAheadVariable, std::nullopt);
  return env;
}

const char *const kDuName = "du -s";
const char *const kLeanName = "vantlow, lean";
const char *const kReadAheadName = "vantlow, read-ahead";
const char *const kTerminalName = "vantlow, read-ahead, in a terminal";
const char *const kNcduName = "ncdu -0 -o /dev/null -x";
const char *const kGduName = "gdu -n -p -s";
const char *const kMinWalkName = "min_walk (one thread's ceiling)";
const char *const kMinWalk2Name = "min_walk (two threads' ceiling)";

// The tools of a tree's table, du -s first (the base of the ratios).
std::vector<Tool> WalkTools(const Setup &s, const std::string &root) {
  std::vector<Tool> tools = {
      {kDuName, {"du", "-s", root}, {}},
      {kLeanName, {s.vantlow, "--json", root}, Lean(s)},
      {kReadAheadName, {s.vantlow, "--json", root}, ReadAhead(s)},
      // As people run it: in a terminal the command also watches the keys.
      {kTerminalName, {s.vantlow, "--json", root}, ReadAhead(s), true},
  };
  if (s.ncdu) tools.push_back({kNcduName, {"ncdu", "-0", "-o", "/dev/null", "-x", root}, {}});
  if (s.gdu) tools.push_back({kGduName, {"gdu", "-n", "-p", "-s", root}, {}});
  tools.push_back({kMinWalkName, {s.minWalk, root}, {}});
  tools.push_back({kMinWalk2Name, {s.minWalk, "--threads", "2", root}, {}});
  if (s.batched)
    tools.push_back({"File Manager, batched (not the walk)",
                     {s.self, "--walk", root, "--batched"},
                     ReadAhead(s)});
  return tools;
}

// ---- Tables ----

// One tool's runs against a base tool's, round by round: within a round the
// two ran a moment apart, so a drift of the machine's speed shifts both, and
// their ratio less than either time. Above 1: faster than the base.
struct Ratios {
  double wall = 0, cpu = 0;
};

struct Table {
  std::string title;
  long files = 0; // for the time per file; 0: none
  std::vector<Tool> tools;
  std::vector<std::vector<Run>> runs; // [tool][round]
  std::string loadBefore, loadAfter;

  std::size_t Index(const std::string &name) const {
    for (std::size_t i = 0; i < tools.size(); ++i)
      if (tools[i].name == name) return i;
    return tools.size();
  }
  bool Has(const std::string &name) const { return Index(name) < tools.size(); }
  bool Failed(std::size_t i) const {
    return std::any_of(runs[i].begin(), runs[i].end(), [](const Run &r) { return r.status != 0; });
  }
  double WallMs(std::size_t i) const {
    std::vector<double> v;
    for (const Run &r : runs[i])
      v.push_back(r.wallMs);
    return Median(v);
  }
  double CpuMs(std::size_t i) const {
    std::vector<double> v;
    for (const Run &r : runs[i])
      v.push_back(r.cpuMs);
    return Median(v);
  }
  long PeakKiB(std::size_t i) const {
    long peak = 0;
    for (const Run &r : runs[i])
      peak = std::max(peak, r.peakRssKiB);
    return peak;
  }
  Ratios Against(std::size_t i, std::size_t base) const {
    std::vector<double> walls, cpus;
    for (std::size_t k = 0; k < runs[i].size() && k < runs[base].size(); ++k) {
      walls.push_back(runs[base][k].wallMs / runs[i][k].wallMs);
      cpus.push_back(runs[base][k].cpuMs / runs[i][k].cpuMs);
    }
    return {Median(walls), Median(cpus)};
  }
  Ratios Against(const std::string &name, const std::string &base) const {
    return Has(name) && Has(base) ? Against(Index(name), Index(base)) : Ratios{};
  }
};

// Runs every tool of the table once per round, in turn, for `repeat`
// rounds; before each run, `before` with the tool's index (which may stop
// the table by returning false).
void Measure(Table *t, int repeat, const std::function<bool(std::size_t)> &before = {}) {
  t->loadBefore = LoadAverage();
  t->runs.assign(t->tools.size(), {});
  for (int round = 0; round < repeat; ++round)
    for (std::size_t i = 0; i < t->tools.size(); ++i) {
      if (before && !before(i)) return;
      t->runs[i].push_back(RunCommand(t->tools[i].args, t->tools[i].env, t->tools[i].terminal));
    }
  t->loadAfter = LoadAverage();
}

void Print(const Table &t) {
  std::printf("\n== %s ==  (%s before, %s after; %zu rounds)\n", t.title.c_str(),
              t.loadBefore.c_str(), t.loadAfter.c_str(), t.runs.empty() ? 0 : t.runs[0].size());
  std::printf("  %-34s %10s %10s %9s %10s %10s %8s %8s\n", "tool (medians of the rounds)",
              "wall ms", "cpu ms", "peak MiB", "wall us/f", "cpu us/f", "wall/du", "cpu/du");
  const std::size_t du = t.Index(kDuName);
  for (std::size_t i = 0; i < t.tools.size(); ++i) {
    if (t.runs[i].empty()) continue;
    if (t.Failed(i)) {
      const Run &bad = *std::find_if(t.runs[i].begin(), t.runs[i].end(),
                                     [](const Run &r) { return r.status != 0; });
      std::printf("  %-34s FAILED (status %d): %.200s\n", t.tools[i].name.c_str(), bad.status,
                  bad.err.c_str());
      continue;
    }
    const Ratios r = du < t.tools.size() ? t.Against(i, du) : Ratios{};
    char perFile[32] = "         -          -";
    if (t.files > 0)
      std::snprintf(perFile, sizeof perFile, "%10.3f %10.3f",
                    t.WallMs(i) * 1e3 / static_cast<double>(t.files),
                    t.CpuMs(i) * 1e3 / static_cast<double>(t.files));
    std::printf("  %-34s %10.1f %10.1f %9.1f %s %7.2fx %7.2fx\n", t.tools[i].name.c_str(),
                t.WallMs(i), t.CpuMs(i), static_cast<double>(t.PeakKiB(i)) / 1024.0, perFile,
                r.wall, r.cpu);
  }
}

// One target's line: what was asked, what was seen.
void Target(const std::string &what, bool met) {
  std::printf("  target %s: %s\n", what.c_str(), met ? "met" : "NOT MET");
}

// ---- Checking the figures ----

int Mismatch(const std::string &what, std::uint64_t got, std::uint64_t expected) {
  if (got == expected) return 0;
  std::printf("  MISMATCH %s: %" PRIu64 ", expected %" PRIu64 "\n", what.c_str(), got, expected);
  return 1;
}

// The numbers of a text in order, thousands separators (',' '.' and
// spaces between digits) ignored: "200,000 files (6,000 invisible)" gives
// 200000 and 6000.
std::vector<std::uint64_t> Numbers(const std::string &text) {
  std::vector<std::uint64_t> numbers;
  std::string digits;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if ((c == ',' || c == '.' || c == ' ') && !digits.empty() && i + 1 < text.size() &&
               text[i + 1] >= '0' && text[i + 1] <= '9') {
      continue;
    } else if (!digits.empty()) {
      numbers.push_back(std::strtoull(digits.c_str(), nullptr, 10));
      digits.clear();
    }
  }
  return numbers;
}

// The text of the menu item with this command in a --json menu ("" when
// there is none). The host prints each item's text before its command.
std::string MenuText(const std::string &json, int command) {
  const std::string key = "\"command\": " + std::to_string(command);
  std::size_t at = json.find(key);
  if (at == std::string::npos) return "";
  const std::size_t text = json.rfind("\"text\": \"", at);
  if (text == std::string::npos) return "";
  const std::size_t start = text + 9, end = json.find('"', start);
  return end == std::string::npos || end > at ? "" : json.substr(start, end - start);
}

// Every tool's figures over walkRoot against the reference walk of the same
// tree (which may lie elsewhere: the tree below a mount); true when all
// agree. `ref.figures.files` is what the command must count.
bool CheckFigures(const Setup &s, const std::string &walkRoot, const Reference &ref) {
  const Figures &f = ref.figures;
  int bad = 0;
  auto checkWalk = [&](const std::string &who, const std::vector<std::string> &args,
                       const EnvChanges &env) {
    Figures got;
    const Run run = RunCommand(args, env);
    if (!ParseWalk(run.out, &got)) {
      std::printf("  MISMATCH: %s printed no figures (status %d): %.300s\n", who.c_str(),
                  run.status, run.err.c_str());
      ++bad;
      return;
    }
    auto compare = [&](const char *what, std::uint64_t value, std::uint64_t expected) {
      bad += Mismatch(who + ": " + what, value, expected);
    };
    compare("result", static_cast<std::uint64_t>(got.result), noErr);
    compare("files", got.files, f.files);
    compare("folders", got.folders, f.folders);
    compare("invisible files", got.invisibleFiles, f.invisibleFiles);
    compare("invisible folders", got.invisibleFolders, f.invisibleFolders);
    compare("unscannable folders", got.unscannable, 0);
    compare("data logical (st_size)", got.dataLogical, f.dataLogical);
    compare("data physical (st_blocks x 512)", got.dataPhysical, f.dataPhysical);
    compare("resource logical", got.rsrcLogical, f.rsrcLogical);
    compare("resource physical", got.rsrcPhysical, f.rsrcPhysical);
  };
  checkWalk("calculation, lean", {s.self, "--walk", walkRoot}, Lean(s));
  checkWalk("calculation, read-ahead", {s.self, "--walk", walkRoot}, ReadAhead(s));
  checkWalk("File Manager, batched", {s.self, "--walk", walkRoot, "--batched"}, ReadAhead(s));
  // The command as the tables run it: the whole tree counted, not a lower
  // bound cut short by a time limit.
  const std::vector<std::pair<const char *, EnvChanges>> commands = {
      {kLeanName, Lean(s)}, {kReadAheadName, ReadAhead(s)}};
  for (const auto &[who, env] : commands) {
    const Run run = RunCommand({s.vantlow, "--json", walkRoot}, env);
    const std::vector<std::uint64_t> counted = Numbers(MenuText(run.out, 2000));
    if (run.status != 0 || counted.empty()) {
      std::printf("  MISMATCH: %s showed no count (status %d): %.300s\n", who, run.status,
                  run.err.c_str());
      ++bad;
    } else {
      bad += Mismatch(std::string(who) + ": files in the menu", counted[0], f.files);
    }
  }
  // du counts every inode once, in KiB rounded up.
  bad += Mismatch("du -s (KiB)",
                  std::strtoull(RunCommand({"du", "-s", walkRoot}).out.c_str(), nullptr, 10),
                  (ref.allBlocks + 1023) / 1024);
  bad += Mismatch(
      "du -s --apparent-size (KiB)",
      std::strtoull(RunCommand({"du", "-s", "--apparent-size", walkRoot}).out.c_str(), nullptr, 10),
      (ref.allApparent + 1023) / 1024);
  if (s.gdu) {
    // gdu takes every folder for 4 KiB, whatever it holds on disk.
    const Run run = RunCommand({"gdu", "-n", "-p", "-s", "--no-prefix", walkRoot});
    bad += Mismatch("gdu -s (bytes on disk, folders as 4 KiB)",
                    std::strtoull(run.out.c_str(), nullptr, 10),
                    ref.allBlocks - ref.folderBlocks + 4096 * ref.allFolders);
  }
  if (s.ncdu) {
    // Its export names the top and every entry below it once.
    const Run run = RunCommand({"ncdu", "-0", "-o", "-", "-x", walkRoot});
    std::uint64_t names = 0;
    for (std::size_t at = 0; (at = run.out.find("{\"name\":", at)) != std::string::npos; ++at)
      ++names;
    bad += Mismatch("ncdu entries", names, ref.allEntries + 1);
  }
  // min_walk knows no sidecars: it sees every entry below the top, and
  // every folder with the top, on one thread or shared by two.
  for (const char *threads : {"1", "2"}) {
    unsigned long long entries = 0, folders = 0;
    const Run run = RunCommand({s.minWalk, "--threads", threads, walkRoot});
    const std::string name = std::string("min_walk --threads ") + threads;
    if (run.status != 0 ||
        std::sscanf(run.out.c_str(), "MINWALK %llu %llu", &entries, &folders) != 2) {
      std::printf("  MISMATCH: %s failed (status %d)\n", name.c_str(), run.status);
      ++bad;
    } else {
      bad += Mismatch(name + " entries", entries, ref.allEntries);
      bad += Mismatch(name + " folders", folders, static_cast<std::uint64_t>(f.folders));
    }
  }
  std::printf("  figures: %s files (%s invisible), %s folders (%s invisible); data %" PRIu64
              " bytes logical, %" PRIu64 " physical; resource forks %" PRIu64 " logical, %" PRIu64
              " physical: %s\n",
              Grouped(f.files).c_str(), Grouped(f.invisibleFiles).c_str(),
              Grouped(f.folders).c_str(), Grouped(f.invisibleFolders).c_str(), f.dataLogical,
              f.dataPhysical, f.rsrcLogical, f.rsrcPhysical,
              bad ? "DIFFER" : "every tool agrees with the file system");
  return bad == 0;
}

// ---- The trees ----

struct Tree {
  std::string root;
  TreeShape shape;
  Reference reference;
};

// Makes (or reuses) tree-N under the folder, walks it for the reference
// figures and checks the generator's counts; false with a message.
bool PrepareTree(const Setup &s, long files, std::uint64_t seed, Tree *tree,
                 std::vector<std::string> *made) {
  tree->root = s.dir + "/tree-" + std::to_string(files);
  TreeRecipe recipe;
  recipe.seed = seed;
  recipe.files = files;
  bool reused = false;
  std::string error;
  const double start = NowMs();
  if (!vantlow_bench::EnsureTree(tree->root, recipe, &tree->shape, &reused, &error)) {
    std::printf("measure_bench: %s\n", error.c_str());
    return false;
  }
  made->push_back(tree->root);
  made->push_back(tree->root + ".manifest");
  const TreeShape &shape = tree->shape;
  std::printf(
      "\n%s: %s files (%ld symbolic links, %ld sparse), %s folders, %ld sidecars, largest "
      "folder %ld entries, depth %d (%s)\n",
      tree->root.c_str(), Grouped(shape.files).c_str(), shape.symlinks, shape.sparseFiles,
      Grouped(shape.folders).c_str(), shape.sidecars, shape.largestFolder, shape.depth,
      reused ? "reused"
             : ("made in " + std::to_string(std::lround((NowMs() - start) / 1e3)) + " s").c_str());
  tree->reference = ReferenceWalk(tree->root);
  if (!tree->reference.error.empty()) {
    std::printf("  reference walk failed: %s\n", tree->reference.error.c_str());
    return false;
  }
  int bad = Mismatch("files made by the generator", tree->reference.figures.files, shape.files);
  bad += Mismatch("folders made by the generator", tree->reference.figures.folders, shape.folders);
  return bad == 0;
}

// ---- The slow file system ----

// slow_fs serving a tree at a mount point of its own, for as long as the
// object lives; it ends with this process in any case (--parent).
class SlowMount {
public:
  // Empty reason(): mounted at point(); otherwise why not.
  SlowMount(const Setup &s, const std::string &source, long delayUs) {
    point_ = s.dir + "/slow-mount";
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      reason_ = std::string("/dev/fuse cannot be used (") + std::strerror(errno) + ")";
      return;
    }
    close(fuse);
    if (access(s.slowFs.c_str(), X_OK) != 0) {
      reason_ = s.slowFs + " is not built (build the bench target)";
      return;
    }
    if (mkdir(point_.c_str(), 0755) != 0 && errno != EEXIST) {
      reason_ = "cannot make " + point_ + ": " + std::strerror(errno);
      return;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err_, O_CLOEXEC) != 0) {
      reason_ = "no pipe";
      return;
    }
    const std::string parent = std::to_string(getpid());
    const std::string delay = std::to_string(delayUs);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err_[1], 2);
      execl(s.slowFs.c_str(), s.slowFs.c_str(), "--delay-us", delay.c_str(), "--parent",
            parent.c_str(), source.c_str(), point_.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err_[1]);
    std::string said;
    char buf[256];
    ssize_t n;
    while (said.find("ready\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
      said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (said.find("ready\n") == std::string::npos) {
      Stop();
      reason_ = "mounting was refused: " + words_;
      while (!reason_.empty() && reason_.back() == '\n')
        reason_.pop_back();
    }
  }
  ~SlowMount() { Stop(); }
  SlowMount(const SlowMount &) = delete;
  SlowMount &operator=(const SlowMount &) = delete;

  const std::string &reason() const { return reason_; }
  const std::string &point() const { return point_; }

  // Ends the server (it unmounts) and returns what it said it served.
  std::string Stop() {
    if (pid_ <= 0) return words_;
    kill(pid_, SIGTERM);
    char buf[4096];
    ssize_t n;
    while ((n = read(err_[0], buf, sizeof buf)) > 0)
      words_.append(buf, static_cast<size_t>(n));
    close(err_[0]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    rmdir(point_.c_str());
    return words_;
  }

private:
  std::string point_, reason_, words_;
  pid_t pid_ = -1;
  int err_[2] = {-1, -1};
};

// ---- Busy processors ----

// One spinning process per processor, for as long as the object lives (and
// no longer than this process).
class Spinners {
public:
  explicit Spinners(long count) {
    for (long i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;)
          spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Spinners() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Spinners(const Spinners &) = delete;
  Spinners &operator=(const Spinners &) = delete;

private:
  std::vector<pid_t> pids_;
};

// ---- Cold caches ----

// Writes the dirty pages out and drops the page, dentry and inode caches;
// false with the reason when this process may not.
bool DropCaches(std::string *why) {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, "3\n", 2) != 2) {
    *why = std::string("/proc/sys/vm/drop_caches: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

// ---- The headline figures, for the summary ----

struct Headline {
  std::string column; // "200,000 warm"
  Table table;
};

// ---- The time limit ----

bool RunLimit(const Setup &s, const Tree &tree, const char *label, const EnvChanges &env) {
  Figures full;
  if (!ParseWalk(RunCommand({s.self, "--walk", tree.root}, env).out, &full)) {
    std::printf("  time limit (%s): the walk printed no figures\n", label);
    return false;
  }
  if (full.callMs < 2 * kTickMs) {
    // A limit is counted in whole ticks, and the smallest one would let
    // this walk finish.
    std::printf("  time limit (%s): not tried, the whole calculation takes less than two ticks "
                "(%.1f ms)\n",
                label, full.callMs);
    return true;
  }
  const SInt32 ticks = std::max<SInt32>(1, static_cast<SInt32>(full.callMs / 2 / kTickMs));
  const double limitMs = ticks * kTickMs;
  Figures partial;
  const Run run = RunCommand({s.self, "--walk", tree.root, "--limit", std::to_string(ticks)}, env);
  if (!ParseWalk(run.out, &partial)) {
    std::printf("  time limit (%s): the walk printed no figures (status %d)\n", label, run.status);
    return false;
  }
  const Figures &f = tree.reference.figures;
  const double entryMs = full.callMs / static_cast<double>(f.files + f.folders);
  const double levelMs = static_cast<double>(tree.reference.largestFolder) * entryMs;
  const double boundMs = kTickMs + levelMs;
  const bool lowerBound = partial.files <= f.files && partial.folders <= f.folders &&
                          partial.dataLogical <= f.dataLogical;
  const double past = partial.callMs - limitMs;
  // Only what is wrong whatever the machine's load fails the run: another
  // result, or more counted than the tree holds. How far past the limit it
  // returned is a time, and printed.
  if (partial.result == noErr) {
    std::printf("  time limit (%s) %d ticks (%.1f ms): the walk finished in %.1f ms with noErr%s\n",
                label, static_cast<int>(ticks), limitMs, partial.callMs,
                past <= boundMs ? ", within the limit and one folder level: not judged"
                                : ", PAST the limit and one folder level");
    return lowerBound;
  }
  if (partial.result != userCanceledErr) {
    std::printf("  time limit (%s) %d ticks (%.1f ms): the walk ended with %d, not with "
                "userCanceledErr (-128)\n",
                label, static_cast<int>(ticks), limitMs, static_cast<int>(partial.result));
    return false;
  }
  std::printf("  time limit (%s) %d ticks (%.1f ms): userCanceledErr %.1f ms past it (allowed: "
              "one tick + one folder level of %ld entries = %.1f ms: %s); %s files counted so "
              "far%s\n",
              label, static_cast<int>(ticks), limitMs, past, tree.reference.largestFolder, boundMs,
              past <= boundMs ? "within" : "PAST IT", Grouped(partial.files).c_str(),
              lowerBound ? "" : " (MORE than the whole tree!)");
  return lowerBound;
}

// ---- Time per file ----

// The calculation's own time (without its process's start) per file on each
// warm tree, the walks taking turns round after round so that a drift of
// the machine's speed falls on all: the medians, and for each tree the
// median of the rounds' ratios to the smallest tree, which is what is
// judged.
void ComparePerFile(const Setup &s, const std::vector<Tree> &trees, int repeat) {
  if (trees.size() < 2) return;
  std::printf("\n== time per file of the calculation (its own time, the trees taking turns) ==  "
              "(%s before",
              LoadAverage().c_str());
  struct Series {
    const char *label;
    EnvChanges env;
    std::vector<std::vector<double>> us; // [tree][round]
  };
  std::vector<Series> series = {{"lean", Lean(s), {}}, {"read-ahead", ReadAhead(s), {}}};
  for (Series &x : series)
    x.us.assign(trees.size(), {});
  for (int round = 0; round < repeat; ++round)
    for (Series &x : series)
      for (std::size_t t = 0; t < trees.size(); ++t) {
        Figures f;
        if (ParseWalk(RunCommand({s.self, "--walk", trees[t].root}, x.env).out, &f))
          x.us[t].push_back(f.callMs * 1e3 / static_cast<double>(trees[t].shape.files));
      }
  std::printf(", %s after)\n", LoadAverage().c_str());
  for (const Series &x : series) {
    std::printf("  %-11s", x.label);
    double worst = 0;
    for (std::size_t t = 0; t < trees.size(); ++t) {
      std::vector<double> ratios;
      for (std::size_t k = 0; k < x.us[t].size() && k < x.us[0].size(); ++k)
        ratios.push_back(x.us[t][k] / x.us[0][k]);
      const double change = (Median(ratios) - 1) * 100;
      worst = std::max(worst, std::fabs(change));
      std::printf("  %s files: %.3f us", Grouped(trees[t].shape.files).c_str(), Median(x.us[t]));
      if (t) std::printf(" (%+.1f%%)", change);
    }
    std::printf("\n");
    Target("time per file flat within 10% (" + std::string(x.label) + ")", worst <= 10);
  }
}

// ---- One folder of many entries ----

// The peak memory of the command over one folder of n empty files (names
// of 16 bytes) against its peak over an empty folder: what each entry
// costs, whatever the start-up costs.
bool MeasureFlat(const Setup &s, long n, int repeat, std::vector<std::string> *made) {
  const std::string flat = s.dir + "/flat-" + std::to_string(n), empty = s.dir + "/empty";
  made->push_back(flat);
  long present = 0;
  if (DIR *dir = opendir(flat.c_str())) {
    while (dirent *e = readdir(dir))
      present += e->d_name[0] != '.';
    closedir(dir);
  }
  if (present != n) {
    RunCommand({"rm", "-rf", flat});
    if (mkdir(flat.c_str(), 0755) != 0) {
      std::printf("measure_bench: cannot make %s: %s\n", flat.c_str(), std::strerror(errno));
      return false;
    }
    for (long i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/file-%07ld.dat", i);
      const int fd = open((flat + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) {
        std::printf("measure_bench: cannot make %s%s: %s\n", flat.c_str(), name,
                    std::strerror(errno));
        return false;
      }
      close(fd);
    }
  }
  Table t;
  t.title = "one folder of " + Grouped(n) + " empty files against an empty folder: peak RSS";
  t.tools = {{"du -s, empty", {"du", "-s", empty}, {}},
             {"du -s, full", {"du", "-s", flat}, {}},
             {"lean, empty", {s.vantlow, "--json", empty}, Lean(s)},
             {"lean, full", {s.vantlow, "--json", flat}, Lean(s)},
             {"read-ahead, empty", {s.vantlow, "--json", empty}, ReadAhead(s)},
             {"read-ahead, full", {s.vantlow, "--json", flat}, ReadAhead(s)}};
  const Run check = RunCommand({s.vantlow, "--json", flat}, ReadAhead(s));
  const std::vector<std::uint64_t> counted = Numbers(MenuText(check.out, 2000));
  if (check.status != 0 || counted.empty() || counted[0] != static_cast<std::uint64_t>(n)) {
    std::printf("  MISMATCH: the command over %s counted %s, not %ld files\n", flat.c_str(),
                counted.empty() ? "nothing" : std::to_string(counted[0]).c_str(), n);
    return false;
  }
  Measure(&t, repeat);
  std::printf("\n== %s ==  (%s before, %s after; %d rounds)\n", t.title.c_str(),
              t.loadBefore.c_str(), t.loadAfter.c_str(), repeat);
  std::printf("  %-12s %12s %12s %16s %14s\n", "tool", "empty MiB", "full MiB", "bytes per entry",
              "full - du MiB");
  for (std::size_t i = 0; i < t.tools.size(); i += 2) {
    // Per round, the full folder's peak over the empty one's.
    std::vector<double> perEntry;
    for (std::size_t k = 0; k < t.runs[i].size() && k < t.runs[i + 1].size(); ++k)
      perEntry.push_back(
          static_cast<double>(t.runs[i + 1][k].peakRssKiB - t.runs[i][k].peakRssKiB) * 1024.0 /
          static_cast<double>(n));
    const std::string label = t.tools[i].name.substr(0, t.tools[i].name.find(','));
    if (t.Failed(i) || t.Failed(i + 1)) {
      std::printf("  %-12s FAILED\n", label.c_str());
      continue;
    }
    std::printf("  %-12s %12.1f %12.1f %16.1f %14.1f\n", label.c_str(),
                static_cast<double>(t.PeakKiB(i)) / 1024.0,
                static_cast<double>(t.PeakKiB(i + 1)) / 1024.0, Median(perEntry),
                static_cast<double>(t.PeakKiB(i + 1) - t.PeakKiB(1)) / 1024.0);
    if (i)
      Target("at most 100 bytes per entry above the empty folder (" + label + ")",
             Median(perEntry) <= 100);
  }
  return true;
}

// ---- Start-up ----

// A one-file menu, the command for people, against du -s of the same file.
void MeasureStartup(const Setup &s, int repeat, std::vector<std::string> *made) {
  const std::string file = s.dir + "/one-file";
  made->push_back(file);
  if (FILE *f = std::fopen(file.c_str(), "w")) {
    std::fputs("one line\n", f);
    std::fclose(f);
  }
  Table t;
  t.title = "start-up: the menu of one file";
  t.tools = {{kDuName, {"du", "-s", file}, {}},
             {"vantlow FILE, lean", {s.vantlow, file}, Lean(s)},
             {"vantlow FILE, read-ahead", {s.vantlow, file}, ReadAhead(s)},
             {"vantlow FILE, in a terminal", {s.vantlow, file}, ReadAhead(s), true},
             {"vantlow --json FILE", {s.vantlow, "--json", file}, ReadAhead(s)}};
  Measure(&t, repeat);
  Print(t);
  for (std::size_t i = 1; i < t.tools.size(); ++i) {
    if (t.Failed(i)) continue;
    Target("under 10 ms wall (" + t.tools[i].name + ")", t.WallMs(i) < 10);
    Target("under 8 MiB peak RSS (" + t.tools[i].name + ")", t.PeakKiB(i) < 8 * 1024);
  }
}

// ---- The summary ----

// The headline tables as one Markdown table: each tool's throughput
// relative to du -s (by CPU and by wall), du's own times, peak RSS.
void PrintSummary(const std::vector<Headline> &heads) {
  if (heads.empty()) return;
  std::printf("\n== summary (Markdown): throughput relative to du -s, median of the rounds' "
              "ratios, by CPU / by wall ==\n\n|");
  for (const Headline &h : heads)
    std::printf(" | %s", h.column.c_str());
  std::printf(" |\n|---");
  for (std::size_t i = 0; i < heads.size(); ++i)
    std::printf("|---");
  std::printf("|\n| `du -s` (ms, CPU / wall)");
  for (const Headline &h : heads) {
    const std::size_t du = h.table.Index(kDuName);
    std::printf(" | %.0f / %.0f", h.table.CpuMs(du), h.table.WallMs(du));
  }
  std::printf(" |\n");
  for (const char *name : {kLeanName, kReadAheadName, kTerminalName, kNcduName, kGduName,
                           kMinWalkName, kMinWalk2Name}) {
    if (std::none_of(heads.begin(), heads.end(),
                     [&](const Headline &h) { return h.table.Has(name); }))
      continue;
    std::printf("| %s", name);
    for (const Headline &h : heads) {
      if (!h.table.Has(name) || h.table.Failed(h.table.Index(name))) {
        std::printf(" | -");
        continue;
      }
      const Ratios r = h.table.Against(name, kDuName);
      std::printf(" | %.2fx / %.2fx", r.cpu, r.wall);
    }
    std::printf(" |\n");
  }
  std::printf("| peak RSS, read-ahead - `du` (MiB)");
  for (const Headline &h : heads)
    std::printf(" | %+.1f", static_cast<double>(h.table.PeakKiB(h.table.Index(kReadAheadName)) -
                                                h.table.PeakKiB(h.table.Index(kDuName))) /
                                1024.0);
  std::printf(" |\n| load average (1 min, before)");
  for (const Headline &h : heads)
    std::printf(" | %s", h.table.loadBefore.substr(5, h.table.loadBefore.find(' ', 5) - 5).c_str());
  std::printf(" |\n");
}

// ---- Main ----

int Usage() {
  std::fprintf(stderr, "usage: measure_bench [--quick] [--dir DIR] [--seed S] [--repeat R] "
                       "[--sizes N,N,...]\n"
                       "                     [--cold N] [--slow N] [--busy N] [--flat N] "
                       "[--delay-us U] [--slow-repeat R] [--keep] [--batched]\n"
                       "       measure_bench --walk DIR [--limit TICKS] [--batched]\n");
  return 2;
}

std::vector<long> ParseSizes(const std::string &text) {
  std::vector<long> sizes;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    sizes.push_back(std::strtol(item.c_str(), nullptr, 10));
  return sizes;
}

struct Options {
  std::vector<long> sizes = {20000, 200000, 1000000};
  long cold = 200000, slow = 20000, busy = 200000, flat = 200000, delayUs = 200;
  int repeat = 5, slowRepeat = 3;
  std::uint64_t seed = 1;
  std::string dir = "/tmp/vantlow-bench";
  bool keep = false, batched = false;
};

// The warm tables, then cold, busy and slow, each with its checks and
// targets; false when a figure differed.
bool RunAll(const Setup &s, const Options &o, std::vector<std::string> *made) {
  bool ok = true;
  std::vector<Headline> heads;
  // Each tree made and checked once; a tree whose figures differ is not
  // timed at all.
  std::map<long, std::optional<Tree>> trees;
  auto tree = [&](long n) -> Tree * {
    if (!trees.count(n)) {
      Tree t;
      const bool agree =
          PrepareTree(s, n, o.seed, &t, made) && CheckFigures(s, t.root, t.reference);
      trees[n] = agree ? std::optional<Tree>(std::move(t)) : std::nullopt;
    }
    return trees[n] ? &*trees[n] : nullptr;
  };

  std::vector<Tree> warm;
  for (long n : o.sizes) {
    Tree *t = tree(n);
    if (!t) {
      ok = false;
      continue;
    }
    warm.push_back(*t);
    Table table;
    table.title = Grouped(n) + " files, warm";
    table.files = t->shape.files;
    table.tools = WalkTools(s, t->root);
    for (const Tool &tool : table.tools) // the page cache warm, untimed
      RunCommand(tool.args, tool.env);
    Measure(&table, o.repeat);
    Print(table);
    const Ratios lean = table.Against(kLeanName, kDuName);
    const Ratios ahead = table.Against(kReadAheadName, kDuName);
    Target("lean walk at least 1.05x du -s by CPU", lean.cpu >= 1.05);
    Target("read-ahead at least 1.6x du -s by wall (on an idle machine)", ahead.wall >= 1.6);
    const long du = table.PeakKiB(table.Index(kDuName));
    for (const char *name : {kLeanName, kReadAheadName})
      Target(std::string("peak RSS at most du's + 8 MiB (") + name + ")",
             table.PeakKiB(table.Index(name)) <= du + 8 * 1024);
    heads.push_back({Grouped(n) + " warm", table});
  }

  if (o.cold > 0) {
    std::string why;
    if (!DropCaches(&why)) {
      std::printf(
          "\n== %s files, cold ==\n  not measured: the caches cannot be dropped here (%s)\n",
          Grouped(o.cold).c_str(), why.c_str());
    } else if (Tree *t = tree(o.cold)) {
      Table table;
      table.title = Grouped(o.cold) + " files, cold (caches dropped before every run)";
      table.files = t->shape.files;
      table.tools = WalkTools(s, t->root);
      // The tree cold, not the tool: after the caches are dropped, the
      // tool runs once over an empty folder, so that its program and
      // libraries are read in again before the timed run.
      const std::vector<Tool> primers = WalkTools(s, s.dir + "/empty");
      Measure(&table, o.repeat, [&](std::size_t i) {
        if (!DropCaches(&why)) return false;
        RunCommand(primers[i].args, primers[i].env);
        return true;
      });
      Print(table);
      Target("read-ahead at least 1.5x du -s by wall, cold",
             table.Against(kReadAheadName, kDuName).wall >= 1.5);
      heads.push_back({Grouped(o.cold) + " cold", table});
    } else {
      ok = false;
    }
  }

  if (o.busy > 0) {
    if (Tree *t = tree(o.busy)) {
      const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
      Table table;
      table.title = Grouped(o.busy) + " files, warm, " + std::to_string(cpus) +
                    " processors kept busy by " + std::to_string(cpus) + " spinning processes";
      table.files = t->shape.files;
      table.tools = {{kDuName, {"du", "-s", t->root}, {}},
                     {kLeanName, {s.vantlow, "--json", t->root}, Lean(s)},
                     {kReadAheadName, {s.vantlow, "--json", t->root}, ReadAhead(s)}};
      {
        Spinners spin(cpus);
        Measure(&table, o.repeat);
      }
      Print(table);
      const Ratios r = table.Against(kReadAheadName, kLeanName);
      std::printf("  read-ahead against lean: %.2fx by wall, %.2fx by CPU\n", r.wall, r.cpu);
      Target("read-ahead at most 5% slower than lean by wall, processors busy", r.wall >= 0.95);
      heads.push_back({Grouped(o.busy) + " busy", table});
    } else {
      ok = false;
    }
  }

  if (o.slow > 0) {
    if (Tree *t = tree(o.slow)) {
      // The figures through a mount without delay (the same server, the
      // same answers, in a fraction of the time), then the times through
      // one with the delay.
      std::optional<SlowMount> mount;
      mount.emplace(s, t->root, 0);
      bool agree = false;
      if (mount->reason().empty()) {
        std::printf("\n%s served by slow_fs at %s (no delay: the figures)\n", t->root.c_str(),
                    mount->point().c_str());
        agree = CheckFigures(s, mount->point(), t->reference);
        ok = ok && agree;
        mount.reset();
        mount.emplace(s, t->root, o.delayUs);
      }
      if (!mount->reason().empty()) {
        std::printf("\n== %s files on the slow file system ==\n  not measured: %s\n",
                    Grouped(o.slow).c_str(), mount->reason().c_str());
      } else if (agree) {
        Table table;
        table.title = Grouped(o.slow) + " files on the slow file system (" +
                      std::to_string(o.delayUs) + " us per metadata request, kernel caches off)";
        table.files = t->shape.files;
        table.tools = WalkTools(s, mount->point());
        Measure(&table, o.slowRepeat);
        Print(table);
        Target("read-ahead at least 5x du -s by wall on the slow file system",
               table.Against(kReadAheadName, kDuName).wall >= 5);
        heads.push_back({Grouped(o.slow) + " slow fs", table});
        std::printf("  %s", mount->Stop().c_str());
      }
    } else {
      ok = false;
    }
  }

  if (o.flat > 0 && !MeasureFlat(s, o.flat, o.repeat, made)) ok = false;
  MeasureStartup(s, std::max(o.repeat, 11), made);
  ComparePerFile(s, warm, o.repeat);

  // The time limit in practice, on the largest warm tree of at most
  // 200,000 files.
  const Tree *limitTree = nullptr;
  for (const Tree &t : warm)
    if (!limitTree || (t.shape.files <= 200000 && t.shape.files > limitTree->shape.files))
      limitTree = &t;
  if (limitTree) {
    std::printf("\n== time limit, %s files ==\n", Grouped(limitTree->shape.files).c_str());
    ok = RunLimit(s, *limitTree, "lean", Lean(s)) && ok;
    ok = RunLimit(s, *limitTree, "read-ahead", ReadAhead(s)) && ok;
  }
  PrintSummary(heads);
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  // Before anything else, while this process is small; the child mode needs
  // none.
  const bool childMode = std::any_of(argv + 1, argv + argc,
                                     [](const char *a) { return std::strcmp(a, "--walk") == 0; });
  if (!childMode) StartSpawner();
  // Line by line, also into a file or a pipe: a full run takes a while.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  std::string walk;
  long limit = -1;
  bool batched = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    auto number = [&] { return std::strtol(argv[++i], nullptr, 10); };
    if (arg == "--quick") {
      o.sizes = {20000, 200000};
      o.cold = 20000;
      o.slow = 2000;
      o.busy = 20000;
      o.flat = 20000;
      o.repeat = 3;
    } else if (arg == "--sizes" && hasValue) {
      o.sizes = ParseSizes(argv[++i]);
    } else if (arg == "--cold" && hasValue) {
      o.cold = number();
    } else if (arg == "--slow" && hasValue) {
      o.slow = number();
    } else if (arg == "--busy" && hasValue) {
      o.busy = number();
    } else if (arg == "--flat" && hasValue) {
      o.flat = number();
    } else if (arg == "--delay-us" && hasValue) {
      o.delayUs = number();
    } else if (arg == "--dir" && hasValue) {
      o.dir = argv[++i];
    } else if (arg == "--seed" && hasValue) {
      o.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--repeat" && hasValue) {
      o.repeat = static_cast<int>(number());
    } else if (arg == "--slow-repeat" && hasValue) {
      o.slowRepeat = static_cast<int>(number());
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--batched") {
      batched = o.batched = true;
    } else if (arg == "--walk" && hasValue) {
      walk = argv[++i];
    } else if (arg == "--limit" && hasValue) {
      limit = number();
    } else {
      return Usage();
    }
  }
  if (!walk.empty())
    return batched ? BatchedWalkMode(walk.c_str())
                   : WalkMode(walk.c_str(), static_cast<SInt32>(limit));
  if (o.repeat <= 0 || o.slowRepeat <= 0 || o.delayUs < 0 || o.cold < 0 || o.slow < 0 ||
      o.busy < 0 || o.flat < 0 ||
      std::any_of(o.sizes.begin(), o.sizes.end(), [](long n) { return n <= 0; }))
    return Usage();
  std::sort(o.sizes.begin(), o.sizes.end());

  if (mkdir(o.dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "measure_bench: cannot make %s: %s\n", o.dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Setup s;
  s.dir = o.dir;
  s.self = SelfPath();
  s.vantlow = VANTLOW_EXE;
  s.minWalk = Beside("min_walk");
  s.slowFs = Beside("slow_fs");
  s.ncdu = Installed("ncdu");
  s.gdu = Installed("gdu");
  s.batched = o.batched;
  // The command's own configuration: no time limit, so that a large tree
  // is measured whole; no installed plug-in or scrap of the user's.
  const std::string home = o.dir + "/home";
  std::vector<std::string> made = {home, o.dir + "/empty"};
  mkdir((o.dir + "/empty").c_str(), 0755);
  for (const char *sub : {"", "/config", "/config/vantlow", "/data", "/runtime"})
    mkdir((home + sub).c_str(), 0700);
  if (FILE *prefs =
          std::fopen((home + "/config/vantlow/org.vantlow.filesize.plist").c_str(), "w")) {
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>FileSize-LimitTicks</key><integer>-1</integer></dict></plist>\n",
               prefs);
    std::fclose(prefs);
  }
  s.vantlowEnv = {{"XDG_CONFIG_HOME", home + "/config"},
                  {"XDG_DATA_HOME", home + "/data"},
                  {"XDG_RUNTIME_DIR", home + "/runtime"},
                  {"LANG", "C.UTF-8"},
                  {"LANGUAGE", std::nullopt},
                  {"LC_ALL", std::nullopt},
                  {"LC_MESSAGES", std::nullopt},
                  {"VANTLOW_PLUGIN_PATH", std::nullopt}};

  utsname uts{};
  uname(&uts);
  std::printf("measure_bench: %s %s, %ld CPUs (%s), %s; trees under %s (%s), seed %" PRIu64
              ", %d rounds; %s\n",
              uts.sysname, uts.release, sysconf(_SC_NPROCESSORS_ONLN), ProcessorModel().c_str(),
              LoadAverage().c_str(), o.dir.c_str(), FileSystemType(o.dir).c_str(), o.seed, o.repeat,
              s.vantlow.c_str());
  std::vector<std::string> absent;
  if (!s.ncdu) absent.push_back("ncdu");
  if (!s.gdu) absent.push_back("gdu");
  if (access(s.minWalk.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "measure_bench: %s is not built (build the bench target)\n",
                 s.minWalk.c_str());
    return 1;
  }
  for (const std::string &a : absent)
    std::printf("  %s: not installed (scripts/install-bench-deps.sh installs it)\n", a.c_str());

  const bool ok = RunAll(s, o, &made);
  if (!o.keep) {
    for (const std::string &path : made)
      RunCommand({"rm", "-rf", path});
    rmdir(o.dir.c_str()); // when nothing else is left there
  }
  if (!ok) std::printf("\nFAILED: see the lines above\n");
  return ok ? 0 : 1;
}
