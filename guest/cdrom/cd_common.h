/* The CD-ROM controller seen from the guest: its four banked byte registers, polled (interrupts stay
 * disabled in the CPU), and DMA channel 3. */
#pragma once

#ifndef IO8
#define IO8(a) (*(volatile unsigned char *)(a))
#endif
#ifndef IO32
#define IO32(a) (*(volatile unsigned int *)(a))
#endif
#define CD_INDEX IO8(0x1F801800)
#define CD_REG1 IO8(0x1F801801)
#define CD_REG2 IO8(0x1F801802)
#define CD_REG3 IO8(0x1F801803)
#define DPCR IO32(0x1F8010F0)
#define D3_MADR IO32(0x1F8010B0)
#define D3_BCR IO32(0x1F8010B4)
#define D3_CHCR IO32(0x1F8010B8)

#define INT_TIMEOUT 0x7F

static unsigned char cd_resp[16];
static int cd_resp_len;

/* CRC-32 (reflected 0xEDB88320), as the disc generator's digest. */
static inline unsigned crc32(const unsigned char *p, unsigned n)
{
    unsigned crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
}

static inline unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

/* Waits for the drive's interrupt type (1..5) and takes the response bytes; INT_TIMEOUT when none. */
static int cd_wait(void)
{
    for (unsigned spin = 0; spin < 20000000u; spin++) {
        CD_INDEX = 1;
        int type = CD_REG3 & 7;
        if (type) {
            CD_INDEX = 0;
            cd_resp_len = 0;
            while ((CD_INDEX & 0x20) && cd_resp_len < 16)
                cd_resp[cd_resp_len++] = CD_REG1;
            return type;
        }
    }
    return INT_TIMEOUT;
}

static void cd_ack(void)
{
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = 0;
}

static void cd_send(unsigned char cmd, const unsigned char *params, int n)
{
    CD_INDEX = 0;
    for (int i = 0; i < n; i++)
        CD_REG2 = params[i];
    CD_REG1 = cmd;
}

/* Sends a command and takes its first response, acknowledged. */
static int cd_command(unsigned char cmd, const unsigned char *params, int n)
{
    cd_send(cmd, params, n);
    int type = cd_wait();
    cd_ack();
    return type;
}

static void cd_reset(void)
{
    CD_INDEX = 1;
    CD_REG3 = 0x5F; /* acknowledge everything, clear the parameters */
    CD_REG2 = 0x1F; /* every interrupt enabled */
    CD_INDEX = 0;
    CD_REG3 = 0x00; /* no data request */
}

static inline int cd_setloc(unsigned lba)
{
    unsigned a = lba + 150;
    unsigned char p[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    return cd_command(0x02, p, 3);
}

static inline int cd_setmode(unsigned char mode) { return cd_command(0x0E, &mode, 1); }

static inline int resp_is(const unsigned char *want, int n)
{
    if (cd_resp_len != n)
        return 0;
    for (int i = 0; i < n; i++)
        if (cd_resp[i] != want[i])
            return 0;
    return 1;
}

/* The data register's next n bytes of the sector in the FIFO. */
static inline void cd_take(unsigned char *dst, unsigned n)
{
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    for (unsigned i = 0; i < n; i++)
        dst[i] = CD_REG2;
    CD_REG3 = 0x00;
}

/* One 2048-byte data sector at double speed, the drive paused after it: 0, else the failing step
 * (1 the commands, 2 no sector, 3 no pause) << 8 | the interrupt type met. */
static inline unsigned cd_read_sector(unsigned lba, unsigned char *dst)
{
    if (cd_setmode(0x80) != 3 || cd_setloc(lba) != 3 || cd_command(0x06, 0, 0) != 3)
        return 1u << 8;
    int t = cd_wait();
    cd_ack();
    if (t != 1)
        return 2u << 8 | (unsigned)t;
    cd_take(dst, 2048);
    cd_command(0x09, 0, 0);
    if ((t = cd_wait()) != 2)
        return 3u << 8 | (unsigned)t;
    cd_ack();
    return 0;
}

/* The first sector of the root directory's file whose name starts with `name` (the ";1" left out),
 * its directory sector in `dir`; 0 when the disc cannot be read or has no such file. */
static inline unsigned cd_find_root_file(const char *name, unsigned char *dir)
{
    if (cd_read_sector(16, dir) != 0 || dir[1] != 'C')
        return 0;
    const unsigned root = dir[158] | dir[159] << 8 | dir[160] << 16 | (unsigned)dir[161] << 24;
    if (cd_read_sector(root, dir) != 0)
        return 0;
    for (unsigned at = 0; at + 33 < 2048 && dir[at] != 0; at += dir[at]) {
        const unsigned char *rec = dir + at;
        unsigned k = 0;
        while (name[k] && k < rec[32] && rec[33 + k] == (unsigned char)name[k])
            k++;
        if (!name[k] && k < rec[32] && rec[33 + k] == ';')
            return rec[2] | rec[3] << 8 | rec[4] << 16 | (unsigned)rec[5] << 24;
    }
    return 0;
}
