/* Drives the GTE through real COP2 instructions (MTC2, CTC2, MFC2, CFC2, LWC2, SWC2 and command
 * words) and checks the results, including the one-instruction load delay of MFC2 and CFC2.
 * main returns 0 when every check passes, otherwise the number of the first failing check. */

typedef unsigned int u32;

#define STR_(x) #x
#define STR(x) STR_(x)

/* Two spare instructions after a register write let the coprocessor see it on hardware too. */
#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" STR(reg) "\n\tnop\n\tnop" : : "r"(v))
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" STR(reg) "\n\tnop\n\tnop" : : "r"(v))
#define COP2(cmd) __asm__ volatile("nop\n\t.word " STR(cmd) "\n\tnop\n\tnop" : : : "memory")
#define LWC2(reg, p) __asm__ volatile("lwc2 $" STR(reg) ", 0(%0)\n\tnop\n\tnop" : : "r"(p) : "memory")
#define SWC2(reg, p) __asm__ volatile("swc2 $" STR(reg) ", 0(%0)" : : "r"(p) : "memory")

static u32 mfc2_ir1(void) { u32 v; __asm__ volatile("mfc2 %0, $9\n\tnop" : "=r"(v)); return v; }
static u32 mfc2_mac0(void) { u32 v; __asm__ volatile("mfc2 %0, $24\n\tnop" : "=r"(v)); return v; }
static u32 mfc2_mac1(void) { u32 v; __asm__ volatile("mfc2 %0, $25\n\tnop" : "=r"(v)); return v; }
static u32 mfc2_otz(void) { u32 v; __asm__ volatile("mfc2 %0, $7\n\tnop" : "=r"(v)); return v; }
static u32 mfc2_sxyp(void) { u32 v; __asm__ volatile("mfc2 %0, $15\n\tnop" : "=r"(v)); return v; }
static u32 mfc2_orgb(void) { u32 v; __asm__ volatile("mfc2 %0, $29\n\tnop" : "=r"(v)); return v; }
static u32 mfc2_lzcr(void) { u32 v; __asm__ volatile("mfc2 %0, $31\n\tnop" : "=r"(v)); return v; }
static u32 cfc2_h(void) { u32 v; __asm__ volatile("cfc2 %0, $26\n\tnop" : "=r"(v)); return v; }
static u32 cfc2_flag(void) { u32 v; __asm__ volatile("cfc2 %0, $31\n\tnop" : "=r"(v)); return v; }

#define SF 0x80000
#define LM 0x400

#define CHECK(id, got, want) \
    do { if ((u32)(got) != (u32)(want)) return (id); } while (0)

static void clear_gte(void)
{
    for (int i = 0; i < 32; i++) {
        /* Register numbers must be immediates: walk them through a tiny table of writes. */
        switch (i) {
#define Z(n) case n: MTC2(n, 0); CTC2(n, 0); break;
        Z(0) Z(1) Z(2) Z(3) Z(4) Z(5) Z(6) Z(7) Z(8) Z(9) Z(10) Z(11) Z(12) Z(13) Z(14) Z(15)
        Z(16) Z(17) Z(18) Z(19) Z(20) Z(21) Z(22) Z(23) Z(24) Z(25) Z(26) Z(27) Z(28) Z(29) Z(30) Z(31)
#undef Z
        }
    }
}

static u32 g_words[4];

int main(void)
{
    /* COP2 usable (SR bit 30): MFC2/CFC2 then go through the load-delay slot. */
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));

    clear_gte();

    /* Register move rules. */
    MTC2(30, 0x00010000u);
    CHECK(1, mfc2_lzcr(), 15);
    MTC2(28, 0x7FFFu);
    CHECK(2, mfc2_ir1(), 0xF80);
    CHECK(3, mfc2_orgb(), 0x7FFF);
    CTC2(26, 0x8000u);
    CHECK(4, cfc2_h(), 0xFFFF8000u);
    CTC2(31, 0x00001FFFu);
    CHECK(5, cfc2_flag(), 0x00001000u);

    /* Load delay: the instruction right after MFC2/CFC2 still sees the old register. */
    {
        u32 before, after;
        MTC2(9, 0x123u);
        __asm__ volatile(".set push\n\t.set noreorder\n\t"
                         "li $8, 0x55\n\t"
                         "mfc2 $8, $9\n\t"
                         "move %0, $8\n\t"
                         "move %1, $8\n\t"
                         ".set pop"
                         : "=&r"(before), "=&r"(after) : : "$8");
        CHECK(6, before, 0x55);
        CHECK(7, after, 0x123);
        CTC2(26, 0x0100u);
        __asm__ volatile(".set push\n\t.set noreorder\n\t"
                         "li $8, 0x66\n\t"
                         "cfc2 $8, $26\n\t"
                         "move %0, $8\n\t"
                         "move %1, $8\n\t"
                         ".set pop"
                         : "=&r"(before), "=&r"(after) : : "$8");
        CHECK(8, before, 0x66);
        CHECK(9, after, 0x100);
    }

    /* RTPS: identity rotation, V0 = (100, -50, 0x200), H = 0x100, offset (160, 120):
     * q = 0x8000, screen point (210, 95), MAC0 = 0x1200000, IR0 clamps to 0x1000 (FLAG bit 12). */
    clear_gte();
    CTC2(0, 0x1000u);
    CTC2(2, 0x1000u);
    CTC2(4, 0x1000u);
    CTC2(26, 0x100u);
    CTC2(24, 160u << 16);
    CTC2(25, 120u << 16);
    CTC2(27, 0x40u);
    CTC2(28, 0x01000000u);
    g_words[0] = 0xFFCE0064u;
    g_words[1] = 0x200u;
    LWC2(0, &g_words[0]);
    LWC2(1, &g_words[1]);
    COP2(0x4A000001 | SF);
    CHECK(10, mfc2_sxyp(), 0x005F00D2u);
    CHECK(11, mfc2_mac0(), 0x1200000u);
    CHECK(12, cfc2_flag(), 0x00001000u);
    SWC2(14, &g_words[2]);
    CHECK(13, g_words[2], 0x005F00D2u);

    /* NCLIP on (0,0), (10,0), (0,10). */
    MTC2(12, 0u);
    MTC2(13, 0x0000000Au);
    MTC2(14, 0x000A0000u);
    COP2(0x4A000006);
    CHECK(14, mfc2_mac0(), 100);
    CHECK(15, cfc2_flag(), 0);

    /* AVSZ3: 0x155 * (0x100 + 0x200 + 0x300) = 0x7FE00 -> OTZ 0x7F. */
    CTC2(29, 0x155u);
    MTC2(17, 0x100u);
    MTC2(18, 0x200u);
    MTC2(19, 0x300u);
    COP2(0x4A00002D);
    CHECK(16, mfc2_otz(), 0x7F);

    /* NCDS with identity light matrices, background (0x10, 0x20, 0x30), grey 0x80 surface and no
     * fog: colour 0x30012140; IR3 clamps under lm (bit 22, outside the summary bit). */
    clear_gte();
    CTC2(8, 0x1000u);
    CTC2(10, 0x1000u);
    CTC2(12, 0x1000u);
    CTC2(16, 0x1000u);
    CTC2(18, 0x1000u);
    CTC2(20, 0x1000u);
    CTC2(13, 0x10u);
    CTC2(14, 0x20u);
    CTC2(15, 0x30u);
    MTC2(6, 0x30808080u);
    MTC2(0, 0x04000800u);
    MTC2(1, 0xFE00u);
    COP2(0x4A000013 | SF | LM);
    SWC2(22, &g_words[3]);
    CHECK(17, g_words[3], 0x30012140u);
    CHECK(18, cfc2_flag(), 0x00400000u);

    /* MVMVA RT * V0 + TR: the first partial sum passes +2^43 and the second -2^43; both flags
     * survive although the wrapped total is back in range. */
    clear_gte();
    CTC2(5, 0x7FFFFFFFu);
    CTC2(0, 0x7FFF7FFFu);
    MTC2(0, 0x80017FFFu);
    COP2(0x4A000012 | SF);
    CHECK(19, mfc2_mac1(), 0x7FFFFFFFu);
    CHECK(20, cfc2_flag(), 0xC9000000u);

    return 0;
}
