/* spu_tone's tone held for good: the program never returns, so a run of the product program plays it
 * until it is stopped. */
#define SPU_TONE_HOLD
#include "spu_tone.c"
