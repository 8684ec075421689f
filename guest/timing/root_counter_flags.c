/* Root counter mode flags and interrupts against the hardware notes, as sequences of register
 * steps on each timer: a mode write sets bit 10 and restarts the count; reaching the target sets
 * bit 11 and reaching FFFFh bit 12, with or without their interrupts; reading the mode clears both;
 * a count written above the target runs to FFFFh and wraps before the target counts; one-shot mode
 * raises one interrupt (only the first of two enabled conditions); pulse mode leaves bit 10 set,
 * toggle mode flips it and raises the line only when it falls. Timer 2 on the /8 clock gives each
 * step room. main returns 0x71E5 when every step passes, else 100 x (sequence + 1) + step + 1. */
#include "timing_regs.h"

enum op {
    MODE,    /* write the mode register */
    TARGET,  /* write the target */
    COUNT,   /* write the counter */
    ACK,     /* acknowledge the timer's line in I_STAT */
    SPIN,    /* wait this many cycles (timer 1 on the system clock is the stopwatch) */
    WAIT,    /* poll I_STAT until the timer's line is set (fails after a budget) */
    READ,    /* read the mode: (value & mask) must equal want */
    BELOW,   /* the counter must be below value */
    ABOVE,   /* the counter must be at least value */
    IRQ,     /* I_STAT's timer line must equal value */
    END
};

struct step {
    unsigned char op;
    u32 value, mask;
};

struct sequence {
    int timer;
    struct step steps[16];
};

#define FLAGS 0x1C00u /* bits 10-12 */

/* One step: an operation with its value, or a mode read with its mask. */
#define S(op, v) {op, v, 0}
#define R(v, m) {READ, v, m}
#define E {END, 0, 0}

static const struct sequence k_sequences[] = {
    /* A mode write: bit 10 set, count restarted, no flags. */
    {2, {S(TARGET, 0x8000), S(MODE, 0x0208), R(0x0608, 0x1FFF), S(BELOW, 0x100), E}},
    /* Target reached without an interrupt: bit 11, no line; reading clears it. */
    {2, {S(TARGET, 0x0200), S(MODE, 0x0208), S(ACK, 0), S(SPIN, 0x1400), R(0x0E08, 0x1FFF), R(0x0608, 0x1FFF),
         S(IRQ, 0), S(BELOW, 0x200), E}},
    /* FFFFh reached without reset at target: bit 12, and the count wrapped. */
    {2, {S(TARGET, 0x8000), S(MODE, 0x0200), S(COUNT, 0xFF00), S(SPIN, 0x1400), R(0x1400, FLAGS), R(0x0400, FLAGS),
         S(BELOW, 0x200), E}},
    /* A count written above the target runs to FFFFh and wraps before the target counts. */
    {2, {S(TARGET, 0x0100), S(MODE, 0x0218), S(ACK, 0), S(COUNT, 0x8000), S(SPIN, 0x2000), R(0x0400, FLAGS),
         S(IRQ, 0), S(ABOVE, 0x8100), S(COUNT, 0xFF80), S(WAIT, 0), R(0x1C00, FLAGS), S(BELOW, 0x100), E}},
    /* One-shot, pulse, target and FFFFh both enabled: one interrupt, bit 10 back to 1. */
    {2, {S(TARGET, 0xFFF0), S(MODE, 0x0230), S(ACK, 0), S(COUNT, 0xFFD0), S(WAIT, 0), R(0x0C00, FLAGS), S(ACK, 0),
         S(SPIN, 0x800), S(IRQ, 0), R(0x1400, FLAGS), E}},
    /* Repeat pulse: every reach raises the line. */
    {2, {S(TARGET, 0x0100), S(MODE, 0x0258), S(ACK, 0), S(WAIT, 0), S(ACK, 0), S(WAIT, 0), R(0x0C00, FLAGS), E}},
    /* One-shot toggle: bit 10 falls with the interrupt and stays low. */
    {2, {S(TARGET, 0x0100), S(MODE, 0x0298), R(0x0400, 0x0400), S(ACK, 0), S(WAIT, 0), R(0x0800, FLAGS),
         S(ACK, 0), S(SPIN, 0x1000), S(IRQ, 0), R(0x0800, FLAGS), E}},
    /* Repeat toggle: bit 10 alternates; only its falls raise the line. */
    {2, {S(TARGET, 0x0100), S(MODE, 0x02D8), S(ACK, 0), S(WAIT, 0), R(0x0000, 0x0400), S(ACK, 0), S(SPIN, 0x880),
         R(0x0400, 0x0400), S(IRQ, 0), S(WAIT, 0), R(0x0000, 0x0400), E}},
    /* Timer 0 on the system clock: target with its interrupt, count restarted below the target. */
    {0, {S(TARGET, 0x0400), S(MODE, 0x0018), S(ACK, 0), S(WAIT, 0), R(0x0C18, 0x1FFF), S(BELOW, 0x400),
         R(0x0418, 0x1FFF), E}},
};

static u32 budget_left;

static int run_step(int timer, const struct step *s)
{
    const u32 line = 4 + (u32)timer;
    switch (s->op) {
    case MODE: T_MODE(timer) = s->value; return 1;
    case TARGET: T_TARGET(timer) = s->value; return 1;
    case COUNT: T_COUNT(timer) = s->value; return 1;
    case ACK: ack_irq(line); return 1;
    case SPIN: {
        const u32 start = T_COUNT(1);
        while (((T_COUNT(1) - start) & 0xFFFF) < s->value)
            ;
        return 1;
    }
    case WAIT: return wait_irq(line, budget_left);
    case READ: return (T_MODE(timer) & s->mask) == s->value;
    case BELOW: return (T_COUNT(timer) & 0xFFFF) < s->value;
    case ABOVE: return (T_COUNT(timer) & 0xFFFF) >= s->value;
    case IRQ: return ((I_STAT >> line) & 1) == s->value;
    }
    return 0;
}

int main(void)
{
    I_MASK = 0;
    T_MODE(1) = 0; /* stopwatch */
    budget_left = 400000;
    for (unsigned q = 0; q < sizeof k_sequences / sizeof k_sequences[0]; q++) {
        const struct sequence *seq = &k_sequences[q];
        for (int i = 0; seq->steps[i].op != END; i++)
            if (!run_step(seq->timer, &seq->steps[i])) return 100 * (int)(q + 1) + i + 1;
    }
    return 0x71E5;
}
