/*
 * Scales the summed inputs by the channel's gain in sixteenths, then filters the result.
 */
#include "lib_version.h"

LIB_VERSION_RECORD(audio_dsp, "2.3.1");

int audio_dsp_filter(int sample);

static int gains[8] = {16, 14, 12, 10, 8, 6, 4, 2};

int audio_dsp_mix(int left, int right, int channel) {
  return audio_dsp_filter((left + right) * gains[channel & 7] / 16);
}
