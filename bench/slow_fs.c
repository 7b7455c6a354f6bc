/* slow_fs: a read-only FUSE passthrough that answers every metadata request
 * after a fixed delay, the stand-in for a network share when measuring how a
 * walk copes with a file system whose every question is a round trip. The
 * kernel's entry, attribute and negative caches are off, so each lookup,
 * getattr, access, readlink, opendir, open, readdir and statfs reaches this
 * process and pays the delay; reading a file's bytes does not.
 *
 *   slow_fs [--delay-us N] [--threads N] [--parent PID] SOURCE MOUNTPOINT
 *
 * serves SOURCE at MOUNTPOINT (default delay 200 us, up to 16 threads
 * answering at once) and writes "ready" on standard output once the mount
 * is in place. It stays in the foreground until SIGTERM, SIGINT or SIGHUP,
 * then unmounts and writes what it served on standard error:
 * "slow_fs: served G getattr, A access, R readlink, O opendir, D readdir,
 * F open, S statfs". No mount outlives it: it is made with auto_unmount, so
 * fusermount3 removes it even when this process is killed outright, and
 * with --parent PID it ends (and unmounts) when that process dies. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

enum { kGetattr, kAccess, kReadlink, kOpendir, kReaddir, kOpen, kStatfs, kKinds };

static const char *const kKindNames[kKinds] = {"getattr", "access", "readlink", "opendir",
                                               "readdir", "open",   "statfs"};

static struct {
  int source;   /* the served folder, open */
  long delayNs; /* added to every metadata request */
  atomic_ulong served[kKinds];
} gFs;

/* The request's round trip: a sleep, not a spin, since a network share's
 * latency costs the client no processor time. */
static void Pay(int kind) {
  atomic_fetch_add_explicit(&gFs.served[kind], 1, memory_order_relaxed);
  if (gFs.delayNs <= 0) return;
  struct timespec ts = {gFs.delayNs / 1000000000L, gFs.delayNs % 1000000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* FUSE paths begin with "/"; the source folder is reached relative to its
 * descriptor, "." for the top. */
static const char *Relative(const char *path) {
  while (*path == '/')
    ++path;
  return *path ? path : ".";
}

static void *Init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  /* Every question reaches us: nothing is remembered by the kernel. */
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1; /* the source's inode numbers, as du and the walk see them */
  cfg->kernel_cache = 0;
  /* One request per question: a listing brings names and types only, and
   * each entry's attributes are a lookup of their own, as on a share. */
  conn->want &= ~(unsigned)FUSE_CAP_READDIRPLUS;
  return NULL;
}

static int Getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  Pay(kGetattr);
  const int rc =
      fi ? fstat((int)fi->fh, st) : fstatat(gFs.source, Relative(path), st, AT_SYMLINK_NOFOLLOW);
  return rc == 0 ? 0 : -errno;
}

static int Access(const char *path, int mask) {
  Pay(kAccess);
  return faccessat(gFs.source, Relative(path), mask, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0
             ? 0
             : -errno;
}

static int Readlink(const char *path, char *buf, size_t size) {
  Pay(kReadlink);
  if (size == 0) return -EINVAL;
  const ssize_t n = readlinkat(gFs.source, Relative(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int Opendir(const char *path, struct fuse_file_info *fi) {
  Pay(kOpendir);
  const int fd =
      openat(gFs.source, Relative(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR *dir = fdopendir(fd);
  if (!dir) {
    const int err = errno;
    close(fd);
    return -err;
  }
  fi->fh = (uint64_t)(uintptr_t)dir;
  return 0;
}

/* The whole listing in one reply (offsets 0): one round trip per folder. */
static int Readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  Pay(kReaddir);
  DIR *dir = (DIR *)(uintptr_t)fi->fh;
  rewinddir(dir);
  errno = 0;
  for (struct dirent *e; (e = readdir(dir)) != NULL; errno = 0) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = (mode_t)DTTOIF(e->d_type);
    if (fill(buf, e->d_name, &st, 0, (enum fuse_fill_dir_flags)0) != 0) break;
  }
  return errno ? -errno : 0;
}

static int Releasedir(const char *path, struct fuse_file_info *fi) {
  (void)path;
  closedir((DIR *)(uintptr_t)fi->fh);
  return 0;
}

static int Open(const char *path, struct fuse_file_info *fi) {
  Pay(kOpen);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(gFs.source, Relative(path), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)path;
  const ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int Release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int Statfs(const char *path, struct statvfs *st) {
  (void)path;
  Pay(kStatfs);
  return fstatvfs(gFs.source, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations kOperations = {
    .getattr = Getattr,
    .readlink = Readlink,
    .open = Open,
    .read = Read,
    .statfs = Statfs,
    .release = Release,
    .opendir = Opendir,
    .readdir = Readdir,
    .releasedir = Releasedir,
    .init = Init,
    .access = Access,
};

static int Usage(void) {
  fprintf(stderr, "usage: slow_fs [--delay-us N] [--threads N] [--parent PID] SOURCE MOUNTPOINT\n");
  return 2;
}

/* A whole non-negative number, or -1. */
static long Number(const char *text) {
  char *end = NULL;
  errno = 0;
  const long n = strtol(text, &end, 10);
  return errno || end == text || *end || n < 0 ? -1 : n;
}

int main(int argc, char **argv) {
  long delayUs = 200, threads = 16, parent = 0;
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    const long value = Number(argv[i + 1]);
    if (value < 0) return Usage();
    if (strcmp(argv[i], "--delay-us") == 0)
      delayUs = value;
    else if (strcmp(argv[i], "--threads") == 0 && value > 0)
      threads = value;
    else if (strcmp(argv[i], "--parent") == 0 && value > 0)
      parent = value;
    else
      return Usage();
  }
  if (argc - i != 2) return Usage();
  const char *source = argv[i], *mountpoint = argv[i + 1];

  /* Ends with the process that started it, so an interrupted test or
   * benchmark leaves no server (and so no mount) behind; the check after
   * the request covers a parent that died before it was made. */
  if (parent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != (pid_t)parent)) {
    fprintf(stderr, "slow_fs: the parent process %ld is gone\n", parent);
    return 1;
  }
  /* Sleeps as short as the delay asks, not rounded up by the default 50 us
   * of timer slack. */
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  gFs.delayNs = delayUs * 1000;
  gFs.source = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (gFs.source < 0) {
    fprintf(stderr, "slow_fs: %s: %s\n", source, strerror(errno));
    return 1;
  }

  char dashO[] = "-o", options[] = "ro,auto_unmount,fsname=slow_fs,subtype=slow_fs";
  char *fuseArgv[] = {argv[0], dashO, options, NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  struct fuse *fuse = fuse_new(&args, &kOperations, sizeof kOperations, NULL);
  if (!fuse) return 1;
  int status = 1;
  if (fuse_mount(fuse, mountpoint) != 0) {
    fprintf(stderr, "slow_fs: cannot mount at %s\n", mountpoint);
    goto destroy;
  }
  struct fuse_session *session = fuse_get_session(fuse);
  if (fuse_set_signal_handlers(session) != 0) goto unmount;
  printf("ready\n");
  fflush(stdout);
  struct fuse_loop_config *loop = fuse_loop_cfg_create();
  if (loop) {
    fuse_loop_cfg_set_max_threads(loop, (unsigned)threads);
    fuse_loop_cfg_set_idle_threads(loop, (unsigned)threads);
    status = fuse_loop_mt(fuse, loop) < 0 ? 1 : 0;
    fuse_loop_cfg_destroy(loop);
  }
  fuse_remove_signal_handlers(session);
unmount:
  fuse_unmount(fuse);
  fprintf(stderr, "slow_fs: served");
  for (int k = 0; k < kKinds; ++k)
    fprintf(stderr, "%s %lu %s", k ? "," : "", atomic_load(&gFs.served[k]), kKindNames[k]);
  fprintf(stderr, "\n");
destroy:
  fuse_destroy(fuse);
  close(gFs.source);
  return status;
}
