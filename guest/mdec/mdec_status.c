/* The MDEC status register through a 15-bit colour decode fed and read by the CPU, against the
 * hardware notes: output FIFO empty (31), input full or last word received (30), busy (29), data-in
 * (28) and data-out (27) requests, and the block field (18-16): the block being received (Cr 4,
 * Cb 5, Y1-Y4 0-3) while no output waits, else the 8x8 block of the macroblock the next output word
 * belongs to. Each Y block decodes (with Cr and Cb) as soon as it has arrived, while the command
 * still takes parameters. Each row acts, then compares the status under its mask. main returns 0x3DEC5747
 * when every row passes, else the number of the first failing row. */
typedef unsigned int u32;

#define IO32(a) (*(volatile u32 *)(a))
#define MDEC_DATA IO32(0x1F801820)
#define MDEC_CTRL IO32(0x1F801824)
#define MDEC_STAT IO32(0x1F801824)

enum op { CTRL, WRITE, SEND, READ };

struct status_row {
    unsigned char op;
    u32 value; /* control or command word, or the number of words to send or read */
    u32 want, mask;
};

/* Bits 31-27 and the block field: what the notes give for a reset device (depth and the parameter
 * count read as the command left them). */
#define RESET_MASK 0xF8070000u
#define ALL 0xFFFFFFFFu

static const struct status_row k_rows[] = {
    {CTRL, 0x80000000u, 0x80040000u, RESET_MASK},
    {CTRL, 0x60000000u, 0x90040000u, RESET_MASK},       /* data-in request enabled */
    {WRITE, 0x38000100u, 0xB60400FFu, ALL},             /* decode 256 words, 15-bit: Cr expected */
    {SEND, 2, 0xB60400FDu, ALL},                        /* inside Cr */
    {SEND, 1, 0xB60500FCu, ALL},                        /* Cr whole: Cb next */
    {SEND, 2, 0xB60000FAu, ALL},                        /* Cb whole: Y1 next */
    {SEND, 7, 0x3E0000F3u, ALL},                        /* Y1 and Y2 whole and out: Y1 first */
    {SEND, 1, 0x3E0000F2u, ALL},                        /* Y3 whole */
    {SEND, 2, 0x3E0000F0u, ALL},                        /* the macroblock is out, input wanted */
    {SEND, 17, 0x3E0000DFu, ALL},                       /* padding */
    {READ, 32, 0x3E0100DFu, ALL},                       /* one 8x8 block read: Y2 next */
    {CTRL, 0x40000000u, 0x360100DFu, ALL},              /* data-out request disabled */
    {CTRL, 0x60000000u, 0x3E0100DFu, ALL},
    {READ, 96, 0xB60400DFu, ALL},                       /* all read: the next Cr is expected */
    {SEND, 224, 0x6E00FFFFu, ALL},                      /* last word received, 7 macroblocks out */
    {READ, 32 * 26, 0x6E02FFFFu, ALL},
    {READ, 32, 0x4E03FFFFu, ALL},                       /* 128 bytes left: no longer busy */
    {READ, 32, 0x9604FFFFu, ALL},                       /* drained: ready for a command */
    {WRITE, 0x28000040u, 0xB204003Fu, ALL},             /* 8-bit monochrome: the block field is 4 */
    {SEND, 15, 0x3A040030u, ALL},                       /* six blocks out */
    {READ, 96, 0xB2040030u, ALL},
    {SEND, 49, 0x6A04FFFFu, ALL},                       /* last word: six more blocks out */
};

/* One colour macroblock of 32 words: six blocks of a DC word, three AC words and the end code,
 * then padding. */
static u32 s_stream[256];

static void build_stream(void)
{
    unsigned short *h = (unsigned short *)s_stream;
    for (int mb = 0; mb < 8; mb++) {
        unsigned short *p = h + 64 * mb;
        int n = 0;
        for (int b = 0; b < 6; b++) {
            p[n++] = (unsigned short)(0x0400u | (u32)(b * 16 + mb));
            p[n++] = 0x0005u;
            p[n++] = 0x0403u;
            p[n++] = 0x0BFFu;
            p[n++] = 0xFE00u;
        }
        while (n < 64) p[n++] = 0xFE00u;
    }
}

int main(void)
{
    build_stream();
    u32 sent = 0;
    for (unsigned i = 0; i < sizeof k_rows / sizeof k_rows[0]; i++) {
        const struct status_row *r = &k_rows[i];
        switch (r->op) {
        case CTRL: MDEC_CTRL = r->value; break;
        case WRITE: MDEC_DATA = r->value; sent = 0; break;
        case SEND:
            for (u32 k = 0; k < r->value; k++, sent++) MDEC_DATA = s_stream[sent % 256];
            break;
        case READ:
            for (u32 k = 0; k < r->value; k++) (void)MDEC_DATA;
            break;
        }
        if ((MDEC_STAT & r->mask) != r->want) return (int)i + 1;
    }
    return 0x3DEC5747;
}
