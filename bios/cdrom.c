/* CD-ROM: a polling driver over the controller's registers, ISO 9660 lookup, the executable loader
 * (LoadTest/Load/Exec/LoadExec) and the boot from SYSTEM.CNF or PSX.EXE. */
#include "bios.h"

/* Drives the CD-ROM controller by polling and builds the program loader on top of it. cd_command
   sends a command and cd_wait_int collects the answer; cd_read_one combines them into a sector
   read, and cd_find_file walks directories with those reads. bios_shell takes the boot path and
   the kernel configuration from SYSTEM.CNF and hands over to load_exec. Directory sectors and
   executable headers pass through the one buffer s_sector, so whatever is needed from it must be
   copied out before the next lookup. */
#define CD_ADDR IO8(0x1F801800)
#define CD_REG1 IO8(0x1F801801)
#define CD_REG2 IO8(0x1F801802)
#define CD_REG3 IO8(0x1F801803)
#define CD_POLLS 0x400000 /* well over a second of seeking */

static u8 s_cd_result[16];
static u32 s_cd_result_len;
static u32 s_cd_ready;
static u8 s_sector[2048];
/* First byte of the latest non-empty response, which cd_get_status hands out. */
static u8 s_cd_stat;

static void cd_ack(void)
{
    /* The interrupt flags of the controller are reached through register 3 only while index 1 is
       selected. They are cleared before the CD bit in I_STAT, and the index goes back to 0, which
       cd_command relies on for parameters and the command byte. */
    CD_ADDR = 1;
    CD_REG3 = 0x1F;
    CD_ADDR = 0;
    /* Writing 0 to an I_STAT bit acknowledges it and writing 1 leaves it alone, so this touches
       bit 2 only. */
    I_STAT = ~4u;
}

/* The next response interrupt (1-5), its result bytes in s_cd_result; 0 on timeout. */
static u32 cd_wait_int(void)
{
    /* The bound turns a missing or silent drive into a 0 result instead of a hang. */
    for (u32 n = 0; n < CD_POLLS; ++n) {
        CD_ADDR = 1;
        u32 t = CD_REG3 & 7;
        if (!t) continue;
        /* The response has to be drained before the acknowledge below. Bit 5 says that bytes
           remain, and the array size caps the loop at 16. */
        s_cd_result_len = 0;
        while ((CD_ADDR & 0x20) && s_cd_result_len < sizeof s_cd_result) s_cd_result[s_cd_result_len++] = CD_REG1;
        if (s_cd_result_len) s_cd_stat = s_cd_result[0];
        cd_ack();
        return t;
    }
    CD_ADDR = 0;
    return 0;
}

/* Sends a command; the acknowledge (INT3) and, for `second`, the completion (INT2) must follow. */
static int cd_command(u8 cmd, const u8 *params, u32 n, int second)
{
    CD_ADDR = 1;
    /* An interrupt left from earlier would be taken for this command's answer, so it is
       acknowledged before anything is sent. */
    if (CD_REG3 & 7) cd_ack();
    CD_ADDR = 0;
    /* Parameters go in before the command byte, because writing the command starts it. */
    for (u32 i = 0; i < n; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    /* a read still running may report sectors (INT1) before the answer */
    u32 t;
    while ((t = cd_wait_int()) == 1) {}
    /* An error response (INT5) and a timeout (0) both end up here as failure. */
    if (t != 3) return 0;
    if (second) {
        while ((t = cd_wait_int()) == 1) {}
        if (t != 2) return 0;
    }
    return 1;
}

/* Valid for 0 to 99: 16 gives 16h. */
static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

static int cd_setloc(u32 lba)
{
    /* Disc addresses start two seconds (150 sectors) before logical sector 0. Sector 16 becomes
       166, which is minute 0, second 2, frame 16, sent as 00h 02h 16h. */
    lba += 150;
    u8 p[3] = {bcd(lba / 4500), bcd((lba / 75) % 60), bcd(lba % 75)};
    return cd_command(0x02, p, 3, 0);
}

int cd_init(void)
{
    /* The drive is initialised once. A failed attempt leaves the flag clear, so the next call
       tries again. */
    if (s_cd_ready) return 1;
    /* A drive's parameter FIFO reads empty and writable when idle; all-zero status means no drive. */
    CD_ADDR = 0;
    if ((CD_ADDR & 0x18) != 0x18) return 0;
    if (!cd_command(0x0A, 0, 0, 1)) return 0;
    cd_command(0x0C, 0, 0, 0); /* demute */
    s_cd_ready = 1;
    return 1;
}

/* One 2048-byte sector by DMA channel 3: Setloc, ReadN, the first INT1, the transfer, Pause. Each
 * sector is read on its own so that none is lost however the drive paces its reports. */
static int cd_read_one(u32 lba, u8 *dst)
{
    u8 mode = 0x80;
    /* The mode is sent for every sector, so a mode set through cd_async_set_mode in between does
       not carry over into this read. */
    if (!cd_command(0x0E, &mode, 1, 0) || !cd_setloc(lba) || !cd_command(0x06, 0, 0, 0)) return 0;
    int ok = cd_wait_int() == 1;
    if (ok) {
        CD_ADDR = 0;
        CD_REG3 = 0x00;
        CD_REG3 = 0x80; /* sector buffer to the data port */
        IO32(0x1F8010F0) |= 0x8000;
        /* DMA takes a physical address, so the segment bits are dropped: 80010000h becomes
           00010000h. */
        IO32(0x1F8010B0) = (u32)dst & 0x00FFFFFF;
        /* One block of 200h words, which is 2048 bytes. */
        IO32(0x1F8010B4) = 0x00010200;
        IO32(0x1F8010B8) = 0x11000000;
        /* Bit 24 of the channel control stays set while the transfer runs. */
        for (u32 n = 0; n < CD_POLLS && (IO32(0x1F8010B8) & 0x01000000); ++n) {}
        I_STAT = ~8u;
    }
    /* Sent even when no sector arrived, since ReadN keeps the drive reading until it is paused. */
    cd_command(0x09, 0, 0, 1);
    return ok;
}

/* Reads `count` 2048-byte sectors from `lba` into dst: count, or -1. */
int cd_read_sectors(u32 count, u32 lba, void *dst)
{
    /* Callers need no cd_init of their own. On -1 the sectors before the failing one are already
       in dst. */
    if (!cd_init()) return -1;
    for (u32 i = 0; i < count; ++i)
        if (!cd_read_one(lba + i, (u8 *)dst + i * 2048)) return -1;
    return (int)count;
}

static int cd_get_status(void)
{
    return cd_command(0x01, 0, 0, 0) ? s_cd_stat : -1;
}

/* ---- ISO 9660 ---- */
static u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

/* Compares a path component with a directory record name, without case and with ";1" optional. */
static int name_matches(const char *want, u32 wlen, const u8 *name, u32 nlen)
{
    u32 i = 0;
    for (; i < wlen && i < nlen; ++i)
        if (k_toupper(want[i]) != k_toupper(name[i])) return 0;
    if (i == wlen && i == nlen) return 1;
    /* With the wanted name used up, only a version suffix may follow: "psx.exe" matches
       "PSX.EXE;1" because the character at index 7 is ';', but "PSX" does not match it. */
    return i == wlen && name[i] == ';';
}

/* Looks up one path component per round, with dir and dir_size describing the directory being
   searched and, after a match, the entry found. An empty path therefore yields the root directory
   itself. The outputs are written only on success. */
int cd_find_file(const char *path, u32 *lba, u32 *size)
{
    /* Sector 16 holds the primary volume descriptor, with the root directory's record at byte 156.
       In a record the first sector is at offset 2 and the size at offset 10, both little-endian
       first. */
    if (cd_read_sectors(1, 16, s_sector) != 1 || k_memcmp(s_sector + 1, "CD001", 5) != 0) return 0;
    u32 dir = le32(s_sector + 156 + 2), dir_size = le32(s_sector + 156 + 10);
    while (*path == '\\' || *path == '/') ++path;
    while (*path) {
        u32 n = 0;
        while (path[n] && path[n] != '\\' && path[n] != '/') ++n;
        int found = 0;
        for (u32 off = 0; off < dir_size && !found; off += 2048) {
            if (cd_read_sectors(1, dir + off / 2048, s_sector) != 1) return 0;
            /* Records do not cross sector boundaries, so a zero length byte means the rest of this
               sector is padding and the search goes on with the next one. */
            for (u32 r = 0; r < 2048 && s_sector[r];) {
                const u8 *rec = s_sector + r;
                if (name_matches(path, n, rec + 33, rec[32])) {
                    dir = le32(rec + 2);
                    dir_size = le32(rec + 10);
                    found = 1;
                    break;
                }
                r += rec[0];
            }
        }
        if (!found) return 0;
        path += n;
        while (*path == '\\' || *path == '/') ++path;
    }
    *lba = dir;
    *size = dir_size;
    return 1;
}

/* "cdrom:\PATH\NAME;1" or "cdrom0:NAME" to the path after the device. */
static const char *cd_path(const char *name)
{
    const char *colon = name;
    while (*colon && *colon != ':') ++colon;
    /* A name without a colon is used whole. */
    return *colon ? colon + 1 : name;
}

static int cd_get_lbn(const char *name)
{
    u32 lba, size;
    return cd_find_file(cd_path(name), &lba, &size) ? (int)lba : -1;
}

/* ---- executables ---- */
static int load_header(const char *name, struct exec_info *info, u32 *lba, u32 *file_size)
{
    if (!cd_find_file(cd_path(name), lba, file_size)) {
        k_printf("HomeBIOS: %s not found\n", name);
        return 0;
    }
    /* Replaces the directory data in s_sector with the file's first sector, the header. */
    if (cd_read_sectors(1, *lba, s_sector) != 1) return 0;
    if (k_memcmp(s_sector, "PS-X EXE", 8) != 0) {
        k_printf("HomeBIOS: %s is not a PS-X EXE\n", name);
        return 0;
    }
    k_memcpy(info, s_sector + 0x10, sizeof *info);
    /* The first test keeps the subtraction from wrapping for files shorter than a header. A file
       of 1800h bytes may claim at most 1000h bytes of program. */
    if (*file_size < 2048 || info->t_size > *file_size - 2048) {
        k_printf("HomeBIOS: %s is truncated (%u of %u bytes)\n", name, *file_size, info->t_size + 2048);
        return 0;
    }
    return 1;
}

int bios_load_test(const char *name, struct exec_info *info)
{
    u32 lba, size;
    return load_header(name, info, &lba, &size) ? (int)info->pc0 : 0;
}

int bios_load(const char *name, struct exec_info *info)
{
    u32 lba, size;
    if (!load_header(name, info, &lba, &size)) return 0;
    /* Whole sectors are read, so up to 2047 bytes after the program's end are overwritten too: a
       t_size of 801h reads two sectors. */
    u32 sectors = (info->t_size + 2047) / 2048;
    /* The program's bytes begin in the sector after the header. A size of 0 skips the read. */
    if (sectors && cd_read_sectors(sectors, lba + 1, (void *)info->t_addr) != (int)sectors) return 0;
    /* The instruction cache may still hold what was at these addresses before the load. */
    k_flush_cache();
    return 1;
}

int bios_exec(struct exec_info *info, u32 a0, u32 a1)
{
    /* Clears the area named by b_addr and b_size before entry; the size test skips programs that
       name none. */
    if (info->b_size) k_memset((void *)info->b_addr, 0, info->b_size);
    /* Without a stack address the entry call receives 0 as the stack pointer. */
    u32 sp = info->s_addr ? info->s_addr + info->s_size : 0;
    return bios_exec_call(info->pc0, info->gp0, sp, info->saved, a0, a1);
}

/* Comes back only when loading fails or the started program returns; both callers treat either
   case as the end of the road. The stack from the caller replaces the one in the header. */
static void load_exec(const char *name, u32 stack, u32 offset)
{
    struct exec_info info;
    k_exit_critical();
    if (!bios_load(name, &info)) return;
    info.s_addr = stack;
    info.s_size = offset;
    bios_exec(&info, 1, 0);
}

static void bios_load_exec(const char *name, u32 stack, u32 offset)
{
    load_exec(name, stack, offset);
    k_printf("HomeBIOS: LoadExec %s did not run\n", name);
    for (;;) {}
}

/* ---- boot ---- */
static char s_boot_path[128];

/* "KEY = value" lines; BOOT keeps the path (its arguments go to 0x180), the rest are hex numbers. */
static void parse_system_cnf(const char *text, u32 len)
{
    /* The text has no terminator, so every scan for a line's parts is held to end or line_end. */
    const char *end = text + len;
    while (text < end) {
        const char *line = text;
        while (text < end && *text != '\n' && *text != '\r') ++text;
        const char *line_end = text;
        while (text < end && (*text == '\n' || *text == '\r')) ++text;
        const char *eq = line;
        while (eq < line_end && *eq != '=') ++eq;
        /* Lines without '=' are ignored. */
        if (eq == line_end) continue;
        const char *key = line;
        while (*key == ' ' || *key == '\t') ++key;
        const char *v = eq + 1;
        while (v < line_end && (*v == ' ' || *v == '\t')) ++v;
        /* Only the first four characters are compared, so the spaces before '=' do not matter. */
        if (k_strncmp(key, "BOOT", 4) == 0) {
            /* The path ends at the first blank and is cut at 127 characters to leave room for the
               terminator. */
            u32 n = 0;
            while (v + n < line_end && v[n] != ' ' && v[n] != '\t' && n < sizeof s_boot_path - 1) ++n;
            k_memcpy(s_boot_path, v, n);
            s_boot_path[n] = 0;
            const char *arg = v + n;
            while (arg < line_end && (*arg == ' ' || *arg == '\t')) ++arg;
            u32 a = 0;
            /* At most 7Fh characters are stored, so with the terminator the argument fills 180h to
               1FFh at the most. */
            for (; arg + a < line_end && a < 0x7F; ++a) IO8(0x80000180 + a) = (u8)arg[a];
            IO8(0x80000180 + a) = 0;
        } else if (k_strncmp(key, "TCB", 3) == 0) {
            /* Base 16: "EVENT = 10" asks for 16 events. */
            g_tcb_count = (u32)k_strtol(v, 0, 16);
        } else if (k_strncmp(key, "EVENT", 5) == 0) {
            g_event_count = (u32)k_strtol(v, 0, 16);
        } else if (k_strncmp(key, "STACK", 5) == 0) {
            g_boot_stack = (u32)k_strtol(v, 0, 16);
        }
    }
}

static u8 s_cnf[2048];

/* The shell entry: boot the disc's executable, or tell why nothing can be booted. */
void bios_shell(void)
{
    k_puts("HomeBIOS\n");
    u32 lba, size;
    if (!cd_init()) {
        k_screen_message("HomeBIOS: no disc");
        for (;;) {}
    }
    /* The default, which stays in place when SYSTEM.CNF is missing or has no BOOT line. */
    k_strcpy(s_boot_path, "cdrom:PSX.EXE;1");
    if (cd_find_file("SYSTEM.CNF", &lba, &size) && cd_read_sectors(1, lba, s_cnf) == 1)
        parse_system_cnf((const char *)s_cnf, size < sizeof s_cnf ? size : sizeof s_cnf);
    /* The upper limits are what the 2000h-byte kernel heap can hold: 32 thread blocks take 1800h
       bytes and 64 event blocks 700h, leaving 100h for the two small tables and the block headers.
       Values outside the range fall back to the defaults. */
    if (g_tcb_count < 1 || g_tcb_count > 32) g_tcb_count = 4;
    if (g_event_count < 1 || g_event_count > 64) g_event_count = 0x10;
    /* Rebuilds the kernel tables, so it has to come before the program is started and opens events
       or threads. */
    k_set_conf(g_event_count, g_tcb_count, g_boot_stack);
    k_printf("HomeBIOS: booting %s\n", s_boot_path);
    load_exec(s_boot_path, g_boot_stack, 0);
    k_screen_message("HomeBIOS: no bootable executable on this disc");
    for (;;) {}
}

/* msf is three BCD bytes, passed on as they are. The call waits for the seek to complete. */
static int cd_async_seek(const u8 *msf)
{
    return cd_init() && cd_command(0x02, msf, 3, 0) && cd_command(0x15, 0, 0, 1);
}

static int cd_async_get_status(u8 *dst)
{
    int s = cd_get_status();
    if (s < 0) return 0;
    *dst = (u8)s;
    return 1;
}

static int cd_async_set_mode(u32 mode)
{
    u8 m = (u8)mode;
    return cd_command(0x0E, &m, 1, 0);
}

static int cd_96_init(void) { return cd_init(); }
static u32 cd_return0(void) { return 0; }

/* Repeated in file.c and kernel.c, and kernel.c reads this table through its own definition, so
   the three must keep the same layout. */
struct slot {
    u8 number;
    void *fn;
};
#define S(n, f) {n, (void *)(f)}
const struct slot k_cd_a0[] = {
    S(0x51, bios_load_exec), S(0x54, cd_96_init), S(0x56, cd_return0), S(0x71, cd_96_init),
    S(0x72, cd_return0), S(0x78, cd_async_seek), S(0x7C, cd_async_get_status), S(0x81, cd_async_set_mode),
    S(0x95, cd_96_init), S(0xA4, cd_get_lbn), S(0xA5, cd_read_sectors), S(0xA6, cd_get_status),
};
/* Exported because kernel.c sees the array without its size. */
const u32 k_cd_a0_n = sizeof k_cd_a0 / sizeof k_cd_a0[0];
