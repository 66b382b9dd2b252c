/*
 * Marks an endpoint as open, its number wrapped: 17 becomes 1.
 */
#include "lib_version.h"

LIB_VERSION_RECORD(USB_stack, "4.12");

static unsigned char endpoints[16];

int USB_stack_open(int endpoint) {
  endpoints[endpoint & 15] = 1;
  return endpoint & 15;
}
