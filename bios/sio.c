/* Pads and memory cards over the serial port's registers: the VBlank pad reader (InitPAD2/StartPAD2,
 * the older PAD_init2 with its button word), and the card sector calls. Transfers poll the port. */
#include "bios.h"

#define JOY_DATA IO8(0x1F801040)
#define JOY_STAT IO32(0x1F801044)
#define JOY_MODE IO16(0x1F801048)
#define JOY_CTRL IO16(0x1F80104A)
#define JOY_BAUD IO16(0x1F80104E)
/* Counts loop passes, not time. It bounds both waits in sio_xfer, so an empty port ends a transfer
   instead of hanging the caller. */
#define SIO_POLLS 2000

static u8 *s_pad_buf[2];
static u32 s_pad_size[2];
static u32 s_pad_started, s_pad_enable = 1, s_clear_pad = 1;
/* 0x22 bytes per pad: the status and id bytes plus the 0x20 data bytes that pad_read can store at
   most. */
static u8 s_pad_hidden[2][0x22];
static u32 *s_button_dest;
static u32 s_card_status[2] = {1, 1};
static u32 s_card_last_port;
static u32 s_card_find_mode;

static void sio_init(void)
{
    JOY_CTRL = 0x40;
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0;
}

/* One byte each way; with `ack`, waits for the device's acknowledge: 0 when it did not come. */
static int sio_xfer(u8 out, u8 *in, int ack)
{
    JOY_DATA = out;
    u32 n = 0;
    while (!(JOY_STAT & 2) && ++n < SIO_POLLS) {}
    /* A receive timeout yields 0xFF, which the reply checks in pad_read and card_sector_io reject. */
    u8 v = (JOY_STAT & 2) ? JOY_DATA : 0xFF;
    if (in) *in = v;
    if (!ack) return 1;
    for (n = 0; n < SIO_POLLS; ++n)
        if (I_STAT & 0x80) {
            /* The port's own interrupt flag is reset first, then bit 7 of I_STAT, where writing 0
               clears a bit and writing 1 leaves it alone. A flag left set would satisfy the next
               byte's wait at once. */
            JOY_CTRL |= 0x10;
            I_STAT = ~0x80u;
            return 1;
        }
    return 0;
}

static void sio_select(u32 port)
{
    /* Bit 13 picks the port: 0 gives 0x1003, 1 gives 0x3003. The volatile counter keeps the
       compiler from dropping the delay that follows. */
    JOY_CTRL = 0x1003 | ((port & 1) << 13);
    for (volatile u32 d = 0; d < 40; ++d) {}
}

static void sio_release(void) { JOY_CTRL = 0; }

static void pad_read(u32 port, u8 *buf)
{
    u8 id = 0, b;
    /* Marks the buffer as failed until a whole reply has arrived; only the last step sets it to 0. */
    buf[0] = 0xFF;
    sio_select(port);
    if (sio_xfer(0x01, 0, 1) && sio_xfer(0x42, &id, 1) && sio_xfer(0x00, &b, 1) && b == 0x5A) {
        /* The low nibble of the id counts halfwords, and 0 stands for 16 of them: id 0x41 gives 2
           bytes, a zero nibble gives 32. */
        u32 n = (id & 0xF) ? (id & 0xF) * 2u : 32u;
        if (n > 0x20) n = 0x20;
        u32 i = 0;
        /* The last byte is exchanged without waiting for an acknowledge, so a break can only
           happen at i + 1 < n. The test after the loop therefore passes only for a complete reply. */
        for (; i < n; ++i)
            if (!sio_xfer(0x00, &buf[2 + i], i + 1 < n)) break;
        if (i + 1 >= n) buf[0] = 0, buf[1] = id;
    }
    sio_release();
}

static u32 pad_dr_half(const u8 *buf)
{
    /* Button bits are 0 when pressed, so 0xFFFF reports a failed read or another kind of pad as
       nothing pressed. */
    if (buf[0] != 0 || buf[1] != 0x41) return 0xFFFF;
    return ((u32)buf[2] << 8) | buf[3];
}

static u32 k_pad_dr(void)
{
    u32 v = pad_dr_half(s_pad_hidden[0]) | (pad_dr_half(s_pad_hidden[1]) << 16);
    if (s_button_dest) *s_button_dest = v;
    return v;
}

/* Priority-2 chain element: reads both pads at every VBlank. */
static int pad_card_irq(void)
{
    if (!(k_irq_pending() & 1) || !s_pad_started) return 0;
    /* Turning this off stops only the port traffic; the button word is still rebuilt from what the
       hidden buffers last held. */
    if (s_pad_enable)
        for (u32 p = 0; p < 2; ++p)
            if (s_pad_buf[p]) pad_read(p, s_pad_buf[p]);
    if (s_button_dest) k_pad_dr();
    /* With the flag set, VBlank is acknowledged here and the exception ends. With it clear, the
       bit stays pending for other code to acknowledge. */
    if (s_clear_pad) {
        I_STAT = ~1u;
        bios_return_from_exception();
    }
    return 0;
}

static struct intr_elem s_pad_elem = {0, 0, (u32)pad_card_irq, 0};

/* Keeps the pointers, so the buffers must stay valid while the reader runs. A null buffer leaves
   its port unread. */
static int k_init_pad(u8 *b1, u32 s1, u8 *b2, u32 s2)
{
    s_pad_buf[0] = b1, s_pad_size[0] = s1;
    s_pad_buf[1] = b2, s_pad_size[1] = s2;
    if (b1) k_memset(b1, 0, s1);
    if (b2) k_memset(b2, 0, s2);
    s_pad_enable = 1;
    sio_init();
    return 1;
}

static int k_start_pad(void)
{
    /* The guard keeps a repeated start from linking the same element twice. */
    if (!s_pad_started) k_enq_intr(2, &s_pad_elem);
    s_pad_started = 1;
    I_MASK |= 1;
    k_exit_critical();
    return 1;
}

static void k_stop_pad(void)
{
    if (s_pad_started) k_deq_intr(2, &s_pad_elem);
    s_pad_started = 0;
}

/* The older start-up call: hidden buffers, and a button word kept at `dest` every VBlank. */
static int k_pad_init2(u32 type, u32 *dest, u32 unused1, u32 unused2)
{
    (void)unused1, (void)unused2;
    if (type != 0x20000000 && type != 0x20000001) return 0;
    k_memset(s_pad_hidden, 0xFF, sizeof s_pad_hidden);
    k_init_pad(s_pad_hidden[0], 0x22, s_pad_hidden[1], 0x22);
    k_start_pad();
    s_button_dest = dest;
    return 2;
}

void k_change_clear_pad(u32 flag) { s_clear_pad = flag; }
extern void bios_change_clear_pad(u32 flag);

/* ---- memory cards ---- */
static int card_sector_io(u32 port, u32 sector, u8 *data, int write)
{
    /* The checksum also covers both address bytes: sector 0x123 starts it at 0x01 ^ 0x23 = 0x22. */
    u8 b, chk = (u8)((sector >> 8) ^ sector);
    int ok = 0;
    /* The VBlank pad reader shares the port: no interrupt may come between the bytes of a transfer. */
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n nop" : "=r"(sr));
    /* Clears the interrupt enable bit. Each failure below jumps to `out`, so the port is released
       and the old status register restored on every path. */
    __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(sr & ~1u));
    /* The port number's high nibble selects the slot: 0x00 is the first, 0x10 the second. */
    sio_select(port >> 4);
    if (!sio_xfer(0x81, 0, 1) || !sio_xfer(write ? 0x57 : 0x52, 0, 1)) goto out;
    if (!sio_xfer(0, &b, 1) || b != 0x5A || !sio_xfer(0, &b, 1) || b != 0x5D) goto out;
    if (!sio_xfer((u8)(sector >> 8), 0, 1) || !sio_xfer((u8)sector, 0, 1)) goto out;
    if (write) {
        for (u32 i = 0; i < 128; ++i) {
            chk ^= data[i];
            if (!sio_xfer(data[i], 0, 1)) goto out;
        }
        if (!sio_xfer(chk, 0, 1) || !sio_xfer(0, &b, 1) || b != 0x5C || !sio_xfer(0, &b, 1) || b != 0x5D) goto out;
        /* The closing status byte has no acknowledge; 0x47 means the card accepted the sector. */
        sio_xfer(0, &b, 0);
        ok = b == 0x47;
    } else {
        u8 hi, lo;
        if (!sio_xfer(0, &b, 1) || b != 0x5C || !sio_xfer(0, &b, 1) || b != 0x5D) goto out;
        /* The card echoes the sector number, and a mismatch stops the read before `data` is
           touched. Later failures can leave it partly filled. */
        if (!sio_xfer(0, &hi, 1) || !sio_xfer(0, &lo, 1) || (u32)((hi << 8) | lo) != sector) goto out;
        for (u32 i = 0; i < 128; ++i) {
            if (!sio_xfer(0, &data[i], 1)) goto out;
            chk ^= data[i];
        }
        u8 sum;
        if (!sio_xfer(0, &sum, 1)) goto out;
        sio_xfer(0, &b, 0);
        ok = sum == chk && b == 0x47;
    }
out:
    sio_release();
    __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(sr));
    return ok;
}

/* Returns 1 once the sector number is in range, even if the transfer fails. The outcome is in the
   slot's status and the delivered event, both set before this returns. */
static int card_io(u32 port, u32 sector, u8 *data, int write)
{
    u32 slot = (port >> 4) & 1;
    s_card_last_port = port;
    if (sector > 0x3FF) return 0;
    int ok = card_sector_io(port, sector, data, write);
    s_card_status[slot] = ok ? 1 : 0x11;
    k_deliver_event(0xF0000011, ok ? 4 : 0x100);
    return 1;
}

static int k_card_read(u32 port, u32 sector, u8 *dst) { return card_io(port, sector, dst, 0); }
static int k_card_write(u32 port, u32 sector, u8 *src) { return card_io(port, sector, src, 1); }
static u32 k_card_status(u32 slot) { return s_card_status[slot & 1]; }
static u32 k_card_chan(void) { return s_card_last_port; }
static int k_init_card(u32 pad_enable)
{
    s_pad_enable = pad_enable;
    sio_init();
    return 1;
}
/* Cards share the pad reader's chain element, so stopping the card also stops pad reading. */
static int k_start_card(void) { return k_start_pad(); }
static void k_stop_card(void) { k_stop_pad(); }
static u32 k_bu_init(void) { return 1; }
static u32 k_card_info(u32 port)
{
    /* Sector 0 is read only to see whether a card answers; the data is thrown away and the result
       goes out as an event. */
    u8 sector[128];
    u32 ok = card_sector_io(port, 0, sector, 0);
    k_deliver_event(0xF4000001, ok ? 4 : 0x2000);
    return 1;
}
static void k_set_card_find_mode(u32 mode) { s_card_find_mode = mode; }
static u32 k_get_card_find_mode(void) { return s_card_find_mode; }
static u32 k_sio_return0(void) { return 0; }

/* ---- memory card files: the directory frames of sectors 1..15, 8 KiB blocks at block * 64 ---- */
int card_dir_read(u32 port, u32 frame, u8 *dst) { return card_sector_io(port, frame, dst, 0); }
int card_dir_write(u32 port, u32 frame, u8 *src)
{
    u8 x = 0;
    for (u32 i = 0; i < 127; ++i) x ^= src[i];
    /* Byte 127 holds the XOR of the 127 before it, so the caller's buffer is changed. */
    src[127] = x;
    return card_sector_io(port, frame, src, 1);
}
int card_block_io(u32 port, u32 block, u32 offset, u8 *data, int write)
{
    /* `offset` is in bytes and rounds down to a sector: block 2, offset 256 gives 2 * 64 + 2 =
       130. */
    return card_sector_io(port, block * 64 + offset / 128, data, write);
}
u32 card_find_mode(void) { return s_card_find_mode; }

struct slot {
    u8 number;
    void *fn;
};
#define S(n, f) {n, (void *)(f)}
const struct slot k_sio_a0[] = {
    S(0x55, k_bu_init), S(0x70, k_bu_init), S(0xAB, k_card_info), S(0xAC, k_bu_init), S(0xAD, k_sio_return0),
    S(0xAF, k_sio_return0),
};
const struct slot k_sio_b0[] = {
    S(0x12, k_init_pad), S(0x13, k_start_pad), S(0x14, k_stop_pad), S(0x15, k_pad_init2), S(0x16, k_pad_dr),
    S(0x4A, k_init_card), S(0x4B, k_start_card), S(0x4C, k_stop_card), S(0x4D, k_card_info),
    S(0x4E, k_card_write), S(0x4F, k_card_read), S(0x50, k_sio_return0), S(0x58, k_card_chan),
    S(0x5B, bios_change_clear_pad), S(0x5C, k_card_status), S(0x5D, k_card_status),
};
const struct slot k_sio_c0[] = {S(0x1A, k_set_card_find_mode), S(0x1D, k_get_card_find_mode)};
/* Counts are exported because sizeof cannot measure an array declared elsewhere without its
   length. */
const u32 k_sio_a0_n = sizeof k_sio_a0 / sizeof k_sio_a0[0];
const u32 k_sio_b0_n = sizeof k_sio_b0 / sizeof k_sio_b0[0];
const u32 k_sio_c0_n = sizeof k_sio_c0 / sizeof k_sio_c0[0];
