/*
 * Sets the boot stage: 2 for a nonzero cause, otherwise 1.
 */
#include "lib_version.h"

LIB_VERSION_RECORD(Bootloader, "1.00.006");

static unsigned boot_stage;

unsigned Bootloader_start(unsigned reset_cause) {
  boot_stage = reset_cause ? 2u : 1u;
  return boot_stage;
}
