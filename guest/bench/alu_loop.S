/* A loop of register ALU work that never ends: the interpreter's plain instruction rate through the
 * whole machine (psxrun --max-insns stops it). The same shape as the interpreter benchmark's ALU loop. */
	.set	noreorder
	.set	noat
	.text
	.globl	main
	.ent	main
main:
	li	$t1, 0x01234567
	li	$t2, 0x00FF00FF
1:	addu	$t0, $t0, $t1
	xor	$t3, $t0, $t2
	addiu	$t4, $t4, 3
	or	$t5, $t3, $t4
	sltu	$t6, $t5, $t0
	sll	$t7, $t5, 3
	subu	$s0, $t7, $t1
	j	1b
	and	$s1, $s0, $t0
	.end	main
