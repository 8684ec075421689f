/* OpenTh, ChangeTh and CloseTh over the kernel's thread control blocks. */
#include "../../bios_calls.h"

/* Main and a worker hand control to each other by explicit switches, with no timer involved. Each
   round checks the worker's counter and that the current control block is again the first one. */
BIOS_STUB(b_open_th, 0xB0, 0x0E);
BIOS_STUB(b_close_th, 0xB0, 0x0F);
BIOS_STUB(b_change_th, 0xB0, 0x10);

u32 b_open_th(void (*)(void), u32, u32), b_close_th(u32), b_change_th(u32);

static u32 stack[512] __attribute__((aligned(8)));
static volatile u32 worker_runs, worker_handle;

static void worker(void)
{
    /* A switch back resumes after the call, so the loop is needed for the next round. */
    for (;;) {
        ++worker_runs;
        b_change_th(0xFF000000u);
    }
}

static u32 current_tcb(void) { return *(volatile u32 *)IO32(0x80000108); }

int main(void)
{
    u32 tcbs = IO32(0x80000110);
    CHECK(1, current_tcb() == tcbs);
    u32 gp;
    __asm__("move %0, $gp" : "=r"(gp));
    u32 h = b_open_th(worker, (u32)(stack + 512) - 16, gp);
    CHECK(2, (h & 0xFFFF0000u) == 0xFF000000u && (h & 0xFFFF) == 1);
    u32 *tcb = (u32 *)(tcbs + 0xC0 * (h & 0xFFFF));
    /* 0x4000 marks a block in use, and 0x88 is the offset of its saved program counter. */
    CHECK(3, tcb[0] == 0x4000 && tcb[0x88 / 4] == (u32)worker);
    for (u32 i = 1; i <= 5; ++i) {
        CHECK(4, b_change_th(h) == 1);
        CHECK(5, worker_runs == i && current_tcb() == tcbs);
    }
    CHECK(6, b_close_th(h) == 1 && tcb[0] == 0x1000);
    CHECK(7, b_open_th(worker, (u32)(stack + 512) - 16, gp) == h);
    b_close_th(h);
    return 0;
}
