/* Preloaded into the shell by the download tests: a Downloads folder on a
 * filesystem without hard links, as vfat and exFAT are (link and linkat fail
 * with EPERM). With QUELMAR_TEST_NO_RENAME_NOREPLACE set, renameat2 fails
 * with EINVAL too, as on filesystems that have no rename refusing to
 * replace. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

int link(const char* from, const char* to) {
  (void)from;
  (void)to;
  errno = EPERM;
  return -1;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  (void)from_dir;
  (void)from;
  (void)to_dir;
  (void)to;
  (void)flags;
  errno = EPERM;
  return -1;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (getenv("QUELMAR_TEST_NO_RENAME_NOREPLACE")) {
    errno = EINVAL;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  return real(from_dir, from, to_dir, to, flags);
}
