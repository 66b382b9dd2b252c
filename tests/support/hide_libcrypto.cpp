// An audit module of the dynamic loader (LD_AUDIT, rtld-audit(7)) that turns
// away every file it would load as libcrypto, so that a program run under it
// meets a system where none is installed: the loader itself reports the
// library missing, and the program is the one that users run.
#include <link.h>

#include <cstdint>
#include <cstring>

extern "C" {

unsigned int la_version(unsigned int) { return LAV_CURRENT; }

// Each path the loader would try for a library; null: not this one.
char* la_objsearch(const char* name, std::uintptr_t*, unsigned int) {
  const char* const slash = std::strrchr(name, '/');
  const char* const file = slash == nullptr ? name : slash + 1;
  return std::strncmp(file, "libcrypto.so", 12) == 0 ? nullptr : const_cast<char*>(name);
}

}  // extern "C"
