/* A priority-0 handler queued with SysEnqIntRP counts VBlanks (it acknowledges each one) while the
 * main loop prints through the BIOS's printf without pause; the kernel's own VBlank event, which
 * comes after the handler in the chains, counts too. Timer 1 counts scanlines meanwhile: both must
 * have run once per frame of 263 lines, within 2 %. Built with small data through $gp, as programs of
 * other toolchains are, so the handler also needs its own $gp. Exit 0, else 0xB1000000 | the
 * handler's count, or 0xB2000000 | the event's. */
#include "bios_chain.h"

#define FRAMES 300u
#define LINES_PER_FRAME 263u

static volatile u32 vblanks, events;
static struct chain_elem elem;

static u32 on_vblank(void)
{
    if (!(I_STAT & I_MASK & 1))
        return 0;
    I_STAT = ~1u;
    ++vblanks;
    return 0;
}

static void on_event(void) { ++events; }

int main(void)
{
    T_MODE(1) = 0x100; /* free running on the horizontal blank */
    const u32 ev = open_rcnt_callback(3, on_event);
    queue_handler(&elem, on_vblank, 1);
    struct stopwatch lines;
    stopwatch_start(&lines, 1);
    const u32 start = vblanks, start_events = events;
    while (stopwatch_read(&lines) < FRAMES * LINES_PER_FRAME)
        a_printf("vblank chain: %u vblanks in %u lines\n", vblanks - start, lines.total);
    const u32 counted = vblanks - start, delivered = events - start_events, frames = lines.total / LINES_PER_FRAME;
    unqueue_handler(&elem, 1);
    b_close_event(ev);
    a_printf("vblank chain: %u vblanks, %u events in %u frames\n", counted, delivered, frames);
    return chain_verdict(counted, delivered, frames, 0xB1000000u);
}
