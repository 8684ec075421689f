/* The drive as the hardware notes describe it, driven in the order real programs use, on a
 * full-length (74-minute) disc. First CDDATA.BIN at both speeds through the kernel's data request:
 * at each INT1, 00h then 80h to the request register before the acknowledge, the request left set
 * between sectors, the sector by DMA. Then a table of command cases: GetlocL after SeekL, SeekP and
 * Init, Init taking the head back to the start, GetlocP in the pregaps of tracks 1 and 2 and in
 * track 2, and a seek past the end of the disc failing. Returns 0 on success, else
 * 0xC9000000 | part << 16 | case << 8 | check. */
#include "cd_common.h"

extern const unsigned int cd_file_size, cd_file_crc; /* from the generated cd_disc_info.c */

/* The disc's layout (guest/CMakeLists.txt): 332,670 data sectors, then the 30-sector CD-DA track
 * after its two-second pregap: 74:00:00 in all. */
#define TRACK2_START (332670u + 150u)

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

#define NO_TARGET 0xFFFFFFFFu
#define SEEK_FAILS 0x00

struct command_case {
    unsigned target;     /* absolute sector (LBA + 150) for Setloc, or NO_TARGET */
    unsigned char cmd;   /* 0x15 SeekL, 0x16 SeekP, 0x0A Init */
    unsigned char query; /* 0x10 GetlocL, 0x11 GetlocP; SEEK_FAILS: the seek must end in INT5 */
    unsigned char want[8];
};

#define MSF(m, s, f) (((m) * 60u + (s)) * 75u + (f))

static const struct command_case k_cases[] = {
    {MSF(60, 0, 0), 0x15, 0x10, {0x60, 0x00, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00}},
    {MSF(60, 0, 0), 0x15, 0x11, {0x01, 0x01, 0x59, 0x58, 0x00, 0x60, 0x00, 0x00}},
    {NO_TARGET, 0x0A, 0x10, {0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00}},
    {MSF(30, 0, 0), 0x16, 0x10, {0x30, 0x00, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00}},
    {NO_TARGET, 0x0A, 0x11, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
    {MSF(0, 1, 0), 0x16, 0x11, {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00}},
    {TRACK2_START + 150u - 75u, 0x16, 0x11, {0x02, 0x00, 0x00, 0x01, 0x00, 0x73, 0x58, 0x45}},
    {TRACK2_START + 150u + 10u, 0x16, 0x11, {0x02, 0x01, 0x00, 0x00, 0x10, 0x73, 0x59, 0x55}},
    {MSF(74, 0, 10), 0x15, SEEK_FAILS, {0x06, 0x04}},
};

static unsigned command_case(const struct command_case *c)
{
    if (c->target != NO_TARGET) {
        const unsigned char p[3] = {bcd(c->target / 4500), bcd(c->target / 75 % 60), bcd(c->target % 75)};
        if (cd_command(0x02, p, 3) != 3)
            return 1;
    }
    if (cd_command(c->cmd, 0, 0) != 3)
        return 2;
    int type = cd_wait();
    cd_ack();
    if (c->query == SEEK_FAILS)
        return type == 5 && resp_is(c->want, 2) ? 0 : 3;
    if (type != 2)
        return 4;
    if (cd_command(c->query, 0, 0) != 3)
        return 5;
    return resp_is(c->want, 8) ? 0 : 6;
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
    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; i++) {
        const unsigned r = command_case(&k_cases[i]);
        if (r)
            return (int)FAIL(2, i, r);
    }
    return 0;
}
