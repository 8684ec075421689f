/* Access widths on the I/O registers, as the hardware notes' partial-word write tables give them.
 * Each row stores a baseline at the register's full width, makes one narrow (or wide) access with
 * a distinguishable source register and reads the register back at full width:
 *  - on-die registers (DMA, interrupt control, timers) ignore byte enables: sb/sh latch the whole
 *    source shifted to the lane, whatever the register held; a channel's block control alone takes
 *    bytes; DICR keeps no per-slice bit for channel 6;
 *  - the pad port's 16-bit registers take a byte store as a halfword shifted to its lane, keep the
 *    low halfword of a word store, and JOY_MODE drops its unused bits;
 *  - the SPU's 16-bit bus splits a word access into two halfword transactions and latches a byte
 *    store on an even address as a halfword;
 *  - nothing answers in expansion regions 2 and 3: loads read all ones.
 * main returns 0x10A5 when every row passes, else 1000 x table + 10 x row + the failing check. */
typedef unsigned int u32;

#define IO32(a) (*(volatile u32 *)(a))
#define IO16(a) (*(volatile unsigned short *)(a))
#define IO8(a) (*(volatile unsigned char *)(a))

enum op { SB, SH, SW };

/* The exact opcode, with the whole source register on the bus. */
static void store(int op, u32 addr, u32 v)
{
    if (op == SB) __asm__ volatile("sb %0, 0(%1)" : : "r"(v), "r"(addr) : "memory");
    if (op == SH) __asm__ volatile("sh %0, 0(%1)" : : "r"(v), "r"(addr) : "memory");
    if (op == SW) __asm__ volatile("sw %0, 0(%1)" : : "r"(v), "r"(addr) : "memory");
}

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(sr) : "memory"); }

struct word_row {
    u32 reg;        /* word register, set and read back with sw/lw */
    u32 baseline;
    unsigned char op, offset;
    u32 src, want, mask;
};

#define SRC 0xAABBCCDDu

/* DPCR and a channel's registers: every baseline ends the same but for the block control. */
static const struct word_row k_dma[] = {
    {0x1F8010F0, 0x00000000, SB, 0, SRC, 0xAABBCCDD, 0xFFFFFFFF},
    {0x1F8010F0, 0xFFFFFFFF, SB, 1, SRC, 0xBBCCDD00, 0xFFFFFFFF},
    {0x1F8010F0, 0x11223344, SB, 2, SRC, 0xCCDD0000, 0xFFFFFFFF},
    {0x1F8010F0, 0x00000000, SB, 3, SRC, 0xDD000000, 0xFFFFFFFF},
    {0x1F8010F0, 0xFFFFFFFF, SH, 0, SRC, 0xAABBCCDD, 0xFFFFFFFF},
    {0x1F8010F0, 0x11223344, SH, 2, SRC, 0xCCDD0000, 0xFFFFFFFF},
    {0x1F8010C0, 0x00123456, SB, 1, SRC, 0x00CCDD00, 0x00FFFFFF}, /* MADR keeps 24 bits */
    {0x1F8010C4, 0x11223344, SB, 1, SRC, 0x1122DD44, 0xFFFFFFFF}, /* BCR takes the byte alone */
    {0x1F8010C4, 0x11223344, SH, 2, SRC, 0xCCDD3344, 0xFFFFFFFF},
    {0x1F8010F4, 0x00000000, SW, 0, 0x0000007F, 0x0000003F, 0x00FFFFFF}, /* no bit 6 */
    {0x1F8010F4, 0x00800000, SB, 0, 0x00000001, 0x00000001, 0x00FFFFFF}, /* master enable off */
    {0x1F8010F4, 0x00000000, SB, 2, 0x00000080, 0x00800000, 0x00FFFFFF},
};

/* I_MASK's eleven lines. */
static const struct word_row k_irq[] = {
    {0x1F801074, 0x000007FF, SB, 1, SRC, 0x00000500, 0x7FF},
    {0x1F801074, 0x00000000, SB, 0, SRC, 0x000004DD, 0x7FF},
    {0x1F801074, 0x000007FF, SH, 2, SRC, 0x00000000, 0x7FF},
    {0x1F801074, 0x00000000, SH, 0, SRC, 0x000004DD, 0x7FF},
};

/* Timer 2's 16-bit target. */
static const struct word_row k_timer[] = {
    {0x1F801128, 0x00001234, SB, 1, SRC, 0x0000DD00, 0xFFFF},
    {0x1F801128, 0x00001234, SB, 0, SRC, 0x0000CCDD, 0xFFFF},
    {0x1F801128, 0x00001234, SH, 2, SRC, 0x00000000, 0xFFFF},
};

static int run_words(const struct word_row *rows, unsigned n, int table)
{
    for (unsigned i = 0; i < n; i++) {
        const struct word_row *r = &rows[i];
        const int id = 1000 * table + 10 * (int)(i + 1);
        IO32(r->reg) = r->baseline;
        store(r->op, r->reg + r->offset, r->src);
        if ((IO32(r->reg) & r->mask) != (r->want & r->mask)) return id + 1;
    }
    return 0;
}

struct half_row {
    u32 reg;        /* halfword register, set and read back with sh/lhu */
    unsigned short baseline, neighbour_baseline;
    unsigned char op, offset;
    u32 src;
    unsigned short want, neighbour_want; /* the register and the one at reg + 2 */
};

/* JOY_MODE (1F801048h) beside JOY_CTRL (1F80104Ah). */
static const struct half_row k_sio[] = {
    {0x1F801048, 0x000D, 0x0000, SH, 0, 0xFFFF, 0x013F, 0x0000},  /* the dropped mode bits */
    {0x1F801048, 0x000D, 0x0000, SB, 2, 0x0804, 0x000D, 0x0804},  /* CTRL's low byte, whole */
    {0x1F801048, 0x000D, 0x0000, SB, 3, 0x0020, 0x000D, 0x2000},  /* CTRL's high byte */
    {0x1F801048, 0x000D, 0x0000, SW, 0, 0x1234000E, 0x000E, 0x0000}, /* a word keeps its low half */
};

/* Main volume left (1F801D80h) beside right: values without bit 15 (a sweep reads its level). */
static const struct half_row k_spu[] = {
    {0x1F801D80, 0x0000, 0x0000, SW, 0, 0x12345678, 0x5678, 0x1234},
    {0x1F801D80, 0x1111, 0x1111, SB, 0, 0x3C003456, 0x3456, 0x1111},
    {0x1F801D80, 0x1111, 0x1111, SB, 1, 0x3C003456, 0x1111, 0x1111},
    {0x1F801D80, 0x1111, 0x1111, SB, 2, 0x3C003456, 0x1111, 0x3456},
    {0x1F801D80, 0x1111, 0x1111, SB, 3, 0x3C003456, 0x1111, 0x1111},
};

/* word_read: a word load must return both registers (the SPU's two halfword transactions). */
static int run_halves(const struct half_row *rows, unsigned n, int table, int word_read)
{
    for (unsigned i = 0; i < n; i++) {
        const struct half_row *r = &rows[i];
        const int id = 1000 * table + 10 * (int)(i + 1);
        IO16(r->reg) = r->baseline;
        IO16(r->reg + 2) = r->neighbour_baseline;
        store(r->op, r->reg + r->offset, r->src);
        if (IO16(r->reg) != r->want) return id + 1;
        if (IO16(r->reg + 2) != r->neighbour_want) return id + 2;
        if (word_read && IO32(r->reg) != ((u32)r->neighbour_want << 16 | r->want)) return id + 3;
    }
    return 0;
}

/* A VBlank pending in I_STAT, then a byte store whose lane holds no zero bit: the whole shifted
 * source is latched, so line 0 is acknowledged all the same. */
static int run_istat(void)
{
    IO32(0x1F801070) = 0;
    for (u32 spin = 0; !(IO32(0x1F801070) & 1); spin++)
        if (spin > 10000000u) return 5001;
    store(SB, 0x1F801071, 0x000000FF);
    if (IO32(0x1F801070) & 1) return 5002;
    return 0;
}

static int run_expansion(void)
{
    if (IO8(0x1F802000) != 0xFF) return 6001;
    if (IO8(0x1F802080) != 0xFF) return 6002;
    if (IO32(0x1FA00000) != 0xFFFFFFFFu) return 6003;
    if (IO8(0xBFA00001) != 0xFF) return 6004;
    return 0;
}

int main(void)
{
    set_sr(0); /* no interrupt may be taken while the mask is played with */
    const u32 dpcr = IO32(0x1F8010F0);
    int r = run_words(k_dma, sizeof k_dma / sizeof k_dma[0], 1);
    IO32(0x1F8010F0) = dpcr;
    IO32(0x1F8010F4) = 0;
    if (!r) r = run_words(k_irq, sizeof k_irq / sizeof k_irq[0], 2);
    IO32(0x1F801074) = 0;
    if (!r) r = run_words(k_timer, sizeof k_timer / sizeof k_timer[0], 3);
    if (!r) r = run_halves(k_sio, sizeof k_sio / sizeof k_sio[0], 4, 0);
    IO16(0x1F80104A) = 0;
    if (!r) r = run_halves(k_spu, sizeof k_spu / sizeof k_spu[0], 7, 1);
    IO32(0x1F801D80) = 0;
    if (!r) r = run_istat();
    if (!r) r = run_expansion();
    return r ? r : 0x10A5;
}
