/* A program's own interrupt handler in the BIOS's priority chains (SysEnqIntRP), as real programs
 * queue one: what the chain element looks like, the calls around it, and a stopwatch on a root
 * counter that the handler's interrupts leave alone. */
#ifndef BIOS_CHAIN_H
#define BIOS_CHAIN_H

#include "../../bios/bios_calls.h"

#define T_COUNT(n) IO32(0x1F801100 + 0x10 * (n))
#define T_MODE(n) IO32(0x1F801104 + 0x10 * (n))
#define T_TARGET(n) IO32(0x1F801108 + 0x10 * (n))

BIOS_STUB(c_sys_enq_intrp, 0xC0, 0x02);
BIOS_STUB(c_sys_deq_intrp, 0xC0, 0x03);
BIOS_STUB(a_printf, 0xA0, 0x3F);
BIOS_STUB(b_open_event, 0xB0, 0x08);
BIOS_STUB(b_close_event, 0xB0, 0x09);
BIOS_STUB(b_enable_event, 0xB0, 0x0C);
u32 c_sys_enq_intrp(u32 priority, void *elem), c_sys_deq_intrp(u32 priority, void *elem);
int a_printf(const char *fmt, ...);
u32 b_open_event(u32 class_, u32 event_kind, u32 mode, void (*func)(void)), b_close_event(u32 ev), b_enable_event(u32 ev);

/* next (filled by the BIOS), second function, first function, unused */
struct chain_elem {
    u32 next, func2, func1, unused;
};

static inline void queue_handler(struct chain_elem *e, u32 (*handler)(void), u32 irq_bits)
{
    e->func1 = (u32)handler;
    sys_call(1); /* EnterCriticalSection */
    c_sys_enq_intrp(0, e);
    I_MASK |= irq_bits;
    sys_call(2); /* ExitCriticalSection */
}

static inline void unqueue_handler(struct chain_elem *e, u32 irq_bits)
{
    sys_call(1);
    I_MASK &= ~irq_bits;
    c_sys_deq_intrp(0, e);
    sys_call(2);
}

/* The kernel's own event for root counter t (3: VBlank), calling `func` at each delivery. */
static inline u32 open_rcnt_callback(u32 t, void (*func)(void))
{
    sys_call(1);
    u32 ev = b_open_event(0xF2000000u + t, 2, 0x1000, func);
    b_enable_event(ev);
    sys_call(2);
    return ev;
}

/* Ticks of root counter t since stopwatch_start, its 16-bit count followed across wraps (read it at
 * least once a wrap). */
struct stopwatch {
    u32 t, last, total;
};

static inline void stopwatch_start(struct stopwatch *w, u32 t)
{
    w->t = t;
    w->last = T_COUNT(t) & 0xFFFF;
    w->total = 0;
}

static inline u32 stopwatch_read(struct stopwatch *w)
{
    const u32 now = T_COUNT(w->t) & 0xFFFF;
    w->total += (now - w->last) & 0xFFFF;
    w->last = now;
    return w->total;
}

/* Within 2 %: |got - want| * 50 <= want. */
static inline int within_2_percent(u32 got, u32 want)
{
    u32 diff = got > want ? got - want : want - got;
    return diff * 50 <= want;
}

/* The exit word: 0 when the handler and the kernel's event both ran `want` times within 2 %, else
 * `fail` | the handler's count, or (`fail` + 0x01000000) | the event's. */
static inline int chain_verdict(u32 handler, u32 events, u32 want, u32 fail)
{
    if (!within_2_percent(handler, want))
        return (int)(fail | handler);
    return within_2_percent(events, want) ? 0 : (int)((fail + 0x01000000u) | events);
}

#endif
