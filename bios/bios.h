/* HomeBIOS kernel's shared declarations. */
#ifndef HOMEBIOS_BIOS_H
#define HOMEBIOS_BIOS_H

#include <stdarg.h>

#include "homebios_layout.h"

/* Declares what the kernel's C parts share: register access, the structures kept in RAM, and the
   calls between assembly, kernel, CD and file code. The CD and file code use the k_ helpers from
   the kernel, and the kernel puts their entry points in its call tables. The structures are read
   at fixed offsets by assembly and by programs, so field order and sizes are part of the
   interface. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;

#define IO8(a) (*(volatile u8 *)(a))
#define IO16(a) (*(volatile u16 *)(a))
#define IO32(a) (*(volatile u32 *)(a))
#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)
#define KWORD(a) (*(volatile u32 *)(a))

/* Must agree with the TCB_ offsets in homebios_layout.h: reg starts at 08h, epc is at 88h and the
   whole block is C0h bytes. Moving a field here means changing it there too. */
struct tcb {
    u32 status, mode;
    u32 reg[32];
    u32 epc, hi, lo, sr, cause;
    u32 unused[9];
};

struct evcb {
    u32 class_, status, kind, mode;
    u32 func;
    u32 unused[2];
};

/* func2 comes before func1 in memory, although func1 is called first and func2 only receives its
   non-zero result. */
struct intr_elem {
    struct intr_elem *next;
    u32 func2;
    u32 func1;
    u32 unused;
};

/* Bytes 0x10..0x4B of a PS-X EXE header, as LoadTest/Load/Exec keep them. */
struct exec_info {
    u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    u32 saved[5];
};

#define EV_STATUS_FREE 0
#define EV_STATUS_DISABLED 0x1000
/* Enabled and waiting: the only state in which k_deliver_event acts on an event. Delivery moves an
   EV_MODE_READY event on to READY; an EV_MODE_CALLBACK event stays here. */
#define EV_STATUS_BUSY 0x2000
#define EV_STATUS_READY 0x4000
#define EV_MODE_CALLBACK 0x1000
#define EV_MODE_READY 0x2000

/* start.S */
u32 bios_syscall(u32 number, u32 arg);
u32 bios_change_thread_call(u32 tcb);
void bios_return_from_exception(void);
int bios_setjmp(u32 *buf);
void bios_longjmp(u32 *buf, u32 value);
int bios_exec_call(u32 entry, u32 gp, u32 sp, u32 *save, u32 a0, u32 a1);
void bios_flush_cache_body(void);
/* Four words for the exception vector, then four each for the A0h, B0h and C0h vectors, copied to
   low RAM by install_vectors. */
extern u32 bios_vector_stubs[16];

/* kernel.c */
void *k_memcpy(void *dst, const void *src, u32 n);
void *k_memset(void *dst, int c, u32 n);
int k_memcmp(const void *a, const void *b, u32 n);
u32 k_strlen(const char *s);
int k_strcmp(const char *a, const char *b);
int k_strncmp(const char *a, const char *b, u32 n);
char *k_strcpy(char *d, const char *s);
int k_toupper(int c);
long k_strtol(const char *s, char **end, int base);
int k_printf(const char *fmt, ...);
int k_puts(const char *s);
int k_putchar(int c);
void k_deliver_event(u32 class_, u32 kind);
void k_undeliver_event(u32 class_, u32 kind);
u32 k_open_event(u32 class_, u32 kind, u32 mode, u32 func);
int k_enable_event(u32 ev);
int k_test_event(u32 ev);
int k_close_event(u32 ev);
void k_exit_critical(void);
void k_flush_cache(void);
int k_enq_intr(int prio, struct intr_elem *e);
/* The interrupt lines an exception was entered for, with any raised since: the kernel's own chain
 * elements look here, so a line a program's handler acknowledged ahead of them still reaches them. */
u32 k_irq_pending(void);
int k_deq_intr(int prio, struct intr_elem *e);
void k_set_conf(u32 events, u32 tcbs, u32 stack);
void k_screen_message(const char *text);
extern u32 g_boot_stack, g_event_count, g_tcb_count;

/* cdrom.c */
int cd_init(void);
int cd_read_sectors(u32 count, u32 lba, void *dst);
int cd_find_file(const char *path, u32 *lba, u32 *size);
int bios_load_test(const char *name, struct exec_info *info);
int bios_load(const char *name, struct exec_info *info);
int bios_exec(struct exec_info *info, u32 a0, u32 a1);
void bios_shell(void);

/* file.c */
int f_open(const char *name, u32 mode);
int f_lseek(int fd, s32 off, int whence);
int f_read(int fd, void *dst, u32 len);
int f_write(int fd, const void *src, u32 len);
int f_close(int fd);

#endif
