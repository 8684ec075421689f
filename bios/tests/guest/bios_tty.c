/* printf, puts and putchar on the TTY, and a call HomeBIOS does not provide (named once, answered
 * with 0). The CTest entry checks the TTY lines. */
#include "../../bios_calls.h"

BIOS_STUB(b_printf, 0xA0, 0x3F);
BIOS_STUB(b_puts, 0xA0, 0x3E);
BIOS_STUB(b_putchar, 0xA0, 0x3C);
BIOS_STUB(b_rename, 0xB0, 0x44);
BIOS_STUB(b_unknown_c, 0xC0, 0x1F);

int b_printf(const char *, ...), b_puts(const char *), b_putchar(int);
u32 b_rename(const char *, const char *), b_unknown_c(void);

int main(void)
{
    int n = b_printf("fmt %d|%5d|%-4x|%04X|%s|%c|%u|%o|%%|%p\n", -42, 17, 0xab, 0x1f, "str", 'Z', 3000000000u, 8,
                     0x1234);
    CHECK(1, n == 51);
    b_puts("puts line\n");
    b_puts(0);
    b_putchar('\n');
    CHECK(2, b_rename("a", "b") == 0 && b_rename("a", "b") == 0);
    CHECK(3, b_unknown_c() == 0);
    b_puts("tty done\n");
    return 0;
}
