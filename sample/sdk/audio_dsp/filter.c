/* Averages a sample with the three before it, kept newest first. */
static int history[4];

int audio_dsp_filter(int sample) {
  int sum = sample;
  for (int i = 3; i > 0; --i) {
    history[i] = history[i - 1];
    sum += history[i];
  }
  history[0] = sample;
  return sum / 4;
}
