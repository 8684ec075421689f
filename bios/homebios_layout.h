/* Kernel layout shared by HomeBIOS's C and assembly, and the facts a host reads from its ROM. */
#ifndef HOMEBIOS_LAYOUT_H
#define HOMEBIOS_LAYOUT_H

/* "TVOB": ROM offset 0x140 holds it, then the kernel's RAM start and end, its ROM offset and the shell
 * entry. */
#define HOMEBIOS_INFO_MAGIC 0x424F5654
#define HOMEBIOS_INFO_OFFSET 0x140

#define HOMEBIOS_BOOT_STACK 0x801FFF00
#define EXCEPTION_STACK_BYTES 0x1000

/* Thread control block (0xC0 bytes). */
#define TCB_STATUS 0x00
#define TCB_MODE 0x04
#define TCB_REG(n) (0x08 + 4 * (n))
#define TCB_EPC 0x88
#define TCB_HI 0x8C
#define TCB_LO 0x90
#define TCB_SR 0x94
#define TCB_CAUSE 0x98
#define TCB_SIZE 0xC0

#define A0_COUNT 0xC0
#define B0_COUNT 0x60
#define C0_COUNT 0x20

#endif
