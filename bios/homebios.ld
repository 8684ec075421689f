/* HomeBIOS: a reset stub in ROM, and the kernel, linked to run from low RAM, stored right after
 * it in ROM and copied down at reset. The A0h table is the first thing of the kernel, at 0x200. */
OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
  rom  (rx)  : ORIGIN = 0xBFC00000, LENGTH = 512K
  kram (rwx) : ORIGIN = 0x80000200, LENGTH = 0xDD80
}

SECTIONS
{
  .rom : {
    KEEP(*(.rom.reset))
    . = 0x100;
    KEEP(*(.rom.header))
    . = 0x180;
    KEEP(*(.rom.bev))
    *(.rom.text .rom.text.*)
    . = ALIGN(16);
  } > rom

  .kernel : {
    __kernel_start = .;
    KEEP(*(.kernel.a0table))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    _gp = . + 0x7FF0;
    *(.sdata .sdata.*)
    . = ALIGN(16);
    __kernel_end = .;
  } > kram AT > rom
  __kernel_load = LOADADDR(.kernel);

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.sbss .sbss.* .scommon)
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  } > kram

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr)
    *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*) *(.gptab.*)
    *(.rel.* .rela.*) *(.got) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
  }
}
