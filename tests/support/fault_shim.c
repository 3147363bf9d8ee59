/* A fault injector for the end-to-end tests, loaded into the door with
 * LD_PRELOAD. It fails one libc call on one file at its Nth use:
 *
 *   ZEV_FAULT_CALL   open, read, write, close, rename, fsync, or fsyncdir
 *                    (an fsync of a directory)
 *   ZEV_FAULT_PATH   a part of the file's path (for rename: of either
 *                    name); the descriptor's path is the one the kernel
 *                    gives in /proc/self/fd
 *   ZEV_FAULT_NTH    the use that fails first, counting from 1 (default 1)
 *   ZEV_FAULT_ERRNO  what that use and the ones right after it do, one
 *                    word each, comma-separated: an errno name (ENOSPC,
 *                    EIO, EXDEV, ...), or SHORT (write: half the bytes)
 *
 * A failed close still closes; a failed rename or fsync does nothing. The
 * shim takes itself out of LD_PRELOAD at load, so programs the door runs
 * are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_FAULTS 8
#define SHORT_WRITE (-1)

static const char* fault_call;
static const char* fault_path;
static long fault_nth = 1;
static int faults[MAX_FAULTS];
static int fault_count;
static long uses;

static int errno_named(const char* name, size_t n) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},   {"EIO", EIO},
               {"EACCES", EACCES}, {"EPERM", EPERM},   {"EXDEV", EXDEV},   {"EMFILE", EMFILE},
               {"EROFS", EROFS},   {"EINTR", EINTR},   {"ENOENT", ENOENT}, {"SHORT", SHORT_WRITE}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (strlen(names[i].name) == n && strncmp(names[i].name, name, n) == 0) return names[i].value;
  return EIO;
}

__attribute__((constructor)) static void fault_start(void) {
  unsetenv("LD_PRELOAD");
  fault_call = getenv("ZEV_FAULT_CALL");
  fault_path = getenv("ZEV_FAULT_PATH");
  const char* nth = getenv("ZEV_FAULT_NTH");
  if (nth) fault_nth = atol(nth);
  const char* list = getenv("ZEV_FAULT_ERRNO");
  if (!list) list = "EIO";
  while (*list && fault_count < MAX_FAULTS) {
    size_t n = strcspn(list, ",");
    faults[fault_count++] = errno_named(list, n);
    list += n;
    if (*list == ',') ++list;
  }
}

static int path_matches(const char* path) {
  return path && (!fault_path || strstr(path, fault_path) != NULL);
}

static int fd_matches(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return path_matches(path);
}

/* 0 when this use goes through, else the fault to give it. */
static int fault_for(const char* call, int matches) {
  if (!fault_call || strcmp(fault_call, call) != 0 || !matches) return 0;
  long use = ++uses;
  if (use < fault_nth || use >= fault_nth + fault_count) return 0;
  return faults[use - fault_nth];
}

static void* next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

static int open_with(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  int fault = fault_for("open", path_matches(path));
  if (fault > 0) {
    errno = fault;
    return -1;
  }
  if (dirfd == -1) {
    int (*real)(const char*, int, ...) = next(name);
    return real(path, flags, mode);
  }
  int (*real)(int, const char*, int, ...) = next(name);
  return real(dirfd, path, flags, mode);
}

#define MODE_ARG(flags, mode)              \
  do {                                     \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
      va_list ap;                          \
      va_start(ap, flags);                 \
      mode = (mode_t)va_arg(ap, int);      \
      va_end(ap);                          \
    }                                      \
  } while (0)

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  return open_with("open", -1, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  return open_with("open64", -1, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  return open_with("openat", dirfd == -1 ? AT_FDCWD : dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  return open_with("openat64", dirfd == -1 ? AT_FDCWD : dirfd, path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t n) {
  ssize_t (*real)(int, void*, size_t) = next("read");
  int fault = fault_call && strcmp(fault_call, "read") == 0 ? fault_for("read", fd_matches(fd)) : 0;
  if (fault > 0) {
    errno = fault;
    return -1;
  }
  return real(fd, buf, fault == SHORT_WRITE && n > 1 ? n / 2 : n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  ssize_t (*real)(int, const void*, size_t) = next("write");
  int fault =
      fault_call && strcmp(fault_call, "write") == 0 ? fault_for("write", fd_matches(fd)) : 0;
  if (fault > 0) {
    errno = fault;
    return -1;
  }
  return real(fd, buf, fault == SHORT_WRITE && n > 1 ? n / 2 : n);
}

int close(int fd) {
  int (*real)(int) = next("close");
  int fault =
      fault_call && strcmp(fault_call, "close") == 0 ? fault_for("close", fd_matches(fd)) : 0;
  int result = real(fd);
  if (fault > 0) {
    errno = fault;
    return -1;
  }
  return result;
}

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) = next("rename");
  int fault = fault_for("rename", path_matches(from) || path_matches(to));
  if (fault > 0) {
    errno = fault;
    return -1;
  }
  return real(from, to);
}

int fsync(int fd) {
  int (*real)(int) = next("fsync");
  if (fault_call) {
    struct stat st;
    const char* call = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsyncdir" : "fsync";
    int fault = fault_for(call, strcmp(fault_call, call) == 0 && fd_matches(fd));
    if (fault > 0) {
      errno = fault;
      return -1;
    }
  }
  return real(fd);
}
