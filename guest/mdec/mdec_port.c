/* The MDEC fed and read by the CPU through its ports, as the hardware notes describe it, after the
 * usual set-up (reset, quantisation tables, the standard scale table). Each case decodes a stream
 * and checks what the data port hands out:
 *  - colour output comes 8x8 block by 8x8 block (Y1, Y2, Y3, Y4), not in the macroblock rows
 *    channel 1 writes to RAM (15- and 24-bit);
 *  - a decode command written while output is still unread leaves that output readable;
 *  - a block with scale 0 is not quantised and takes no zigzag: a coefficient at position 2 is
 *    horizontal frequency 2, so every row of the output is the same;
 *  - a coefficient whose product with its quantiser is under one step dequantises to nothing;
 *  - a colour macroblock's output leaves block by block: once Cr, Cb and Y1 are in, Y1's pixels wait
 *    in the output FIFO and the block field names Y1; once read, the field names the block awaited.
 * All tables are ones. main returns 0x3DEC0707 when every case passes, else 100 x case + check. */
typedef unsigned int u32;
typedef unsigned short u16;

#define IO32(a) (*(volatile u32 *)(a))
#define MDEC_DATA IO32(0x1F801820)
#define MDEC_CTRL IO32(0x1F801824)

static const u16 k_scale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
    0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
    0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
    0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707,
};

static void set_up(void)
{
    MDEC_CTRL = 0x80000000u;
    MDEC_DATA = 0x40000001u; /* both quantisation tables */
    for (int i = 0; i < 32; i++) MDEC_DATA = 0x01010101u;
    MDEC_DATA = 0x60000000u; /* scale table */
    for (int i = 0; i < 32; i++) MDEC_DATA = k_scale[2 * i] | (u32)k_scale[2 * i + 1] << 16;
}

/* A decode command of `depth` over the halfwords (padded with FE00h to whole words). */
static void decode(u32 depth, const u16 *hw, u32 n)
{
    const u32 words = (n + 1) / 2;
    MDEC_DATA = 0x20000000u | depth << 27 | words;
    for (u32 i = 0; i < words; i++) MDEC_DATA = hw[2 * i] | (u32)(2 * i + 1 < n ? hw[2 * i + 1] : 0xFE00u) << 16;
}

static u32 s_out[192];

/* Each word once the output FIFO holds one. */
static void read_words(u32 *dst, u32 n)
{
    for (u32 i = 0; i < n; i++) {
        while (MDEC_CTRL & 0x80000000u) {
        }
        dst[i] = MDEC_DATA;
    }
}

/* One colour macroblock: Cr and Cb of DC 0, four flat Y blocks of different DCs. */
static const u16 k_macroblock[] = {
    0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400 | (0x3FF & -200), 0xFE00, 0x0400 | (0x3FF & -60), 0xFE00,
    0x0400 | 60, 0xFE00, 0x0400 | 200, 0xFE00,
};

/* depth 3 (15-bit, 32 words a block) or 2 (24-bit, 48 words a block): each block's words are one
 * grey, and no two blocks share it. */
static int colour_blocks(u32 depth)
{
    const u32 per_block = depth == 2 ? 48 : 32;
    decode(depth, k_macroblock, sizeof k_macroblock / 2);
    read_words(s_out, 4 * per_block);
    for (u32 b = 0; b < 4; b++) {
        const u32 first = s_out[b * per_block];
        if (depth == 2 && first != (first & 0xFF) * 0x01010101u) return 1;
        for (u32 i = 1; i < per_block; i++)
            if (s_out[b * per_block + i] != first) return 2;
        if (b && first == s_out[(b - 1) * per_block]) return 3;
    }
    return (MDEC_CTRL & 0x80000000u) ? 0 : 4; /* all read */
}

static int case_15bit(void) { return colour_blocks(3); }
static int case_24bit(void) { return colour_blocks(2); }

/* 8-bit blocks: 16 words each. */
static int case_pending_output(void)
{
    static const u16 a[] = {0x0400 | (0x3FF & -100), 0xFE00}, b[] = {0x0400 | 100, 0xFE00};
    decode(1, a, 2);
    read_words(s_out, 4);
    decode(1, b, 2);
    read_words(s_out + 4, 28);
    for (u32 i = 1; i < 16; i++)
        if (s_out[i] != s_out[0]) return 1;
    for (u32 i = 17; i < 32; i++)
        if (s_out[i] != s_out[16]) return 2;
    if (s_out[0] == s_out[16]) return 3;
    return (MDEC_CTRL & 0x80000000u) ? 0 : 4;
}

static int case_unquantised(void)
{
    static const u16 hw[] = {0x0000, 0x0400 | 40, 0xFE00}; /* scale 0: DC 0, position 2 = 40 */
    decode(1, hw, 3);
    read_words(s_out, 16);
    for (u32 i = 2; i < 16; i++)
        if (s_out[i] != s_out[i & 1]) return 1; /* every 8-byte row alike */
    return s_out[0] == (s_out[0] & 0xFF) * 0x01010101u ? 2 : 0;
}

static int case_small_product(void)
{
    static const u16 dc_only[] = {0x0400 | (0x3FF & -60), 0xFE00};
    static const u16 with_ac[] = {0x0400 | (0x3FF & -60), 0x0C01, 0xFE00}; /* 1 x 1 at position 4 */
    decode(1, dc_only, 2);
    read_words(s_out, 16);
    decode(1, with_ac, 3);
    read_words(s_out + 16, 16);
    for (u32 i = 0; i < 16; i++)
        if (s_out[i] != s_out[16 + i]) return 1;
    return 0;
}

#define STAT_EMPTY 0x80000000u
#define STAT_BLOCK(s) (((s) >> 16) & 7u)

/* The macroblock of case_15bit sent in two parts: up to Y1's end code (three words), then the rest. */
static int case_block_by_block(void)
{
    const u32 n = sizeof k_macroblock / 2, words = (n + 1) / 2;
    MDEC_DATA = 0x20000000u | 3u << 27 | words;
    u32 sent = 0;
    for (; sent < 3; sent++) MDEC_DATA = k_macroblock[2 * sent] | (u32)k_macroblock[2 * sent + 1] << 16;
    u32 s = MDEC_CTRL;
    if ((s & STAT_EMPTY) || STAT_BLOCK(s) != 0) return 1; /* Y1 waits */
    read_words(s_out, 32);
    s = MDEC_CTRL;
    if (!(s & STAT_EMPTY) || STAT_BLOCK(s) != 1) return 2; /* read: Y2 awaited */
    for (; sent < words; sent++) MDEC_DATA = k_macroblock[2 * sent] | (u32)k_macroblock[2 * sent + 1] << 16;
    read_words(s_out + 32, 96);
    static u32 whole[128];
    for (u32 i = 0; i < 128; i++) whole[i] = s_out[i];
    decode(3, k_macroblock, n);
    read_words(s_out, 128);
    for (u32 i = 0; i < 128; i++)
        if (s_out[i] != whole[i]) return 3; /* the same words as the macroblock sent at once */
    return (MDEC_CTRL & STAT_EMPTY) ? 0 : 4;
}

static int (*const k_cases[])(void) = {case_15bit, case_24bit, case_pending_output, case_unquantised,
                                      case_small_product, case_block_by_block};

int main(void)
{
    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; i++) {
        set_up();
        const int r = k_cases[i]();
        if (r) return (int)(100 * (i + 1)) + r;
    }
    return (int)0x3DEC0707;
}
