/* Play of the CD-DA track with report mode and auto-pause: report packets at frames 0, 10, 20, ... of
 * each second, absolute time on even tens and time within the track (seconds byte | 0x80) on odd tens,
 * then INT4 at the end of the track. Returns 0, else 0xC7000000 | the failing check << 8 | a detail. */
#include "cd_common.h"

#define FAIL(n, t) (0xC7000000u | (n) << 8 | (t))

int main(void)
{
    cd_reset();
    if (cd_setmode(0x06) != 3)
        return FAIL(1, 0);
    unsigned char track = 0x02;
    int t = cd_command(0x03, &track, 1);
    if (t != 3)
        return FAIL(2, t);
    int reports = 0, absolute = 0, relative = 0;
    for (;;) {
        t = cd_wait();
        if (t == INT_TIMEOUT)
            return FAIL(3, reports);
        if (t == 4)
            break;
        if (t != 1 || cd_resp_len != 8 || cd_resp[1] != 0x02)
            return FAIL(4, t);
        unsigned char frame = cd_resp[5];
        if (cd_resp[4] & 0x80)
            relative++;
        else if ((frame & 0x0F) == 0 && ((frame >> 4) & 1) == 0)
            absolute++;
        else
            return FAIL(6, frame);
        reports++;
        cd_ack();
    }
    cd_ack();
    if (reports < 2 || absolute == 0 || relative == 0)
        return FAIL(7, reports);
    t = cd_command(0x01, 0, 0);
    if (t != 3 || (cd_resp[0] & 0x80))
        return FAIL(8, cd_resp[0]);
    return 0;
}
