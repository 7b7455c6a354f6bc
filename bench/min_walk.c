/* min_walk: the least work that sizes a tree on one thread, as a yardstick
 * for the plug-in's walk. One getdents64 listing per folder into a 128 KiB
 * buffer, one fstatat per entry relative to the open folder, one openat per
 * folder; nothing is allocated per entry and nothing is remembered.
 *
 *   min_walk [--threads N] DIR
 *
 * With N threads (at most 64) the same walk is shared: a thread that meets
 * a subfolder while another waits for work hands it over, open, instead of
 * walking it itself. That is the yardstick for the read-ahead, which can
 * use more than one processor.
 *
 * prints "MINWALK <entries> <folders> <st_size sum> <st_blocks x 512 sum>",
 * counting every entry below DIR (sidecars and links as entries of their
 * own) and DIR itself as a folder. Exits 1 when DIR or a folder below it
 * cannot be read, so that a short walk is never taken for a fast one. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kBufferSize = 128 * 1024 };

/* A cache line each, so that threads counting side by side do not share
 * one. */
struct Totals {
  _Alignas(64) uint64_t entries;
  uint64_t folders, bytes, blocks;
  int failed;
};

/* The kernel's record; glibc declares no type for getdents64. */
struct Record {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

static void Fail(struct Totals *t, const char *what, const char *name) {
  fprintf(stderr, "min_walk: %s %s: %s\n", what, name, strerror(errno));
  t->failed = 1;
}

/* One listing buffer per folder level, made when the walk first goes that
 * deep and kept: a buffer this large would otherwise be mapped and unmapped
 * for every folder. */
static _Thread_local char **gBuffers;
static _Thread_local size_t gLevels;

/* Folders handed over between threads, open; there are never more than
 * threads waiting for them. */
enum { kMostThreads = 64 };
static struct {
  pthread_mutex_t lock;
  pthread_cond_t ready;
  int fds[kMostThreads];
  int count;
  int waiting; /* threads waiting for a folder */
  int threads;
  int done;
} gShared = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {0}, 0, 0, 1, 0};

/* True when sub went to a waiting thread; the caller walks it otherwise. */
static int HandOver(int sub) {
  if (__atomic_load_n(&gShared.waiting, __ATOMIC_RELAXED) == 0) return 0;
  pthread_mutex_lock(&gShared.lock);
  const int taken = gShared.waiting > gShared.count;
  if (taken) {
    gShared.fds[gShared.count++] = sub;
    pthread_cond_signal(&gShared.ready);
  }
  pthread_mutex_unlock(&gShared.lock);
  return taken;
}

static char *BufferForLevel(size_t level) {
  if (level >= gLevels) {
    const size_t levels = level + 16;
    char **grown = realloc(gBuffers, levels * sizeof *grown);
    if (!grown) return NULL;
    memset(grown + gLevels, 0, (levels - gLevels) * sizeof *grown);
    gBuffers = grown;
    gLevels = levels;
  }
  if (!gBuffers[level]) gBuffers[level] = malloc(kBufferSize);
  return gBuffers[level];
}

/* Walks the folder open on fd (closed here), level folders below the top. */
static void Walk(int fd, size_t level, struct Totals *t) {
  char *buffer = BufferForLevel(level);
  if (!buffer) {
    Fail(t, "malloc", "");
    close(fd);
    return;
  }
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer, kBufferSize);
    if (n < 0) Fail(t, "getdents64", "");
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const struct Record *r = (const struct Record *)(buffer + pos);
      pos += r->reclen;
      const char *name = r->name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      t->entries++;
      if (r->type == DT_DIR) {
        t->folders++;
        const int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          Fail(t, "openat", name);
          continue;
        }
        if (!HandOver(sub)) Walk(sub, level + 1, t);
      } else {
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          Fail(t, "fstatat", name);
          continue;
        }
        t->bytes += (uint64_t)st.st_size;
        t->blocks += (uint64_t)st.st_blocks;
      }
    }
  }
  close(fd);
}

/* One thread of a shared walk: takes folders until every thread waits and
 * none is left. */
static void *Share(void *totals) {
  struct Totals *t = totals;
  pthread_mutex_lock(&gShared.lock);
  for (;;) {
    if (gShared.count > 0) {
      const int fd = gShared.fds[--gShared.count];
      pthread_mutex_unlock(&gShared.lock);
      Walk(fd, 0, t);
      pthread_mutex_lock(&gShared.lock);
      continue;
    }
    if (gShared.done) break;
    if (gShared.waiting + 1 == gShared.threads) {
      gShared.done = 1;
      pthread_cond_broadcast(&gShared.ready);
      break;
    }
    __atomic_store_n(&gShared.waiting, gShared.waiting + 1, __ATOMIC_RELAXED);
    pthread_cond_wait(&gShared.ready, &gShared.lock);
    __atomic_store_n(&gShared.waiting, gShared.waiting - 1, __ATOMIC_RELAXED);
  }
  pthread_mutex_unlock(&gShared.lock);
  return NULL;
}

int main(int argc, char **argv) {
  int threads = 1;
  if (argc == 4 && strcmp(argv[1], "--threads") == 0) {
    char *end = NULL;
    const long n = strtol(argv[2], &end, 10);
    threads = (*end == '\0' && n >= 1 && n <= kMostThreads) ? (int)n : 0;
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || threads == 0) {
    fprintf(stderr, "usage: min_walk [--threads N] DIR   (N from 1 to %d)\n", kMostThreads);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "min_walk: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  struct Totals each[kMostThreads];
  memset(each, 0, sizeof each);
  each[0].folders = 1; /* the top */
  pthread_t others[kMostThreads];
  int started = 1;
  if (threads == 1) {
    Walk(fd, 0, &each[0]);
  } else {
    gShared.threads = threads;
    gShared.fds[gShared.count++] = fd;
    for (; started < threads; ++started) {
      if (pthread_create(&others[started], NULL, Share, &each[started]) != 0) {
        /* The walk still ends with fewer threads: it counts on the ones
         * that started. */
        fprintf(stderr, "min_walk: cannot start a thread\n");
        each[0].failed = 1;
        pthread_mutex_lock(&gShared.lock);
        gShared.threads = started;
        pthread_mutex_unlock(&gShared.lock);
        break;
      }
    }
    Share(&each[0]);
    for (int i = 1; i < started; ++i)
      pthread_join(others[i], NULL);
  }
  struct Totals t;
  memset(&t, 0, sizeof t);
  for (int i = 0; i < started; ++i) {
    t.entries += each[i].entries;
    t.folders += each[i].folders;
    t.bytes += each[i].bytes;
    t.blocks += each[i].blocks;
    t.failed |= each[i].failed;
  }
  printf("MINWALK %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", t.entries, t.folders, t.bytes,
         t.blocks * 512);
  return t.failed ? 1 : 0;
}
