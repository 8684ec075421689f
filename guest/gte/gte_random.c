/* Every GTE command with sf and lm both ways, on random registers, against the hardware notes'
 * formulas (the table comes from gte_case_gen). main returns 0x67E0 when every case matches, else
 * (case + 1) << 8 | (read-back register index + 1) of the first difference. */
#include "gte_cases.h"

/* The register number is pasted into the instruction text as an immediate, so n must be a literal
   and these macros cannot be driven by a loop variable. */
#define MTC2(n, v) __asm__ volatile("mtc2 %0, $" #n "\n\tnop\n\tnop" : : "r"(v))
#define CTC2(n, v) __asm__ volatile("ctc2 %0, $" #n "\n\tnop\n\tnop" : : "r"(v))
/* The nop fills the load delay slot, so the compiler's next instruction cannot read the old value
   of out. */
#define MFC2(n, out) __asm__ volatile("mfc2 %0, $" #n "\n\tnop" : "=r"(out))
#define CFC2(n, out) __asm__ volatile("cfc2 %0, $" #n "\n\tnop" : "=r"(out))

/* Register 15 is skipped because writing SXYP pushes the SXY FIFO, so from there on the index
   trails the register by one: d[15] goes to register 16. */
static void write_registers(const struct gte_case *c)
{
    const u32 *d = c->data, *k = c->ctrl;
    MTC2(0, d[0]); MTC2(1, d[1]); MTC2(2, d[2]); MTC2(3, d[3]); MTC2(4, d[4]); MTC2(5, d[5]);
    MTC2(6, d[6]); MTC2(7, d[7]); MTC2(8, d[8]); MTC2(9, d[9]); MTC2(10, d[10]); MTC2(11, d[11]);
    MTC2(12, d[12]); MTC2(13, d[13]); MTC2(14, d[14]); MTC2(16, d[15]); MTC2(17, d[16]);
    MTC2(18, d[17]); MTC2(19, d[18]); MTC2(20, d[19]); MTC2(21, d[20]); MTC2(22, d[21]);
    MTC2(23, d[22]); MTC2(24, d[23]); MTC2(25, d[24]); MTC2(26, d[25]); MTC2(27, d[26]);
    CTC2(0, k[0]); CTC2(1, k[1]); CTC2(2, k[2]); CTC2(3, k[3]); CTC2(4, k[4]); CTC2(5, k[5]);
    CTC2(6, k[6]); CTC2(7, k[7]); CTC2(8, k[8]); CTC2(9, k[9]); CTC2(10, k[10]); CTC2(11, k[11]);
    CTC2(12, k[12]); CTC2(13, k[13]); CTC2(14, k[14]); CTC2(15, k[15]); CTC2(16, k[16]);
    CTC2(17, k[17]); CTC2(18, k[18]); CTC2(19, k[19]); CTC2(20, k[20]); CTC2(21, k[21]);
    CTC2(22, k[22]); CTC2(23, k[23]); CTC2(24, k[24]); CTC2(25, k[25]); CTC2(26, k[26]);
    CTC2(27, k[27]); CTC2(28, k[28]); CTC2(29, k[29]); CTC2(30, k[30]);
}

/* Register 23 is not read, so o[16] holds register 24 (MAC0); the order must match the out array
   of the case. */
static void read_registers(u32 *o)
{
    MFC2(7, o[0]); MFC2(8, o[1]); MFC2(9, o[2]); MFC2(10, o[3]); MFC2(11, o[4]); MFC2(12, o[5]);
    MFC2(13, o[6]); MFC2(14, o[7]); MFC2(15, o[8]); MFC2(16, o[9]); MFC2(17, o[10]); MFC2(18, o[11]);
    MFC2(19, o[12]); MFC2(20, o[13]); MFC2(21, o[14]); MFC2(22, o[15]); MFC2(24, o[16]);
    MFC2(25, o[17]); MFC2(26, o[18]); MFC2(27, o[19]); MFC2(28, o[20]); MFC2(29, o[21]);
    CFC2(31, o[22]);
}

int main(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    /* This must come before the first coprocessor access, which would otherwise raise a
       coprocessor unusable exception. */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr | 0x40000000u)); /* COP2 usable */

    for (unsigned i = 0; i < gte_case_count; i++) {
        const struct gte_case *c = &gte_cases[i];
        u32 got[23];
        write_registers(c);
        gte_case_command(c->cmd);
        read_registers(got);
        /* A first difference in FLAG (r = 22) for i = 2 returns 3 << 8 | 23 = 0x317. */
        for (int r = 0; r < 23; r++)
            if (got[r] != c->out[r]) return (int)((i + 1) << 8 | (u32)(r + 1));
    }
    /* No failure can equal this value, since a failure's low byte stays within 1 to 23 and this
       one is 0xE0. */
    return 0x67E0;
}
