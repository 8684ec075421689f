/* Events, critical sections, root counters and VBlank through the kernel's handler chains, the
 * interrupt queue calls, the table getters and the exception handler entry. */
#include "../../bios_calls.h"

/* Opens events, has them delivered by direct calls, a system call and hardware interrupts, and
   polls for the result while reading the kernel's control blocks beside the calls. A successful
   poll consumes the delivery, so repeated waits prove repeated interrupts. The interrupt parts do
   their setup inside a critical section and leave it to wait. Events are closed after use, because
   the exhaustion check counts on finding every block free. */
BIOS_STUB(b_init_timer, 0xB0, 0x02);
BIOS_STUB(b_get_timer, 0xB0, 0x03);
BIOS_STUB(b_enable_timer_irq, 0xB0, 0x04);
BIOS_STUB(b_disable_timer_irq, 0xB0, 0x05);
BIOS_STUB(b_restart_timer, 0xB0, 0x06);
BIOS_STUB(b_deliver_event, 0xB0, 0x07);
BIOS_STUB(b_open_event, 0xB0, 0x08);
BIOS_STUB(b_close_event, 0xB0, 0x09);
BIOS_STUB(b_wait_event, 0xB0, 0x0A);
BIOS_STUB(b_test_event, 0xB0, 0x0B);
BIOS_STUB(b_enable_event, 0xB0, 0x0C);
BIOS_STUB(b_disable_event, 0xB0, 0x0D);
BIOS_STUB(b_undeliver_event, 0xB0, 0x20);
BIOS_STUB(b_get_c0_table, 0xB0, 0x56);
BIOS_STUB(b_get_b0_table, 0xB0, 0x57);
BIOS_STUB(b_enq_intr, 0xC0, 0x02);
BIOS_STUB(b_deq_intr, 0xC0, 0x03);
BIOS_STUB(b_change_clear_rcnt, 0xC0, 0x0A);

u32 b_init_timer(u32, u32, u32), b_get_timer(u32), b_enable_timer_irq(u32), b_disable_timer_irq(u32);
u32 b_restart_timer(u32), b_open_event(u32, u32, u32, void (*)(void)), b_close_event(u32), b_wait_event(u32);
u32 b_test_event(u32), b_enable_event(u32), b_disable_event(u32), *b_get_c0_table(void), *b_get_b0_table(void);
void b_deliver_event(u32, u32), b_undeliver_event(u32, u32);
u32 b_enq_intr(u32, void *), b_deq_intr(u32, void *), b_change_clear_rcnt(u32, u32);

/* Changed by functions the kernel calls, so main must reread them from memory. */
static volatile u32 callbacks, chain_vblanks;

static void on_event(void) { ++callbacks; }

/* A priority-0 chain element: counts VBlanks and leaves them to the handlers after it. */
static u32 count_vblank(void)
{
    /* The flag must be both pending and enabled. It is not acknowledged here, which keeps it
       visible to the root-counter handler. */
    if (I_STAT & I_MASK & 1) ++chain_vblanks;
    return 0;
}
/* The third word is the function the kernel runs first; its zero result means the second function,
   absent here, is not called. */
static u32 chain_elem[4] = {0, 0, (u32)count_vblank, 0};

/* Bounds the wait, so a missing interrupt fails a check instead of hanging. */
static int wait_test(u32 ev, u32 polls)
{
    while (polls--)
        if (b_test_event(ev)) return 1;
    return 0;
}

int main(void)
{
    const u32 user_class = 0xF3000001;
    u32 ev = b_open_event(user_class, 0x10, 0x2000, 0);
    CHECK(1, (ev & 0xFFFF0000u) == 0xF1000000u);
    /* The handle's low half indexes 28-byte control blocks whose table address is stored at
       0x80000120; index 2 would be at offset 56. */
    u32 *evcb = (u32 *)(IO32(0x80000120) + 28 * (ev & 0xFFFF));
    /* Word 1 is the state: 0x1000 disabled, 0x2000 enabled, 0x4000 delivered, 0 free. */
    CHECK(2, evcb[0] == user_class && evcb[1] == 0x1000 && evcb[2] == 0x10 && evcb[3] == 0x2000);
    b_deliver_event(user_class, 0x10);
    CHECK(3, b_test_event(ev) == 0); /* disabled: nothing delivered */
    CHECK(4, b_enable_event(ev) == 1 && evcb[1] == 0x2000);
    b_deliver_event(user_class, 0x11);
    CHECK(5, b_test_event(ev) == 0);
    b_deliver_event(user_class, 0x10);
    CHECK(6, evcb[1] == 0x4000 && b_test_event(ev) == 1 && b_test_event(ev) == 0);
    b_deliver_event(user_class, 0x10);
    b_undeliver_event(user_class, 0x10);
    CHECK(7, b_test_event(ev) == 0);
    b_deliver_event(user_class, 0x10);
    CHECK(8, b_wait_event(ev) == 1 && evcb[1] == 0x2000);
    /* Waiting on a disabled event must return 0, or the test would hang here. */
    CHECK(9, b_disable_event(ev) == 1 && b_wait_event(ev) == 0);
    CHECK(10, b_close_event(ev) == 1 && evcb[1] == 0);

    u32 cb = b_open_event(user_class, 0x20, 0x1000, on_event);
    b_enable_event(cb);
    b_deliver_event(user_class, 0x20);
    b_deliver_event(user_class, 0x20);
    CHECK(11, callbacks == 2 && b_test_event(cb) == 0);
    b_close_event(cb);

    /* Every block taken: the next open fails. */
    u32 n = 0, handles[64];
    while (n < 64 && (handles[n] = b_open_event(user_class, n, 0x2000, 0)) != 0xFFFFFFFFu) ++n;
    /* n < 64 shows that the loop ended on a failed open, not on the array's bound. */
    CHECK(12, n == IO32(0x80000124) / 28 && n >= 1 && n < 64);
    for (u32 i = 0; i < n; ++i) b_close_event(handles[i]);

    /* Critical sections. */
    CHECK(13, (get_sr() & 0x401) == 0x401);
    CHECK(14, sys_call(1) == 1 && (get_sr() & 1) == 0);
    sys_call(2);
    CHECK(15, (get_sr() & 0x401) == 0x401);

    /* An unknown system call delivers the exception event. */
    u32 sys_ev = b_open_event(0xF0000010, 0x4000, 0x2000, 0);
    b_enable_event(sys_ev);
    sys_call(7);
    CHECK(16, b_test_event(sys_ev) == 1);
    b_close_event(sys_ev);

    /* VBlank through the root-counter handler, acknowledged by it. */
    sys_call(1);
    u32 vb = b_open_event(0xF2000003, 2, 0x2000, 0);
    b_enable_event(vb);
    CHECK(17, b_change_clear_rcnt(3, 1) == 0);
    CHECK(18, b_enq_intr(0, chain_elem) == 1);
    /* Writing 0 to an I_STAT bit acknowledges it and 1 leaves it alone, so only a stale VBlank is
       dropped. */
    I_STAT = ~1u;
    I_MASK |= 1;
    sys_call(2);
    for (u32 i = 0; i < 3; ++i) CHECK(19, wait_test(vb, 2000000));
    CHECK(20, chain_vblanks >= 3);
    sys_call(1);
    CHECK(21, b_deq_intr(0, chain_elem) == 1);
    u32 seen = chain_vblanks;
    sys_call(2);
    CHECK(22, wait_test(vb, 2000000) && chain_vblanks == seen);
    sys_call(1);
    I_MASK &= ~1u;
    b_close_event(vb);

    /* Root counter 2 at its target, acknowledged by the kernel. */
    u32 t2 = b_open_event(0xF2000002, 2, 0x2000, 0);
    b_enable_event(t2);
    CHECK(23, b_init_timer(2, 0x400, 0x1000) == 1 && IO32(0x1F801128) == 0x400);
    CHECK(24, b_enable_timer_irq(2) == 1 && (I_MASK & 0x40));
    sys_call(2);
    /* A second hit needs the first interrupt acknowledged and the counter to reach its target
       again. */
    CHECK(25, wait_test(t2, 2000000) && wait_test(t2, 2000000));
    CHECK(26, b_get_timer(2) <= 0x400 && b_get_timer(3) == 0 && b_init_timer(3, 0, 0) == 0);
    sys_call(1);
    CHECK(27, b_disable_timer_irq(2) == 1 && !(I_MASK & 0x40));
    CHECK(28, b_restart_timer(2) == 1 && b_restart_timer(4) == 0);
    b_close_event(t2);
    sys_call(2);

    /* The exception vector jumps to C(06h); B(17h) is ReturnFromException. */
    u32 w0 = IO32(0x80000080), w1 = IO32(0x80000084);
    /* The vector loads the upper half, then adds a sign-extended lower half: halves 0x0001 and
       0x8000 give 0x10000 - 0x8000 = 0x8000. */
    u32 handler = (w0 << 16) + (u32)(s32)(short)(w1 & 0xFFFF);
    CHECK(29, b_get_c0_table()[6] == handler);
    CHECK(30, b_get_b0_table()[0x17] != 0 && b_get_b0_table()[0x17] != b_get_b0_table()[0x44]);
    return 0;
}
