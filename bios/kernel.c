/* HomeBIOS kernel: start-up, the A0h/B0h/C0h tables, exceptions and the interrupt handler chains,
 * events, threads, root counters, the heaps, the TTY and the memory, string and conversion helpers. */
#include "bios.h"

/* ---- kernel state ---- */
u32 g_exception_stack[EXCEPTION_STACK_BYTES / 4] __attribute__((aligned(8)));
/* The values bios_init starts with. k_set_conf stores later ones here, and k_get_conf and
   k_get_sys_sp report them. */
u32 g_boot_stack = HOMEBIOS_BOOT_STACK, g_event_count = 0x10, g_tcb_count = 4;

/* The blocks lie one after another from start to end, so the header sizes are the only links and a
   damaged header loses everything behind it. */
struct heap {
    u32 *start, *end;
};
static struct heap s_user_heap, s_kernel_heap;
static u32 s_rand_seed = 1;
/* Counters 0 to 2 are acknowledged by rcnt_irq; entry 3, VBlank, is not, so the handlers after it
   still run for it. Programs change these through k_change_clear_rcnt. */
static u32 s_clear_rcnt[4] = {1, 1, 1, 0};
/* One bit per interrupt line that default_irq should acknowledge after delivering its event. */
static u32 s_irq_auto_ack;
/* Where bios_exception jumps after the interrupt chains, in the register layout of bios_setjmp;
   s_exit_buf stands for an ordinary return. */
static u32 *s_hook_entry;
static u32 s_exit_buf[12];
static u32 s_unprovided_seen[3 * 256 / 32]; /* one bit per table and function number */
/* Position in s_strtok_buf where the next call goes on, or 0 when the string is used up. */
static char *s_strtok_next;
static char s_strtok_buf[256];
/* Address of the word that points to the current thread's block. It is 0 until the first
   k_set_conf, which is how that call knows there is no thread to preserve. */
static u32 s_pcb;

/* Pairs of address and size in bytes, from 100h in low RAM. k_set_conf sets pair 0 for the
   interrupt chains, 1 for the current-thread word, 2 for the thread blocks and 4 for the event
   blocks. */
#define TABLE_OF_TABLES(i) KWORD(0x100 + 8 * (i))
#define TABLE_SIZE(i) KWORD(0x104 + 8 * (i))

/* Looked up again on each use, because k_set_conf can move the blocks. */
static struct evcb *evcbs(void) { return (struct evcb *)TABLE_OF_TABLES(4); }
static u32 evcb_count(void) { return TABLE_SIZE(4) / sizeof(struct evcb); }
static struct tcb *tcbs(void) { return (struct tcb *)TABLE_OF_TABLES(2); }
static u32 tcb_count(void) { return TABLE_SIZE(2) / sizeof(struct tcb); }

/* ---- memory and strings ---- */
void *k_memcpy(void *dst, const void *src, u32 n)
{
    /* A null destination or a length with the top bit set is refused with 0; a length of 0 returns
       dst. */
    if (!dst || (s32)n < 0) return 0;
    u8 *d = dst;
    const u8 *s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void *k_memset(void *dst, int c, u32 n)
{
    /* Unlike k_memcpy, this also answers 0 for a length of 0. */
    if (!dst || (s32)n <= 0) return 0;
    u8 *d = dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

static void *k_memmove(void *dst, const void *src, u32 n)
{
    if (!dst || (s32)n < 0) return 0;
    u8 *d = dst;
    const u8 *s = src;
    /* When dst lies inside the source, a forward copy would overwrite bytes not yet read, so this
       case runs from the end. */
    if (d > s && d < s + n)
        while (n--) d[n] = s[n];
    else
        while (n--) *d++ = *s++;
    return dst;
}

int k_memcmp(const void *a, const void *b, u32 n)
{
    /* A null pointer compares as equal. */
    if (!a || !b) return 0;
    const u8 *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

static void *k_memchr(const void *src, int c, u32 n)
{
    if (!src || (s32)n < 0) return 0;
    const u8 *p = src;
    for (; n; --n, ++p)
        if (*p == (u8)c) return (void *)p;
    return 0;
}

/* The source comes first here, and the source is also what is returned. */
static void *k_bcopy(const void *src, void *dst, u32 n) { return k_memcpy(dst, src, n) ? (void *)src : 0; }
static void *k_bzero(void *dst, u32 n) { return k_memset(dst, 0, n); }
static int k_bcmp(const void *a, const void *b, u32 n) { return k_memcmp(a, b, n); }

u32 k_strlen(const char *s)
{
    u32 n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

int k_strcmp(const char *a, const char *b)
{
    /* Two nulls are equal, and a null sorts before any string. */
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    while (*a && *a == *b) ++a, ++b;
    /* Characters compare as signed, so bytes from 80h up sort before ASCII letters. */
    return (s32)(signed char)*a - (s32)(signed char)*b;
}

int k_strncmp(const char *a, const char *b, u32 n)
{
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return (s32)(signed char)*a - (s32)(signed char)*b;
        /* Both strings end here, and what lies behind the terminators must not be compared. */
        if (!*a) break;
    }
    return 0;
}

char *k_strcpy(char *d, const char *s)
{
    if (!d || !s) return 0;
    char *r = d;
    while ((*d++ = *s++)) {}
    return r;
}

static char *k_strncpy(char *d, const char *s, u32 n)
{
    if (!d || !s) return 0;
    char *r = d;
    for (; n && *s; --n) *d++ = *s++;
    /* The rest of the n bytes is filled with zeros. When s has n or more characters nothing is
       left to fill, and the result has no terminator. */
    for (; n; --n) *d++ = 0;
    return r;
}

static char *k_strcat(char *d, const char *s)
{
    if (!d || !s) return 0;
    k_strcpy(d + k_strlen(d), s);
    return d;
}

static char *k_strncat(char *d, const char *s, u32 n)
{
    if (!d || !s) return 0;
    char *p = d + k_strlen(d);
    /* At most n characters are added, with the terminator on top of that, so d needs room for its
       old length plus n plus one. */
    for (; n && *s; --n) *p++ = *s++;
    *p = 0;
    return d;
}

static char *k_strchr(const char *s, int c)
{
    if (!s) return 0;
    for (;; ++s) {
        /* Tested before the end of the string, so searching for 0 finds the terminator; k_strrchr
           keeps the same order. */
        if (*s == (char)c) return (char *)s;
        if (!*s) return 0;
    }
}

static char *k_strrchr(const char *s, int c)
{
    char *last = 0;
    if (!s) return 0;
    for (;; ++s) {
        if (*s == (char)c) last = (char *)s;
        if (!*s) return last;
    }
}

static u32 k_strspn(const char *s, const char *list)
{
    /* The end of s is tested first, because k_strchr would find a 0 in the list's own terminator
       and the count would run on. */
    u32 n = 0;
    while (s[n] && k_strchr(list, s[n])) ++n;
    return n;
}

static u32 k_strcspn(const char *s, const char *list)
{
    u32 n = 0;
    while (s[n] && !k_strchr(list, s[n])) ++n;
    return n;
}

static char *k_strpbrk(const char *s, const char *list)
{
    s += k_strcspn(s, list);
    return *s ? (char *)s : 0;
}

static char *k_strtok(char *src, const char *list)
{
    if (src) {
        /* Works on a private copy, so the caller's string stays intact and the tokens returned
           point into s_strtok_buf until the next string is given. Only 255 bytes are copied, which
           leaves the last byte as a terminator. */
        k_strncpy(s_strtok_buf, src, sizeof s_strtok_buf - 1);
        s_strtok_next = s_strtok_buf;
    }
    if (!s_strtok_next) return 0;
    char *tok = s_strtok_next + k_strspn(s_strtok_next, list);
    /* Only separators were left: the search is over, and later calls with a null string return 0
       as well. */
    if (!*tok) return s_strtok_next = 0;
    char *end = tok + k_strcspn(tok, list);
    /* For "a,b" the first call ends the token at the comma and remembers the 'b'; the second
       reaches the terminator and stores 0. */
    s_strtok_next = *end ? end + 1 : 0;
    *end = 0;
    return tok;
}

static char *k_strstr(const char *s, const char *sub)
{
    if (!s || !sub) return 0;
    u32 n = k_strlen(sub);
    for (; *s; ++s)
        if (k_strncmp(s, sub, n) == 0) return (char *)s;
    /* Reached when s runs out. An empty sub still matches, at the terminator of an empty s. */
    return n ? 0 : (char *)s;
}

int k_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
static int k_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
static int k_abs(int v) { return v < 0 ? -v : v; }

static int k_todigit(int c)
{
    c &= 0xFF;
    if (c >= '0' && c <= '9') return c - '0';
    c = k_tolower(c);
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    /* Larger than any base in use, so the single comparison in k_strtonum also stops at characters
       that are not digits. */
    return 9999999;
}

/* Base 0 (or the given base) with the 0x, 0b and 0o prefixes; `octal_zero` treats a leading 0 as octal. */
static u32 k_strtonum(const char *s, char **end, int base, int sign_ok, int octal_zero)
{
    /* A null string gives 0 and leaves *end as it was. */
    if (!s) return 0;
    while (*s == ' ' || *s == '\t' || *s == '\n') ++s;
    int neg = 0;
    if (sign_ok && (*s == '-' || *s == '+')) neg = *s++ == '-';
    /* A prefix is skipped only if it fits the base: "0x1F" gives 31 with base 0 or 16, but with
       base 10 it stops at the 'x' and gives 0. */
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && (base == 0 || base == 16)) base = 16, s += 2;
    else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B') && (base == 0 || base == 2)) base = 2, s += 2;
    else if (s[0] == '0' && (s[1] == 'o' || s[1] == 'O') && (base == 0 || base == 8)) base = 8, s += 2;
    else if (octal_zero && s[0] == '0') base = 8;
    if (base == 0) base = 10;
    u32 v = 0;
    for (;; ++s) {
        int d = k_todigit(*s);
        if (d >= base) break;
        /* Wraps modulo 2^32; overflow is not reported. */
        v = v * (u32)base + (u32)d;
    }
    if (end) *end = (char *)s;
    return neg ? -v : v;
}

long k_strtol(const char *s, char **end, int base) { return (long)k_strtonum(s, end, base, 1, 0); }
static u32 k_strtoul(const char *s, char **end, int base) { return k_strtonum(s, end, base, 0, 0); }
/* A leading 0 switches to octal: "010" gives 8, and "09" stops at the 9 and gives 0. */
static int k_atoi(const char *s) { return (int)k_strtonum(s, 0, 10, 1, 1); }

static char *k_atob(const char *s, int *dst)
{
    /* Starts out as s, so a null string returns a null end. */
    char *end = (char *)s;
    *dst = (int)k_strtonum(s, &end, 10, 1, 0);
    return end;
}

static int k_rand(void)
{
    /* With seed 1 the state becomes 41C67EA6h and the result, its upper half without the top bit,
       is 41C6h or 16838. */
    s_rand_seed = s_rand_seed * 0x41C64E6Du + 0x3039u;
    return (int)((s_rand_seed >> 16) & 0x7FFF);
}

static void k_srand(u32 seed) { s_rand_seed = seed; }

typedef int (*cmp_fn)(const void *, const void *);

static void swap_bytes(u8 *a, u8 *b, u32 n)
{
    for (; n; --n, ++a, ++b) {
        u8 t = *a;
        *a = *b;
        *b = t;
    }
}

static void k_qsort(void *base, u32 nel, u32 width, cmp_fn cmp)
{
    /* Sorts in place by swapping neighbours bytewise, so elements need no alignment. Equal
       elements are not swapped, which keeps their order. */
    u8 *p = base;
    for (u32 i = 1; i < nel; ++i) /* insertion sort: small arrays, stable, no heap needed */
        for (u32 j = i; j > 0 && cmp(p + (j - 1) * width, p + j * width) > 0; --j)
            swap_bytes(p + (j - 1) * width, p + j * width, width);
}

static void *k_lsearch(const void *key, void *base, u32 nel, u32 width, cmp_fn cmp)
{
    /* Only searches; a key that is not found is not added. */
    for (u32 i = 0; i < nel; ++i)
        if (cmp(key, (u8 *)base + i * width) == 0) return (u8 *)base + i * width;
    return 0;
}

static void *k_bsearch(const void *key, void *base, u32 nel, u32 width, cmp_fn cmp)
{
    /* hi is one past the last candidate, so nel of 0 skips the loop and returns 0. The array must
       already be in the order cmp defines. */
    u32 lo = 0, hi = nel;
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        int r = cmp(key, (u8 *)base + mid * width);
        if (r == 0) return (u8 *)base + mid * width;
        if (r < 0) hi = mid;
        else lo = mid + 1;
    }
    return 0;
}

/* ---- heaps: blocks with a header word (payload size, bit 0 = free) ---- */
static void heap_init(struct heap *h, void *addr, u32 size)
{
    size &= ~3u;
    h->start = (u32 *)(((u32)addr + 3) & ~3u);
    h->end = (u32 *)((u32)h->start + size);
    /* One free block covers the whole heap. For 2000h bytes the header is 1FFDh: 1FFCh bytes of
       payload with the free bit set. Below 8 bytes there is no room for a header and a word, so
       the heap is left empty. */
    if (size >= 8) h->start[0] = (size - 4) | 1;
    else h->end = h->start;
}

static void *heap_alloc(struct heap *h, u32 size)
{
    /* Sizes are multiples of 4, which leaves bit 0 of the header available as the free flag. A
       request for 0 still gets a word of its own. */
    size = (size + 3) & ~3u;
    if (!size) size = 4;
    /* First fit: the next header is 4 bytes plus the payload further on. A heap that was never set
       up has a null start and gives 0. */
    for (u32 *b = h->start; b && b < h->end; b = (u32 *)((u32)b + 4 + (*b & ~3u))) {
        if (!(*b & 1)) continue;
        /* join the free blocks that follow */
        for (u32 *n = (u32 *)((u32)b + 4 + (*b & ~3u)); n < h->end && (*n & 1); n = (u32 *)((u32)b + 4 + (*b & ~3u)))
            *b = ((*b & ~3u) + 4 + (*n & ~3u)) | 1;
        /* Read after the joining above, so neighbours freed separately can serve a larger request. */
        u32 have = *b & ~3u;
        if (have < size) continue;
        /* Splits only if the rest can hold a header and at least one word; otherwise the caller
           gets the whole block. Taking 20h bytes from a payload of 1FFCh leaves a free block of
           1FD8h. */
        if (have >= size + 8) {
            u32 *rest = (u32 *)((u32)b + 4 + size);
            *rest = (have - size - 4) | 1;
            have = size;
        }
        *b = have;
        /* The payload begins right after the header, where heap_free looks for it. */
        return b + 1;
    }
    return 0;
}

static void heap_free(void *p)
{
    /* Only marks the block; joining it with its neighbours is left to heap_alloc. No heap is
       needed for this, so k_free and k_free_kernel come to the same thing. */
    if (p) ((u32 *)p)[-1] |= 1;
}

static void k_init_heap(void *addr, u32 size) { heap_init(&s_user_heap, addr, size); }
static void *k_malloc(u32 size) { return heap_alloc(&s_user_heap, size); }
static void k_free(void *p) { heap_free(p); }

static void *k_calloc(u32 x, u32 y)
{
    void *p = k_malloc(x * y);
    if (p) k_memset(p, 0, x * y);
    return p;
}

static void *k_realloc(void *old, u32 size)
{
    if (!old) return k_malloc(size);
    if (!size) return k_free(old), (void *)0;
    /* Takes a new block before giving up the old one, so on failure the old block and its contents
       remain valid. */
    void *p = k_malloc(size);
    if (!p) return 0;
    u32 have = ((u32 *)old)[-1] & ~3u;
    /* Copies the smaller of both sizes. The old size comes from the header, so it may include
       bytes added by rounding. */
    k_memcpy(p, old, have < size ? have : size);
    k_free(old);
    return p;
}

static void *k_alloc_kernel(u32 size) { return heap_alloc(&s_kernel_heap, size); }
static void k_free_kernel(void *p) { heap_free(p); }

/* ---- TTY (the expansion port's serial console) ---- */
static void tty_raw(int c) { IO8(0x1F802023) = (u8)c; }

static u32 s_tty_column;

int k_putchar(int c)
{
    c &= 0xFF;
    /* A tab becomes spaces up to the next multiple of 8: at column 3 it prints five. */
    if (c == '\t') {
        do tty_raw(' ');
        while (++s_tty_column & 7);
        return c;
    }
    if (c == '\n') {
        /* The console gets a carriage return before each line feed. */
        tty_raw('\r');
        s_tty_column = 0;
    } else {
        ++s_tty_column;
    }
    tty_raw(c);
    return c;
}

int k_puts(const char *s)
{
    if (!s) s = "<NULL>";
    while (*s) k_putchar(*s++);
    return 0;
}

/* There is no TTY input, so this reports -1 and k_gets gives an empty line. */
static int k_getchar(void) { return -1; }

static char *k_gets(char *dst)
{
    if (dst) dst[0] = 0;
    return dst;
}

/* n counts the characters produced so far. It is the write position in buf, the value for %n and
   the result of k_printf. */
struct fmt_out {
    char *buf; /* 0: TTY */
    u32 n;
};

static void out_char(struct fmt_out *o, int c)
{
    if (o->buf) o->buf[o->n] = (char)c;
    else k_putchar(c);
    ++o->n;
}

static void k_vformat(struct fmt_out *o, const char *f, va_list ap)
{
    for (; *f; ++f) {
        if (*f != '%') {
            out_char(o, *f);
            continue;
        }
        int left = 0, zero = 0, plus = 0, space = 0, alt = 0, width = 0, prec = -1, half = 0;
        /* Flags, width, precision and size in any order, as the console's printf reads them: a flag
         * after the width ("%2-d") still counts. A width starts at 1-9; a lone '0' is the flag. */
        for (;;) {
            const char c = *++f;
            if (c == '-') left = 1;
            else if (c == '0') zero = 1;
            else if (c == '+') plus = 1;
            else if (c == ' ') space = 1;
            else if (c == '#') alt = 1;
            else if (c == 'h' || c == 'l' || c == 'L') half = c == 'h';
            else if (c >= '1' && c <= '9')
                for (width = c - '0'; f[1] >= '0' && f[1] <= '9';) width = width * 10 + (*++f - '0');
            else if (c == '*') {
                width = va_arg(ap, int);
                /* A negative width from the arguments means left alignment with its absolute
                   value. */
                if (width < 0) left = 1, width = -width;
            } else if (c == '.') {
                /* A lone '.' means precision 0, while -1 stands for no precision at all. The two
                   differ for %s and for the 0 flag. */
                prec = 0;
                if (f[1] == '*') prec = va_arg(ap, int), ++f;
                else
                    while (f[1] >= '0' && f[1] <= '9') prec = prec * 10 + (*++f - '0');
            } else break;
        }
        char tmp[16];
        const char *s = tmp;
        int len = 0;
        const char *prefix = "";
        char conv = *f;
        /* The format ended inside a conversion. Going on would let the loop step past the
           terminator. */
        if (!conv) break;
        switch (conv) {
        case 'c':
            tmp[0] = (char)va_arg(ap, int);
            len = 1;
            break;
        case 's':
            s = va_arg(ap, const char *);
            if (!s) s = "<NULL>";
            len = (int)k_strlen(s);
            /* The precision cuts the output, but k_strlen has already run, so the string still
               needs its terminator. */
            if (prec >= 0 && len > prec) len = prec;
            break;
        case 'n':
            /* Stores the count so far and prints nothing; 'h' selects a halfword as the target. */
            if (half) *va_arg(ap, short *) = (short)o->n;
            else *va_arg(ap, int *) = (int)o->n;
            continue;
        case 'd': case 'i': case 'D': case 'u': case 'U': case 'o': case 'O': case 'x': case 'X': case 'p': {
            u32 v = va_arg(ap, u32);
            /* 'h' sign-extends the halfword for every conversion, as the console's BIOS does: an
             * unsigned 8000h prints as FFFF8000h. */
            if (half) v = (u32)(s32)(short)v;
            u32 base = 10;
            if (conv == 'o' || conv == 'O') base = 8;
            if (conv == 'x' || conv == 'X' || conv == 'p') base = 16;
            /* Negation is done unsigned, so 80000000h stays as it is and prints correctly as
               -2147483648. */
            if ((conv == 'd' || conv == 'i' || conv == 'D') && (s32)v < 0) prefix = "-", v = -v;
            else if (conv == 'd' || conv == 'i' || conv == 'D') prefix = plus ? "+" : space ? " " : "";
            /* The value 0 gets no 0x prefix. */
            if (alt && base == 16 && v) prefix = conv == 'X' ? "0X" : "0x";
            if (alt && base == 8) prefix = "0";
            const char *digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            /* Digits are produced from the last to the first, so they fill tmp from its end. The
               longest case, 32 bits in octal, needs 11 of the 16 bytes. The loop runs at least
               once, so 0 prints as "0". */
            char *p = tmp + sizeof tmp;
            do *--p = digits[v % base];
            while (v /= base);
            if (alt && base == 8 && *p == '0') prefix = "";
            s = p;
            len = (int)(tmp + sizeof tmp - p);
            break;
        }
        default:
            /* An unknown conversion prints its own letter, which is also how "%%" gives a percent
               sign. */
            out_char(o, conv);
            continue;
        }
        int plen = (int)k_strlen(prefix);
        int zeros = 0;
        /* Precision is a minimum number of digits: "%.5d" with 42 adds three zeros. */
        if (prec > len && conv != 's' && conv != 'c') zeros = prec - len;
        int pad = width - len - plen - zeros;
        /* The 0 flag turns padding into zeros after the sign: "%05d" with -42 has two places left
           and prints "-0042". Left alignment or a precision switches this off. */
        if (zero && !left && prec < 0 && conv != 's' && conv != 'c') zeros += pad > 0 ? pad : 0, pad = 0;
        if (!left)
            while (pad-- > 0) out_char(o, ' ');
        while (*prefix) out_char(o, *prefix++);
        while (zeros-- > 0) out_char(o, '0');
        for (int i = 0; i < len; ++i) out_char(o, s[i]);
        if (left)
            while (pad-- > 0) out_char(o, ' ');
    }
    /* The terminator is not included in n. */
    if (o->buf) o->buf[o->n] = 0;
}

int k_printf(const char *fmt, ...)
{
    /* A null buffer sends the characters to the TTY. */
    struct fmt_out o = {0, 0};
    va_list ap;
    va_start(ap, fmt);
    k_vformat(&o, fmt, ap);
    va_end(ap);
    return (int)o.n;
}

/* A call HomeBIOS does not provide: named once on the TTY, answered with 0. */
u32 bios_report_unprovided(u32 table, u32 number)
{
    /* Tables A0h, B0h and C0h take 256 bits each. B0h with number 5Bh gives 100h + 5Bh = 347,
       which is bit 27 of word 10. */
    u32 index = ((table >> 4) - 0xA) * 256 + (number & 0xFF);
    u32 bit = 1u << (index % 32);
    /* Numbers above FFh have no bit of their own and are reported each time. */
    if (number > 0xFF || !(s_unprovided_seen[index / 32] & bit)) {
        if (number <= 0xFF) s_unprovided_seen[index / 32] |= bit;
        k_printf("HomeBIOS: %X(%Xh) is not provided\n", table, number);
    }
    return 0;
}

static void k_system_error(u32 type, u32 code)
{
    k_printf("HomeBIOS: system error %c %X\n", (int)type, code);
    for (;;) {}
}

static void k_unresolved_exception(void)
{
    /* s_pcb points to the word that holds the current thread's address, hence the extra read.
       bios_exception calls this with the registers of the failing code saved there. */
    struct tcb *t = (struct tcb *)KWORD(s_pcb);
    k_printf("HomeBIOS: unresolved exception (cause %08X, epc %08X, tcb %08X, ra %08X)\n", t->cause, t->epc, (u32)t, t->reg[31]);
    for (;;) {}
}

static u32 k_return0(void) { return 0; }

/* ---- critical sections and the cache ---- */
void k_exit_critical(void) { bios_syscall(2, 0); }

void k_flush_cache(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n nop" : "=r"(sr));
    /* Interrupts are off during the flush, since a handler must not run while the cache is being
       worked on. The old status register is put back afterwards. */
    __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(sr & ~1u));
    /* Calls the routine through its uncached address, so that it is not fetched from the cache it
       clears. */
    void (*body)(void) = (void (*)(void))((u32)bios_flush_cache_body | 0xA0000000u);
    body();
    __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(sr));
}

/* ---- events ---- */
static u32 event_index(u32 ev) { return ev & 0xFFFF; }

static struct evcb *event_block(u32 ev)
{
    u32 i = event_index(ev);
    /* Null for an index outside the table. The callers test for it, so a bad handle does nothing. */
    return i < evcb_count() ? &evcbs()[i] : 0;
}

u32 k_open_event(u32 class_, u32 kind, u32 mode, u32 func)
{
    struct evcb *e = evcbs();
    for (u32 i = 0; i < evcb_count(); ++i)
        if (e[i].status == EV_STATUS_FREE) {
            e[i].class_ = class_;
            e[i].kind = kind;
            e[i].mode = mode;
            e[i].func = func;
            /* A new event starts disabled and ignores deliveries until k_enable_event. */
            e[i].status = EV_STATUS_DISABLED;
            return 0xF1000000u | i;
        }
    return 0xFFFFFFFFu;
}

int k_close_event(u32 ev)
{
    struct evcb *e = event_block(ev);
    if (e) e->status = EV_STATUS_FREE;
    return 1;
}

int k_enable_event(u32 ev)
{
    struct evcb *e = event_block(ev);
    /* Enabling an event that is already READY sets it back to waiting, which discards that
       delivery. A closed event is not revived. */
    if (e && e->status != EV_STATUS_FREE) e->status = EV_STATUS_BUSY;
    return 1;
}

static int k_disable_event(u32 ev)
{
    struct evcb *e = event_block(ev);
    if (e && e->status != EV_STATUS_FREE) e->status = EV_STATUS_DISABLED;
    return 1;
}

int k_test_event(u32 ev)
{
    struct evcb *e = event_block(ev);
    if (!e || e->status != EV_STATUS_READY) return 0;
    /* Testing consumes the event: a second test gives 0 until it is delivered again. */
    e->status = EV_STATUS_BUSY;
    return 1;
}

static int k_wait_event(u32 ev)
{
    struct evcb *e = event_block(ev);
    /* Waiting on a free or disabled event would not end, because k_deliver_event passes over both. */
    if (!e || e->status == EV_STATUS_FREE || e->status == EV_STATUS_DISABLED) return 0;
    if (e->mode == EV_MODE_CALLBACK) return 0; /* would never become ready */
    /* The status changes in an interrupt handler, so it must be read from memory each time round.
       Waiting with interrupts off hangs unless the event is already READY. */
    while (*(volatile u32 *)&e->status != EV_STATUS_READY) {}
    e->status = EV_STATUS_BUSY;
    return 1;
}

void k_deliver_event(u32 class_, u32 kind)
{
    struct evcb *e = evcbs();
    u32 n = evcb_count();
    for (u32 i = 0; i < n; ++i) {
        /* Class and kind must both match exactly. An event already READY is skipped, so several
           deliveries before a test count as one. */
        if (e[i].status != EV_STATUS_BUSY || e[i].class_ != class_ || e[i].kind != kind) continue;
        /* A callback event stays BUSY, so its function is called for each delivery. It runs in the
           context of the deliverer, which for interrupts is the exception handler. */
        if (e[i].mode == EV_MODE_READY) e[i].status = EV_STATUS_READY;
        else if (e[i].mode == EV_MODE_CALLBACK && e[i].func) ((void (*)(void))e[i].func)();
    }
}

void k_undeliver_event(u32 class_, u32 kind)
{
    struct evcb *e = evcbs();
    /* Takes back deliveries nobody has tested yet; callback events are left alone. */
    for (u32 i = 0; i < evcb_count(); ++i)
        if (e[i].status == EV_STATUS_READY && e[i].mode == EV_MODE_READY && e[i].class_ == class_ && e[i].kind == kind)
            e[i].status = EV_STATUS_BUSY;
}

static u32 k_free_evcb_slot(void)
{
    for (u32 i = 0; i < evcb_count(); ++i)
        if (evcbs()[i].status == EV_STATUS_FREE) return i;
    return 0xFFFFFFFFu;
}

/* ---- threads ---- */
static u32 k_free_tcb_slot(void)
{
    /* Status 4000h marks a thread block in use, and anything else counts as free. */
    for (u32 i = 0; i < tcb_count(); ++i)
        if (tcbs()[i].status != 0x4000) return i;
    return 0xFFFFFFFFu;
}

static u32 k_open_thread(u32 pc, u32 sp, u32 gp)
{
    u32 i = k_free_tcb_slot();
    /* The failure value is passed on as it is, so callers must compare with FFFFFFFFh before using
       the handle. */
    if (i == 0xFFFFFFFFu) return i;
    struct tcb *t = &tcbs()[i];
    t->status = 0x4000;
    t->mode = 0x1000;
    t->epc = pc;
    /* Registers 29, 30 and 28 are the stack, frame and global pointers. The thread does not run
       until k_change_thread selects it. */
    t->reg[29] = t->reg[30] = sp;
    t->reg[28] = gp;
    return 0xFF000000u | i;
}

static int k_close_thread(u32 handle)
{
    u32 i = handle & 0xFFFF;
    /* Only frees the block and does not switch, so a thread that closes itself keeps running until
       the next change. */
    if (i < tcb_count()) tcbs()[i].status = 0x1000;
    return 1;
}

static int k_change_thread(u32 handle)
{
    u32 i = handle & 0xFFFF;
    if (i >= tcb_count()) return 0;
    /* The switch needs the address of the thread's block, not its handle. */
    return (int)bios_change_thread_call((u32)&tcbs()[i]);
}

/* ---- root counters ---- */
/* A counter is named by its number or, as the libraries' constants pass it, in the event form
 * F2000000h + n: the number is the low bits either way. */
static u32 rcnt_number(u32 t) { return t & 0xFFFF; }

static int k_init_timer(u32 t, u32 reload, u32 flags)
{
    /* The register blocks are 16 bytes apart, so counter 2 has its mode at 1F801124h. Number 3,
       VBlank, has no counter registers and is refused. */
    t = rcnt_number(t);
    if (t > 2) return 0;
    IO16(0x1F801104 + t * 16) = 0;
    IO16(0x1F801108 + t * 16) = (u16)reload;
    u32 mode = (flags & 0x10) ? 0x49 : 0x48;
    if (!(flags & 1)) mode |= 0x100;
    if (flags & 0x1000) mode |= 0x10;
    /* Written last, after the target is in place. Flags 1001h give mode 58h, while flags 0 give
       148h. */
    IO16(0x1F801104 + t * 16) = (u16)mode;
    return 1;
}

static u32 k_get_timer(u32 t)
{
    t = rcnt_number(t);
    return t <= 2 ? IO16(0x1F801100 + t * 16) : 0;
}

/* Counters 0 to 2 use interrupt bits 4 to 6, and number 3 stands for VBlank at bit 0. */
static u32 timer_irq_bit(u32 t) { return t == 3 ? 1u : (0x10u << t); }

static int k_enable_timer_irq(u32 t)
{
    t = rcnt_number(t);
    I_MASK |= timer_irq_bit(t);
    /* For VBlank the interrupt is enabled although the result is 0. */
    return t <= 2;
}

static int k_disable_timer_irq(u32 t)
{
    I_MASK &= ~timer_irq_bit(rcnt_number(t));
    return 1;
}

static int k_restart_timer(u32 t)
{
    t = rcnt_number(t);
    if (t > 2) return 0;
    IO16(0x1F801100 + t * 16) = 0;
    return 1;
}

static u32 k_change_clear_rcnt(u32 t, u32 flag)
{
    /* Takes the plain number 0 to 3 without reducing it, so the F2000000h form is refused here. */
    if (t > 3) return 0;
    u32 old = s_clear_rcnt[t];
    s_clear_rcnt[t] = flag;
    /* The previous setting is returned so that a caller can put it back later. */
    return old;
}

/* ---- interrupt handler chains ---- */
int k_enq_intr(int prio, struct intr_elem *e)
{
    if (prio < 0 || prio > 3 || !e) return 0;
    /* Each priority has 8 bytes in the table, and the first word is the head of its list. */
    u32 *head = (u32 *)(TABLE_OF_TABLES(0) + 8 * (u32)prio);
    /* New elements go to the front, so the latest one runs first. An element must not be in a
       chain already: overwriting its next pointer would cut that chain or close it into a loop. */
    e->next = (struct intr_elem *)*head;
    *head = (u32)e;
    return 1;
}

int k_deq_intr(int prio, struct intr_elem *e)
{
    if (prio < 0 || prio > 3 || !e) return 0;
    /* link points at the pointer that leads to the current element, so the head needs no separate
       case. */
    struct intr_elem **link = (struct intr_elem **)(TABLE_OF_TABLES(0) + 8 * (u32)prio);
    for (; *link; link = &(*link)->next)
        if (*link == e) {
            *link = e->next;
            return 1;
        }
    return 0;
}

static u32 s_irq_entry; /* I_STAT & I_MASK when the current interrupt exception was entered */

/* The value from entry keeps lines that a handler has acknowledged since, and the second part adds
   new ones. */
u32 k_irq_pending(void) { return s_irq_entry | (I_STAT & I_MASK); }

/* Every pending counter's event first, then the acknowledge and early return of those that ask for
 * it: one counter's return must not cost another counter, or VBlank, its event. */
static int rcnt_irq(void)
{
    u32 pending = k_irq_pending(), clear = 0;
    /* Number 3 covers VBlank, so all four share this loop. */
    for (u32 t = 0; t < 4; ++t) {
        u32 bit = timer_irq_bit(t);
        if (!(pending & bit)) continue;
        k_deliver_event(0xF2000000u + t, 2);
        if (s_clear_rcnt[t]) clear |= bit;
    }
    if (clear) {
        /* Zeros acknowledge, so only the collected lines are cleared and others raised meanwhile
           stay pending. */
        I_STAT = ~clear;
        /* Does not come back: the remaining handlers, including default_irq at priority 3, are
           skipped for this exception. */
        bios_return_from_exception();
    }
    return 0;
}

static const u32 k_irq_class[11] = {0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004, 0xF0000005, 0xF0000006,
                                    0xF0000006, 0xF0000008, 0xF000000B, 0xF0000009, 0xF000000A};

static int default_irq(void)
{
    u32 pending = k_irq_pending();
    for (u32 n = 0; n < 11; ++n) {
        if (!(pending & (1u << n))) continue;
        k_deliver_event(k_irq_class[n], 0x1000);
        /* Acknowledged after the delivery, and only for lines selected through k_set_irq_auto_ack.
           The rest are left to the program. */
        if (s_irq_auto_ack & (1u << n)) I_STAT = ~(1u << n);
    }
    return 0;
}

static u32 k_set_irq_auto_ack(u32 irq, u32 flag)
{
    if (irq > 10) return 0;
    if (flag) s_irq_auto_ack |= 1u << irq;
    else s_irq_auto_ack &= ~(1u << irq);
    return 1;
}

/* The function goes in the third field, func1; with func2 empty its result is not used. */
static struct intr_elem s_rcnt_elem = {0, 0, (u32)rcnt_irq, 0};
static struct intr_elem s_defint_elem = {0, 0, (u32)default_irq, 0};

static void k_enqueue_timer_vblank(int prio) { k_enq_intr(prio, &s_rcnt_elem); }
static void k_init_def_int(int prio) { k_enq_intr(prio, &s_defint_elem); }
static void k_enqueue_syscall_handler(int prio) { (void)prio; /* system calls are decoded before the chains */ }

static void run_chains(void)
{
    /* Priority 0 runs first. The next pointer is read after the handlers return, so an element has
       to stay valid until then. */
    for (u32 prio = 0; prio < 4; ++prio)
        for (struct intr_elem *e = (struct intr_elem *)KWORD(TABLE_OF_TABLES(0) + 8 * prio); e; e = e->next) {
            /* func1 decides whether the interrupt is its own, and func2 runs only for a non-zero
               answer, which it receives. */
            u32 r = e->func1 ? ((u32(*)(void))e->func1)() : 0;
            if (r && e->func2) ((void (*)(u32))e->func2)(r);
        }
}

static u32 *k_reset_entry_int(void)
{
    /* Word 0 is the return address and word 1 the stack pointer, so jumping through this buffer
       leaves the exception on the exception stack. */
    s_exit_buf[0] = (u32)bios_return_from_exception;
    s_exit_buf[1] = (u32)g_exception_stack + EXCEPTION_STACK_BYTES - 4;
    for (u32 i = 2; i < 12; ++i) s_exit_buf[i] = 0;
    s_hook_entry = s_exit_buf;
    return s_exit_buf;
}

static void k_hook_entry_int(u32 *buf) { s_hook_entry = buf; }

extern u32 g_a0_table[A0_COUNT];

/* Entered from exc_entry with the interrupted registers in the current TCB. */
void bios_exception(struct tcb *t)
{
    /* The exception code is in bits 2 to 6 of the cause: 0 is an interrupt and 8 a system call. */
    u32 code = (t->cause >> 2) & 31;
    if (code == 8) {
        /* The saved address is that of the syscall instruction itself, and returning there would
           repeat it for ever. */
        t->epc += 4;
        /* Register 4 is a0, the function number, and register 2 is v0, the result. Changes go to
           the saved copies, so they take effect when the thread is resumed. */
        switch (t->reg[4]) {
        case 0:
            break;
        case 1:
            /* Bit 2 is the interrupt enable as it was before the exception and bit 10 the hardware
               interrupt line. The result is 1 only if both were set, telling the caller whether to
               leave the section again later. */
            t->reg[2] = (t->sr & 0x404) == 0x404;
            t->sr &= ~0x404u;
            break;
        case 2:
            t->sr |= 0x404;
            break;
        case 3:
            /* Stored in the old thread's block, so that thread sees 1 when it is switched back to. */
            t->reg[2] = 1;
            /* Makes the block passed in a1 the current one. */
            KWORD(s_pcb) = t->reg[5];
            break;
        default:
            k_deliver_event(0xF0000010, 0x4000);
            break;
        }
        return;
    }
    if (code == 0) {
        /* A GTE command at EPC has been carried out already: return past it (as the retail kernel does). */
        if ((KWORD(t->epc & ~3u) & 0xFE000000u) == 0x4A000000u) t->epc += 4;
        /* Taken before any handler can acknowledge a line; k_irq_pending builds on it. */
        s_irq_entry = I_STAT & I_MASK;
        run_chains();
        /* A hook set by the program takes over after the chains and does not return here. The
           default buffer only means a normal return, so the jump is saved. */
        if (s_hook_entry && s_hook_entry != s_exit_buf) bios_longjmp(s_hook_entry, 1);
        return;
    }
    k_deliver_event(0xF0000010, 0x1000);
    /* Through the A0h table, so that a program that hooked entry 40h gets the exception; its handler
     * normally ends with ReturnFromException. */
    ((void (*)(void))g_a0_table[0x40])();
    /* Reached only if the handler in entry 40h returns. */
    k_unresolved_exception();
}

/* ---- configuration and kernel tables ---- */
static void install_vectors(void)
{
    /* The same four instructions go to 80h, the general exception vector, and to address 0. */
    for (u32 i = 0; i < 4; ++i) {
        KWORD(0x80 + 4 * i) = bios_vector_stubs[i];
        KWORD(0x00 + 4 * i) = bios_vector_stubs[i];
    }
    /* Four instructions each for A0h, B0h and C0h. */
    for (u32 i = 0; i < 12; ++i) KWORD(0xA0 + 4 * i) = bios_vector_stubs[4 + i];
}

void k_set_conf(u32 events, u32 tcb_n, u32 stack)
{
    g_event_count = events;
    g_tcb_count = tcb_n;
    g_boot_stack = stack;
    /* On later calls the running thread must survive the rebuild, so its block is copied to the
       stack before the heap is reset and cleared. */
    struct tcb *cur = s_pcb ? (struct tcb *)KWORD(s_pcb) : 0;
    struct tcb saved;
    if (cur) k_memcpy(&saved, cur, sizeof saved);
    /* Starts the kernel heap afresh, so earlier allocations from it, and open events and threads
       with them, are gone after this call. */
    heap_init(&s_kernel_heap, (void *)0xA000E000, 0x2000);
    u32 *excb = k_alloc_kernel(4 * 8);
    u32 *pcb = k_alloc_kernel(4);
    struct tcb *t = k_alloc_kernel(tcb_n * sizeof(struct tcb));
    struct evcb *e = k_alloc_kernel(events * sizeof(struct evcb));
    if (!excb || !pcb || !t || !e) return;
    k_memset(excb, 0, 4 * 8);
    k_memset(t, 0, tcb_n * sizeof(struct tcb));
    k_memset(e, 0, events * sizeof(struct evcb));
    for (u32 i = 0; i < tcb_n; ++i) t[i].status = 0x1000;
    /* The running thread moves to block 0 whatever its number was, and the current-thread word is
       set to match. */
    if (cur) k_memcpy(&t[0], &saved, sizeof saved);
    t[0].status = 0x4000;
    pcb[0] = (u32)&t[0];
    s_pcb = (u32)pcb;
    TABLE_OF_TABLES(0) = (u32)excb, TABLE_SIZE(0) = 4 * 8;
    TABLE_OF_TABLES(1) = (u32)pcb, TABLE_SIZE(1) = 4;
    TABLE_OF_TABLES(2) = (u32)t, TABLE_SIZE(2) = tcb_n * sizeof(struct tcb);
    TABLE_OF_TABLES(4) = (u32)e, TABLE_SIZE(4) = events * sizeof(struct evcb);
    /* The chain table was cleared, so the kernel's own handlers are queued again: counters and
       VBlank at priority 1, the default handler at 3. */
    k_enqueue_timer_vblank(1);
    k_init_def_int(3);
}

static void k_get_conf(u32 *events, u32 *tcb_n, u32 *stack)
{
    /* Null pointers are skipped, so a caller can ask for single values. */
    if (events) *events = g_event_count;
    if (tcb_n) *tcb_n = g_tcb_count;
    if (stack) *stack = g_boot_stack;
}

static void k_set_mem(u32 megabytes)
{
    /* Replaces only bits 8 to 10 of the register. Sizes other than 2 and 8 change nothing, and the
       word at 60h keeps its value. */
    if (megabytes == 2) IO32(0x1F801060) = (IO32(0x1F801060) & ~0x700u) | 0x000u;
    else if (megabytes == 8) IO32(0x1F801060) = (IO32(0x1F801060) & ~0x700u) | 0x300u;
    else return;
    KWORD(0x60) = megabytes;
}

static u32 k_get_system_info(u32 index)
{
    switch (index) {
    case 0: return 0x20261214;
    case 1: return 3;
    case 2: return (u32)"Tessivane HomeBIOS";
    /* The word at 60h is in megabytes and the answer in kilobytes: 2 gives 2048. */
    case 5: return KWORD(0x60) << 10;
    default: return 0;
    }
}

static u32 k_get_sys_sp(void) { return g_boot_stack; }

/* ---- GPU helpers ---- */
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)

static int k_gpu_sync(void)
{
    /* Waits for bit 28 of the status, ready to receive, and gives up with -1 instead of hanging. */
    for (u32 n = 0; n < 0x100000; ++n)
        if (GP1 & (1u << 28)) return 0;
    return -1;
}

static void k_send_gp1(u32 v) { GP1 = v; }
static int k_gpu_cw(u32 v)
{
    int r = k_gpu_sync();
    /* Sent even if the wait timed out; the result tells the caller. */
    GP0 = v;
    return r;
}
static int k_gpu_cwp(const u32 *src, u32 n)
{
    /* Waits once, before the first word, and not between words. */
    k_gpu_sync();
    while (n--) GP0 = *src++;
    return 0;
}
static u32 k_gpu_status(void) { return GP1; }

static void k_send_gpu_linked_list(u32 src)
{
    k_gpu_sync();
    GP1 = 0x04000002;
    /* DMA channel 2 carries the list: its interrupt register is cleared and its enable bit set
       before address and control are written. The control word starts the transfer, so it comes
       last, and the call returns without waiting for the end. */
    IO32(0x1F8010F4) = 0;
    IO32(0x1F8010F0) |= 0x800;
    IO32(0x1F8010A0) = src;
    IO32(0x1F8010A4) = 0;
    IO32(0x1F8010A8) = 0x01000401;
}

static u32 *k_get_b0_table(void);
static u32 *k_get_c0_table(void);
static void k_exit(int code)
{
    k_printf("HomeBIOS: exit(%d)\n", code);
    for (;;) {}
}

/* ---- tables ---- */
u32 g_a0_table[A0_COUNT] __attribute__((section(".kernel.a0table")));
u32 g_b0_table[B0_COUNT];
u32 g_c0_table[C0_COUNT];

static u32 *k_get_b0_table(void) { return g_b0_table; }
static u32 *k_get_c0_table(void) { return g_c0_table; }

/* Has to match the definitions in cdrom.c and file.c, whose tables are read through this one. */
struct slot {
    u8 number;
    void *fn;
};

/* defined with the pad and card code */
extern const struct slot k_sio_a0[], k_sio_b0[], k_sio_c0[];
extern const u32 k_sio_a0_n, k_sio_b0_n, k_sio_c0_n;
extern const struct slot k_cd_a0[], k_file_b0[];
extern const u32 k_cd_a0_n, k_file_b0_n;
int file_isatty(int fd);
int file_getc(int fd);
int file_putc(int c, int fd);

#define S(n, f) {n, (void *)(f)}
/* Each entry carries its own number, so order does not matter, and numbers missing from all the
   lists keep the stub that reports them. */
static const struct slot k_kernel_a0[] = {
    S(0x00, f_open), S(0x01, f_lseek), S(0x02, f_read), S(0x03, f_write), S(0x04, f_close), S(0x05, k_return0),
    S(0x06, k_exit), S(0x07, file_isatty), S(0x08, file_getc), S(0x09, file_putc), S(0x0A, k_todigit), S(0x0C, k_strtoul), S(0x0D, k_strtol),
    S(0x0E, k_abs), S(0x0F, k_abs), S(0x10, k_atoi), S(0x11, k_atoi), S(0x12, k_atob), S(0x13, bios_setjmp),
    S(0x14, bios_longjmp), S(0x15, k_strcat), S(0x16, k_strncat), S(0x17, k_strcmp), S(0x18, k_strncmp),
    S(0x19, k_strcpy), S(0x1A, k_strncpy), S(0x1B, k_strlen), S(0x1C, k_strchr), S(0x1D, k_strrchr),
    S(0x1E, k_strchr), S(0x1F, k_strrchr), S(0x20, k_strpbrk), S(0x21, k_strspn), S(0x22, k_strcspn),
    S(0x23, k_strtok), S(0x24, k_strstr), S(0x25, k_toupper), S(0x26, k_tolower), S(0x27, k_bcopy),
    S(0x28, k_bzero), S(0x29, k_bcmp), S(0x2A, k_memcpy), S(0x2B, k_memset), S(0x2C, k_memmove),
    S(0x2D, k_memcmp), S(0x2E, k_memchr), S(0x2F, k_rand), S(0x30, k_srand), S(0x31, k_qsort),
    S(0x33, k_malloc), S(0x34, k_free), S(0x35, k_lsearch), S(0x36, k_bsearch), S(0x37, k_calloc),
    S(0x38, k_realloc), S(0x39, k_init_heap), S(0x3A, k_exit), S(0x3B, k_getchar), S(0x3C, k_putchar),
    S(0x3D, k_gets), S(0x3E, k_puts), S(0x3F, k_printf), S(0x40, k_unresolved_exception),
    S(0x41, bios_load_test), S(0x42, bios_load), S(0x43, bios_exec), S(0x44, k_flush_cache),
    S(0x45, install_vectors), S(0x48, k_send_gp1), S(0x49, k_gpu_cw), S(0x4A, k_gpu_cwp),
    S(0x4B, k_send_gpu_linked_list), S(0x4D, k_gpu_status), S(0x4E, k_gpu_sync), S(0x52, k_get_sys_sp),
    S(0x57, k_return0), S(0x58, k_return0), S(0x59, k_return0), S(0x5A, k_return0), S(0x73, k_return0),
    S(0x74, k_return0), S(0x75, k_return0), S(0x76, k_return0), S(0x77, k_return0), S(0x79, k_return0),
    S(0x7A, k_return0), S(0x7B, k_return0), S(0x7D, k_return0), S(0x9C, k_set_conf), S(0x9D, k_get_conf),
    S(0x9F, k_set_mem), S(0xA1, k_system_error), S(0xB4, k_get_system_info),
};

static const struct slot k_kernel_b0[] = {
    S(0x00, k_alloc_kernel), S(0x01, k_free_kernel), S(0x02, k_init_timer), S(0x03, k_get_timer),
    S(0x04, k_enable_timer_irq), S(0x05, k_disable_timer_irq), S(0x06, k_restart_timer),
    S(0x07, k_deliver_event), S(0x08, k_open_event), S(0x09, k_close_event), S(0x0A, k_wait_event),
    S(0x0B, k_test_event), S(0x0C, k_enable_event), S(0x0D, k_disable_event), S(0x0E, k_open_thread),
    S(0x0F, k_close_thread), S(0x10, k_change_thread), S(0x17, bios_return_from_exception),
    S(0x18, k_reset_entry_int), S(0x19, k_hook_entry_int), S(0x20, k_undeliver_event), S(0x38, k_exit),
    S(0x39, k_return0), S(0x3C, k_getchar), S(0x3D, k_putchar), S(0x3E, k_gets), S(0x3F, k_puts),
    S(0x56, k_get_c0_table), S(0x57, k_get_b0_table),
};

/* Entry 06h is only a placeholder here; install_tables puts exc_entry in it. */
static const struct slot k_kernel_c0[] = {
    S(0x00, k_enqueue_timer_vblank), S(0x01, k_enqueue_syscall_handler), S(0x02, k_enq_intr),
    S(0x03, k_deq_intr), S(0x04, k_free_evcb_slot), S(0x05, k_free_tcb_slot), S(0x06, 0),
    S(0x07, install_vectors), S(0x0A, k_change_clear_rcnt), S(0x0C, k_init_def_int),
    S(0x0D, k_set_irq_auto_ack), S(0x0E, k_return0), S(0x0F, k_return0), S(0x10, k_return0),
    S(0x11, k_return0), S(0x14, k_return0),
};
#undef S

extern void exc_entry(void);

static void fill(u32 *table, u32 count, const struct slot *s, u32 n, void *unprovided)
{
    /* Only the first list for a table brings the stub. Passing 0 for the later ones keeps the
       entries already filled in. */
    if (unprovided)
        for (u32 i = 0; i < count; ++i) table[i] = (u32)unprovided;
    for (u32 i = 0; i < n; ++i)
        if (s[i].number < count) table[s[i].number] = (u32)s[i].fn;
}

extern void bios_unprovided_a0(void), bios_unprovided_b0(void), bios_unprovided_c0(void);

static void install_tables(void)
{
    /* The kernel's list has to come first for each table, because it resets every entry to the
       stub. Where lists overlap, the later one wins. */
    fill(g_a0_table, A0_COUNT, k_kernel_a0, sizeof k_kernel_a0 / sizeof k_kernel_a0[0], bios_unprovided_a0);
    fill(g_a0_table, A0_COUNT, k_cd_a0, k_cd_a0_n, 0);
    fill(g_a0_table, A0_COUNT, k_sio_a0, k_sio_a0_n, 0);
    fill(g_b0_table, B0_COUNT, k_kernel_b0, sizeof k_kernel_b0 / sizeof k_kernel_b0[0], bios_unprovided_b0);
    fill(g_b0_table, B0_COUNT, k_file_b0, k_file_b0_n, 0);
    fill(g_b0_table, B0_COUNT, k_sio_b0, k_sio_b0_n, 0);
    fill(g_c0_table, C0_COUNT, k_kernel_c0, sizeof k_kernel_c0 / sizeof k_kernel_c0[0], bios_unprovided_c0);
    fill(g_c0_table, C0_COUNT, k_sio_c0, k_sio_c0_n, 0);
    /* Must follow the fills, which leave a null pointer in this entry. */
    g_c0_table[6] = (u32)exc_entry;
}

void k_screen_message(const char *text);

/* Reached from the reset stub with the kernel copied and its BSS zeroed. */
void bios_init(void)
{
    /* The memory size in megabytes, as k_get_system_info and k_set_mem use it. */
    KWORD(0x60) = 2;
    KWORD(0x64) = 0;
    KWORD(0x68) = 0xFF;
    install_tables();
    install_vectors();
    /* Needs the zeroed BSS: with s_pcb at 0 there is no current thread to carry over. */
    k_set_conf(g_event_count, g_tcb_count, g_boot_stack);
    /* Exceptions to the RAM vector from now on; interrupts stay off until a program enables them. */
    __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(0u));
    /* The vectors were written as data, so stale instructions for those addresses must leave the
       cache before the first exception or call. */
    k_flush_cache();
    bios_shell();
}

/* 5x7 capitals, digits, ':' and '.', one byte per row (bit 4 = left column). */
static const u8 k_font[38][7] = {
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},
};

static int font_index(int c)
{
    /* Lower case uses the capitals, and '7' is glyph 33. Other characters give -1, which
       k_screen_message shows as a gap. */
    c = k_toupper(c);
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + c - '0';
    return c == ':' ? 36 : c == '.' ? 37 : -1;
}

/* The message shown when nothing can be booted: on the TTY, and in white 2x2-dot letters on a grey
 * 320x240 screen, 24 characters a line. */
void k_screen_message(const char *text)
{
    /* Printed first, so the text reaches the TTY whatever the state of the GPU. */
    k_printf("%s\n", text);
    GP1 = 0x00000000;
    GP1 = 0x08000001;
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x05000000;
    GP0 = 0xE1000400;
    GP0 = 0xE3000000;
    GP0 = 0xE4077E7F;
    GP0 = 0xE5000000;
    /* Fills 320 by 240 pixels from the top left corner; the next two words are position and size. */
    GP0 = 0x02404040;
    GP0 = 0x00000000;
    GP0 = 0x00F00140;
    u32 col = 0, row = 0;
    for (const char *p = text; *p; ++p) {
        int f = font_index(*p);
        /* A character without a glyph skips the drawing but still advances the column below. */
        for (u32 y = 0; f >= 0 && y < 7; ++y)
            for (u32 x = 0; x < 5; ++x)
                if (k_font[f][y] & (0x10 >> x)) {
                    GP0 = 0x60F0F0F0;
                    /* Y is in the upper half and X in the lower. For the second character of the
                       first line, dot x 2, y 3 lands at X 16 + 12 + 4 = 32 and Y 96 + 6 = 102. */
                    GP0 = ((96 + row * 20 + y * 2) << 16) | (16 + col * 12 + x * 2);
                    GP0 = 0x00020002;
                }
        /* The last of 24 columns starts at 16 + 23 * 12 = 292 and ends before 302, inside the 320
           pixels. */
        if (++col == 24) col = 0, ++row;
    }
    /* Switches the display on after the drawing commands have been sent. */
    GP1 = 0x03000000;
}
