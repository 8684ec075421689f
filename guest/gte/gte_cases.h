/* The GTE cases gte_case_gen writes: registers written before the command, the command, and the
 * registers read back after it (MFC2 of OTZ, IR0-IR3, SXY0-SXYP, SZ0-SZ3, RGB0-RGB2, MAC0-MAC3,
 * IRGB, ORGB, then CFC2 of FLAG). */
#ifndef GTE_CASES_H
#define GTE_CASES_H

typedef unsigned int u32;

struct gte_case {
    u32 cmd;
    u32 data[27]; /* data registers 0-14 and 16-27 */
    u32 ctrl[31]; /* control registers 0-30 */
    u32 out[23];
};

extern const struct gte_case gte_cases[];
extern const unsigned gte_case_count;
void gte_case_command(u32 cmd);

#endif
