/* XA-ADPCM on two channels interleaved with a data file (mkdisc --xa): with the filter on channel 1
 * the drive sends that channel's tone to the sound processor's CD input and the data sectors to the
 * guest, whose CRC-32 must match the generator's; the end of the file gives INT4 and auto-pause. The CD input is
 * mixed at full volume, and the program waits for the sound to play out. Returns 0, else
 * 0xCA000000 | the failing check << 8 | a detail. */
#include "cd_common.h"

extern const unsigned int cd_xa_data_size, cd_xa_data_crc; /* from the generated cd_disc_info.c */

#define FAIL(n, t) (0xCA000000u | (n) << 8 | (t))
#define SPU(off) (*(volatile unsigned short *)(0x1F801C00u + (off)))
#define I_STAT (*(volatile unsigned int *)0x1F801070u)

static unsigned char buf[96 * 2048]; /* every data sector of the file, zeros past the data */
static unsigned char dir[2048];

static int wait_vblanks(unsigned count)
{
    I_STAT = ~1u;
    while (count--) {
        unsigned spin = 0;
        while (!(I_STAT & 1u))
            if (++spin > 2000000u)
                return 0;
        I_STAT = ~1u;
    }
    return 1;
}

int main(void)
{
    SPU(0x1AA) = 0xC001; /* on, unmuted, CD audio in */
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x1B0) = 0x7FFF;
    SPU(0x1B2) = 0x7FFF;
    cd_reset();
    const unsigned lba = cd_find_root_file("MUSIC.XA", dir);
    if (lba == 0)
        return FAIL(4, 0);

    static const unsigned char filter[2] = {1, 1};
    if (cd_command(0x0D, filter, 2) != 3 || cd_setmode(0xCA) != 3 || cd_setloc(lba) != 3 ||
        cd_command(0x1B, 0, 0) != 3)
        return FAIL(5, 0);
    unsigned sectors = 0;
    int t;
    for (;;) {
        t = cd_wait();
        if (t == 4)
            break;
        if (t != 1 || sectors >= sizeof buf / 2048)
            return FAIL(6, t);
        cd_take(buf + sectors * 2048, 2048);
        sectors++;
        cd_ack();
    }
    cd_ack(); /* auto-pause ended the stream at the end of the file; a Pause would cut the sound short */
    if (sectors * 2048 < cd_xa_data_size)
        return FAIL(7, sectors);
    if (crc32(buf, cd_xa_data_size) != cd_xa_data_crc)
        return FAIL(8, 0);
    if (!wait_vblanks(60))
        return FAIL(9, 0);
    return 0;
}
