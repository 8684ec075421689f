/* One BIOS back-end: the native code of one BIOS image presented as a record of entry points and
 * tables, and the identity of that image. Generated code (the built-in back-end, BIOS modules) fills
 * these records, so they stay plain C. */
#ifndef TESSIVANE_RUNTIME_CORE_PSX_BIOS_BACKEND_H
#define TESSIVANE_RUNTIME_CORE_PSX_BIOS_BACKEND_H

#include <stdint.h>

#include "runtime/core/psx_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxBiosIdentity {
  uint32_t kbless_ram_lo;     /* first RAM address of the kernel code copied from ROM */
  uint32_t kbless_ram_hi;     /* end of that window */
  uint32_t kbless_rom_off;    /* ROM offset of the bytes copied to kbless_ram_lo */
  uint32_t shell_entry_phys;  /* anchor of the boot skip, 0 = not available */
  uint32_t deliver_event_ret; /* anchor of high-level kernel calls, 0 = not available */
  uint32_t size;              /* image bytes */
  uint32_t crc32;
  uint32_t image_wordsum;     /* sum of the image's little-endian words */
  const char* sha256;         /* hex text */
  const char* image_id;       /* e.g. "SCPH-1001" */
  int bundled;                /* non-zero for the back-end compiled into the product build */
} PsxBiosIdentity;

typedef void (*PsxBiosDispatchFn)(CPUState* cpu, uint32_t address);
typedef void (*PsxBiosDispatchCallFn)(CPUState* cpu, uint32_t address, uint32_t return_address);
/* The arguments are agreed between a back-end and its generated code. */
typedef int (*PsxBiosIsEntryFn)(uint32_t address);

typedef struct PsxBiosBackend {
  const PsxBiosIdentity* identity; /* required */
  PsxBiosDispatchFn dispatch;      /* runs until the top-level call started at the address returns */
  PsxBiosDispatchCallFn dispatch_call;
  const void* kernel_bodies; /* kernel-body rows for kernel bless */
  uint32_t kernel_body_count;
  const void* kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
  PsxBiosIsEntryFn is_entry;
} PsxBiosBackend;

#ifdef __cplusplus
}
#endif

#endif
