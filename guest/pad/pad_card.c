/* The pad port driven through its registers, as a game's own driver would: each VBlank a pad poll
 * (digital first, then analog after 0x43/0x44/0x43 configuration exchanges) checked against the
 * words psxrun's --pad-script gives, then a memory-card sector written and read back in slot 0, every
 * acknowledged byte waited for through interrupt line 7. Returns 0 when every check passes, else the
 * number of the first failing check. */
#include "../timing/timing_regs.h"

typedef unsigned char u8;
typedef unsigned short u16;

#define SIO_DATA (*(volatile u8 *)0x1F801040)
#define SIO_STAT (*(volatile u16 *)0x1F801044)
#define SIO_MODE (*(volatile u16 *)0x1F801048)
#define SIO_CTRL (*(volatile u16 *)0x1F80104A)
#define SIO_BAUD (*(volatile u16 *)0x1F80104E)

#define CTRL_SELECT 0x1003u /* transmit enable, select, ACK interrupt enable; port 0 */
#define ACK_POLLS 400u
#define VBLANK_POLLS 4000000u
#define SECTOR 64u

static u8 rx[160];
static u8 acks;

/* Sends one byte, returns the answer; counts the byte as acknowledged when line 7 came. */
static u8 xfer(u8 b)
{
    SIO_DATA = b;
    while (!(SIO_STAT & 2))
        ;
    u8 r = SIO_DATA;
    if (wait_irq(7, ACK_POLLS)) {
        acks++;
        ack_irq(7);
        SIO_CTRL = CTRL_SELECT | 0x10;
    }
    return r;
}

static void exchange(const u8 *tx, u32 n)
{
    acks = 0;
    SIO_CTRL = CTRL_SELECT;
    for (u32 i = 0; i < n; i++)
        rx[i] = xfer(tx[i]);
    SIO_CTRL = 0;
}

static int next_frame(int id)
{
    ack_irq(0);
    return wait_irq(0, VBLANK_POLLS) ? 0 : id;
}

static int card_exchange(u8 cmd, const u8 *data, u8 *out)
{
    acks = 0;
    SIO_CTRL = CTRL_SELECT;
    u8 head[6] = {0x81, cmd, 0, 0, SECTOR >> 8, SECTOR & 0xFF};
    for (u32 i = 0; i < 6; i++)
        rx[i] = xfer(head[i]);
    u8 sum = (SECTOR >> 8) ^ (SECTOR & 0xFF);
    u8 status;
    if (cmd == 'W') {
        for (u32 i = 0; i < 128; i++) {
            sum ^= data[i];
            xfer(data[i]);
        }
        xfer(sum);
        u8 a = xfer(0), b = xfer(0);
        status = xfer(0);
        if (a != 0x5C || b != 0x5D)
            status = 0;
    } else {
        u8 a = xfer(0), b = xfer(0), msb = xfer(0), lsb = xfer(0);
        for (u32 i = 0; i < 128; i++) {
            out[i] = xfer(0);
            sum ^= out[i];
        }
        u8 got = xfer(0);
        status = xfer(0);
        if (a != 0x5C || b != 0x5D || msb != 0 || lsb != SECTOR || got != sum)
            status = 0;
    }
    SIO_CTRL = 0;
    return status;
}

int main(void)
{
    static const u8 poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    static const u8 enter[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
    static const u8 analog_lock[9] = {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0};
    static const u8 leave[9] = {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0};
    I_MASK = 0;
    SIO_CTRL = 0x40;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;

    int r = next_frame(1);
    if (r)
        return r;
    exchange(poll, 5); /* frame 1 of the script: digital, buttons 0xFFBE */
    CHECK(2, rx[1] == 0x41 && rx[2] == 0x5A);
    CHECK(3, (rx[3] | rx[4] << 8) == 0xFFBE);
    CHECK(4, acks == 4);
    exchange(enter, 5);
    exchange(analog_lock, 9);
    CHECK(5, rx[1] == 0xF3 && acks == 8);
    exchange(leave, 9);

    if ((r = next_frame(6)) != 0)
        return r;
    exchange(poll, 9); /* frame 2: buttons 0x7FFD, sticks 10 20 E0 F0 */
    CHECK(7, rx[1] == 0x73 && rx[2] == 0x5A);
    CHECK(8, (rx[3] | rx[4] << 8) == 0x7FFD);
    CHECK(9, rx[5] == 0xE0 && rx[6] == 0xF0 && rx[7] == 0x10 && rx[8] == 0x20);
    CHECK(10, acks == 8);

    static u8 data[128], back[128];
    for (u32 i = 0; i < 128; i++)
        data[i] = (u8)(i * 7 + 1);
    CHECK(11, card_exchange('W', data, 0) == 0x47);
    CHECK(12, rx[0] == 0xFF && rx[1] == 0x08 && rx[2] == 0x5A && rx[3] == 0x5D);
    CHECK(13, acks == 137);
    CHECK(14, card_exchange('R', 0, back) == 0x47);
    CHECK(15, rx[1] == 0x00); /* FLAG after a write */
    for (u32 i = 0; i < 128; i++)
        CHECK(16, back[i] == data[i]);
    return 0;
}
