/* The drive as the hardware notes describe it, driven in the order real programs use, on a
 * full-length (74-minute) disc: CDDATA.BIN at both speeds through the kernel's data request (at each
 * INT1, 00h then 80h to the request register before the acknowledge, the request left set between
 * sectors, the sector by DMA). Returns 0 on success, else 0xC9000000 | part << 16 | case << 8 |
 * check. */
#include "cd_common.h"

extern const unsigned int cd_file_size, cd_file_crc; /* from the generated cd_disc_info.c */

#define FAIL(part, c, check) (0xC9000000u | (part) << 16 | (unsigned)(c) << 8 | (check))

static unsigned char buf[48 * 2048];

/* One sector as the kernel takes its INT1: the data request off, then on, the transfer, then the
 * acknowledge. 0 when it arrived, else the interrupt type met instead (the drive's error ends it). */
static int kernel_sector(unsigned char *dst)
{
    int type = cd_wait();
    if (type != 1) {
        cd_ack();
        return type;
    }
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    CD_REG3 = 0x80;
    D3_MADR = (unsigned)dst & 0x00FFFFFFu;
    D3_BCR = 0x00010200u;
    D3_CHCR = 0x11000000u;
    for (unsigned spin = 0; D3_CHCR & 0x01000000u; spin++)
        if (spin > 2000000u)
            return INT_TIMEOUT;
    CD_INDEX = 1;
    CD_REG3 = 0x40; /* the parameter FIFO reset */
    cd_ack();
    return 0;
}

/* The file read whole at one speed (mode 00h single, 80h double): 0, else the failing check. */
static unsigned read_file(unsigned lba, unsigned sectors, unsigned char mode)
{
    if (cd_setmode(mode) != 3 || cd_setloc(lba) != 3 || cd_command(0x06, 0, 0) != 3)
        return 1;
    for (unsigned i = 0; i < sectors; i++)
        if (kernel_sector(buf + i * 2048) != 0)
            return 2;
    if (cd_command(0x09, 0, 0) != 3)
        return 3;
    int type = cd_wait();
    cd_ack();
    if (type != 2)
        return 4;
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    return crc32(buf, cd_file_size) == cd_file_crc ? 0 : 5;
}

int main(void)
{
    cd_reset();
    if (cd_command(0x01, 0, 0) != 3)
        return (int)FAIL(0, 0, 1);
    DPCR = DPCR | 0x8000u;
    const unsigned lba = cd_find_root_file("CDDATA.BIN", buf);
    if (lba == 0 || cd_file_size > sizeof buf)
        return (int)FAIL(0, 0, 2);
    static const unsigned char speeds[2] = {0x00, 0x80};
    for (int i = 0; i < 2; i++) {
        const unsigned r = read_file(lba, (cd_file_size + 2047) / 2048, speeds[i]);
        if (r)
            return (int)FAIL(1, i, r);
    }
    return 0;
}
