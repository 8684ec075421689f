/* The pad calls (InitPAD2/StartPAD2/StopPAD2, the older PAD_init2 with its button word) and the card
 * sector calls, driving the serial port at every VBlank. With no pad or card attached the buffers
 * report "no device" and the card calls time out; with devices they report data. */
#include "../../bios_calls.h"

BIOS_STUB(b_open_event, 0xB0, 0x08);
BIOS_STUB(b_test_event, 0xB0, 0x0B);
BIOS_STUB(b_enable_event, 0xB0, 0x0C);
BIOS_STUB(b_init_pad, 0xB0, 0x12);
BIOS_STUB(b_start_pad, 0xB0, 0x13);
BIOS_STUB(b_stop_pad, 0xB0, 0x14);
BIOS_STUB(b_pad_init2, 0xB0, 0x15);
BIOS_STUB(b_init_card, 0xB0, 0x4A);
BIOS_STUB(b_card_read, 0xB0, 0x4F);
BIOS_STUB(b_card_status, 0xB0, 0x5C);
BIOS_STUB(b_change_clear_pad, 0xB0, 0x5B);

u32 b_open_event(u32, u32, u32, void *), b_test_event(u32), b_enable_event(u32);
u32 b_init_pad(u8 *, u32, u8 *, u32), b_start_pad(void), b_stop_pad(void), b_pad_init2(u32, u32 *, u32, u32);
u32 b_init_card(u32), b_card_read(u32, u32, u8 *), b_card_status(u32), b_change_clear_pad(u32);

static u8 pad1[0x22], pad2[0x22];
static volatile u32 buttons;

static int wait_vblank(u32 ev)
{
    for (u32 polls = 4000000; polls--;)
        if (b_test_event(ev)) return 1;
    return 0;
}

/* With WANT_DEVICES a digital pad sits in port 1 (no buttons pressed) and a formatted card in slot 1. */
#ifdef WANT_DEVICES
static int pad_ok(const u8 *p) { return p == pad2 ? p[0] == 0xFF : (p[0] == 0 && p[1] == 0x41 && p[2] == 0xFF && p[3] == 0xFF); }
#define BUTTONS_OK(b) ((b) == 0xFFFFFFFFu)
#define CARD_OK(st, s) ((st) == 1 && (s)[0] == 'M' && (s)[1] == 'C')
#else
static int pad_ok(const u8 *p) { return p[0] == 0xFF || (p[0] == 0 && p[1] != 0); }
#define BUTTONS_OK(b) ((b) != 0x12345678u)
#define CARD_OK(st, s) ((st) == 1 || (st) == 0x11)
#endif

int main(void)
{
    sys_call(1);
    u32 vb = b_open_event(0xF2000003, 2, 0x2000, 0);
    b_enable_event(vb);
    CHECK(1, b_init_pad(pad1, 0x22, pad2, 0x22) == 1 && pad1[0] == 0 && pad2[0] == 0);
    b_change_clear_pad(1);
    CHECK(2, b_start_pad() == 1 && (I_MASK & 1));
    for (u32 i = 0; i < 3; ++i) CHECK(3, wait_vblank(vb));
    CHECK(4, pad_ok(pad1) && pad_ok(pad2));
    b_stop_pad();

    buttons = 0x12345678;
    CHECK(5, b_pad_init2(0x20000000, (u32 *)&buttons, 0, 0) == 2);
    CHECK(6, b_pad_init2(0x30000000, (u32 *)&buttons, 0, 0) == 0);
    for (u32 i = 0; i < 2; ++i) CHECK(7, wait_vblank(vb));
    CHECK(8, BUTTONS_OK(buttons));
    b_stop_pad();

    u8 sector[128];
    CHECK(9, b_init_card(1) == 1);
    CHECK(10, b_card_read(0, 0x400, sector) == 0);
    CHECK(11, b_card_read(0, 0, sector) == 1);
    u32 st = b_card_status(0);
    CHECK(12, CARD_OK(st, sector));
    return 0;
}
