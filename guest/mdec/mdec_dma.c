/* Feeds an MDEC stream (quantisation tables, scale table, a two-macroblock 24-bit decode) through DMA
 * channel 0, reads the pixels back through channel 1 and compares them with the host reference
 * decoder's output. Returns 0x3DEC0000 on a match, else 0x3DEC8000 | the first differing word (or a
 * failure code 1-3 when a transfer never finished or the stream does not fit). */
/* From the generated mdec_stream.c. */
extern const unsigned int mdec_stream[], mdec_stream_words;
extern const unsigned int mdec_expected[], mdec_expected_words;

#define OUTPUT_WORDS 384u                 /* two 16x16 macroblocks of 24-bit pixels */

#define IO32(a) (*(volatile unsigned int *)(a))
#define MDEC_CTRL IO32(0x1F801824)
#define DPCR IO32(0x1F8010F0)
#define D_MADR(c) IO32(0x1F801080 + 0x10 * (c))
#define D_BCR(c) IO32(0x1F801084 + 0x10 * (c))
#define D_CHCR(c) IO32(0x1F801088 + 0x10 * (c))

#define BUSY 0x01000000u

static unsigned int output[OUTPUT_WORDS];

static int wait_idle(int c)
{
    for (int spin = 0; spin < 2000000; spin++)
        if (!(D_CHCR(c) & BUSY))
            return 1;
    return 0;
}

int main(void)
{
    if (mdec_expected_words != OUTPUT_WORDS)
        return 3;
    MDEC_CTRL = 0x80000000u;              /* reset */
    MDEC_CTRL = 0x60000000u;              /* DMA in and out enabled */
    DPCR = DPCR | 0x88u;                  /* channels 0 and 1 enabled */

    /* Output first, so that it drains while the input is still arriving; 32-word blocks. */
    D_MADR(1) = (unsigned int)output & 0x00FFFFFFu;
    D_BCR(1) = (mdec_expected_words / 32u) << 16 | 32u;
    D_CHCR(1) = 0x01000200u;              /* from device, sync mode 1, start */
    D_MADR(0) = (unsigned int)mdec_stream & 0x00FFFFFFu;
    D_BCR(0) = mdec_stream_words << 16 | 1u;
    D_CHCR(0) = 0x01000201u;              /* to device, sync mode 1, start */
    if (!wait_idle(0))
        return 1;
    if (!wait_idle(1))
        return 2;
    for (unsigned int i = 0; i < mdec_expected_words; i++)
        if (output[i] != mdec_expected[i])
            return 0x3DEC8000 | i;
    return 0x3DEC0000;
}
