/* ChangeThread between three guest threads through the kernel's thread tables, as the kernel keeps
 * them: the word at 0x108 points to the thread header (its first word is the current TCB), 0x110 and
 * 0x114 give the TCB array and its size. main (TCB 0) switches to A, A to B, B back to main, for
 * ROUNDS rounds; then A and B each get one last switch, finish their checks and return, which ends
 * them and brings main back. Every thread checks its own callee-saved values, HI/LO, SR, the current
 * TCB and who ran before it.
 *
 * The same program runs in both thread models. Under the deterministic TCB scheduler a switched-out
 * thread resumes at its return address (the code after the SYSCALL never runs); under host fibers it
 * resumes inside its ChangeThread call. The program tells them apart that way and returns
 * EXIT_TCB_MODEL or EXIT_FIBER_MODEL on success, else the number of the first failing check. */
#include "irq_common.h"

#define ROUNDS 40
#define EXIT_TCB_MODEL 0x600D0001u
#define EXIT_FIBER_MODEL 0x600D0002u
#define SR_A 0x40000400u /* COP2 usable and IM2, interrupts off */
#define SR_B 0x00000400u

struct tcb {
    u32 status, mode;
    u32 reg[32];
    u32 resume, hi, lo, sr, cause;
    u32 unused[9];
};
_Static_assert(sizeof(struct tcb) == 192, "TCB is 192 bytes");

static struct tcb tcbs[3];
static u32 thread_header[2];
static u32 stack_a[512] __attribute__((aligned(8))), stack_b[512] __attribute__((aligned(8)));

volatile u32 after_syscall;   /* SYSCALLs that came back inside change_thread */
volatile u32 run_log[3 * ROUNDS];
volatile u32 run_len;
volatile u32 worker_result[3]; /* per worker: 0 not finished, 1 passed, else 0x100 + its failing check */

/* v0 = 1 before the SYSCALL: what the switched-out thread finds when it resumes in either model. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".globl change_thread\n"
    "change_thread:\n"
    "  move  $a1, $a0\n"
    "  li    $a0, 3\n"
    "  li    $v0, 1\n"
    "  syscall 0\n"
    "  lui   $t0, %hi(after_syscall)\n"
    "  lw    $t1, %lo(after_syscall)($t0)\n"
    "  nop\n"
    "  addiu $t1, $t1, 1\n"
    "  sw    $t1, %lo(after_syscall)($t0)\n"
    "  jr    $ra\n"
    "  nop\n"
    /* u32 switch_to(struct tcb *t, u32 tag): 1 when ChangeThread returned 1 and HI/LO came back as
     * tag/~tag. */
    ".globl switch_to\n"
    "switch_to:\n"
    "  addiu $sp, $sp, -24\n"
    "  sw    $ra, 20($sp)\n"
    "  sw    $s0, 16($sp)\n"
    "  move  $s0, $a1\n"
    "  mthi  $a1\n"
    "  nor   $t0, $a1, $zero\n"
    "  mtlo  $t0\n"
    "  jal   change_thread\n"
    "  nop\n"
    "  mfhi  $t1\n"
    "  mflo  $t2\n"
    "  nor   $t0, $s0, $zero\n"
    "  xor   $t1, $t1, $s0\n"
    "  xor   $t2, $t2, $t0\n"
    "  or    $t1, $t1, $t2\n"
    "  sltiu $t1, $t1, 1\n"
    "  and   $v0, $v0, $t1\n"
    "  lw    $ra, 20($sp)\n"
    "  lw    $s0, 16($sp)\n"
    "  jr    $ra\n"
    "  addiu $sp, $sp, 24\n"
    ".set pop\n");
u32 switch_to(struct tcb *t, u32 tag);

static u32 current_tcb(void) { return thread_header[0]; }

static void note(u32 id)
{
    if (run_len < sizeof run_log / sizeof run_log[0])
        run_log[run_len] = id;
    ++run_len;
}

/* The values each thread carries across its switches: six words and a stack array. */
struct carried {
    u32 v[6];
    u32 local[8];
};

static void carried_init(struct carried *c, u32 id)
{
    for (u32 i = 0; i < 6; ++i)
        c->v[i] = (id << 28) ^ (i << 20) ^ (0x1357u << i);
    for (u32 i = 0; i < 8; ++i)
        c->local[i] = id ^ (i << 8);
}

static void carried_step(struct carried *c, u32 r)
{
    c->v[0] += (c->v[5] << 3) ^ r;
    c->v[1] ^= c->v[0] >> 5;
    c->v[2] += c->v[1] + 0x01000193u;
    c->v[3] = (c->v[3] << 7) | (c->v[3] >> 25);
    c->v[4] ^= c->v[2] + c->v[3];
    c->v[5] += c->v[4] ^ 0xA5A5A5A5u;
    c->local[r & 7] ^= c->v[5] + r;
}

static int carried_equal(const struct carried *a, const struct carried *b)
{
    for (u32 i = 0; i < 6; ++i)
        if (a->v[i] != b->v[i])
            return 0;
    for (u32 i = 0; i < 8; ++i)
        if (a->local[i] != b->local[i])
            return 0;
    return 1;
}

/* Worker A (id 1) hands over to B, worker B (id 2) to main; each is resumed by the thread before it. */
static u32 worker_checks(u32 id)
{
    struct tcb *const next = id == 1 ? &tcbs[2] : &tcbs[0];
    const u32 before_me = id - 1;
    const u32 sr = id == 1 ? SR_A : SR_B;
    struct carried live, ref;
    carried_init(&live, id);
    carried_init(&ref, id);
    CHECK(1, get_sr() == sr);
    CHECK(2, current_tcb() == (u32)&tcbs[id]);
    for (u32 r = 0; r < ROUNDS; ++r) {
        CHECK(3, run_len > 0 && run_log[run_len - 1] == before_me);
        note(id);
        carried_step(&live, r);
        CHECK(4, switch_to(next, (id << 24) | r));
        CHECK(5, current_tcb() == (u32)&tcbs[id]);
        CHECK(6, get_sr() == sr);
    }
    for (u32 r = 0; r < ROUNDS; ++r)
        carried_step(&ref, r);
    CHECK(7, carried_equal(&live, &ref));
    return 0;
}

/* Entered from the TCB with a0 = id and ra = 0: returning ends the thread. */
void worker(u32 id)
{
    const u32 fail = worker_checks(id);
    worker_result[id] = fail ? 0x100 + fail : 1;
}

static void open_thread(u32 index, u32 *stack_top, u32 sr)
{
    struct tcb *t = &tcbs[index];
    t->status = 0x4000;
    t->reg[4] = index;                       /* a0 */
    t->reg[29] = (u32)stack_top - 16;        /* sp, with the o32 argument area */
    t->reg[30] = t->reg[29];
    t->reg[31] = 0;                          /* ra: the thread ends when worker returns */
    t->resume = (u32)worker;
    t->sr = sr;
}

int main(void)
{
    tcbs[0].status = 0x4000;
    open_thread(1, stack_a + 512, SR_A);
    open_thread(2, stack_b + 512, SR_B);
    thread_header[0] = (u32)&tcbs[0];
    IO32(0x80000108) = (u32)thread_header;
    IO32(0x80000110) = (u32)tcbs;
    IO32(0x80000114) = sizeof tcbs;
    set_sr(0);

    /* A switch to the running thread changes nothing and comes straight back. */
    CHECK(1, switch_to(&tcbs[0], 0x00AA0000u));
    CHECK(2, after_syscall == 1 && current_tcb() == (u32)&tcbs[0]);
    after_syscall = 0;

    struct carried live, ref;
    carried_init(&live, 0);
    carried_init(&ref, 0);
    for (u32 r = 0; r < ROUNDS; ++r) {
        note(0);
        carried_step(&live, r);
        CHECK(3, switch_to(&tcbs[1], r));
        CHECK(4, run_len == 3 * (r + 1) && run_log[run_len - 1] == 2);
        CHECK(5, current_tcb() == (u32)&tcbs[0] && get_sr() == 0);
        CHECK(6, worker_result[1] == 0 && worker_result[2] == 0);
    }
    for (u32 r = 0; r < ROUNDS; ++r)
        carried_step(&ref, r);
    CHECK(7, carried_equal(&live, &ref));

    /* One more turn each: the worker leaves its loop, checks and returns, which brings main back. */
    CHECK(8, switch_to(&tcbs[1], 0x00A10000u));
    CHECK(9, worker_result[1] == 1 && current_tcb() == (u32)&tcbs[0] && get_sr() == 0);
    CHECK(10, switch_to(&tcbs[2], 0x00B10000u));
    CHECK(11, worker_result[2] == 1 && current_tcb() == (u32)&tcbs[0] && get_sr() == 0);
    CHECK(12, run_len == 3 * ROUNDS);

    /* Which model ran: every call that switched away and was resumed came back through the code after
     * its SYSCALL under fibers (main's ROUNDS + 2, each worker's ROUNDS), and none did under TCBs. */
    if (after_syscall == 0)
        return EXIT_TCB_MODEL;
    CHECK(13, after_syscall == 3 * ROUNDS + 2);
    return EXIT_FIBER_MODEL;
}
