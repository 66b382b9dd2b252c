/* The first kilobyte of the firmware image: boot area, version-info block and
 * bin-info area. The image finaliser fills in the length, the length check,
 * the CRC or checksum word and, for a partially compressed image, the
 * partial loading information. */

struct firmware_header {
  unsigned char boot_area[0x50];
  /* Version-info block, at image offset 0x50. */
  char model_name[8];
  char version_number[8];
  char release_date[8];
  unsigned char length[4];
  unsigned char crc[4];          /* the checksum word is its upper half */
  unsigned char length_check[4];
  unsigned char reserved[4];
  unsigned char bin_info_flags[4]; /* image offset 0x78 = bin-info area + 120 */
  unsigned char binary_tag[4];
  unsigned char gap[0xC0 - 0x80];
  char bin_info_tag[8];          /* image offset 0xC0 = bin-info area + 192 */
  unsigned char rest[0x400 - 0xC8]; /* partial loading information at 0x30C */
};

__attribute__((section(".header"), used))
const struct firmware_header firmware_header = {
    .model_name = {'V', 'T', '3', '8', '2', '1', '5', ' '},
    .version_number = "2.0.1",
    .release_date = {'2', '0', '2', '6', '1', '2', '1', '7'},
    .bin_info_tag = {'D', 'R', 'A', 'M', 'I', 'N', 'F', 'O'},
};

/* The version-info block by name, so that the tools find it in the linked
 * ELF file (--block-symbol fw_info) without being told its offset. */
_Static_assert(__builtin_offsetof(struct firmware_header, model_name) == 0x50,
               "fw_info below names the block at 0x50");
__asm__(".globl fw_info\n\t.set fw_info, firmware_header + 0x50");
