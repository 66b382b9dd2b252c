/* A firmware image linked at 0x80000000: the header first, then code and
 * data, with the libraries' version records gathered between the two tags. */
ENTRY(firmware_entry)

SECTIONS
{
  . = 0x80000000;
  .header : { KEEP(*(.header)) }
  .text : { KEEP(*(.text.entry)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .version_info : {
    KEEP(*(.version_info_begin))
    KEEP(*(.lib_version))
    KEEP(*(.version_info_end))
  }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
