/* Checks for the CPU test programs: on a mismatch main returns the check's number in v0. Uses t9
 * and v0; every program ends through `pass`, which returns 0. */
#define EXPECT(num, reg, value) \
	li	$t9, value;            \
	bne	reg, $t9, fail;        \
	li	$v0, num
