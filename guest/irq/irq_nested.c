/* Nested interrupts. Root counter 2 raises the outer line; its handler saves EPC and SR, acknowledges
 * its line, arms root counter 1 and re-enables interrupts until counter 1's line has been taken as a
 * nested exception. That inner handler arms root counter 0 and re-enables interrupts too, and keeps
 * counter 0's line pending for a while: a third level must never be entered. The line is taken once
 * the inner handler has returned, again nested in the outer one. main returns 0 when every check
 * passes, else the failing check. */
#include "irq_common.h"

#define L_THIRD 4 /* root counter 0 */
#define L_INNER 5 /* root counter 1 */
#define L_OUTER 6 /* root counter 2 */
#define BIT(n) (1u << (n))

#define ROUNDS 6
#define WAIT_POLLS 200000u
#define HOLD_POLLS 64u /* polls that see the third line pending with interrupts on at depth 2 */
#define EXC_STACK_BYTES 4096

u32 exc_stack[EXC_STACK_BYTES / 4] __attribute__((aligned(8)));

volatile u32 depth, max_depth, stray;
volatile u32 outer_count, inner_count, third_count;
volatile u32 outer_depths, inner_depths, third_depths; /* bit n: entered at depth n */
volatile u32 in_outer, in_inner, inner_outside_outer, third_inside_inner;
volatile u32 outer_timeouts, held_rounds, third_during_hold;

/* Entry: k0/k1 only until the interrupted registers are saved. The handler runs on exc_stack; a
 * nested entry finds sp already inside it and pushes below the enclosing frame. The C service keeps
 * s0-s8; everything else it may touch is saved here. Frame: 16 bytes of argument area, then sp, EPC,
 * SR, at, v0-v1, a0-a3, t0-t9, ra, hi, lo. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_entry\n"
    "irq_entry:\n"
    "  lui   $k1, %hi(exc_stack)\n"
    "  addiu $k1, $k1, %lo(exc_stack)\n"
    "  subu  $k1, $sp, $k1\n"
    "  sltiu $k1, $k1, 4097\n" /* 0 < sp - exc_stack <= EXC_STACK_BYTES: already on it */
    "  bnez  $k1, 1f\n"
    "  move  $k0, $sp\n"
    "  lui   $sp, %hi(exc_stack + 4096)\n"
    "  addiu $sp, $sp, %lo(exc_stack + 4096)\n"
    "1:addiu $sp, $sp, -112\n"
    "  sw    $k0, 16($sp)\n"
    "  mfc0  $k0, $14\n"
    "  mfc0  $k1, $12\n"
    "  sw    $k0, 20($sp)\n"
    "  sw    $k1, 24($sp)\n"
    "  sw    $at, 28($sp)\n"
    "  sw    $v0, 32($sp)\n"
    "  sw    $v1, 36($sp)\n"
    "  sw    $a0, 40($sp)\n"
    "  sw    $a1, 44($sp)\n"
    "  sw    $a2, 48($sp)\n"
    "  sw    $a3, 52($sp)\n"
    "  sw    $t0, 56($sp)\n"
    "  sw    $t1, 60($sp)\n"
    "  sw    $t2, 64($sp)\n"
    "  sw    $t3, 68($sp)\n"
    "  sw    $t4, 72($sp)\n"
    "  sw    $t5, 76($sp)\n"
    "  sw    $t6, 80($sp)\n"
    "  sw    $t7, 84($sp)\n"
    "  sw    $t8, 88($sp)\n"
    "  sw    $t9, 92($sp)\n"
    "  sw    $ra, 96($sp)\n"
    "  mfhi  $t0\n"
    "  mflo  $t1\n"
    "  sw    $t0, 100($sp)\n"
    "  jal   irq_service\n"
    "  sw    $t1, 104($sp)\n"
    /* Interrupts stay off from here: SR as it was at entry (IEc clear, the previous state in IEp). */
    "  lw    $k1, 24($sp)\n"
    "  nop\n"
    "  mtc0  $k1, $12\n"
    "  lw    $t0, 100($sp)\n"
    "  lw    $t1, 104($sp)\n"
    "  mthi  $t0\n"
    "  mtlo  $t1\n"
    "  lw    $at, 28($sp)\n"
    "  lw    $v0, 32($sp)\n"
    "  lw    $v1, 36($sp)\n"
    "  lw    $a0, 40($sp)\n"
    "  lw    $a1, 44($sp)\n"
    "  lw    $a2, 48($sp)\n"
    "  lw    $a3, 52($sp)\n"
    "  lw    $t0, 56($sp)\n"
    "  lw    $t1, 60($sp)\n"
    "  lw    $t2, 64($sp)\n"
    "  lw    $t3, 68($sp)\n"
    "  lw    $t4, 72($sp)\n"
    "  lw    $t5, 76($sp)\n"
    "  lw    $t6, 80($sp)\n"
    "  lw    $t7, 84($sp)\n"
    "  lw    $t8, 88($sp)\n"
    "  lw    $t9, 92($sp)\n"
    "  lw    $ra, 96($sp)\n"
    "  lw    $k0, 20($sp)\n"
    "  lw    $sp, 16($sp)\n"
    "  jr    $k0\n"
    "  rfe\n"
    ".set pop\n");
extern char irq_entry[];

static void interrupts_on(void) { set_sr(get_sr() | SR_IEC); }
static void interrupts_off(void) { set_sr(get_sr() & ~SR_IEC); }

/* Root counter n: one interrupt when it reaches target on the system clock (writing the mode restarts
 * it from 0). */
static void arm_counter(u32 n, u32 target)
{
    T_TARGET(n) = target;
    T_MODE(n) = 0x0018;
}

static void outer(void)
{
    ack_irq(L_OUTER);
    ++outer_count;
    const u32 inner0 = inner_count, third0 = third_count;
    /* Only the inner line may interrupt this handler; counter 2 keeps running and waits for main. */
    ack_irq(L_INNER);
    I_MASK = BIT(L_INNER);
    arm_counter(1, 0x100);
    in_outer = 1;
    interrupts_on();
    for (u32 n = 0; (inner_count == inner0 || third_count == third0) && n < WAIT_POLLS; ++n)
        ;
    interrupts_off();
    in_outer = 0;
    if (inner_count != inner0 + 1 || third_count != third0 + 1)
        ++outer_timeouts;
    I_MASK = BIT(L_OUTER);
}

static void inner(void)
{
    in_inner = 1;
    ++inner_count;
    if (!in_outer)
        ++inner_outside_outer;
    ack_irq(L_INNER);
    ack_irq(L_THIRD);
    I_MASK |= BIT(L_THIRD);
    arm_counter(0, 0x80);
    const u32 third0 = third_count;
    u32 held = 0;
    interrupts_on();
    for (u32 n = 0; held < HOLD_POLLS && n < WAIT_POLLS; ++n)
        if (I_STAT & BIT(L_THIRD))
            ++held;
    interrupts_off();
    if (held == HOLD_POLLS)
        ++held_rounds;
    if (third_count != third0)
        ++third_during_hold;
    /* The third line stays pending and enabled: the outer handler takes it after this returns. */
    in_inner = 0;
}

static void third(void)
{
    ++third_count;
    if (in_inner)
        ++third_inside_inner;
    ack_irq(L_THIRD);
    I_MASK &= ~BIT(L_THIRD);
}

void __attribute__((used)) irq_service(void)
{
    const u32 d = ++depth;
    if (d > max_depth)
        max_depth = d;
    const u32 pending = I_STAT & I_MASK;
    if (pending & BIT(L_OUTER)) {
        outer_depths |= BIT(d);
        outer();
    } else if (pending & BIT(L_INNER)) {
        inner_depths |= BIT(d);
        inner();
    } else if (pending & BIT(L_THIRD)) {
        third_depths |= BIT(d);
        third();
    } else {
        ++stray;
    }
    --depth;
}

int main(void)
{
    install_vector(irq_entry);
    T_MODE(0) = 0;
    T_MODE(1) = 0;
    I_STAT = 0;
    I_MASK = BIT(L_OUTER);
    T_TARGET(2) = 0x3000;
    T_MODE(2) = 0x0058; /* reset at target, IRQ at target, repeat */
    set_sr(SR_IM2 | SR_IEC);

    /* Work that must survive every interrupt, nested ones included, untouched. */
    u32 sum = 0, polls = 0;
    for (u32 i = 0; outer_count < ROUNDS && polls < 4000000u; ++i, ++polls)
        sum += i ^ (sum << 1);
    set_sr(SR_IM2);
    I_MASK = 0;
    T_MODE(2) = 0;
    const u32 rounds = outer_count;

    CHECK(1, rounds >= ROUNDS);
    CHECK(2, outer_timeouts == 0 && stray == 0);
    CHECK(3, outer_depths == BIT(1));
    /* The inner line was taken only inside the outer handler, once per round. */
    CHECK(4, inner_count == rounds && inner_depths == BIT(2) && inner_outside_outer == 0);
    /* The third line was pending with interrupts on at depth 2 every round, and was refused there... */
    CHECK(5, held_rounds == rounds && third_during_hold == 0 && third_inside_inner == 0);
    /* ...then taken nested in the outer handler once the inner one had returned. */
    CHECK(6, third_count == rounds && third_depths == BIT(2));
    CHECK(7, max_depth == 2 && depth == 0);
    u32 check = 0;
    for (u32 i = 0; i < polls; ++i)
        check += i ^ (check << 1);
    CHECK(8, check == sum);

    /* The start-up code's own BREAK must end the program, not enter the handler. */
    *(volatile u32 *)0x80000080 = 0;
    return 0;
}
