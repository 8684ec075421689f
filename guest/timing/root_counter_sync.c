/* Root counters 0 and 1 in their synchronisation modes (mode bits 0-2), against the hardware notes,
 * as a table of register steps: timer 0 on the system clock paused during HBlank, reset at each
 * HBlank, counting only within HBlank, or paused until the first HBlank; timer 1 on the HBlank clock
 * (counting lines) the same around VBlank; and their target interrupts with pauses in between.
 * Timer 2 on the system clock / 8 is the stopwatch and the VBlank line in I_STAT the frame's start.
 * Then a target written (by a word or a halfword store, on each timer) while the timer counts toward
 * a far one: its interrupt must come when the count reaches it, not at some later device service,
 * while the CPU runs from RAM without touching I/O. main returns 0x5E4C when every check passes, else
 * 100 x (case + 1) + step + 1, or 10000 + the target case + 1. */
#include "../irq/irq_common.h"

#define LINE 2146u /* NTSC cycles per line */

enum op {
    VBLANK, /* wait for the next VBlank edge */
    TARGET, /* write the case timer's target */
    MODE,   /* write the case timer's mode */
    SPIN,   /* wait this many cycles */
    COUNT,  /* the counter must lie in lo..hi */
    PEAK,   /* the highest of the counter's samples over four lines must lie in lo..hi */
    IRQ,    /* the case timer's line must rise lo..hi cycles after the last mode write */
    END
};

struct step {
    unsigned char op;
    u32 lo, hi;
};

struct sync_case {
    int timer;
    struct step steps[10];
};

#define S(op, v) {op, v, 0}
#define IN(op, lo, hi) {op, lo, hi}
#define E {END, 0, 0}

static const struct sync_case k_cases[] = {
    /* Timer 0, paused during HBlank: three quarters of 16 whole lines. */
    {0, {S(VBLANK, 0), S(MODE, 0x0001), S(SPIN, 16 * LINE), IN(COUNT, 24500, 27000), E}},
    /* Reset at each HBlank: never past a line. */
    {0, {S(VBLANK, 0), S(MODE, 0x0003), S(SPIN, 1000), IN(PEAK, 2000, LINE), E}},
    /* Reset at HBlank and paused outside it: never past an HBlank. */
    {0, {S(VBLANK, 0), S(MODE, 0x0005), S(SPIN, 1000), IN(PEAK, 450, 540), E}},
    /* Paused until the first HBlank, then free: at 0 early in the line, then counting through blanks. */
    {0, {S(VBLANK, 0), S(MODE, 0x0007), IN(COUNT, 0, 0), S(SPIN, 8 * LINE), IN(COUNT, 15000, 15800), E}},
    /* Timer 1 on lines, paused during VBlank: two frames of visible lines. */
    {1, {S(VBLANK, 0), S(MODE, 0x0101), S(VBLANK, 0), S(VBLANK, 0), IN(COUNT, 478, 482), E}},
    /* Reset at VBlank. */
    {1, {S(VBLANK, 0), S(MODE, 0x0103), S(VBLANK, 0), IN(COUNT, 0, 1), S(SPIN, 100 * LINE), IN(COUNT, 99, 101), E}},
    /* Reset at VBlank and paused outside it: the VBlank's lines only. */
    {1, {S(VBLANK, 0), S(MODE, 0x0105), S(SPIN, 100 * LINE), IN(COUNT, 21, 23), E}},
    /* Paused until the first VBlank, then free through the next VBlank too. */
    {1, {S(VBLANK, 0), S(SPIN, 100 * LINE), S(MODE, 0x0107), S(SPIN, 50 * LINE), IN(COUNT, 0, 0), S(VBLANK, 0),
         S(SPIN, 50 * LINE), IN(COUNT, 49, 51), E}},
    /* Target interrupts while paused in the blanks: timer 0 counts 2000 cycles over a line and a bit,
     * timer 1 30 lines after the VBlank's 23. */
    {0, {S(TARGET, 2000), S(VBLANK, 0), S(MODE, 0x0019), IN(IRQ, LINE + 2000 - 1610 - 100, LINE + 2000 - 1610 + 100), E}},
    {1, {S(TARGET, 30), S(VBLANK, 0), S(MODE, 0x0111), IN(IRQ, 52 * LINE, 53 * LINE + 100), E}},
};

static void spin(u32 cycles)
{
    const u32 start = T_COUNT(2);
    while (((T_COUNT(2) - start) & 0xFFFF) < cycles / 8)
        ;
}

static u32 s_mode_written; /* timer 2's count at the last mode write */

static int run_step(int timer, const struct step *s)
{
    switch (s->op) {
    case VBLANK:
        ack_irq(0);
        return wait_irq(0, 4000000u);
    case TARGET: T_TARGET(timer) = s->lo; return 1;
    case MODE:
        ack_irq(4 + (u32)timer);
        s_mode_written = T_COUNT(2);
        T_MODE(timer) = s->lo;
        return 1;
    case SPIN: spin(s->lo); return 1;
    case COUNT: {
        const u32 c = T_COUNT(timer) & 0xFFFF;
        return c >= s->lo && c <= s->hi;
    }
    case PEAK: {
        u32 peak = 0;
        const u32 start = T_COUNT(2);
        while (((T_COUNT(2) - start) & 0xFFFF) < 4 * LINE / 8) {
            const u32 c = T_COUNT(timer) & 0xFFFF;
            if (c > peak)
                peak = c;
        }
        return peak >= s->lo && peak <= s->hi;
    }
    case IRQ: {
        if (!wait_irq(4 + (u32)timer, 4000000u))
            return 0;
        const u32 took = ((T_COUNT(2) - s_mode_written) & 0xFFFF) * 8;
        return took >= s->lo && took <= s->hi;
    }
    }
    return 0;
}

volatile u32 g_irq_count, g_irq_hits;
volatile u32 *volatile g_irq_counter; /* the counter the handler reads */

/* The case timer's count as the interrupt is taken, then every line acknowledged. */
__asm__(".set push\n.set noreorder\n.set noat\n"
        ".globl count_handler\n"
        "count_handler:\n"
        "  lui   $k0, %hi(g_irq_counter)\n"
        "  lw    $k0, %lo(g_irq_counter)($k0)\n"
        "  nop\n"
        "  lw    $k1, 0($k0)\n"
        "  lui   $k0, 0x1F80\n"
        "  sw    $zero, 0x1070($k0)\n"
        "  lui   $k0, %hi(g_irq_count)\n"
        "  sw    $k1, %lo(g_irq_count)($k0)\n"
        "  lui   $k0, %hi(g_irq_hits)\n"
        "  lw    $k1, %lo(g_irq_hits)($k0)\n"
        "  nop\n"
        "  addiu $k1, $k1, 1\n"
        "  sw    $k1, %lo(g_irq_hits)($k0)\n"
        "  mfc0  $k0, $14\n"
        "  nop\n"
        "  jr    $k0\n"
        "  rfe\n"
        ".set pop\n");
extern char count_handler[];

struct target_case {
    u32 timer, width; /* the target's store: 4 word, 2 halfword */
};

static const struct target_case k_target_cases[] = {{0, 2}, {0, 4}, {1, 2}, {1, 4}, {2, 2}, {2, 4}};

/* The target moved near while the far one was pending: the interrupt comes as the count reaches it
 * (reset at the target, so the count it shows is the delay). */
static int near_target_irq(const struct target_case *c)
{
    const u32 t = c->timer;
    install_vector(count_handler);
    g_irq_counter = &T_COUNT(t);
    g_irq_hits = 0;
    T_TARGET(t) = 0xFFFF;
    T_MODE(t) = 0x0018; /* system clock, reset at the target, interrupt at the target, one-shot */
    I_STAT = 0;
    I_MASK = 1u << (4 + t);
    set_sr(SR_IM2 | SR_IEC);
    for (volatile u32 i = 0; i < 200; i++)
        ;
    const u32 near = T_COUNT(t) + 0x100;
    if (c->width == 2)
        *(volatile unsigned short *)&T_TARGET(t) = (unsigned short)near;
    else
        T_TARGET(t) = near & 0xFFFF;
    u32 spins = 0;
    while (g_irq_hits == 0 && ++spins < 1000000u)
        ;
    set_sr(0);
    I_MASK = 0;
    T_MODE(t) = 0;
    return g_irq_hits == 1 && g_irq_count < 0x80;
}

int main(void)
{
    T_MODE(2) = 0x0200; /* system clock / 8, free running */
    for (u32 c = 0; c < sizeof k_cases / sizeof k_cases[0]; ++c) {
        const struct sync_case *k = &k_cases[c];
        for (u32 i = 0; k->steps[i].op != END; ++i)
            if (!run_step(k->timer, &k->steps[i]))
                return (int)(100 * (c + 1) + i + 1);
        T_MODE(k->timer) = 0;
    }
    for (u32 c = 0; c < sizeof k_target_cases / sizeof k_target_cases[0]; ++c)
        if (!near_target_irq(&k_target_cases[c]))
            return (int)(10000 + c + 1);
    return 0x5E4C;
}
