/* Instruction fetches from the scratchpad and the I/O ports: the jump completes, the fetch at its
 * target raises the bus error (Cause code 6) with EPC at the target, BD clear and BadVaddr kept, and
 * the RAM exception vector runs the handler, which records COP0 and resumes after the jump. Nothing
 * placed in the scratchpad runs. main returns 0xB5E0 when every case passes, else the number of the
 * first failing check. */
#include "exc_record.h"

/* The handler resumes at label 1, right after the jump's delay slot. */
static void jump_to(u32 target, int link)
{
    if (link)
        __asm__ volatile(".set push\n.set noreorder\n la $t0, 1f\n sw $t0, 16(%0)\n jalr %1\n nop\n1:\n.set pop\n"
                         : : "r"(g_exc), "r"(target) : "t0", "ra", "memory");
    else
        __asm__ volatile(".set push\n.set noreorder\n la $t0, 1f\n sw $t0, 16(%0)\n jr %1\n nop\n1:\n.set pop\n"
                         : : "r"(g_exc), "r"(target) : "t0", "memory");
}

struct fetch_case {
    u32 target;
    int link;
};

static const struct fetch_case k_cases[] = {
    {0x1F800000u, 0}, /* scratchpad, KUSEG */
    {0x9F8003FCu, 1}, /* last scratchpad word, KSEG0, through JALR */
    {0xBF800010u, 0}, /* no scratchpad mirror in KSEG1 */
    {0x1F800800u, 0}, /* the gap before the I/O ports */
    {0x1F801070u, 0}, /* I_STAT */
    {0x9F801814u, 1}, /* GPUSTAT, KSEG0 */
    {0xBF801100u, 0}, /* timer 0, KSEG1 */
};

int main(void)
{
    install_vector(exc_record);

    volatile u32 *pad = (volatile u32 *)0x1F800000;
    for (int i = 0; i < 256; i++) pad[i] = 0x0000000Du; /* break: would end the run */

    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; i++) {
        const struct fetch_case *c = &k_cases[i];
        const int id = 10 * (int)(i + 1);
        set_sr(0x00000001u);
        const u32 bad = get_badvaddr(), entries = g_exc[5];
        jump_to(c->target, c->link);
        if (g_exc[5] != entries + 1) return id + 1;
        if (g_exc[0] != c->target) return id + 2;
        if ((g_exc[1] & 0x8000007Cu) != 6u << 2) return id + 3;
        if (g_exc[2] != bad) return id + 4;
        if ((g_exc[3] & 0x3Fu) != 0x04u) return id + 5; /* interrupt enable pushed */
        if ((get_sr() & 0x3Fu) != 0x01u) return id + 6;   /* and popped by RFE */
    }
    return 0xB5E0;
}
