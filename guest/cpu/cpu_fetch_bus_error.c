/* Instruction fetches from the scratchpad and the I/O ports: the jump completes, the fetch at its
 * target raises the bus error (Cause code 6) with EPC at the target, BD clear and BadVaddr kept, and
 * the RAM exception vector runs the handler, which records COP0 and resumes after the jump. Nothing
 * placed in the scratchpad runs. main returns 0xB5E0 when every case passes, else the number of the
 * first failing check. */
typedef unsigned int u32;

/* EPC, Cause, BadVaddr, SR, resume address, handler entries */
volatile u32 g_state[6];

__asm__(".set push\n.set noreorder\n.set noat\n"
        ".globl fbe_handler\n"
        "fbe_handler:\n"
        " la $k0, g_state\n"
        " mfc0 $k1, $14\n nop\n sw $k1, 0($k0)\n"
        " mfc0 $k1, $13\n nop\n sw $k1, 4($k0)\n"
        " mfc0 $k1, $8\n nop\n sw $k1, 8($k0)\n"
        " mfc0 $k1, $12\n nop\n sw $k1, 12($k0)\n"
        " lw $k1, 20($k0)\n nop\n addiu $k1, $k1, 1\n sw $k1, 20($k0)\n"
        " lw $k1, 16($k0)\n nop\n"
        " jr $k1\n rfe\n"
        ".set pop\n");
void fbe_handler(void);

static u32 cop0(int reg)
{
    u32 v = 0;
    if (reg == 8) __asm__ volatile("mfc0 %0, $8\n nop" : "=r"(v));
    if (reg == 12) __asm__ volatile("mfc0 %0, $12\n nop" : "=r"(v));
    return v;
}

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(sr) : "memory"); }

/* The handler resumes at label 1, right after the jump's delay slot. */
static void jump_to(u32 target, int link)
{
    if (link)
        __asm__ volatile(".set push\n.set noreorder\n la $t0, 1f\n sw $t0, 16(%0)\n jalr %1\n nop\n1:\n.set pop\n"
                         : : "r"(g_state), "r"(target) : "t0", "ra", "memory");
    else
        __asm__ volatile(".set push\n.set noreorder\n la $t0, 1f\n sw $t0, 16(%0)\n jr %1\n nop\n1:\n.set pop\n"
                         : : "r"(g_state), "r"(target) : "t0", "memory");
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
    volatile u32 *v = (volatile u32 *)0x80000080;
    u32 h = (u32)fbe_handler;
    v[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, hi */
    v[1] = 0x275A0000u | (h & 0xFFFFu);        /* addiu k0, k0, lo */
    v[2] = 0x03400008u;                        /* jr    k0 */
    v[3] = 0;

    volatile u32 *pad = (volatile u32 *)0x1F800000;
    for (int i = 0; i < 256; i++) pad[i] = 0x0000000Du; /* break: would end the run */

    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; i++) {
        const struct fetch_case *c = &k_cases[i];
        const int id = 10 * (int)(i + 1);
        set_sr(0x00000001u);
        const u32 bad = cop0(8), entries = g_state[5];
        jump_to(c->target, c->link);
        if (g_state[5] != entries + 1) return id + 1;
        if (g_state[0] != c->target) return id + 2;
        if ((g_state[1] & 0x8000007Cu) != 6u << 2) return id + 3;
        if (g_state[2] != bad) return id + 4;
        if ((g_state[3] & 0x3Fu) != 0x04u) return id + 5; /* interrupt enable pushed */
        if ((cop0(12) & 0x3Fu) != 0x01u) return id + 6;   /* and popped by RFE */
    }
    return 0xB5E0;
}
