/* Smallest useful guest: a checksum over constant, initialised and zeroed data, so a run that
 * returns the right value (0xE9EDA6A5) shows the loader placed every section kind and crt0
 * cleared BSS. */

const unsigned char hello_table[32] = {          /* .rodata */
    3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
    2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5,
};

unsigned int hello_seed = 0x12345678u;           /* .data */

unsigned int hello_scratch[32];                  /* .bss: must start zeroed */

int main(void)
{
    unsigned int sum = hello_seed;
    for (int i = 0; i < 32; i++) {
        hello_scratch[i] += hello_table[i] * (unsigned int)(i + 1);
        sum = (sum << 5 | sum >> 27) ^ hello_scratch[i];
    }
    return (int)sum;
}
