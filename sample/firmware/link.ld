/* A firmware image linked at 0x80000000: the header first, then code, the
 * libraries' version records gathered between the two tags, and data. The
 * version section must not end the image: the lister looks for its end tag
 * only where the tag and its NUL leave at least two more bytes of image. */
ENTRY(firmware_entry)

SECTIONS
{
  . = 0x80000000;
  .header : { KEEP(*(.header)) }
  .text : { KEEP(*(.text.entry)) *(.text .text.*) }
  .version_info : {
    KEEP(*(.version_info_begin))
    KEEP(*(.lib_version))
    KEEP(*(.version_info_end))
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
