/* Every instruction class the interpreter runs outside COP0: ALU, shifts, multiply and divide with
 * their edge cases, loads and stores of every width and alignment, load-delay slots, branches with
 * their delay slots, jumps and calls. main returns 0, or the number of the first failing check. */
#include "cpu_check.h"
	.set	noreorder
	.set	noat
	.text
	.globl	main
	.ent	main
main:
	move	$s3, $ra
	/* ALU, register and immediate forms. */
	li	$t0, 0x12345678
	li	$t1, 0x0F0F0F0F
	and	$t2, $t0, $t1
	EXPECT(1, $t2, 0x02040608)
	or	$t2, $t0, $t1
	EXPECT(2, $t2, 0x1F3F5F7F)
	xor	$t2, $t0, $t1
	EXPECT(3, $t2, 0x1D3B5977)
	nor	$t2, $t0, $t1
	EXPECT(4, $t2, 0xE0C0A080)
	andi	$t2, $t0, 0xFFFF
	EXPECT(5, $t2, 0x5678)
	ori	$t2, $zero, 0x8000
	EXPECT(6, $t2, 0x8000)
	xori	$t2, $t0, 0xFFFF
	EXPECT(7, $t2, 0x1234A987)
	lui	$t2, 0x8001
	EXPECT(8, $t2, 0x80010000)
	addiu	$t2, $zero, -1
	EXPECT(9, $t2, 0xFFFFFFFF)
	/* ADD, ADDI and SUB wrap without an exception. */
	li	$t3, 0x7FFFFFFF
	addi	$t2, $t3, 1
	EXPECT(10, $t2, 0x80000000)
	li	$t4, 1
	add	$t2, $t3, $t4
	EXPECT(11, $t2, 0x80000000)
	lui	$t3, 0x8000
	sub	$t2, $t3, $t4
	EXPECT(12, $t2, 0x7FFFFFFF)
	subu	$t2, $zero, $t4
	EXPECT(13, $t2, 0xFFFFFFFF)
	slt	$t2, $t3, $t4
	EXPECT(14, $t2, 1)
	sltu	$t2, $t3, $t4
	EXPECT(15, $t2, 0)
	slti	$t2, $t3, -1
	EXPECT(16, $t2, 1)
	sltiu	$t2, $t4, -1
	EXPECT(17, $t2, 1)
	/* Shifts. */
	sll	$t2, $t0, 4
	EXPECT(20, $t2, 0x23456780)
	srl	$t2, $t3, 31
	EXPECT(21, $t2, 1)
	sra	$t2, $t3, 31
	EXPECT(22, $t2, 0xFFFFFFFF)
	li	$t5, 36			/* variable shifts use the low five bits */
	sllv	$t2, $t4, $t5
	EXPECT(23, $t2, 16)
	srlv	$t2, $t3, $t5
	EXPECT(24, $t2, 0x08000000)
	srav	$t2, $t3, $t5
	EXPECT(25, $t2, 0xF8000000)

	/* Multiply and divide. */
	li	$t0, -3
	li	$t1, 5
	mult	$t0, $t1
	mflo	$t2
	mfhi	$t3
	EXPECT(30, $t2, 0xFFFFFFF1)
	EXPECT(31, $t3, 0xFFFFFFFF)
	li	$t0, -1
	multu	$t0, $t0
	mflo	$t2
	mfhi	$t3
	EXPECT(32, $t2, 1)
	EXPECT(33, $t3, 0xFFFFFFFE)
	li	$t0, -7
	li	$t1, 2
	div	$zero, $t0, $t1
	mflo	$t2
	mfhi	$t3
	EXPECT(34, $t2, 0xFFFFFFFD)
	EXPECT(35, $t3, 0xFFFFFFFF)
	lui	$t0, 0x8000
	li	$t1, -1
	div	$zero, $t0, $t1
	mflo	$t2
	mfhi	$t3
	EXPECT(36, $t2, 0x80000000)
	EXPECT(37, $t3, 0)
	li	$t0, -5
	div	$zero, $t0, $zero
	mflo	$t2
	mfhi	$t3
	EXPECT(38, $t2, 1)
	EXPECT(39, $t3, 0xFFFFFFFB)
	li	$t0, 5
	div	$zero, $t0, $zero
	mflo	$t2
	mfhi	$t3
	EXPECT(40, $t2, 0xFFFFFFFF)
	EXPECT(41, $t3, 5)
	li	$t0, 7
	divu	$zero, $t0, $zero
	mflo	$t2
	mfhi	$t3
	EXPECT(42, $t2, 0xFFFFFFFF)
	EXPECT(43, $t3, 7)
	li	$t0, 0xFFFFFFF0
	li	$t1, 3
	divu	$zero, $t0, $t1
	mflo	$t2
	mfhi	$t3
	EXPECT(44, $t2, 0x55555550)
	EXPECT(45, $t3, 0)
	mthi	$t1
	mtlo	$t0
	mfhi	$t2
	mflo	$t3
	EXPECT(46, $t2, 3)
	EXPECT(47, $t3, 0xFFFFFFF0)

	/* Loads: widths, sign extension, the load-delay slot. */
	la	$s0, bytes		/* 00 11 22 33 44 55 66 77 80 FF 01 80 */
	lb	$t2, 8($s0)
	nop
	EXPECT(50, $t2, 0xFFFFFF80)
	lbu	$t2, 8($s0)
	nop
	EXPECT(51, $t2, 0x80)
	lh	$t2, 10($s0)
	nop
	EXPECT(52, $t2, 0xFFFF8001)
	lhu	$t2, 10($s0)
	nop
	EXPECT(53, $t2, 0x8001)
	li	$t2, 1
	lw	$t2, 0($s0)
	move	$t3, $t2		/* still the old value */
	move	$t4, $t2
	EXPECT(54, $t3, 1)
	EXPECT(55, $t4, 0x33221100)
	lw	$t2, 0($s0)
	ori	$t2, $zero, 7		/* a write in the delay slot wins */
	nop
	EXPECT(56, $t2, 7)
	lw	$t2, 0($s0)
	lw	$t3, 4($s0)		/* two loads in a row both arrive */
	nop
	EXPECT(57, $t2, 0x33221100)
	EXPECT(58, $t3, 0x77665544)
	/* Unaligned word loads, alone and merged with a pending load. */
	li	$t2, 0xAABBCCDD
	lwl	$t2, 1($s0)
	nop
	EXPECT(60, $t2, 0x1100CCDD)
	li	$t2, 0xAABBCCDD
	lwr	$t2, 1($s0)
	nop
	EXPECT(61, $t2, 0xAA332211)
	li	$t2, 0xAABBCCDD
	lwl	$t2, 3($s0)
	nop
	EXPECT(62, $t2, 0x33221100)
	li	$t2, 0xAABBCCDD
	lwr	$t2, 3($s0)
	nop
	EXPECT(63, $t2, 0xAABBCC33)
	lwr	$t2, 1($s0)
	lwl	$t2, 4($s0)
	nop
	EXPECT(64, $t2, 0x44332211)
	lwr	$t2, 3($s0)
	lwl	$t2, 6($s0)
	nop
	EXPECT(65, $t2, 0x66554433)

	/* Stores of every width and alignment, read back as words. */
	la	$s1, scratch
	li	$t0, 0xAABBCCDD
	li	$t1, 0x33221100
	sw	$t1, 0($s1)
	swl	$t0, 0($s1)
	lw	$t2, 0($s1)
	nop
	EXPECT(70, $t2, 0x332211AA)
	sw	$t1, 0($s1)
	swl	$t0, 2($s1)
	lw	$t2, 0($s1)
	nop
	EXPECT(71, $t2, 0x33AABBCC)
	sw	$t1, 0($s1)
	swr	$t0, 1($s1)
	lw	$t2, 0($s1)
	nop
	EXPECT(72, $t2, 0xBBCCDD00)
	sw	$t1, 0($s1)
	swr	$t0, 3($s1)
	lw	$t2, 0($s1)
	nop
	EXPECT(73, $t2, 0xDD221100)
	sw	$t1, 0($s1)
	sb	$t0, 1($s1)
	sh	$t0, 2($s1)
	lw	$t2, 0($s1)
	nop
	EXPECT(74, $t2, 0xCCDDDD00)

	/* Branches: taken and not, the delay slot always runs. */
	li	$s2, 0
	li	$t0, -1
	li	$t1, 1
	beq	$t0, $t1, fail_branch
	addiu	$s2, $s2, 1
	bne	$t0, $t1, 1f
	addiu	$s2, $s2, 1
	b	fail_branch
	nop
1:	blez	$t1, fail_branch
	addiu	$s2, $s2, 1
	blez	$zero, 1f
	addiu	$s2, $s2, 1
	b	fail_branch
	nop
1:	bgtz	$t0, fail_branch
	addiu	$s2, $s2, 1
	bgtz	$t1, 1f
	addiu	$s2, $s2, 1
	b	fail_branch
	nop
1:	bltz	$t1, fail_branch
	addiu	$s2, $s2, 1
	bltz	$t0, 1f
	addiu	$s2, $s2, 1
	b	fail_branch
	nop
1:	bgez	$t0, fail_branch
	addiu	$s2, $s2, 1
	bgez	$zero, 1f
	addiu	$s2, $s2, 1
	b	fail_branch
	nop
1:	EXPECT(80, $s2, 10)
	/* The and-link branches write r31 whether taken or not. */
	li	$ra, 0
	bltzal	$t1, fail_branch
	nop
2:	la	$t2, 2b
	bne	$ra, $t2, fail
	li	$v0, 81
	li	$ra, 0
	bgezal	$t0, fail_branch
	nop
4:	la	$t2, 4b
	bne	$ra, $t2, fail
	li	$v0, 82
	bgezal	$t1, 5f
	nop
6:	b	fail_branch
	nop
5:	la	$t2, 6b
	bne	$ra, $t2, fail
	li	$v0, 83

	/* Jumps and calls. */
	jal	add_one
	li	$a0, 41			/* delay slot */
	EXPECT(84, $v1, 42)
	la	$t0, add_one
	jalr	$t0
	li	$a0, 9
	EXPECT(85, $v1, 10)
	la	$t0, 7f
	jalr	$t3, $t0		/* link into t3, a plain jump */
	nop
8:	b	fail_branch
	nop
7:	la	$t2, 8b
	bne	$t3, $t2, fail
	li	$v0, 86
	la	$t0, 9f
	jr	$t0
	addiu	$s2, $s2, 1
	b	fail_branch
	nop
9:	EXPECT(87, $s2, 11)
	j	pass
	nop
fail_branch:
	li	$v0, 99
fail:
	jr	$s3
	nop
pass:
	jr	$s3
	move	$v0, $zero
	.end	main

	.ent	add_one
add_one:
	jr	$ra
	addiu	$v1, $a0, 1
	.end	add_one

	.data
	.align	2
bytes:
	.byte	0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x80, 0xFF, 0x01, 0x80
scratch:
	.word	0
