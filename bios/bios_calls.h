/* Calls into the BIOS through its A0h/B0h/C0h vectors, for guest programs (HomeBIOS's test
 * programs, each returning 0 from main when every check passes or the number of the first failing
 * check, and the demo). */
#ifndef BIOS_CALLS_H
#define BIOS_CALLS_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

#define IO32(a) (*(volatile u32 *)(a))
#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)
#define CHECK(id, cond) \
    do { if (!(cond)) return (id); } while (0)

/* name: t1 = number, jump to the vector (the BIOS returns to the caller's ra). */
#define BIOS_STUB(name, vector, number)                                                            \
    __asm__(".set push\n.set noreorder\n.globl " #name "\n" #name ":\n li $t2, " #vector "\n"     \
            " jr $t2\n li $t1, " #number "\n.set pop\n")

static inline u32 get_sr(void)
{
    u32 v;
    __asm__ volatile("mfc0 %0, $12\n nop" : "=r"(v));
    return v;
}

static inline void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(sr) : "memory"); }

/* System calls 1 (EnterCriticalSection) and 2 (ExitCriticalSection). */
static inline u32 sys_call(u32 fn)
{
    register u32 a0 __asm__("$a0") = fn;
    register u32 v0 __asm__("$v0");
    __asm__ volatile("syscall 0\n nop" : "=r"(v0), "+r"(a0) : : "memory", "$v1", "$t0", "$t1", "$t2", "$ra");
    return v0;
}

#endif
