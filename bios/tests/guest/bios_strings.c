/* Memory, string and conversion calls of the A0h table, rand, qsort/bsearch and setjmp/longjmp. */
#include "../../bios_calls.h"

/* Calls library routines through their table stubs and compares the results with known answers.
   The calls share buf and buf2, so several checks build on the bytes an earlier one left and
   cannot be reordered freely. The sort must likewise precede the binary search, and the seeding
   must precede the two draws. The jump test comes last and passes through its setjmp line twice. */
BIOS_STUB(b_todigit, 0xA0, 0x0A);
BIOS_STUB(b_strtoul, 0xA0, 0x0C);
BIOS_STUB(b_strtol, 0xA0, 0x0D);
BIOS_STUB(b_abs, 0xA0, 0x0E);
BIOS_STUB(b_atoi, 0xA0, 0x10);
BIOS_STUB(b_setjmp, 0xA0, 0x13);
BIOS_STUB(b_longjmp, 0xA0, 0x14);
BIOS_STUB(b_strcat, 0xA0, 0x15);
BIOS_STUB(b_strncat, 0xA0, 0x16);
BIOS_STUB(b_strcmp, 0xA0, 0x17);
BIOS_STUB(b_strncmp, 0xA0, 0x18);
BIOS_STUB(b_strcpy, 0xA0, 0x19);
BIOS_STUB(b_strncpy, 0xA0, 0x1A);
BIOS_STUB(b_strlen, 0xA0, 0x1B);
BIOS_STUB(b_strchr, 0xA0, 0x1E);
BIOS_STUB(b_strrchr, 0xA0, 0x1F);
BIOS_STUB(b_strpbrk, 0xA0, 0x20);
BIOS_STUB(b_strspn, 0xA0, 0x21);
BIOS_STUB(b_strcspn, 0xA0, 0x22);
BIOS_STUB(b_strtok, 0xA0, 0x23);
BIOS_STUB(b_strstr, 0xA0, 0x24);
BIOS_STUB(b_toupper, 0xA0, 0x25);
BIOS_STUB(b_tolower, 0xA0, 0x26);
BIOS_STUB(b_bcopy, 0xA0, 0x27);
BIOS_STUB(b_bzero, 0xA0, 0x28);
BIOS_STUB(b_memcpy, 0xA0, 0x2A);
BIOS_STUB(b_memset, 0xA0, 0x2B);
BIOS_STUB(b_memmove, 0xA0, 0x2C);
BIOS_STUB(b_memcmp, 0xA0, 0x2D);
BIOS_STUB(b_memchr, 0xA0, 0x2E);
BIOS_STUB(b_rand, 0xA0, 0x2F);
BIOS_STUB(b_srand, 0xA0, 0x30);
BIOS_STUB(b_qsort, 0xA0, 0x31);
BIOS_STUB(b_bsearch, 0xA0, 0x36);

u32 b_todigit(int), b_strtoul(const char *, char **, int), b_abs(int), b_atoi(const char *);
s32 b_strtol(const char *, char **, int);
/* returns_twice keeps the compiler from assuming that registers still hold their values when the
   call returns again. */
int b_setjmp(u32 *) __attribute__((returns_twice));
void b_longjmp(u32 *, u32);
char *b_strcat(char *, const char *), *b_strncat(char *, const char *, u32), *b_strcpy(char *, const char *);
char *b_strncpy(char *, const char *, u32), *b_strchr(const char *, int), *b_strrchr(const char *, int);
char *b_strpbrk(const char *, const char *), *b_strtok(char *, const char *), *b_strstr(const char *, const char *);
int b_strcmp(const char *, const char *), b_strncmp(const char *, const char *, u32);
u32 b_strlen(const char *), b_strspn(const char *, const char *), b_strcspn(const char *, const char *);
int b_toupper(int), b_tolower(int);
void *b_bcopy(const void *, void *, u32), *b_bzero(void *, u32), *b_memcpy(void *, const void *, u32);
void *b_memset(void *, int, u32), *b_memmove(void *, const void *, u32), *b_memchr(const void *, int, u32);
int b_memcmp(const void *, const void *, u32), b_rand(void);
void b_srand(u32);
void b_qsort(void *, u32, u32, int (*)(const void *, const void *));
void *b_bsearch(const void *, void *, u32, u32, int (*)(const void *, const void *));

static int cmp_u32(const void *a, const void *b)
{
    u32 x = *(const u32 *)a, y = *(const u32 *)b;
    /* Comparing instead of subtracting avoids wraparound: 1 - 0xFFFFFFFF would be 2 and order the
       pair wrongly. */
    return x < y ? -1 : x > y;
}

/* Room for twelve words: the return address, sp, fp, s0-s7 and gp. */
static u32 jmpbuf[12];
static volatile u32 jumps;

int main(void)
{
    char buf[64], buf2[16];
    /* A null pointer must give length 0 rather than be read as a string. */
    CHECK(1, b_strlen("hello") == 5 && b_strlen(0) == 0);
    CHECK(2, b_strcmp("abc", "abc") == 0 && b_strcmp("abc", "abd") < 0 && b_strcmp("b", "a") > 0);
    CHECK(3, b_strncmp("abcx", "abcy", 3) == 0 && b_strncmp("abcx", "abcy", 4) < 0);
    CHECK(4, b_strcpy(buf, "foo") == buf && b_strcmp(buf, "foo") == 0);
    CHECK(5, b_strcat(buf, "bar") == buf && b_strcmp(buf, "foobar") == 0);
    CHECK(6, b_strncat(buf, "bazqux", 3) == buf && b_strcmp(buf, "foobarbaz") == 0);
    b_memset(buf2, 'x', sizeof buf2);
    /* The 2 characters are padded with zeros to exactly 4 bytes; the 'x' fill shows that buf2[4]
       is untouched. */
    CHECK(7, b_strncpy(buf2, "ab", 4) == buf2 && buf2[1] == 'b' && buf2[2] == 0 && buf2[3] == 0 && buf2[4] == 'x');
    CHECK(8, b_strcmp(buf2, "ab") == 0);
    const char *h = "hello";
    /* Searching for 0 finds the terminator, at offset 5. */
    CHECK(9, b_strchr(h, 'l') == h + 2 && b_strrchr(h, 'l') == h + 3 && b_strchr(h, 'z') == 0 && b_strchr(h, 0) == h + 5);
    CHECK(10, b_strpbrk(h, "ol") == h + 2 && b_strspn(h, "eh") == 2 && b_strcspn(h, "lo") == 2);
    CHECK(11, b_strstr(h, "llo") == h + 2 && b_strstr(h, "xyz") == 0);
    b_strcpy(buf, "a,b,,c");
    /* The empty field between the two commas is skipped, so the third token is "c"; passing 0
       continues in the same string. */
    char *t1 = b_strtok(buf, ","), *t2 = b_strtok(0, ","), *t3 = b_strtok(0, ","), *t4 = b_strtok(0, ",");
    CHECK(12, t1 && t2 && t3 && b_strcmp(t1, "a") == 0 && b_strcmp(t2, "b") == 0 && b_strcmp(t3, "c") == 0 && t4 == 0);
    CHECK(13, b_toupper('a') == 'A' && b_tolower('Q') == 'q' && b_toupper('1') == '1');
    CHECK(14, b_memset(buf, 0x5A, 8) == buf && (u8)buf[7] == 0x5A);
    CHECK(15, b_memcpy(buf2, "0123456789", 10) == buf2 && b_memcmp(buf2, "0123456789", 10) == 0);
    CHECK(16, b_memcmp("abc", "abd", 3) < 0 && b_memcmp("abd", "abc", 3) > 0);
    b_memcpy(buf, "abcdefgh", 9);
    /* The ranges overlap: a forward copy byte by byte would give "abababab" instead of "ababcdef". */
    CHECK(17, b_memmove(buf + 2, buf, 6) == buf + 2 && b_memcmp(buf, "ababcdef", 8) == 0);
    CHECK(18, b_memchr(h, 'l', 5) == h + 2 && b_memchr(h, 'z', 5) == 0);
    /* bcopy takes the source first, unlike memcpy. */
    CHECK(19, b_bcopy("xy", buf, 2) != 0 && buf[0] == 'x' && buf[1] == 'y');
    b_bzero(buf, 4);
    CHECK(20, buf[0] == 0 && buf[3] == 0 && buf[4] == 'c');
    char *end = 0;
    CHECK(21, b_strtol("-123x", &end, 10) == -123 && *end == 'x');
    /* Base 0 takes the base from the prefix, 0x for 16 and 0b for 2. */
    CHECK(22, b_strtol("0x1F", 0, 0) == 0x1F && b_strtoul("777", 0, 8) == 0777 && b_strtoul("0b101", 0, 0) == 5);
    /* A leading 0 means octal here, unlike in standard C's atoi. */
    CHECK(23, b_atoi("42") == 42 && b_atoi("-7") == (u32)-7 && b_atoi("010") == 8);
    CHECK(24, b_abs(-5) == 5 && b_abs(5) == 5 && b_todigit('7') == 7 && b_todigit('b') == 11);
    b_srand(1);
    u32 r1 = (u32)b_rand(), r2 = (u32)b_rand();
    u32 x = 1;
    x = x * 0x41C64E6Du + 0x3039u;
    /* From seed 1 the state becomes 0x41C67EA6, so the first result is its upper half without the
       top bit, 0x41C6. */
    CHECK(25, r1 == ((x >> 16) & 0x7FFF));
    x = x * 0x41C64E6Du + 0x3039u;
    CHECK(26, r2 == ((x >> 16) & 0x7FFF));
    u32 arr[8] = {5, 3, 9, 1, 7, 2, 8, 4};
    b_qsort(arr, 8, 4, cmp_u32);
    for (u32 i = 1; i < 8; ++i) CHECK(27, arr[i - 1] <= arr[i]);
    u32 key = 7;
    /* Sorted, the array is 1 2 3 4 5 7 8 9, so 7 is at index 5. */
    CHECK(28, b_bsearch(&key, arr, 8, 4, cmp_u32) == &arr[5]);
    key = 6;
    CHECK(29, b_bsearch(&key, arr, 8, 4, cmp_u32) == 0);
    jumps = 0;
    /* The first return gives 0; longjmp comes back here with 0x77, and jumps, being volatile,
       keeps its count of 1. */
    int r = b_setjmp(jmpbuf);
    if (r == 0) {
        ++jumps;
        b_longjmp(jmpbuf, 0x77);
    }
    CHECK(30, r == 0x77 && jumps == 1);
    return 0;
}
