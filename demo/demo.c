/* The demo's 3D scene: a textured cube lit by the GTE, turned by the pad, drawn every frame through a
 * DMA-cleared ordering table and a GPU linked-list DMA, double-buffered on VBlank events of the BIOS,
 * with music streamed from the disc's XA file. Runs until stopped; it never returns. */
#include "../bios/bios_calls.h"
#include "../guest/cdrom/cd_common.h"

typedef unsigned short u16;
typedef short s16;

#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define DPCR IO32(0x1F8010F0)
#define D2_MADR IO32(0x1F8010A0)
#define D2_BCR IO32(0x1F8010A4)
#define D2_CHCR IO32(0x1F8010A8)
#define D6_MADR IO32(0x1F8010E0)
#define D6_BCR IO32(0x1F8010E4)
#define D6_CHCR IO32(0x1F8010E8)

#define SPU(off) (*(volatile u16 *)(0x1F801C00u + (off)))
#define D4_MADR IO32(0x1F8010C0)
#define D4_BCR IO32(0x1F8010C4)
#define D4_CHCR IO32(0x1F8010C8)

#define STR_(x) #x
#define STR(x) STR_(x)
#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" STR(reg) "\n\tnop\n\tnop" : : "r"(v))
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" STR(reg) "\n\tnop\n\tnop" : : "r"(v))
#define MFC2(reg, v) __asm__ volatile("mfc2 %0, $" STR(reg) "\n\tnop" : "=r"(v))
#define COP2(cmd) __asm__ volatile("nop\n\t.word " STR(cmd) "\n\tnop\n\tnop" : : : "memory")
#define GTE_RTPS 0x4A180001
#define GTE_RTPT 0x4A280030
#define GTE_NCLIP 0x4A000006
#define GTE_AVSZ4 0x4A68002E
#define GTE_NCCS 0x4A10041B /* sf, lm */

BIOS_STUB(b_open_event, 0xB0, 0x08);
BIOS_STUB(b_test_event, 0xB0, 0x0B);
BIOS_STUB(b_enable_event, 0xB0, 0x0C);
BIOS_STUB(b_init_pad, 0xB0, 0x12);
BIOS_STUB(b_start_pad, 0xB0, 0x13);
BIOS_STUB(b_printf, 0xA0, 0x3F);
#include "../bios/bios_file_calls.h"
u32 b_open_event(u32, u32, u32, void *), b_test_event(u32), b_enable_event(u32);
u32 b_init_pad(u8 *, u32, u8 *, u32), b_start_pad(void);
int b_printf(const char *, ...);

#define OT_LEN 256
#define SCREEN_W 320
#define SCREEN_H 240
#define TEX_X 640 /* 64x64 15-bit texture, its own texture page */
#define TEX_Y 0

static u32 s_ot[2][OT_LEN];
#define GRID 3 /* quads along a cube face's edge */
static u32 s_prims[2][6 * GRID * GRID * 10];
static u8 s_pad[2][0x22];

/* sin over a quarter wave, 256 steps to the turn, 4.12 fixed point */
static const s16 k_sin_q[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096};

/* ---- settings on the memory card: "bu00:TESSDEMO", a title sector, an icon sector, then these ---- */
#define SETTINGS_FILE "bu00:TESSDEMO"
#define SETTINGS_MAGIC 0x314D4454u /* "TDM1" */
struct settings {
    u32 magic, yaw, pitch;
    s32 distance;
    u32 pad[28];
};
static struct settings s_settings;
static u8 s_sector[128];

static int load_settings(void)
{
    int fd = b_open(SETTINGS_FILE, 1);
    if (fd < 0) return 0;
    int ok = b_lseek(fd, 256, 0) == 256 && b_read(fd, &s_settings, 128) == 128 && s_settings.magic == SETTINGS_MAGIC;
    b_close(fd);
    return ok;
}

static int save_settings(void)
{
    int fd = b_open(SETTINGS_FILE, 2);
    if (fd < 0) fd = b_open(SETTINGS_FILE, 0x200 | (1u << 16)); /* create, one block */
    if (fd < 0) return 0;
    for (u32 i = 0; i < 128; ++i) s_sector[i] = 0;
    const char *title = "TESSIVANE DEMO";
    s_sector[0] = 'S', s_sector[1] = 'C', s_sector[2] = 0x11, s_sector[3] = 1;
    for (u32 i = 0; title[i]; ++i) s_sector[4 + i] = (u8)title[i];
    int ok = b_write(fd, s_sector, 128) == 128;
    for (u32 i = 0; i < 128; ++i) s_sector[i] = 0;
    ok = ok && b_write(fd, s_sector, 128) == 128;
    s_settings.magic = SETTINGS_MAGIC;
    ok = ok && b_write(fd, &s_settings, 128) == 128;
    b_close(fd);
    return ok;
}

/* ---- title: the MDEC stream decoded through DMA channels 0 and 1, macroblocks uploaded to VRAM ---- */
extern const u32 demo_title[], demo_title_words;
#define MDEC_CTRL IO32(0x1F801824)
#define D_MADR(c) IO32(0x1F801080 + 0x10 * (c))
#define D_BCR(c) IO32(0x1F801084 + 0x10 * (c))
#define D_CHCR(c) IO32(0x1F801088 + 0x10 * (c))
#define TITLE_BLOCKS ((SCREEN_W / 16) * (SCREEN_H / 16))
#define BLOCK_WORDS 192 /* 16x16 pixels of 24 bits: 24 halfwords by 16 lines in VRAM */
static u32 s_title_pixels[TITLE_BLOCKS * BLOCK_WORDS];

static void gp0_wait(void);

static int show_title(void)
{
    MDEC_CTRL = 0x80000000u;
    MDEC_CTRL = 0x60000000u;           /* DMA in and out */
    DPCR |= 0x88u;
    D_MADR(1) = (u32)s_title_pixels & 0x00FFFFFFu;
    D_BCR(1) = ((u32)(TITLE_BLOCKS * BLOCK_WORDS / 32) << 16) | 32u;
    D_CHCR(1) = 0x01000200u;
    D_MADR(0) = (u32)demo_title & 0x00FFFFFFu;
    D_BCR(0) = (demo_title_words << 16) | 1u;
    D_CHCR(0) = 0x01000201u;
    for (u32 spin = 0; (D_CHCR(0) | D_CHCR(1)) & 0x01000000u; ++spin)
        if (spin > 4000000u) return 0;
    /* macroblocks come a column at a time, top to bottom */
    for (u32 i = 0; i < TITLE_BLOCKS; ++i) {
        const u32 x = (i / (SCREEN_H / 16)) * 24, y = (i % (SCREEN_H / 16)) * 16;
        gp0_wait();
        GP0 = 0xA0000000;
        GP0 = (y << 16) | x;
        GP0 = (16u << 16) | 24u;
        for (u32 w = 0; w < BLOCK_WORDS; ++w) GP0 = s_title_pixels[i * BLOCK_WORDS + w];
    }
    GP1 = 0x05000000;                  /* show VRAM (0, 0) */
    GP1 = 0x08000011;                  /* 320x240, NTSC, 24-bit: the title is a movie picture */
    return 1;
}

/* ---- sound: one looping ADPCM block (a sine period) in sound RAM, keyed on voice 0 as a blip ---- */
static const u32 k_tone_block[4] = {0x43200700u, 0x45677765u, 0xABCDE023u, 0xEDCBA999u};
#define TONE_ADDR 0x1000

static void sound_init(void)
{
    SPU(0x1AA) = 0xC000;               /* on, unmuted */
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x1AC) = 0x0004;
    SPU(0x1A6) = TONE_ADDR / 8;
    SPU(0x1AA) = 0xC020;               /* DMA write */
    IO32(0x1F8010F0) |= 0x8u << 16;
    D4_MADR = (u32)k_tone_block;
    D4_BCR = (1u << 16) | 4u;
    D4_CHCR = 0x01000201u;
    for (u32 spin = 0; (D4_CHCR & 0x01000000u) && spin < 1000000u; ++spin) {}
    SPU(0x1AA) = 0xC000;
    SPU(0x000) = 0x2000;               /* voice 0 */
    SPU(0x002) = 0x2000;
    SPU(0x006) = TONE_ADDR / 8;
    SPU(0x008) = 0x00FF;
    SPU(0x00A) = 0x0000;
}

/* Starts a blip of `frames` VBlanks at `pitch`; sound_tick ends it. */
static u32 s_blip_frames;
static void sound_blip(u32 pitch, u32 frames)
{
    SPU(0x004) = (u16)pitch;
    SPU(0x188) = 0x0001;
    s_blip_frames = frames;
}

static void sound_tick(void)
{
    if (s_blip_frames && --s_blip_frames == 0) SPU(0x18C) = 0x0001;
}

/* ---- music: MUSIC.XA's channel 0 streamed by the drive into the sound processor's CD input ---- */
static u32 s_music_lba;
static u8 s_music_dir[2048];

/* Setfilter file 1 channel 0, then ReadS at double speed with XA-ADPCM, the filter and auto-pause. */
static int music_play(void)
{
    static const u8 filter[2] = {1, 0};
    return cd_command(0x0D, filter, 2) == 3 && cd_setmode(0xCA) == 3 && cd_setloc(s_music_lba) == 3 &&
           cd_command(0x1B, 0, 0) == 3;
}

/* Finds the file and starts it; without a drive or disc (a program run on its own) there is no music. */
static int music_start(void)
{
    CD_INDEX = 0;
    if ((CD_INDEX & 0x18) != 0x18) return 0; /* no drive */
    cd_reset();
    if (cd_command(0x01, 0, 0) != 3 || (cd_resp[0] & 0x10)) return 0; /* GetStat: lid open */
    s_music_lba = cd_find_root_file("MUSIC.XA", s_music_dir);
    if (s_music_lba == 0) return 0;
    CD_INDEX = 2;                      /* CD audio at full volume, left to left and right to right */
    CD_REG2 = 0x80;
    CD_REG3 = 0x00;
    CD_INDEX = 3;
    CD_REG1 = 0x80;
    CD_REG2 = 0x00;
    CD_REG3 = 0x20;                    /* apply */
    cd_command(0x0C, 0, 0);            /* demute */
    SPU(0x1B0) = 0x7FFF;
    SPU(0x1B2) = 0x7FFF;
    SPU(0x1AA) = 0xC001;               /* CD audio in */
    return music_play();
}

/* Once a frame: the file's data sectors are let go, and its end (auto-pause) or an error starts it
 * again from the top. A few interrupts at most, so the frame is never held up. */
static void music_tick(void)
{
    for (u32 n = 0; n < 4; ++n) {
        CD_INDEX = 1;
        const u32 type = CD_REG3 & 7;
        if (!type) return;
        cd_ack();
        if (type == 4 || type == 5) {
            music_play();
            return;
        }
    }
}

static s32 isin(u32 a)
{
    a &= 255;
    if (a < 64) return k_sin_q[a];
    if (a < 128) return k_sin_q[128 - a];
    if (a < 192) return -k_sin_q[a - 128];
    return -k_sin_q[256 - a];
}
static s32 icos(u32 a) { return isin(a + 64); }

#define XY(x, y) ((((u32)(y)) & 0xFFFF) << 16 | (((u32)(x)) & 0xFFFF))
#define UV(u, v) (((u32)(v) << 8) | (u32)(u))

static void gp0_wait(void)
{
    while (!(GP1 & (1u << 26))) {}
}

static void upload_texture(void)
{
    gp0_wait();
    GP0 = 0xA0000000;
    GP0 = XY(TEX_X, TEX_Y);
    GP0 = XY(64, 64);
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; x += 2) {
            u32 px[2];
            for (u32 k = 0; k < 2; ++k) {
                u32 u = x + k;
                u32 check = ((u >> 3) ^ (y >> 3)) & 1;
                u32 r = check ? 31 : 6 + (u >> 2), g = check ? 28 : 6 + (y >> 2), b = check ? 8 : 20;
                px[k] = r | (g << 5) | (b << 10);
            }
            GP0 = px[0] | (px[1] << 16);
        }
}

static void display_init(void)
{
    GP1 = 0x00000000;
    GP1 = 0x08000001;                  /* 320x240, NTSC, 15-bit */
    GP1 = 0x06C60260;                  /* horizontal display range */
    GP1 = 0x07040010;                  /* vertical display range */
    GP1 = 0x03000000;                  /* display on */
    DPCR |= 0x08000800u;               /* DMA channels 2 (GPU) and 6 (ordering table) */
}

static void set_draw_env(u32 buffer)
{
    const u32 y = buffer * SCREEN_H;
    gp0_wait();
    GP0 = 0xE1000000 | (1u << 10) | (TEX_X / 64) | (2u << 7); /* draw to display, 15-bit texture page */
    GP0 = 0xE3000000 | (y << 10);
    GP0 = 0xE4000000 | ((y + SCREEN_H - 1) << 10) | (SCREEN_W - 1);
    GP0 = 0xE5000000 | (y << 11) | ((SCREEN_W / 2) & 0x7FF);
    GP0 = 0x02201008;                  /* clear to a dark blue */
    GP0 = XY(0, y);
    GP0 = XY(SCREEN_W, SCREEN_H);
}

static void gte_init(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr | 0x40000000u));
    CTC2(24, 0);                       /* offsets: the draw offset centres the picture */
    CTC2(25, (SCREEN_H / 2) << 16);
    CTC2(26, 240);                     /* projection distance */
    CTC2(29, 0x155);
    CTC2(30, 0x100);                   /* average Z: a quarter of the sum */
    /* one white light (its direction is set with the camera) and a dim ambient term */
    CTC2(10, 0);
    CTC2(11, 0);
    CTC2(12, 0);
    CTC2(16, 0x1000);
    CTC2(17, 0x1000 << 16);
    CTC2(18, 0);
    CTC2(19, 0x1000);
    CTC2(20, 0x1000);
    CTC2(13, 0x600);
    CTC2(14, 0x600);
    CTC2(15, 0x700);
}

/* Rotation about Y (yaw) then X (pitch), 4.12; the cube is pushed away by `distance`. */
static void gte_set_camera(u32 yaw, u32 pitch, s32 distance)
{
    s32 cy = icos(yaw), sy = isin(yaw), cx = icos(pitch), sx = isin(pitch);
    s32 m[3][3] = {
        {cy, 0, sy},
        {(sx * sy) >> 12, cx, (-sx * cy) >> 12},
        {(-cx * sy) >> 12, sx, (cx * cy) >> 12},
    };
    CTC2(0, (u32)(m[0][0] & 0xFFFF) | ((u32)m[0][1] << 16));
    CTC2(1, (u32)(m[0][2] & 0xFFFF) | ((u32)m[1][0] << 16));
    CTC2(2, (u32)(m[1][1] & 0xFFFF) | ((u32)m[1][2] << 16));
    CTC2(3, (u32)(m[2][0] & 0xFFFF) | ((u32)m[2][1] << 16));
    CTC2(4, (u32)(m[2][2] & 0xFFFF));
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, (u32)distance);
    /* The light stays put in the world while the cube turns: its row of the light matrix is l * R, l
     * pointing from the upper left front. */
    static const s32 l[3] = {-2364, -2364, -2364};
    s32 row[3];
    for (u32 j = 0; j < 3; ++j) row[j] = (l[0] * m[0][j] + l[1] * m[1][j] + l[2] * m[2][j]) >> 12;
    CTC2(8, (u32)(row[0] & 0xFFFF) | ((u32)row[1] << 16));
    CTC2(9, (u32)(row[2] & 0xFFFF));
}

#define S 100
#define GRID_PTS ((GRID + 1) * (GRID + 1))
#define FACE_WORDS (GRID * GRID * 10)
static const s16 k_vertex[8][3] = {
    {-S, -S, -S}, {S, -S, -S}, {-S, S, -S}, {S, S, -S}, {-S, -S, S}, {S, -S, S}, {-S, S, S}, {S, S, S},
};
/* per face: four vertices (top-left, top-right, bottom-left, bottom-right seen from outside), normal */
static const u8 k_face[6][4] = {
    {0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2}, {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7},
};
static const s16 k_normal[6][3] = {
    {0, 0, -4096}, {0, 0, 4096}, {-4096, 0, 0}, {4096, 0, 0}, {0, -4096, 0}, {0, 4096, 0},
};
/* grid lines along an edge, from -S to S, and the texture's u or v at each */
static const s16 k_grid[GRID + 1] = {-S, -S / 3, S / 3, S};
static const u8 k_grid_uv[GRID + 1] = {0, 21, 42, 63};

static void load_vertex(u32 slot, const s16 *v)
{
    const u32 xy = (u32)(v[0] & 0xFFFF) | ((u32)v[1] << 16), z = (u32)(v[2] & 0xFFFF);
    if (slot == 0) {
        MTC2(0, xy);
        MTC2(1, z);
    } else if (slot == 1) {
        MTC2(2, xy);
        MTC2(3, z);
    } else {
        MTC2(4, xy);
        MTC2(5, z);
    }
}

/* Grid point (i across, j down) of face f: each axis is fixed, follows the top edge or the left edge. */
static void grid_point(const u8 *q, u32 i, u32 j, s16 *out)
{
    const s16 *tl = k_vertex[q[0]], *tr = k_vertex[q[1]], *bl = k_vertex[q[2]];
    for (u32 a = 0; a < 3; ++a) {
        if (tr[a] != tl[a]) out[a] = tl[a] < tr[a] ? k_grid[i] : k_grid[GRID - i];
        else if (bl[a] != tl[a]) out[a] = tl[a] < bl[a] ? k_grid[j] : k_grid[GRID - j];
        else out[a] = tl[a];
    }
}

/* The grid's points in the order they go through the GTE: the corners first (the first three cull the
 * face, the four give its depth), then the rest row by row; each is i + (GRID + 1) * j. */
static const u8 k_grid_order[GRID_PTS] = {0, 3, 12, 15, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14};

/* Transforms, culls, lights and sorts the six faces into the ordering table. Each face is a grid of
 * quads with every grid point through the GTE once, so a frame shows many projected points, not just
 * the corners; the face's quads share its depth (its corners' average) and its light. */
static void draw_cube(u32 *ot, u32 *prims)
{
    for (u32 f = 0; f < 6; ++f) {
        const u8 *q = k_face[f];
        s16 v[GRID_PTS][3];
        for (u32 n = 0; n < GRID_PTS; ++n) {
            const u32 k = k_grid_order[n];
            grid_point(q, k % (GRID + 1), k / (GRID + 1), v[n]);
        }
        u32 sxy[GRID_PTS], sz[4], otz, rgb;
        load_vertex(0, v[0]);
        load_vertex(1, v[1]);
        load_vertex(2, v[2]);
        COP2(GTE_RTPT);
        COP2(GTE_NCLIP);
        s32 side;
        MFC2(24, side);
        if (side <= 0) continue;
        MFC2(12, sxy[k_grid_order[0]]);
        MFC2(13, sxy[k_grid_order[1]]);
        MFC2(14, sxy[k_grid_order[2]]);
        MFC2(17, sz[0]);
        MFC2(18, sz[1]);
        MFC2(19, sz[2]);
        for (u32 n = 3; n + 3 <= GRID_PTS; n += 3) {
            load_vertex(0, v[n]);
            load_vertex(1, v[n + 1]);
            load_vertex(2, v[n + 2]);
            COP2(GTE_RTPT);
            MFC2(12, sxy[k_grid_order[n]]);
            MFC2(13, sxy[k_grid_order[n + 1]]);
            MFC2(14, sxy[k_grid_order[n + 2]]);
            if (n == 3) MFC2(17, sz[3]);
        }
        load_vertex(0, v[GRID_PTS - 1]);
        COP2(GTE_RTPS);
        MFC2(14, sxy[k_grid_order[GRID_PTS - 1]]);
        /* the face's depth from its four corners */
        MTC2(16, sz[0]);
        MTC2(17, sz[1]);
        MTC2(18, sz[2]);
        MTC2(19, sz[3]);
        COP2(GTE_AVSZ4);
        MFC2(7, otz);
        /* lighting: the face normal turned like the cube, times the light */
        load_vertex(0, k_normal[f]);
        MTC2(6, 0x2C686868u);
        COP2(GTE_NCCS);
        MFC2(22, rgb);
        if (otz >= OT_LEN) otz = OT_LEN - 1;
        for (u32 c = 0; c < GRID * GRID; ++c) {
            const u32 i = c % GRID, j = c / GRID, k = j * (GRID + 1) + i;
            const u32 u0 = k_grid_uv[i], u1 = k_grid_uv[i + 1], v0 = k_grid_uv[j], v1 = k_grid_uv[j + 1];
            u32 *p = prims + f * FACE_WORDS + c * 10;
            p[1] = 0x2C000000u | (rgb & 0x00FFFFFFu);
            p[2] = sxy[k];
            p[3] = UV(u0, v0); /* no CLUT: 15-bit texels */
            p[4] = sxy[k + 1];
            p[5] = ((u32)((TEX_X / 64) | (2u << 7)) << 16) | UV(u1, v0);
            p[6] = sxy[k + GRID + 1];
            p[7] = UV(u0, v1);
            p[8] = sxy[k + GRID + 2];
            p[9] = UV(u1, v1);
            p[0] = (9u << 24) | (ot[otz] & 0x00FFFFFFu);
            ot[otz] = (ot[otz] & 0xFF000000u) | ((u32)p & 0x00FFFFFFu);
        }
    }
}

/* A row of markers below the cube, 40 units apart: the outer ones lie beyond the edges of a 4:3 screen.
 * Their screen x is worked out here and tested against the screen width before the GTE draws them; the
 * test is the labelled SLTIU, which a widescreen setting names as a screen-x cull site. */
#define MARKERS 11
#define MARKER_Y 96
static u32 s_marker_prims[2][MARKERS * 4];

/* 1 when x (0 = the left screen edge) lies on the screen. */
static __attribute__((noinline)) u32 marker_on_screen(s32 x)
{
    u32 on;
    /* noreorder keeps the label on the SLTIU (the assembler would move it into a delay slot). */
    __asm__ volatile(".set push\n\t.set noreorder\n\t.globl demo_marker_cull\ndemo_marker_cull:\n\tsltiu %0, %1, 320\n\t"
                     ".set pop"
                     : "=r"(on)
                     : "r"(x));
    return on;
}

static void draw_markers(u32 *ot, u32 *prims)
{
    /* No rotation and the row at the projection distance, so a marker's screen x is its own x. */
    CTC2(0, 0x1000);
    CTC2(1, 0);
    CTC2(2, 0x1000);
    CTC2(3, 0);
    CTC2(4, 0x1000);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 240);
    for (u32 i = 0; i < MARKERS; ++i) {
        const s16 v[3] = {(s16)(-200 + 40 * (s32)i), MARKER_Y, 0};
        if (!marker_on_screen(v[0] + SCREEN_W / 2)) continue;
        load_vertex(0, v);
        COP2(GTE_RTPS);
        u32 sxy;
        MFC2(14, sxy);
        const s32 x = (s16)(sxy & 0xFFFF), y = (s16)(sxy >> 16);
        u32 *p = prims + i * 4;
        p[1] = 0x60000000u | (i & 1 ? 0x00F0C020u : 0x0020E0F0u); /* flat rectangle, amber or cyan */
        p[2] = XY(x - 4, y - 4);
        p[3] = XY(8, 8);
        p[0] = (3u << 24) | (ot[1] & 0x00FFFFFFu);
        ot[1] = (ot[1] & 0xFF000000u) | ((u32)p & 0x00FFFFFFu);
    }
}

/* Four square HUD boxes near the screen's corners, in the ordering table's last slot: drawn after
 * everything else, as a game draws its interface, in screen coordinates (their own drawing offset). A
 * widescreen setting moves them to the wide corners. */
#define HUD_SIZE 16
#define HUD_INSET 8
static u32 s_hud_prims[2][4 * 4 + 2];

static void draw_hud(u32 *ot, u32 *prims, u32 buffer)
{
    for (u32 i = 0; i < 4; ++i) {
        const s32 x = i & 1 ? SCREEN_W - HUD_INSET - HUD_SIZE : HUD_INSET;
        const s32 y = i & 2 ? SCREEN_H - HUD_INSET - HUD_SIZE : HUD_INSET;
        u32 *p = prims + i * 4;
        p[1] = 0x60000000u | 0x00E020E0u; /* flat rectangle, magenta */
        p[2] = XY(x, y);
        p[3] = XY(HUD_SIZE, HUD_SIZE);
        p[0] = (3u << 24) | (ot[0] & 0x00FFFFFFu);
        ot[0] = (ot[0] & 0xFF000000u) | ((u32)p & 0x00FFFFFFu);
    }
    /* linked last, so drawn first: the offset of the screen's top-left corner */
    u32 *e = prims + 16;
    e[1] = 0xE5000000u | ((buffer * SCREEN_H) << 11);
    e[0] = (1u << 24) | (ot[0] & 0x00FFFFFFu);
    ot[0] = (ot[0] & 0xFF000000u) | ((u32)e & 0x00FFFFFFu);
}

static void clear_ot(u32 *ot)
{
    D6_MADR = (u32)&ot[OT_LEN - 1];
    D6_BCR = OT_LEN;
    D6_CHCR = 0x11000002;
    while (D6_CHCR & 0x01000000) {}
}

static void send_ot(u32 *ot)
{
    while (D2_CHCR & 0x01000000) {}
    gp0_wait();
    GP1 = 0x04000002;
    D2_MADR = (u32)&ot[OT_LEN - 1];
    D2_BCR = 0;
    D2_CHCR = 0x01000401;
}

/* Render passes re-run this off the timeline for extra views: the scene at the yaw in a0, seen with
 * the current pitch and distance, drawn into the buffer on screen. Hosts run it as a guest span from
 * demo_pass_entry to demo_pass_exit; everything it changes is put back afterwards. */
static u32 s_shown, s_view_pitch = 20;
static s32 s_view_distance = 600;
static u32 s_pass_ot[OT_LEN];
static u32 s_pass_prims[6 * GRID * GRID * 10];

void __attribute__((used, noinline)) demo_pass_frame(u32 yaw)
{
    clear_ot(s_pass_ot);
    gte_set_camera(yaw, s_view_pitch, s_view_distance);
    draw_cube(s_pass_ot, s_pass_prims);
    set_draw_env(s_shown);
    send_ot(s_pass_ot);
    while (D2_CHCR & 0x01000000) {}
    gp0_wait();
}

__asm__(".text\n\t.set push\n\t.set noreorder\n\t.globl demo_pass_entry\ndemo_pass_entry:\n\t"
        "jal demo_pass_frame\n\tnop\n\t.globl demo_pass_exit\ndemo_pass_exit:\n\tnop\n\t.set pop\n");

int main(void)
{
    display_init();
    upload_texture();
    gte_init();
    b_init_pad(s_pad[0], 0x22, s_pad[1], 0x22);
    u32 vsync = b_open_event(0xF2000003, 2, 0x2000, 0);
    b_enable_event(vsync);
    sound_init();
    b_init_card(1);
    b_start_card();
    b_bu_init();
    u32 yaw = 0, pitch = 20, frame = 0;
    s32 distance = 600;
    if (load_settings()) {
        yaw = s_settings.yaw, pitch = s_settings.pitch, distance = s_settings.distance;
        b_printf("demo: settings loaded from the memory card\n");
    }
    if (show_title()) {
        b_printf("demo: title\n");
        for (u32 n = 0; n < 60; ++n)
            while (!b_test_event(vsync)) {}
        GP1 = 0x08000001;              /* back to 15-bit for the scene */
    }
    const int music = music_start();
    b_printf(music ? "demo: music\n" : "demo: no music disc\n");
    b_printf("demo: running\n");
    u16 held = 0xFFFF;
    for (;;) {
        const u32 buf = frame & 1;
        clear_ot(s_ot[buf]);
        gte_set_camera(yaw, pitch, distance);
        draw_cube(s_ot[buf], s_prims[buf]);
        draw_markers(s_ot[buf], s_marker_prims[buf]);
        draw_hud(s_ot[buf], s_hud_prims[buf], buf);
        while (!b_test_event(vsync)) {}
        while (D2_CHCR & 0x01000000) {}
        GP1 = 0x05000000 | ((buf ^ 1) * SCREEN_H << 10); /* show the frame finished last time */
        s_shown = buf ^ 1, s_view_pitch = pitch, s_view_distance = distance;
        set_draw_env(buf);
        send_ot(s_ot[buf]);
        /* pad (active low): left/right turn, up/down tilt, otherwise a slow spin */
        const u16 buttons = s_pad[0][0] == 0 ? (u16)(s_pad[0][2] | (s_pad[0][3] << 8)) : 0xFFFF;
        if (!(buttons & 0x80)) yaw -= 2;
        else if (!(buttons & 0x20)) yaw += 2;
        else yaw += 1;
        if (!(buttons & 0x10)) pitch -= 1;
        if (!(buttons & 0x40)) pitch += 1;
        /* Start (pressed now, not held before) keeps the view on the memory card */
        if (!(buttons & 0x08) && (held & 0x08)) {
            s_settings.yaw = yaw, s_settings.pitch = pitch, s_settings.distance = distance;
            const int saved = save_settings();
            b_printf(saved ? "demo: settings saved\n" : "demo: no memory card to save to\n");
            sound_blip(saved ? 0x1000 : 0x0600, 8);
        }
        held = buttons;
        /* a tick every 128 frames */
        if ((frame & 127) == 0) sound_blip(0x0800, 3);
        sound_tick();
        if (music) music_tick();
        ++frame;
    }
}
