/* Words the CPU refuses: the unused primary and SPECIAL encodings and COP0 commands other than RFE
 * raise Reserved Instruction (Cause code 0Ah); COP0 loads and stores, and COP1 and COP3 while SR
 * leaves them off, raise Coprocessor Unusable (0Bh) with the coprocessor in CE. The RAM exception
 * vector runs the handler, which records COP0 and resumes after the word; in a branch delay slot EPC
 * names the branch and BD is set. BadVaddr keeps its value and a refused store writes nothing. main
 * returns 0xE5C0 when every case passes, else the number of the first failing check. */
#include "exc_record.h"

volatile u32 g_target;

/* The word runs with $a0 at g_target; the handler resumes at label 1. */
#define TRY(name, word)                                                                           \
    static void name(void)                                                                        \
    {                                                                                             \
        __asm__ volatile(".set push\n.set noreorder\n.set noat\n"                                 \
                         " la $t0, 1f\n sw $t0, 16(%0)\n la $t0, 2f\n sw $t0, 24(%0)\n"            \
                         " move $a0, %1\n"                                                        \
                         "2: .word " #word "\n nop\n1:\n.set pop\n"                               \
                         : : "r"(g_exc), "r"(&g_target) : "t0", "a0", "memory");                \
    }
/* The same word in the delay slot of a taken branch. */
#define TRY_SLOT(name, word)                                                                      \
    static void name(void)                                                                        \
    {                                                                                             \
        __asm__ volatile(".set push\n.set noreorder\n.set noat\n"                                 \
                         " la $t0, 1f\n sw $t0, 16(%0)\n la $t0, 2f\n sw $t0, 24(%0)\n"            \
                         " move $a0, %1\n"                                                        \
                         "2: beq $zero, $zero, 1f\n .word " #word "\n nop\n1:\n.set pop\n"          \
                         : : "r"(g_exc), "r"(&g_target) : "t0", "a0", "memory");                \
    }

TRY(special_01, 0x00000001)           /* SPECIAL 01h */
TRY(special_3f, 0x0000003F)           /* SPECIAL 3Fh */
TRY(primary_3f, 0xFC000000)           /* primary 3Fh */
TRY(primary_1f, 0x7C000000)           /* primary 1Fh */
TRY(cop0_rs1f, 0x43E00000)            /* COP0 rs=1Fh, function 00h */
TRY(cop0_tlbr, 0x42000001)            /* TLBR */
TRY(swc0, 0xE0850000)                 /* swc0 $5, 0($a0) */
TRY(lwc0, 0xC0850000)                 /* lwc0 $5, 0($a0) */
TRY(bc0f, 0x41000001)                 /* bc0f */
TRY(mfc1, 0x44020000)                 /* mfc1 $v0, $0 */
TRY(swc1, 0xE4820000)                 /* swc1 $2, 0($a0) */
TRY(cop3, 0x4E000000)                 /* cop3 command */
TRY(lwc3, 0xCC820000)                 /* lwc3 $2, 0($a0) */
TRY_SLOT(slot_special_01, 0x00000001) /* SPECIAL 01h in a delay slot */
TRY_SLOT(slot_cop3, 0x4C000000)       /* mfc3 in a delay slot */

struct refused_case {
    void (*run)(void);
    u32 cause; /* BD, CE and the exception code */
};

#define RI (0x0Au << 2)
#define CPU(n) ((0x0Bu << 2) | ((u32)(n) << 28))

static const struct refused_case k_cases[] = {
    {special_01, RI}, {special_3f, RI}, {primary_3f, RI}, {primary_1f, RI},
    {cop0_rs1f, RI},  {cop0_tlbr, RI},  {swc0, CPU(0)},   {lwc0, CPU(0)},
    {bc0f, CPU(0)},   {mfc1, CPU(1)},   {swc1, CPU(1)},   {cop3, CPU(3)},
    {lwc3, CPU(3)},   {slot_special_01, 0x80000000u | RI}, {slot_cop3, 0x80000000u | CPU(3)},
};

int main(void)
{
    install_vector(exc_record);

    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; i++) {
        const struct refused_case *c = &k_cases[i];
        const int id = 10 * (int)(i + 1);
        set_sr(0x40000001u); /* COP2 on, COP1 and COP3 off */
        g_target = 0x600DF00Du;
        const u32 bad = get_badvaddr(), entries = g_exc[5];
        c->run();
        if (g_exc[5] != entries + 1) return id + 1;
        if (g_exc[0] != g_exc[6]) return id + 2;
        if ((g_exc[1] & 0xF000007Cu) != c->cause) return id + 3;
        if (g_exc[2] != bad) return id + 4;               /* BadVaddr kept */
        if ((g_exc[3] & 0x3Fu) != 0x04u) return id + 5; /* interrupt enable pushed */
        if ((get_sr() & 0x3Fu) != 0x01u) return id + 6;   /* and popped by RFE */
        if (g_target != 0x600DF00Du) return id + 7;       /* a refused store writes nothing */
    }
    return 0xE5C0;
}
