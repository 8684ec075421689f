/* General code that never ends: a pseudo-random walk over a 16 KiB buffer, with loads and stores at
 * random places of every width and branches taken or not by the data (psxrun --max-insns stops it).
 * Nothing here is a steady straight loop: each pass takes one of several paths. */
	.set	noreorder
	.set	noat
	.text
	.globl	main
	.ent	main
main:
	la	$s0, buffer
	li	$s1, 0x2545F491		/* xorshift state */
	move	$s2, $zero		/* sum of what was read */
	move	$s3, $zero		/* passes down the second path */
1:	sll	$t0, $s1, 13		/* the next state: xorshift32 */
	xor	$s1, $s1, $t0
	srl	$t0, $s1, 17
	xor	$s1, $s1, $t0
	sll	$t0, $s1, 5
	xor	$s1, $s1, $t0
	andi	$t1, $s1, 0x3FFC	/* a random word of the buffer */
	addu	$t1, $s0, $t1
	lw	$t2, 0($t1)
	andi	$t3, $s1, 0x4000
	beqz	$t3, 2f			/* half the passes each way, by the state */
	addu	$s2, $s2, $t2
	xor	$t2, $t2, $s1
	sw	$t2, 0($t1)		/* the word changed in place */
	andi	$t4, $t2, 1
	bnez	$t4, 3f			/* and by the data */
	addiu	$s3, $s3, 1
	sb	$s2, 2($t1)
	b	3f
	lbu	$t5, 3($t1)
2:	srl	$t4, $s1, 16
	andi	$t4, $t4, 0x3FFE	/* a random halfword */
	addu	$t4, $s0, $t4
	lhu	$t5, 0($t4)
	nop
	sltu	$t6, $t5, $s2
	bnez	$t6, 3f
	sh	$s2, 0($t4)
	lb	$t7, 1($t4)
	addu	$s2, $s2, $t7
3:	j	1b
	addu	$s2, $s2, $t5
	.end	main

	.bss
	.align	4
buffer:	.space	16384
