/* The file calls: the TTY (fd 0 and 1), read-only "cdrom:" files and "bu00:"/"bu10:" memory card
 * files, with firstfile2/nextfile/erase on the card's directory. Every call completes before it
 * returns. */
#include "bios.h"

/* Maps file descriptors onto three kinds of device. f_open parses the device prefix and fills a
   slot of s_fcb; read, write and seek then work from that slot's position and size, choosing the
   device by its dev field. Card files are chains of blocks linked through directory frames, which
   card_block_of follows for each access. CD sectors and directory frames share s_buf, so a value
   taken from it must be saved before another helper runs. */
int cd_find_file(const char *path, u32 *lba, u32 *size);
int card_dir_read(u32 port, u32 frame, u8 *dst);
int card_dir_write(u32 port, u32 frame, u8 *src);
int card_block_io(u32 port, u32 block, u32 offset, u8 *data, int write);
u32 card_find_mode(void);

enum { DEV_NONE, DEV_TTY, DEV_CD, DEV_CARD };

/* A mode of 0 marks the slot as free, so an open file must have a non-zero mode. */
struct fcb {
    u32 mode, dev, port, pos, size, error;
    u32 first; /* cdrom: first sector; card: first block (directory frame) */
};

/* Filled in for the caller of firstfile and nextfile, 40 bytes in all. */
struct direntry {
    char name[20];
    u32 attr, size, next, first, reserved;
};

/* Descriptors 0 and 1 are open on the TTY from the start, and f_close leaves them open. */
static struct fcb s_fcb[16] = {{1, DEV_TTY, 0, 0, 0, 0, 0}, {2, DEV_TTY, 0, 0, 0, 0, 0}};
static u32 s_errno;
static u8 s_buf[2048];
static char s_find_name[21];
/* There is one search state for everybody: a new firstfile ends the search before it. */
static u32 s_find_port, s_find_frame;

/* "bu10:NAME" -> DEV_CARD, port 0x10, "NAME". */
static u32 parse_device(const char *name, u32 *port, const char **rest)
{
    /* Without a colon the result is DEV_NONE, which f_open turns into error 13h. */
    const char *colon = name;
    while (*colon && *colon != ':') ++colon;
    *port = 0;
    *rest = *colon ? colon + 1 : name;
    if (!*colon) return DEV_NONE;
    if (k_strncmp(name, "cdrom", 5) == 0) return DEV_CD;
    if (k_strncmp(name, "tty", 3) == 0) return DEV_TTY;
    if (name[0] == 'b' && name[1] == 'u') {
        *port = (name[2] == '1') ? 0x10 : 0x00;
        return DEV_CARD;
    }
    return DEV_NONE;
}

static int set_error(u32 e)
{
    s_errno = e;
    return -1;
}

/* "?" matches one character, "*" the rest. */
static int card_name_matches(const char *pattern, const char *name)
{
    for (; *pattern; ++pattern, ++name) {
        if (*pattern == '*') return 1;
        if (*pattern != '?' && *pattern != *name) return 0;
        /* Only '?' can get this far at the end of the name. Returning here keeps the name pointer
           from stepping past its terminator. */
        if (!*name) return 1;
    }
    return *name == 0;
}

/* Frames 1 to 15 describe the card's blocks, so 0 is free to mean not found. The matching frame
   stays in frame_buf, and f_open takes the file size from it. */
static int card_find(u32 port, const char *name, u8 *frame_buf, u32 state)
{
    for (u32 f = 1; f < 16; ++f)
        if (card_dir_read(port, f, frame_buf) && frame_buf[0] == state &&
            card_name_matches(name, (const char *)frame_buf + 0x0A))
            return (int)f;
    return 0;
}

/* Follows n links from the first block. A link stores the frame number less one, so a link of 4
   leads to block 5, and FFFFh ends the chain. A chain that ends early or a failed read gives
   FFFFh, which callers catch with their test for more than 15. */
static u32 card_block_of(u32 port, u32 first, u32 n)
{
    u32 b = first;
    while (n-- && b < 16) {
        if (!card_dir_read(port, b, s_buf)) return 0xFFFF;
        b = s_buf[8] | (s_buf[9] << 8);
        b = b == 0xFFFF ? 0xFFFF : b + 1;
    }
    return b;
}

/* Creates a file of `blocks` blocks from free frames; the first frame, or 0. */
static int card_create(u32 port, const char *name, u32 blocks)
{
    u32 frames[15], n = 0;
    /* All frames are gathered before any is written, so a card without enough room is left
       unchanged. States A0h to AFh count as free, which includes erased files. */
    for (u32 f = 1; f < 16 && n < blocks; ++f)
        if (card_dir_read(port, f, s_buf) && (s_buf[0] & 0xF0) == 0xA0) frames[n++] = f;
    if (!blocks || n < blocks) return 0;
    for (u32 i = 0; i < n; ++i) {
        k_memset(s_buf, 0, 128);
        /* First, middle and last blocks are marked 51h, 52h and 53h; a file of one block is just
           51h. */
        s_buf[0] = n == 1 ? 0x51 : i == 0 ? 0x51 : i + 1 == n ? 0x53 : 0x52;
        /* The size is kept in the first frame only: two blocks give 4000h. */
        u32 size = i == 0 ? blocks * 0x2000 : 0;
        k_memcpy(s_buf + 4, &size, 4);
        /* With frames 2 and 5 chosen, frame 2 gets the link 4 and frame 5 gets FFFFh. */
        u32 next = i + 1 < n ? frames[i + 1] - 1 : 0xFFFF;
        s_buf[8] = (u8)next;
        s_buf[9] = (u8)(next >> 8);
        if (i == 0) k_strcpy((char *)s_buf + 0x0A, name);
        if (!card_dir_write(port, frames[i], s_buf)) return 0;
    }
    return (int)frames[0];
}

int f_open(const char *name, u32 mode)
{
    u32 port;
    const char *path;
    u32 dev = parse_device(name, &port, &path);
    int fd = 2;
    while (fd < 16 && s_fcb[fd].mode) ++fd;
    if (fd == 16) return set_error(0x18);
    struct fcb *f = &s_fcb[fd];
    /* Leaves mode at 0, so each error return below gives the slot back without further work. */
    k_memset(f, 0, sizeof *f);
    if (dev == DEV_TTY) {
        f->mode = mode ? mode : 3;
        f->dev = dev;
        return fd;
    }
    if (dev == DEV_CD) {
        u32 lba, size;
        if (!cd_find_file(path, &lba, &size)) return set_error(2);
        f->first = lba, f->size = size;
    } else if (dev == DEV_CARD) {
        int frame = card_find(port, path, s_buf, 0x51);
        /* Bit 200h asks for a new file, so a name already on the card is an error. The number of
           blocks is in the upper half of mode. */
        if (frame && (mode & 0x200)) return set_error(0x11);
        if (!frame && (mode & 0x200)) {
            frame = card_create(port, path, mode >> 16);
            if (!frame) return set_error(0x1C);
            /* s_buf holds the last frame written by card_create, which for a longer file is not
               the one with the size. */
            card_dir_read(port, (u32)frame, s_buf);
        }
        if (!frame) return set_error(2);
        f->first = (u32)frame;
        f->size = s_buf[4] | (s_buf[5] << 8) | (s_buf[6] << 16) | ((u32)s_buf[7] << 24);
    } else {
        return set_error(0x13);
    }
    /* Setting a non-zero mode is what claims the slot; a mode of 0 from the caller is stored as 1. */
    f->mode = mode ? mode : 1;
    f->dev = dev;
    f->port = port;
    return fd;
}

static struct fcb *fcb_of(int fd)
{
    if (fd < 0 || fd > 15 || !s_fcb[fd].mode) return 0;
    return &s_fcb[fd];
}

int f_lseek(int fd, s32 off, int whence)
{
    struct fcb *f = fcb_of(fd);
    if (!f) return set_error(9);
    u32 pos = whence == 0 ? (u32)off : whence == 1 ? f->pos + (u32)off : f->size + (u32)off;
    if (whence > 2) return set_error(0x16);
    /* Positions past the end are accepted; f_read then returns 0 there. */
    f->pos = pos;
    return (int)pos;
}

int f_read(int fd, void *dst, u32 len)
{
    struct fcb *f = fcb_of(fd);
    if (!f) return set_error(9);
    if (f->dev == DEV_TTY) return 0;
    if (f->pos >= f->size) return 0;
    /* Compared with what is left, since adding len to the position could wrap. */
    if (len > f->size - f->pos) len = f->size - f->pos;
    u8 *d = dst;
    u32 done = 0;
    if (f->dev == DEV_CD) {
        while (done < len) {
            /* Reading at position 3000 starts 952 bytes into the file's second sector and takes at
               most 1096 bytes from it. */
            u32 in = (f->pos + done) % 2048, n = 2048 - in;
            if (n > len - done) n = len - done;
            if (cd_read_sectors(1, f->first + (f->pos + done) / 2048, s_buf) != 1) break;
            k_memcpy(d + done, s_buf + in, n);
            done += n;
        }
    } else {
        /* Cards are read in frames of 128 bytes, so position and length, after the cut to the
           file's end, must both be multiples of 128. */
        if ((f->pos | len) & 0x7F) return set_error(0x16);
        for (; done < len; done += 128) {
            u32 at = f->pos + done;
            /* The chain is followed again for each frame, because the next 128 bytes may lie in
               another block. */
            u32 block = card_block_of(f->port, f->first, at / 0x2000);
            if (block > 15 || !card_block_io(f->port, block, at % 0x2000, d + done, 0)) break;
        }
    }
    /* Moves by what was really transferred, so after a short count the next read continues at the
       failed part. */
    f->pos += done;
    return (int)done;
}

int f_write(int fd, const void *src, u32 len)
{
    struct fcb *f = fcb_of(fd);
    if (!f) return set_error(9);
    const u8 *s = src;
    if (f->dev == DEV_TTY) {
        for (u32 i = 0; i < len; ++i) k_putchar(s[i]);
        return (int)len;
    }
    if (f->dev != DEV_CARD) return 0;
    /* Writing cannot extend a file: its size is fixed when f_open creates it. */
    if ((f->pos | len) & 0x7F || f->pos + len > f->size) return set_error(0x16);
    u32 done = 0;
    for (; done < len; done += 128) {
        u32 at = f->pos + done;
        u32 block = card_block_of(f->port, f->first, at / 0x2000);
        if (block > 15 || !card_block_io(f->port, block, at % 0x2000, (u8 *)s + done, 1)) break;
    }
    f->pos += done;
    return (int)done;
}

int f_close(int fd)
{
    struct fcb *f = fcb_of(fd);
    if (!f) return set_error(9);
    if (fd > 1) f->mode = 0;
    return fd;
}

static int f_getc(int fd)
{
    signed char c;
    /* The byte is returned sign-extended, so 80h comes back as -128. */
    return f_read(fd, &c, 1) == 1 ? c : -1;
}

static int f_putc(int c, int fd)
{
    u8 b = (u8)c;
    return f_write(fd, &b, 1);
}

static int f_isatty(int fd)
{
    struct fcb *f = fcb_of(fd);
    return f && f->dev == DEV_TTY;
}

static struct direntry *card_next(struct direntry *d)
{
    /* The find mode selects between existing files and the first blocks of erased ones. */
    u8 state = card_find_mode() ? 0xA1 : 0x51;
    for (u32 f = s_find_frame; f < 16; ++f) {
        if (!card_dir_read(s_find_port, f, s_buf) || s_buf[0] != state) continue;
        if (!card_name_matches(s_find_name, (const char *)s_buf + 0x0A)) continue;
        k_memset(d, 0, sizeof *d);
        /* The structure was cleared and has room for 20, so 19 characters leave a terminator. */
        k_memcpy(d->name, s_buf + 0x0A, 19);
        d->attr = s_buf[0];
        d->size = s_buf[4] | (s_buf[5] << 8) | (s_buf[6] << 16) | ((u32)s_buf[7] << 24);
        d->first = f;
        /* The next call resumes after this frame; the 16 set below makes calls after the last
           match return 0 as well. */
        s_find_frame = f + 1;
        return d;
    }
    s_find_frame = 16;
    return 0;
}

static struct direntry *f_firstfile(const char *name, struct direntry *d)
{
    u32 port;
    const char *path;
    if (parse_device(name, &port, &path) != DEV_CARD) return 0;

    u32 n = 0;
    /* Twenty characters and the terminator fill the 21 bytes of s_find_name. */
    for (; path[n] && n < 20; ++n) s_find_name[n] = path[n];
    s_find_name[n] = 0;
    s_find_port = port;
    s_find_frame = 1;
    return card_next(d);
}

static struct direntry *f_nextfile(struct direntry *d) { return card_next(d); }

static int f_erase(const char *name)
{
    u32 port;
    const char *path;
    if (parse_device(name, &port, &path) != DEV_CARD) return 0;
    int frame = card_find(port, path, s_buf, 0x51);
    if (!frame) return 0;
    /* Walks the whole chain and changes only the state of each frame: 51h becomes A1h, 52h A2h and
       53h A3h. Name and links stay, so a search for erased files can still find the entry, while
       card_create sees the frames as free. */
    for (u32 f = (u32)frame; f < 16;) {
        if (!card_dir_read(port, f, s_buf)) return 0;
        u32 next = s_buf[8] | (s_buf[9] << 8);
        s_buf[0] = (u8)(0xA0 | (s_buf[0] & 0x0F));
        if (!card_dir_write(port, f, s_buf)) return 0;
        f = next == 0xFFFF ? 16 : next + 1;
    }
    return 1;
}

static int f_cd(const char *name)
{
    (void)name;
    return 1;
}

static u32 f_get_errno(void) { return s_errno; }
static u32 f_get_error(int fd)
{
    struct fcb *f = fcb_of(fd);
    return f ? f->error : 0xFFFFFFFFu;
}

struct slot {
    u8 number;
    void *fn;
};
#define S(n, f) {n, (void *)(f)}
/* Entries for the B0h table; kernel.c fills the matching A0h entries itself. */
const struct slot k_file_b0[] = {
    S(0x32, f_open), S(0x33, f_lseek), S(0x34, f_read), S(0x35, f_write), S(0x36, f_close), S(0x39, f_isatty),
    S(0x3A, f_getc), S(0x3B, f_putc), S(0x40, f_cd), S(0x42, f_firstfile), S(0x43, f_nextfile),
    S(0x45, f_erase), S(0x54, f_get_errno), S(0x55, f_get_error),
};
const u32 k_file_b0_n = sizeof k_file_b0 / sizeof k_file_b0[0];

/* The static versions serve the B0h table above; these let kernel.c put the same calls in its A0h
   table. */
int file_isatty(int fd) { return f_isatty(fd); }
int file_getc(int fd) { return f_getc(fd); }
int file_putc(int c, int fd) { return f_putc(c, fd); }
