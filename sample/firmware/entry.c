/* The firmware's entry point and the two tags of its version section. It has
 * no C library and never returns. */

__attribute__((section(".version_info_begin"), used, aligned(1)))
static const char version_info_begin[] = "version_info_begin";

__attribute__((section(".version_info_end"), used, aligned(1)))
static const char version_info_end[] = "version_info_end";

int audio_dsp_mix(int left, int right, int channel);
unsigned Bootloader_start(unsigned reset_cause);
unsigned crypto_mix(unsigned state, unsigned word);
int USB_stack_open(int endpoint);

__attribute__((section(".text.entry"), noreturn))
void firmware_entry(void) {
  volatile unsigned state = Bootloader_start(0);
  for (;;) {
    state = crypto_mix(state, (unsigned)audio_dsp_mix((int)state, 3, USB_stack_open(1)));
  }
}
