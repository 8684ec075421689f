/* Checks the drive's answers: Getstat, GetID, GetTN/GetTD, GetlocL/GetlocP after reading a sector,
 * Test 0x20, error answers, and a command queued behind an unacknowledged INT3. Returns 0 on success,
 * else 0xC3000000 | the failing check << 8 | the interrupt type seen. */
#include "cd_common.h"

static int check;
static int last_type;

/* The next check: the command's first interrupt must be `type` with exactly `n` bytes `want`. */
static int expect(unsigned char cmd, const unsigned char *params, int np, int type, const unsigned char *want, int n)
{
    check++;
    last_type = cd_command(cmd, params, np);
    return last_type == type && resp_is(want, n);
}

static int expect_second(int type, const unsigned char *want, int n)
{
    check++;
    last_type = cd_wait();
    cd_ack();
    return last_type == type && resp_is(want, n);
}

#define EXPECT(cmd, params, np, type, ...)                                        \
    do {                                                                          \
        static const unsigned char want_[] = {__VA_ARGS__};                       \
        if (!expect(cmd, params, np, type, want_, sizeof want_))                   \
            return 0xC3000000u | check << 8 | last_type;                          \
    } while (0)
#define EXPECT_SECOND(type, ...)                                                  \
    do {                                                                          \
        static const unsigned char want_[] = {__VA_ARGS__};                       \
        if (!expect_second(type, want_, sizeof want_))                            \
            return 0xC3000000u | check << 8 | last_type;                          \
    } while (0)
#define FAIL() return 0xC3000000u | check << 8 | last_type

static unsigned msf_sectors(unsigned char m, unsigned char s) { return ((m >> 4) * 10 + (m & 15)) * 4500 + ((s >> 4) * 10 + (s & 15)) * 75; }

int main(void)
{
    static const unsigned char test20 = 0x20, bad_loc[3] = {0x00, 0x60, 0x00}, loc16[3] = {0x00, 0x02, 0x16};
    cd_reset();
    EXPECT(0x01, 0, 0, 3, 0x02);
    EXPECT(0x19, &test20, 1, 3, 0x94, 0x09, 0x19, 0xC0);
    EXPECT(0x1A, 0, 0, 3, 0x02);
    EXPECT_SECOND(2, 0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A');

    /* Tracks: one data track, and the CD-DA track where the image form keeps it. */
    check++;
    if (cd_command(0x13, 0, 0) != 3 || cd_resp_len != 3 || cd_resp[0] != 0x02 || cd_resp[1] != 0x01)
        FAIL();
    unsigned char last = cd_resp[2];
    if (last != 0x01 && last != 0x02)
        FAIL();
    unsigned char track = 0x00;
    check++;
    if (cd_command(0x14, &track, 1) != 3 || cd_resp_len != 3)
        FAIL();
    unsigned end = msf_sectors(cd_resp[1], cd_resp[2]);
    track = 0x01;
    EXPECT(0x14, &track, 1, 3, 0x02, 0x00, 0x02);
    if (last == 0x02) {
        track = 0x02;
        check++;
        if (cd_command(0x14, &track, 1) != 3 || cd_resp_len != 3)
            FAIL();
        unsigned start2 = msf_sectors(cd_resp[1], cd_resp[2]);
        if (start2 <= 150 + 16 || start2 >= end)
            FAIL();
    }

    /* Error answers: no such command, a second of 60, the motor already on, no position yet. */
    EXPECT(0x00, 0, 0, 5, 0x03);
    EXPECT(0x02, bad_loc, 3, 5, 0x03, 0x10);
    EXPECT(0x07, 0, 0, 5, 0x03, 0x20);
    EXPECT(0x10, 0, 0, 5, 0x03, 0x80);

    /* One sector read at 00:02:16, then the positions. */
    static const unsigned char speed = 0x80;
    EXPECT(0x0E, &speed, 1, 3, 0x02);
    EXPECT(0x02, loc16, 3, 3, 0x02);
    EXPECT(0x06, 0, 0, 3, 0x02);
    check++;
    last_type = cd_wait();
    cd_ack();
    if (last_type != 1)
        FAIL();
    EXPECT(0x09, 0, 0, 3, 0x02);
    EXPECT_SECOND(2, 0x02);
    check++;
    if (cd_command(0x10, 0, 0) != 3 || cd_resp_len != 8 || cd_resp[0] != 0x00 || cd_resp[1] != 0x02 ||
        cd_resp[2] != 0x16 || cd_resp[3] != 0x02)
        FAIL();
    EXPECT(0x11, 0, 0, 3, 0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16);

    /* A command written while INT3 is unacknowledged waits, shown by the busy bit, for the acknowledge. */
    check++;
    cd_send(0x01, 0, 0);
    if ((last_type = cd_wait()) != 3)
        FAIL();
    cd_send(0x19, &test20, 1);
    if (!(CD_INDEX & 0x80))
        FAIL();
    cd_ack();
    if (CD_INDEX & 0x80)
        FAIL();
    EXPECT_SECOND(3, 0x94, 0x09, 0x19, 0xC0);
    return 0;
}
