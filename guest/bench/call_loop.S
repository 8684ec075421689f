/* General code that never ends: each pass calls a subroutine that multiplies, then goes through a
 * jump table to one of four cases chosen by the product (psxrun --max-insns stops it). */
	.set	noreorder
	.set	noat
	.text
	.globl	main
	.ent	main
main:
	la	$s0, cases
	li	$s1, 1			/* the argument, one more each pass */
	move	$s2, $zero		/* what the cases make of the results */
1:	jal	mix
	move	$a0, $s1
	srl	$t0, $v0, 28		/* the product's top bits pick the case */
	andi	$t0, $t0, 0xC
	addu	$t0, $s0, $t0
	lw	$t1, 0($t0)
	addiu	$s1, $s1, 1
	jr	$t1
	nop
case0:	b	1b
	addu	$s2, $s2, $v0
case1:	xor	$s2, $s2, $v0
	b	1b
	sll	$s2, $s2, 1
case2:	subu	$s2, $s2, $v0
	b	1b
	srl	$s2, $s2, 3
case3:	sra	$t2, $v0, 7
	addu	$s2, $s2, $t2
	b	1b
	nop
	.end	main

/* v0 = low word of a0 * 0x9E3779B1, mixed with a0 */
	.ent	mix
mix:	li	$t3, 0x9E3779B1
	multu	$a0, $t3
	mflo	$v0
	srl	$t4, $v0, 15
	jr	$ra
	xor	$v0, $v0, $t4
	.end	mix

	.data
	.align	2
cases:	.word	case0, case1, case2, case3
