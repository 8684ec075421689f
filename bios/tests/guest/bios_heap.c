/* InitHeap, malloc, free, calloc and realloc (A0h), and the kernel's own allocator (B0h). */
#include "../../bios_calls.h"

/* Allocates from a 4 KiB static array and judges the allocator by the addresses and contents it
   returns. The order matters: the small block is freed and reused while its neighbour stays live,
   and the near-full request comes after all blocks are released. */
BIOS_STUB(b_malloc, 0xA0, 0x33);
BIOS_STUB(b_free, 0xA0, 0x34);
BIOS_STUB(b_calloc, 0xA0, 0x37);
BIOS_STUB(b_realloc, 0xA0, 0x38);
BIOS_STUB(b_init_heap, 0xA0, 0x39);
BIOS_STUB(b_alloc_kernel, 0xB0, 0x00);
BIOS_STUB(b_free_kernel, 0xB0, 0x01);
BIOS_STUB(b_set_mem, 0xA0, 0x9F);
BIOS_STUB(b_system_info, 0xA0, 0xB4);

void *b_malloc(u32), *b_calloc(u32, u32), *b_realloc(void *, u32), *b_alloc_kernel(u32);
void b_free(void *), b_init_heap(void *, u32), b_free_kernel(void *), b_set_mem(u32);
u32 b_system_info(u32);

static u32 heap[1024];

int main(void)
{
    b_init_heap(heap, sizeof heap);
    u8 *a = b_malloc(10), *b = b_malloc(100);
    CHECK(1, a && b && ((u32)a & 3) == 0 && ((u32)b & 3) == 0);
    /* With 4-byte alignment 10 bytes take up 12, and the two blocks may lie in either order. */
    CHECK(2, (u8 *)heap <= a && b + 100 <= (u8 *)heap + sizeof heap && (a + 12 <= b || b + 100 <= a));
    for (u32 i = 0; i < 100; ++i) b[i] = (u8)i;
    CHECK(3, b_malloc(sizeof heap) == 0);
    b_free(a);
    u8 *c = b_malloc(8);
    CHECK(4, c == a);
    u32 *z = b_calloc(4, 8);
    CHECK(5, z != 0);
    for (u32 i = 0; i < 8; ++i) CHECK(6, z[i] == 0);
    u8 *g = b_realloc(b, 200);
    CHECK(7, g != 0);
    for (u32 i = 0; i < 100; ++i) CHECK(8, g[i] == (u8)i);
    /* Everything freed joins into one block again. */
    b_free(c), b_free(z), b_free(g);
    /* 4096 - 64 = 4032 bytes fit only if free neighbours are merged; 64 is left for bookkeeping. */
    u8 *big = b_malloc(sizeof heap - 64);
    CHECK(9, big != 0);
    b_free(big);
    /* The kernel allocator serves from the kernel's 8 KiB at 0xE000. */
    u32 k = (u32)b_alloc_kernel(64);
    /* The mask drops the segment bits, so 0x8000E000 compares as 0xE000. */
    CHECK(10, (k & 0x1FFFFFFF) >= 0xE000 && (k & 0x1FFFFFFF) < 0x10000);
    b_free_kernel((void *)k);
    b_set_mem(2);
    CHECK(11, IO32(0x80000060) == 2 && b_system_info(5) == 2048);
    b_set_mem(8);
    CHECK(12, IO32(0x80000060) == 8);
    b_set_mem(2);
    return 0;
}
