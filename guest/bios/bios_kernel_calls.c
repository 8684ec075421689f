/* HomeBIOS kernel calls against the hardware notes, in the order programs make them, as two tables:
 * the root-counter calls B(02h)-B(06h) with the counter given as a plain number or in the event
 * form F2000000h + n that the libraries' constants pass (then a counter event's handler that such a
 * call set up must run), and exceptions the kernel cannot resolve, which must reach the handler a
 * program put in entry 40h of the A0h table (at 0x200) with the interrupted thread's Cause and EPC
 * (a load's and a store's address errors).
 * main returns 0 when every case passes, else 0xB1000000 | table << 16 | case << 8 | check. */
#include "bios_chain.h"

BIOS_STUB(b_init_timer, 0xB0, 0x02);
BIOS_STUB(b_get_timer, 0xB0, 0x03);
BIOS_STUB(b_enable_timer_irq, 0xB0, 0x04);
BIOS_STUB(b_disable_timer_irq, 0xB0, 0x05);
BIOS_STUB(b_restart_timer, 0xB0, 0x06);
BIOS_STUB(b_return_from_exception, 0xB0, 0x17);
u32 b_init_timer(u32 t, u32 reload, u32 flags), b_get_timer(u32 t), b_enable_timer_irq(u32 t),
    b_disable_timer_irq(u32 t), b_restart_timer(u32 t);
void b_return_from_exception(void);

#define FAIL(table, c, check) (0xB1000000u | (table) << 16 | (u32)(c) << 8 | (check))

/* ---- Root counters ---- */

struct rcnt_case {
    u32 t;
    int n; /* the counter it names; -1: none, the calls refuse it */
};

static const struct rcnt_case k_rcnt_cases[] = {
    {0, 0}, {1, 1}, {2, 2}, {0xF2000000u, 0}, {0xF2000001u, 1}, {0xF2000002u, 2}, {3, -1}, {0xF2000003u, -1},
};

static u32 rcnt_case(const struct rcnt_case *c)
{
    const u32 mask = I_MASK;
    /* flags bit 12 (target interrupt), bit 0 (no mode bit 8): mode 0058h, reset at the target, repeat */
    const u32 ok = b_init_timer(c->t, 0x7000, 0x1001);
    if (c->n < 0)
        return ok != 0 ? 1 : b_get_timer(c->t) != 0 ? 2 : b_restart_timer(c->t) != 0 ? 3 : 0;
    const u32 n = (u32)c->n;
    if (ok != 1 || (T_TARGET(n) & 0xFFFF) != 0x7000 || (T_MODE(n) & 0x3FF) != 0x058)
        return 4;
    if (b_restart_timer(c->t) != 1 || b_get_timer(c->t) >= 0x400)
        return 5;
    sys_call(1);
    const u32 enabled = b_enable_timer_irq(c->t), on = I_MASK & (0x10u << n);
    const u32 disabled = b_disable_timer_irq(c->t), off = I_MASK & (0x10u << n);
    sys_call(2);
    T_MODE(n) = 0;
    if (enabled != 1 || !on || disabled != 1 || off || I_MASK != mask)
        return 6;
    return 0;
}

static volatile u32 s_rcnt_events;
static void on_rcnt2(void) { ++s_rcnt_events; }

/* Timer 2 set up as a library does it, by its event-form number: the counter event's callback runs. */
static u32 rcnt_event_runs(void)
{
    I_STAT = ~0x70u;
    const u32 ev = open_rcnt_callback(2, on_rcnt2);
    sys_call(1);
    const u32 set = b_init_timer(0xF2000002u, 0x0800, 0x1001);
    b_enable_timer_irq(0xF2000002u);
    sys_call(2);
    u32 spins = 0;
    while (s_rcnt_events < 3 && ++spins < 2000000u)
        ;
    sys_call(1);
    b_disable_timer_irq(0xF2000002u);
    b_close_event(ev);
    T_MODE(2) = 0;
    sys_call(2);
    return set != 1 ? 1 : s_rcnt_events < 3 ? 2 : 0;
}

/* ---- Unresolved exceptions ---- */

/* Set by each trigger: the faulting instruction and where the handler resumes the program. */
volatile u32 g_fault, g_resume;
static volatile u32 s_hits, s_cause, s_epc;

/* Entry 40h of the A0h table: records the interrupted thread's Cause and EPC from its TCB (the
 * current one, through the process control block at 108h) and resumes it past the fault. */
static void on_unresolved(void)
{
    volatile u32 *tcb = (volatile u32 *)IO32(IO32(0x80000108u));
    s_cause = tcb[0x98 / 4];
    s_epc = tcb[0x88 / 4];
    ++s_hits;
    tcb[0x88 / 4] = g_resume;
    b_return_from_exception();
}

/* A load or store at an odd address. */
#define TRIGGER(name, insn)                                                  \
    __asm__(".set push\n.set noreorder\n.globl " #name "\n" #name ":\n"     \
            " la $t0, 8f\n la $t1, g_fault\n sw $t0, 0($t1)\n"              \
            " la $t0, 9f\n la $t1, g_resume\n sw $t0, 0($t1)\n"             \
            "8: " insn "\n nop\n"                                           \
            "9: jr $ra\n nop\n.set pop\n");                                 \
    void name(void)

TRIGGER(trigger_load_address, "lw $t4, 1($zero)");
TRIGGER(trigger_store_address, "sw $t4, 2($zero)");

struct exception_case {
    void (*trigger)(void);
    u32 code; /* Cause bits 2-6 */
};

static const struct exception_case k_exception_cases[] = {
    {trigger_load_address, 4},
    {trigger_store_address, 5},
};

static u32 exception_case(const struct exception_case *c)
{
    const u32 hits = s_hits;
    c->trigger();
    if (s_hits != hits + 1)
        return 1;
    return ((s_cause >> 2) & 31) == c->code && s_epc == g_fault ? 0 : 2;
}

int main(void)
{
    for (u32 i = 0; i < sizeof k_rcnt_cases / sizeof k_rcnt_cases[0]; i++) {
        const u32 r = rcnt_case(&k_rcnt_cases[i]);
        if (r)
            return (int)FAIL(1, i, r);
    }
    u32 r = rcnt_event_runs();
    if (r)
        return (int)FAIL(1, 0xFF, r);
    IO32(0x80000300u) = (u32)on_unresolved;
    for (u32 i = 0; i < sizeof k_exception_cases / sizeof k_exception_cases[0]; i++) {
        r = exception_case(&k_exception_cases[i]);
        if (r)
            return (int)FAIL(2, i, r);
    }
    return 0;
}
