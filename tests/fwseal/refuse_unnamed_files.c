/* A file system that refuses unnamed files, as several do (and kernels
 * before 3.11): loaded into a program under test with LD_PRELOAD, it fails
 * every open with O_TMPFILE with EOPNOTSUPP, and hands every other open on
 * to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <sys/types.h>

typedef int (*OpenCall)(const char*, int, ...);
typedef int (*OpenAtCall)(int, const char*, int, ...);

static int Refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

/* The C library's own call of that name; dlsym gives it as an object
 * pointer, which ISO C converts to no function pointer but by its bytes. */
static void* NextCall(const char* name) { return dlsym(RTLD_NEXT, name); }

static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || Refused(flags) ? va_arg(arguments, mode_t) : 0;
}

#define REFUSING_OPEN(name)                                      \
  int name(const char* path, int flags, ...) {                   \
    static OpenCall next;                                        \
    va_list arguments;                                           \
    va_start(arguments, flags);                                  \
    const mode_t mode = ModeOf(flags, arguments);                \
    va_end(arguments);                                           \
    if (Refused(flags)) {                                        \
      errno = EOPNOTSUPP;                                        \
      return -1;                                                 \
    }                                                            \
    if (next == NULL) {                                          \
      void* found = NextCall(#name);                             \
      memcpy(&next, &found, sizeof next);                        \
    }                                                            \
    return next(path, flags, mode);                              \
  }

#define REFUSING_OPENAT(name)                                      \
  int name(int folder, const char* path, int flags, ...) {         \
    static OpenAtCall next;                                        \
    va_list arguments;                                             \
    va_start(arguments, flags);                                    \
    const mode_t mode = ModeOf(flags, arguments);                  \
    va_end(arguments);                                             \
    if (Refused(flags)) {                                          \
      errno = EOPNOTSUPP;                                          \
      return -1;                                                   \
    }                                                              \
    if (next == NULL) {                                            \
      void* found = NextCall(#name);                               \
      memcpy(&next, &found, sizeof next);                          \
    }                                                              \
    return next(folder, path, flags, mode);                        \
  }

REFUSING_OPEN(open)
REFUSING_OPEN(open64)
REFUSING_OPENAT(openat)
REFUSING_OPENAT(openat64)
