/* printf's flags, widths, precisions and sizes against the hardware notes, as a table of cases: each
 * case prints "pf got [...]" through printf with its format and "pf want [...]" through puts with the
 * expected text; the CTest entry (check_printf.sh) compares the two lists. main also checks each
 * printf's returned length, and returns 0 when all are right. */
#include "../../bios_calls.h"

BIOS_STUB(b_printf, 0xA0, 0x3F);
BIOS_STUB(b_puts, 0xA0, 0x3E);

int b_printf(const char *, ...), b_puts(const char *);

struct printf_case {
    const char *format;
    u32 a, b;
    const char *want;
};

static const char k_text[] = "abcdef";
#define TEXT ((u32)k_text)

static const struct printf_case k_cases[] = {
    {"%-2d", 5, 0, "5 "},
    {"%-5d", (u32)-3, 0, "-3   "},
    {"%-05d", 42, 0, "42   "},           /* '-' wins over '0' */
    {"%2-d|%d", 5, 6, "5 |6"},          /* a flag after the width counts too; nothing shifts */
    {"%6-x|%04.2-s|", 0xab, TEXT, "ab    |ab  |"},
    {"%05d", 42, 0, "00042"},
    {"%05d", (u32)-42, 0, "-0042"},
    {"%08.3d", 42, 0, "     042"},       /* a precision turns '0' off */
    {"% d", 7, 0, " 7"},
    {"% d", (u32)-7, 0, "-7"},
    {"%+d", 7, 0, "+7"},
    {"%+ d", 7, 0, "+7"},               /* '+' wins over ' ' */
    {"%5.3d", 12, 0, "  012"},
    {"%3d", 12345, 0, "12345"},          /* a width never truncates */
    {"%i|%D", (u32)-5, 6, "-5|6"},
    {"%u|%U", 3000000000u, 7, "3000000000|7"},
    {"%o|%O", 8, 64, "10|100"},
    {"%x|%X", 0xabc, 0xabc, "abc|ABC"},
    {"%p", 0x8001ABCDu, 0, "8001abcd"},
    {"%#x|%#X", 255, 255, "0xff|0XFF"},
    {"%#o", 8, 0, "010"},
    {"%-6x|", 0xab, 0, "ab    |"},
    {"%hd", 0x12348000u, 0, "-32768"},
    {"%hd", 0xFFFF1234u, 0, "4660"},
    {"%hu", 0x8000, 0, "4294934528"},    /* h sign-extends even for unsigned conversions */
    {"%hx|%hx", 0x12347FFFu, 0x8000, "7fff|ffff8000"},
    {"%ld|%lx", (u32)-99, 0xABCDEF12u, "-99|abcdef12"},
    {"%*d", 4, 7, "   7"},
    {"%-*d", 4, 7, "7   "},
    {"%*d", (u32)-4, 7, "7   "},        /* a negative width pads at the end */
    {"%.*s", 3, TEXT, "abc"},
    {"%.2s", TEXT, 0, "ab"},
    {"%8s", TEXT, 0, "  abcdef"},
    {"%-8s|", TEXT, 0, "abcdef  |"},
    {"%3c|%-3c", 'a', 'b', "  a|b  "},
    {"%%|%c", 'z', 0, "%|z"},
};

static u32 length(const char *s)
{
    u32 n = 0;
    while (s[n]) n++;
    return n;
}

int main(void)
{
    int failed = 0;
    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; i++) {
        const struct printf_case *c = &k_cases[i];
        b_puts("pf got [");
        const int n = b_printf(c->format, c->a, c->b);
        b_puts("]\npf want [");
        b_puts(c->want);
        b_puts("]\n");
        if (!failed && (u32)n != length(c->want)) failed = (int)i + 1;
    }
    b_printf("pf cases %d\n", (int)(sizeof k_cases / sizeof k_cases[0]));
    return failed;
}
