/* Calls the fill routine at 0x80100000 (copied there from fill_routine.S) many times, interpreted or
 * served by a native shard, and returns a digest of its results: the same either way. */
extern const unsigned int fill_routine[], fill_routine_end[];

typedef unsigned int (*FillFn)(unsigned int *dst, unsigned int count, unsigned int first);

#define FILL_ADDRESS 0x80100000u

static unsigned int buffer[64];

int main(void)
{
    volatile unsigned int *code = (volatile unsigned int *)FILL_ADDRESS;
    for (const unsigned int *w = fill_routine; w < fill_routine_end; w++)
        *code++ = *w;
    FillFn fill = (FillFn)FILL_ADDRESS;
    unsigned int digest = 0x811C9DC5u;
    for (unsigned int round = 0; round < 200; round++) {
        unsigned int count = 1 + (round % 64);
        unsigned int sum = fill(buffer, count, round * 7);
        digest = (digest ^ sum) * 0x01000193u;
        for (unsigned int i = 0; i < count; i++)
            digest = (digest ^ buffer[i]) * 0x01000193u;
    }
    return (int)digest;
}
