/* A disc swap seen by the guest: the host swaps to the roster's second disc (psxrun --disc-select),
 * the drive answers INT5 [0x11, 0x08], Getstat shows the shell-open bit while the lid is open and once
 * more after it closed, and the volume descriptor then read is the second disc's ("SECOND"). Returns 0,
 * else 0xC5000000 | the failing check << 8 | the interrupt type seen. */
#include "cd_common.h"

#define FAIL(n, t) (0xC5000000u | (n) << 8 | (t))

int main(void)
{
    cd_reset();
    int t = cd_command(0x01, 0, 0);
    if (t != 3 || cd_resp[0] != 0x02)
        return FAIL(1, t);
    /* Waits for the lid to open. */
    for (int tries = 0;; tries++) {
        t = cd_wait();
        if (t == 5)
            break;
        if (t != INT_TIMEOUT || tries > 50)
            return FAIL(2, t);
    }
    static const unsigned char lid[2] = {0x11, 0x08};
    if (!resp_is(lid, 2))
        return FAIL(3, t);
    cd_ack();
    /* The shell bit while open and once after the close, then a plain spinning status. */
    int saw_close = 0;
    for (int n = 0;; n++) {
        t = cd_command(0x01, 0, 0);
        if (t != 3 || n > 5000000) /* the lid stays open two seconds of guest time */
            return FAIL(4, t);
        if (cd_resp[0] == 0x12)
            saw_close = 1;
        else if (cd_resp[0] == 0x02)
            break;
        else if (cd_resp[0] != 0x11)
            return FAIL(5, cd_resp[0]);
    }
    if (!saw_close)
        return FAIL(6, 0);
    if (cd_setmode(0x80) != 3 || cd_setloc(16) != 3 || cd_command(0x06, 0, 0) != 3)
        return FAIL(7, 0);
    t = cd_wait();
    if (t != 1)
        return FAIL(8, t);
    cd_ack();
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    unsigned char pvd[48];
    for (int i = 0; i < 48; i++)
        pvd[i] = CD_REG2;
    CD_REG3 = 0x00;
    static const char want[] = "SECOND";
    for (int i = 0; i < 6; i++)
        if (pvd[40 + i] != (unsigned char)want[i])
            return FAIL(9, pvd[40 + i]);
    cd_command(0x09, 0, 0);
    return 0;
}
