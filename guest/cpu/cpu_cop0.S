/* COP0 behaviour: moves and their load delay, the CAUSE write mask, RFE, and address-error
 * exceptions (LH, LW, SH, SW, JR) with their Cause code, EPC, BadVaddr, vector and SR stack, also
 * from a branch delay slot. A small handler at the RAM vector records the state and resumes at
 * `resume`. main returns 0, or the number of the first failing check. */
#include "cpu_check.h"
	.set	noreorder
	.set	noat
	.text
	.globl	main
	.ent	main
main:
	move	$s3, $ra
	/* Install "j handler; nop" at the RAM exception vector. */
	la	$t0, handler
	srl	$t0, $t0, 2
	lui	$t1, 0x0800
	or	$t0, $t0, $t1
	li	$t1, 0x3FFFFFF
	la	$t2, handler
	srl	$t2, $t2, 2
	and	$t2, $t2, $t1
	lui	$t1, 0x0800
	or	$t0, $t2, $t1
	lui	$t3, 0x8000
	sw	$t0, 0x80($t3)
	sw	$zero, 0x84($t3)
	la	$s0, state		/* 0 EPC, 4 Cause, 8 BadVaddr, 12 SR, 16 resume */

	/* SR: kernel mode, interrupts enabled, BEV clear. MFC0 has a load delay. */
	li	$t0, 1
	mtc0	$t0, $12
	li	$t1, 0x55
	mfc0	$t1, $12
	move	$t2, $t1
	nop
	EXPECT(1, $t2, 0x55)
	EXPECT(2, $t1, 1)
	/* CAUSE takes only bits 8-9 from software. */
	li	$t0, -1
	mtc0	$t0, $13
	mfc0	$t1, $13
	nop
	EXPECT(3, $t1, 0x300)
	mtc0	$zero, $13
	/* RFE: bits 2-5 move down to 0-3, bits 4-5 stay. */
	li	$t0, 0x3C
	mtc0	$t0, $12
	rfe
	mfc0	$t1, $12
	nop
	EXPECT(4, $t1, 0x3F)
	li	$t0, 1
	mtc0	$t0, $12

	/* LH at an odd address. */
	la	$t0, 1f
	sw	$t0, 16($s0)
	la	$s1, data
	addiu	$a0, $s1, 1
	li	$t4, 0x1234
2:	lh	$t4, 0($a0)
	b	fail_vec
	nop
1:	la	$t1, 2b
	lw	$t2, 0($s0)
	nop
	bne	$t2, $t1, fail
	li	$v0, 10
	lw	$t2, 4($s0)
	nop
	EXPECT(11, $t2, 0x10)		/* code 4, BD clear */
	lw	$t2, 8($s0)
	nop
	bne	$t2, $a0, fail
	li	$v0, 12
	lw	$t2, 12($s0)
	nop
	EXPECT(13, $t2, 4)		/* the handler saw the pushed mode stack */
	mfc0	$t2, $12
	nop
	EXPECT(14, $t2, 1)		/* RFE in the handler's return restored it */
	EXPECT(15, $t4, 0x1234)		/* the faulting load wrote nothing */

	/* LW, SH and SW at misaligned addresses. */
	la	$t0, 1f
	sw	$t0, 16($s0)
	addiu	$a0, $s1, 2
	lw	$t4, 0($a0)
	b	fail_vec
	nop
1:	lw	$t2, 4($s0)
	nop
	EXPECT(20, $t2, 0x10)
	la	$t0, 1f
	sw	$t0, 16($s0)
	addiu	$a0, $s1, 3
	sh	$t4, 0($a0)
	b	fail_vec
	nop
1:	lw	$t2, 4($s0)
	nop
	EXPECT(21, $t2, 0x14)		/* code 5: store */
	lw	$t2, 8($s0)
	nop
	bne	$t2, $a0, fail
	li	$v0, 22
	la	$t0, 1f
	sw	$t0, 16($s0)
	addiu	$a0, $s1, 1
	sw	$t4, 0($a0)
	b	fail_vec
	nop
1:	lw	$t2, 4($s0)
	nop
	EXPECT(23, $t2, 0x14)
	lw	$t2, 0($s1)
	nop
	EXPECT(24, $t2, 0x33221100)	/* the faulting stores changed nothing */

	/* JR to a misaligned target reports the target. */
	la	$t0, 1f
	sw	$t0, 16($s0)
	la	$a0, fail_vec
	addiu	$a0, $a0, 2
2:	jr	$a0
	nop
	b	fail_vec
	nop
1:	lw	$t2, 8($s0)
	nop
	bne	$t2, $a0, fail
	li	$v0, 30
	la	$t1, 2b
	lw	$t2, 0($s0)
	nop
	bne	$t2, $t1, fail
	li	$v0, 31

	/* A fault in a branch delay slot: EPC is the branch, BD is set, the branch is not taken. */
	la	$t0, 1f
	sw	$t0, 16($s0)
	addiu	$a0, $s1, 1
2:	b	fail_vec
	lh	$t4, 0($a0)
1:	la	$t1, 2b
	lw	$t2, 0($s0)
	nop
	bne	$t2, $t1, fail
	li	$v0, 40
	lw	$t2, 4($s0)
	nop
	EXPECT(41, $t2, 0x80000010)

	jr	$s3
	move	$v0, $zero
fail_vec:
	li	$v0, 98
fail:
	jr	$s3
	nop
	.end	main

/* Records EPC, Cause, BadVaddr and SR, then returns to the address in state+16. */
	.ent	handler
handler:
	la	$k0, state
	mfc0	$k1, $14
	nop
	sw	$k1, 0($k0)
	mfc0	$k1, $13
	nop
	sw	$k1, 4($k0)
	mfc0	$k1, $8
	nop
	sw	$k1, 8($k0)
	mfc0	$k1, $12
	nop
	sw	$k1, 12($k0)
	lw	$k1, 16($k0)
	nop
	jr	$k1
	rfe
	.end	handler

	.data
	.align	2
data:
	.word	0x33221100, 0x77665544
state:
	.word	0, 0, 0, 0, 0
