/* Finds CDDATA.BIN through the ISO 9660 directory, reads it by DMA in 2048-byte mode and through the
 * data register in 2340-byte mode (checking each sector header's time), and checks the CRC-32 of both
 * copies against the disc generator's. Returns 0 on success; 0xCD5E00ss when the drive answered a read
 * with INT5 (ss its status byte), else 0xCDxx00yy naming the failing step xx and what went wrong. */
#include "cd_common.h"

extern const unsigned int cd_file_size, cd_file_crc; /* from the generated cd_disc_info.c */

#define FAIL(step, what) (0xCD000000u | (step) << 16 | (what))

static unsigned char buf[48 * 2048];

static unsigned le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

static unsigned read_error;

/* One sector's INT1; anything else ends the read. */
static int next_sector(void)
{
    int type = cd_wait();
    cd_ack();
    if (type == 5)
        read_error = 0xCD5E0000u | cd_resp[0];
    return type == 1;
}

static int pause_drive(void)
{
    if (cd_command(0x09, 0, 0) != 3)
        return 0;
    int type = cd_wait();
    cd_ack();
    return type == 2;
}

/* 2048-byte sectors by DMA channel 3, 512 words each. */
static unsigned read_dma(unsigned lba, unsigned count, unsigned char *dst)
{
    if (cd_setmode(0x80) != 3 || cd_setloc(lba) != 3 || cd_command(0x06, 0, 0) != 3)
        return FAIL(1, 1);
    DPCR = DPCR | 0x8000u;
    for (unsigned i = 0; i < count; i++) {
        if (!next_sector())
            return read_error ? read_error : FAIL(1, 2);
        CD_REG3 = 0x00;
        CD_REG3 = 0x80;
        D3_MADR = (unsigned)(dst + i * 2048) & 0x00FFFFFFu;
        D3_BCR = 0x00010200u;
        D3_CHCR = 0x11000000u;
        for (unsigned spin = 0; D3_CHCR & 0x01000000u; spin++)
            if (spin > 100000)
                return FAIL(1, 3);
        CD_REG3 = 0x00;
    }
    return pause_drive() ? 0 : FAIL(1, 4);
}

/* Whole sectors through the data register: the header must carry the sector's time and mode 2. */
static unsigned read_register(unsigned lba, unsigned count, unsigned char *dst)
{
    if (cd_setmode(0xA0) != 3 || cd_setloc(lba) != 3 || cd_command(0x1B, 0, 0) != 3)
        return FAIL(2, 1);
    for (unsigned i = 0; i < count; i++) {
        if (!next_sector())
            return read_error ? read_error : FAIL(2, 2);
        CD_REG3 = 0x80;
        unsigned char head[12];
        for (int k = 0; k < 12; k++)
            head[k] = CD_REG2;
        unsigned a = lba + i + 150;
        if (head[0] != bcd(a / 4500) || head[1] != bcd(a / 75 % 60) || head[2] != bcd(a % 75) || head[3] != 2)
            return FAIL(2, 3);
        for (int k = 0; k < 2048; k++)
            dst[i * 2048 + k] = CD_REG2;
        CD_REG3 = 0x00;
    }
    return pause_drive() ? 0 : FAIL(2, 4);
}

/* The file's first sector and size from the root directory, through the primary volume descriptor. */
static int find_file(unsigned *lba, unsigned *size)
{
    static const char name[] = "CDDATA.BIN;1";
    if (read_dma(16, 1, buf) || buf[0] != 1 || buf[1] != 'C' || buf[5] != '1')
        return 0;
    unsigned dir = le32(buf + 156 + 2), dir_size = le32(buf + 156 + 10);
    unsigned sectors = (dir_size + 2047) / 2048;
    if (sectors > 4 || read_dma(dir, sectors, buf))
        return 0;
    for (unsigned off = 0; off < sectors * 2048;) {
        unsigned len = buf[off];
        if (len == 0) {
            off = (off / 2048 + 1) * 2048;
            continue;
        }
        unsigned name_len = buf[off + 32];
        int match = name_len == sizeof name - 1;
        for (unsigned k = 0; match && k < name_len; k++)
            match = buf[off + 33 + k] == (unsigned char)name[k];
        if (match) {
            *lba = le32(buf + off + 2);
            *size = le32(buf + off + 10);
            return 1;
        }
        off += len;
    }
    return 0;
}

int main(void)
{
    cd_reset();
    if (cd_command(0x01, 0, 0) != 3)
        return FAIL(0, 1);
    unsigned lba, size;
    if (!find_file(&lba, &size))
        return read_error ? read_error : FAIL(0, 2);
    if (size != cd_file_size || size > sizeof buf)
        return FAIL(0, 3);
    unsigned sectors = (size + 2047) / 2048;
    unsigned r = read_dma(lba, sectors, buf);
    if (r)
        return r;
    if (crc32(buf, size) != cd_file_crc)
        return FAIL(3, 1);
    for (unsigned i = 0; i < size; i++)
        buf[i] = 0;
    r = read_register(lba, sectors, buf);
    if (r)
        return r;
    if (crc32(buf, size) != cd_file_crc)
        return FAIL(3, 2);
    return 0;
}
