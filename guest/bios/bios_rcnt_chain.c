/* Root counter 2 interrupts at its target (repeat, system clock / 8) and a priority-0 handler queued
 * with SysEnqIntRP counts them; the kernel's own root-counter event, which acknowledges them after
 * the handler, counts too. Timer 0 on the system clock measures the time meanwhile: both must have
 * run once per period, within 2 %. Built with small data through $gp, as programs of other
 * toolchains are. Exit 0, else 0xB3000000 | the handler's count, or 0xB4000000 | the event's. */
#include "bios_chain.h"

#define TARGET 999u                         /* a period of 1,000 ticks of 8 cycles */
#define PERIOD_CYCLES (8u * (TARGET + 1u))
#define RUN_CYCLES (2000u * PERIOD_CYCLES) /* about half a second */

static volatile u32 fires, events;
static struct chain_elem elem;

static u32 on_timer2(void)
{
    if (I_STAT & I_MASK & 0x40)
        ++fires;
    return 0;
}

static void on_event(void) { ++events; }

int main(void)
{
    T_MODE(0) = 0;                 /* free running on the system clock */
    T_TARGET(2) = TARGET;
    T_MODE(2) = 0x0258;            /* system clock / 8, reset at target, target interrupt, repeat */
    const u32 ev = open_rcnt_callback(2, on_event);
    queue_handler(&elem, on_timer2, 0x40);
    struct stopwatch cycles;
    stopwatch_start(&cycles, 0);
    const u32 start = fires, start_events = events;
    while (stopwatch_read(&cycles) < RUN_CYCLES)
        ;
    const u32 counted = fires - start, delivered = events - start_events, periods = cycles.total / PERIOD_CYCLES;
    unqueue_handler(&elem, 0x40);
    b_close_event(ev);
    T_MODE(2) = 0;
    a_printf("rcnt chain: %u interrupts, %u events in %u periods\n", counted, delivered, periods);
    return chain_verdict(counted, delivered, periods, 0xB3000000u);
}
