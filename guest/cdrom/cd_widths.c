/* The same file read through the data register by byte loads, by halfword loads and by a mix of both
 * within each sector, then by DMA channel 3, at single and double speed, every byte checked against
 * the generator's sequence. A halfword load takes the next two sector bytes (the drive's bus is 8 bits
 * wide; the CPU's bus splits the load), so a sector read that way leaves the FIFO where a byte read
 * would, and the next case, even by DMA, starts on the right byte. Returns 0, 0xCD5E00ss when a read
 * ended in INT5 (ss its status byte), else 0xC0ccssww: case cc, failing step ss, what ww. */
#include "cd_common.h"

extern const unsigned int cd_file_size; /* from the generated cd_disc_info.c */

#define IO16(a) (*(volatile unsigned short *)(a))
#define CD_REG2_16 IO16(0x1F801802)
#define FAIL(c, step, what) (0xC0000000u | (unsigned)(c) << 16 | (step) << 8 | (what))

enum { BYTES, HALVES, MIXED, DMA };

struct read_case {
    unsigned char mode; /* 0x00 single speed, 0x80 double speed */
    unsigned char how;
};

static const struct read_case cases[] = {
    {0x80, BYTES}, {0x80, HALVES}, {0x80, MIXED}, {0x80, DMA},
    {0x00, BYTES}, {0x00, HALVES}, {0x00, MIXED}, {0x00, DMA},
};

static unsigned char buf[41 * 2048];
static unsigned read_error;

/* The disc generator's bytes: xorshift32 from 0x12345678, the top byte of each step. */
static unsigned check_file(const unsigned char *p, unsigned n)
{
    unsigned x = 0x12345678u;
    for (unsigned i = 0; i < n; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        if (p[i] != (unsigned char)(x >> 24))
            return i + 1;
    }
    return 0;
}

/* One sector through the data register; MIXED takes a byte, then halfwords, then a byte at odd
 * places, so halfword loads start on odd offsets too. */
static void take_sector(unsigned char *dst, int how)
{
    CD_REG3 = 0x80;
    unsigned i = 0;
    while (i < 2048) {
        int half = how == HALVES || (how == MIXED && (i % 7) != 3 && i + 1 < 2048);
        if (half) {
            unsigned v = CD_REG2_16;
            dst[i] = (unsigned char)v;
            dst[i + 1] = (unsigned char)(v >> 8);
            i += 2;
        } else {
            dst[i++] = CD_REG2;
        }
    }
    CD_REG3 = 0x00;
}

static void take_sector_dma(unsigned char *dst)
{
    CD_REG3 = 0x00;
    CD_REG3 = 0x80;
    D3_MADR = (unsigned)dst & 0x00FFFFFFu;
    D3_BCR = 0x00010200u;
    D3_CHCR = 0x11000000u;
    while (D3_CHCR & 0x01000000u)
        ;
    CD_REG3 = 0x00;
}

static unsigned read_file(unsigned lba, unsigned sectors, const struct read_case *c, unsigned index)
{
    if (cd_setmode(c->mode) != 3 || cd_setloc(lba) != 3 || cd_command(0x06, 0, 0) != 3)
        return FAIL(index, 1, 0);
    for (unsigned s = 0; s < sectors; s++) {
        int type = cd_wait();
        cd_ack();
        if (type != 1) {
            if (type == 5)
                read_error = 0xCD5E0000u | cd_resp[0];
            return read_error ? read_error : FAIL(index, 2, type);
        }
        if (c->how == DMA)
            take_sector_dma(buf + s * 2048);
        else
            take_sector(buf + s * 2048, c->how);
    }
    if (cd_command(0x09, 0, 0) != 3)
        return FAIL(index, 3, 0);
    int type = cd_wait();
    cd_ack();
    return type == 2 ? 0 : FAIL(index, 3, type);
}

int main(void)
{
    unsigned char dir[2048];
    cd_reset();
    if (cd_command(0x01, 0, 0) != 3)
        return FAIL(0xFF, 0, 1);
    DPCR = DPCR | 0x8000u;
    const unsigned lba = cd_find_root_file("CDDATA.BIN", dir);
    const unsigned sectors = (cd_file_size + 2047) / 2048;
    if (lba == 0 || sectors * 2048 > sizeof buf)
        return FAIL(0xFF, 0, 2);
    for (unsigned k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        for (unsigned i = 0; i < sectors * 2048; i++)
            buf[i] = 0;
        unsigned r = read_file(lba, sectors, &cases[k], k);
        if (r)
            return (int)r;
        unsigned bad = check_file(buf, cd_file_size);
        if (bad)
            return (int)FAIL(k, 4, bad <= 0xFF ? bad : 0xFF);
    }
    return 0;
}
