/*
 * Stirs a word into the state: xor, rotate left by 7, multiply.
 */
#include "lib_version.h"

LIB_VERSION_RECORD(crypto, "3.1.0");

unsigned crypto_mix(unsigned state, unsigned word) {
  state ^= word;
  state = (state << 7) | (state >> 25);
  return state * 0x9E3779B1u;
}
