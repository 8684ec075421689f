/* One contiguous image from the load address: code and constants, then data, then BSS.
 * Load address: 0x80010000 (first byte after the kernel area) unless the build passes
 * --defsym=__tv_load_address=ADDR. */
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = DEFINED(__tv_load_address) ? __tv_load_address : 0x80010000;

  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  } :text

  .rodata : { *(.rodata .rodata.*) } :text

  .data : ALIGN(4) { *(.data .data.*) } :data

  /* The padding keeps __bss_start on the word boundary where the file bytes end. */
  .sdata : {
    _gp = . + 0x7FF0;
    *(.sdata .sdata.*)
    . = ALIGN(4);
  } :data

  __bss_start = .;
  .sbss (NOLOAD) : { *(.sbss .sbss.* .scommon) } :data
  .bss (NOLOAD) : {
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
  } :data
  _end = .;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr)
    *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*) *(.gptab.*)
    *(.rel.* .rela.*) *(.got) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
  }
}

/* Used only when the loader hands over $sp == 0; matches elf2psx's default stack base. */
__stack_top = 0x801FFF00;

/* crt0 stores main's return value here: the last word of the kernel area, below any image. */
__tv_exit_code = 0x8000FFFC;
