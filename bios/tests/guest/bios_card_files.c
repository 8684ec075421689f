/* The card file calls on a formatted card in slot 1: create, write, read back, firstfile/nextfile,
 * erase, and the errors of a missing or existing file. */
#include "../../bios_file_calls.h"

/* Each step relies on the file state left by the one before: a failed open first, then creation,
   and only then the duplicate, read-back and search checks. The final erase is confirmed from two
   sides, by a search and by an open. */
BIOS_STUB(b_firstfile, 0xB0, 0x42);
BIOS_STUB(b_nextfile, 0xB0, 0x43);
BIOS_STUB(b_erase, 0xB0, 0x45);
BIOS_STUB(b_get_errno, 0xB0, 0x54);

struct direntry {
    char name[20];
    u32 attr, size, next, first, reserved;
};

int b_erase(const char *);
u32 b_get_errno(void);
struct direntry *b_firstfile(const char *, struct direntry *), *b_nextfile(struct direntry *);

static u8 out[256], in[256];

int main(void)
{
    b_init_card(1);
    b_start_card();
    b_bu_init();
    CHECK(1, b_open("bu00:NOSUCHFILE", 1) == -1 && b_get_errno() == 2);
    int fd = b_open("bu00:TESTFILE", 0x200 | (1u << 16));
    CHECK(2, fd >= 2);
    /* The factor 7 is odd, so all 256 bytes differ and the two sectors cannot be confused: out[0]
       is 3, while out[128] is 899 & 0xFF = 131. */
    for (u32 i = 0; i < sizeof out; ++i) out[i] = (u8)(i * 7 + 3);
    CHECK(3, b_write(fd, out, 256) == 256);
    CHECK(4, b_write(fd, out, 100) == -1); /* not whole sectors */
    CHECK(5, b_close(fd) == fd);
    CHECK(6, b_open("bu00:TESTFILE", 0x200 | (1u << 16)) == -1 && b_get_errno() == 0x11);
    fd = b_open("bu00:TESTFILE", 1);
    CHECK(7, fd >= 2);
    CHECK(8, b_lseek(fd, 128, 0) == 128 && b_read(fd, in, 128) == 128);
    for (u32 i = 0; i < 128; ++i) CHECK(9, in[i] == out[128 + i]);
    b_close(fd);
    struct direntry d;
    CHECK(10, b_firstfile("bu00:TEST*", &d) == &d);
    /* One block was requested in the upper half of the open mode, hence 0x2000 bytes. */
    CHECK(11, d.name[0] == 'T' && d.name[7] == 'E' && d.name[8] == 0 && d.size == 0x2000);
    CHECK(12, b_nextfile(&d) == 0);
    CHECK(13, b_erase("bu00:TESTFILE") == 1);
    CHECK(14, b_firstfile("bu00:TEST*", &d) == 0);
    CHECK(15, b_open("bu00:TESTFILE", 1) == -1);
    return 0;
}
