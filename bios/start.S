/* Reset entry, the ROM header, the boot-time exception vector, and the kernel's assembly parts: the
 * exception handler entry and ReturnFromException, the A0h/B0h/C0h dispatchers, the system calls,
 * setjmp/longjmp and the Exec call into a loaded program. */
#include "homebios_layout.h"

	.set	noreorder
	.set	noat

	.section .rom.reset, "ax", @progbits
	.globl	_reset
/* Memory control: expansion bases, the delay/size of every region, RAM size. */
	.macro	IOSET offset, value
	li	$t1, \value
	sw	$t1, \offset($t0)
	.endm
_reset:
	lui	$t0, 0x1F80
	IOSET	0x1000, 0x1F000000
	IOSET	0x1004, 0x1F802000
	IOSET	0x1008, 0x0013243F
	IOSET	0x1010, 0x0013243F
	IOSET	0x100C, 0x00003022
	IOSET	0x1014, 0x200931E1
	IOSET	0x1018, 0x00020843
	IOSET	0x101C, 0x00070777
	IOSET	0x1020, 0x00031125
	IOSET	0x1060, 0x00000B88
	sw	$zero, 0x1074($t0)	/* every interrupt line masked */
	li	$t1, 0x00400000		/* BEV: exceptions go to ROM until the kernel is in place */
	mtc0	$t1, $12
	mtc0	$zero, $13
	la	$t0, rom_copy_kernel
	jr	$t0
	nop

	.section .rom.header, "a", @progbits
	.word	0x20261214		/* kernel BCD date */
	.word	3			/* console type */
	.asciz	"Tessivane HomeBIOS"
	.balign	4
	.space	0x40 - 28
	/* Facts a host reads from the image: the kernel's RAM window and ROM offset, the shell entry. */
	.word	HOMEBIOS_INFO_MAGIC
	.word	__kernel_start
	.word	__kernel_end
	.word	__kernel_load - 0xBFC00000
	.word	bios_shell

	.section .rom.bev, "ax", @progbits
	/* An exception before the kernel is in place: ignore it and go on. */
	mfc0	$k0, $14
	mfc0	$k1, $13
	nop
	andi	$k1, $k1, 0x7C
	beqz	$k1, 1f
	nop
	addiu	$k0, $k0, 4
1:	jr	$k0
	rfe

	.section .rom.text, "ax", @progbits
rom_copy_kernel:
	la	$t0, __kernel_load
	la	$t1, __kernel_start
	la	$t2, __kernel_end
1:	lw	$t3, 0($t0)
	addiu	$t0, $t0, 4
	sw	$t3, 0($t1)
	addiu	$t1, $t1, 4
	bne	$t1, $t2, 1b
	nop
	la	$t1, __bss_start
	la	$t2, __bss_end
2:	beq	$t1, $t2, 3f
	nop
	sw	$zero, 0($t1)
	b	2b
	addiu	$t1, $t1, 4
3:	li	$sp, HOMEBIOS_BOOT_STACK
	la	$gp, _gp
	la	$t0, bios_init
	jr	$t0
	nop

/* ---- kernel (runs from RAM) ---- */
	.text

/* The 16-byte stubs copied to 0x80, 0xA0, 0xB0 and 0xC0: load the target's address, jump. */
	.macro	VECTOR reg, target
	lui	\reg, %hi(\target)
	addiu	\reg, \reg, %lo(\target)
	jr	\reg
	nop
	.endm
	.globl	bios_vector_stubs
bios_vector_stubs:
	VECTOR	$k0, exc_entry
	VECTOR	$t0, a0_dispatch
	VECTOR	$t0, b0_dispatch
	VECTOR	$t0, c0_dispatch

/* t1 = function number; t1 is left as it is for the entry (the unprovided stub reads it). */
a0_dispatch:
	sltiu	$t0, $t1, A0_COUNT
	beqz	$t0, 1f
	sll	$t0, $t1, 2
	lw	$t0, 0x200($t0)
	nop
	jr	$t0
	nop
1:	j	bios_unprovided_a0
	nop

/* B0h and C0h: the tables live in kernel data (GetB0Table/GetC0Table hand them out). */
	.macro	TABLE_DISPATCH count, table, unprovided
	sltiu	$t0, $t1, \count
	beqz	$t0, 1f
	sll	$t0, $t1, 2
	lui	$at, %hi(\table)
	addu	$at, $at, $t0
	lw	$t0, %lo(\table)($at)
	nop
	jr	$t0
	nop
1:	j	\unprovided
	nop
	.endm

b0_dispatch:
	TABLE_DISPATCH B0_COUNT, g_b0_table, bios_unprovided_b0
c0_dispatch:
	TABLE_DISPATCH C0_COUNT, g_c0_table, bios_unprovided_c0

	.globl	bios_unprovided_a0, bios_unprovided_b0, bios_unprovided_c0
bios_unprovided_a0:
	b	1f
	li	$a0, 0xA0
bios_unprovided_b0:
	b	1f
	li	$a0, 0xB0
bios_unprovided_c0:
	li	$a0, 0xC0
1:	j	bios_report_unprovided	/* (table, number) -> 0 */
	move	$a1, $t1

/* Exception entry: every register but k0 into the current TCB, then the C dispatcher on the kernel's
 * exception stack, then ReturnFromException. The first 14 words are the retail kernel's own opening
 * (k0 = current TCB + 8, r1-r3 and ra saved, r2 = cause), so that games' byte-identical patches of
 * C(06h) change nothing. */
#define SAVED(off) ((off) - 8)
	.globl	exc_entry
exc_entry:
	nop
	nop
	li	$k0, 0x100
	lw	$k0, 8($k0)
	nop
	lw	$k0, 0($k0)
	nop
	.word	0x235A0008		/* addi k0, k0, 8 */
	sw	$1, SAVED(TCB_REG(1))($k0)
	sw	$2, SAVED(TCB_REG(2))($k0)
	sw	$3, SAVED(TCB_REG(3))($k0)
	sw	$31, SAVED(TCB_REG(31))($k0)
	mfc0	$2, $13
	nop
	sw	$2, SAVED(TCB_CAUSE)($k0)
	.irp	n, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
	sw	$\n, SAVED(TCB_REG(\n))($k0)
	.endr
	/* C(06h)+70h..9Fh: room the retail kernel keeps for card and lightgun hooks, which games patch */
	.rept	12
	nop
	.endr
	.irp	n, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 30
	sw	$\n, SAVED(TCB_REG(\n))($k0)
	.endr
	mfhi	$t0
	sw	$t0, SAVED(TCB_HI)($k0)
	mflo	$t0
	sw	$t0, SAVED(TCB_LO)($k0)
	mfc0	$t0, $12		/* COP0 reads land one instruction late */
	nop
	sw	$t0, SAVED(TCB_SR)($k0)
	mfc0	$t0, $14
	nop
	sw	$t0, SAVED(TCB_EPC)($k0)
	/* $gp stays the interrupted program's: the chain functions and event callbacks are its code. */
	la	$sp, g_exception_stack + EXCEPTION_STACK_BYTES
	jal	bios_exception		/* (tcb) */
	addiu	$a0, $k0, -8
	/* fall through */

	.globl	bios_return_from_exception
bios_return_from_exception:
	lw	$k0, 0x108($zero)
	nop
	lw	$k0, 0($k0)
	nop
	lw	$t0, TCB_HI($k0)
	lw	$t1, TCB_LO($k0)
	mthi	$t0
	mtlo	$t1
	lw	$t0, TCB_SR($k0)
	nop
	mtc0	$t0, $12
	.irp	n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 30, 31
	lw	$\n, TCB_REG(\n)($k0)
	.endr
	lw	$k0, TCB_EPC($k0)
	nop
	jr	$k0
	rfe

/* System calls 1-3 from C: a0 = number, a1 = argument. */
	.globl	bios_syscall
bios_syscall:
	syscall	0
	jr	$ra
	nop

/* B(10h) ChangeTh: v0 = 1 is what the old thread finds when it is resumed. */
	.globl	bios_change_thread_call
bios_change_thread_call:
	move	$a1, $a0
	li	$a0, 3
	li	$v0, 1
	syscall	0
	jr	$ra
	li	$v0, 1

/* A(13h) setjmp(buf) / A(14h) longjmp(buf, value). */
/* The jmp_buf layout: ra, sp, fp, s0-s7, gp. */
	.macro	JMPBUF op
	\op	$ra, 0x00($a0)
	\op	$sp, 0x04($a0)
	\op	$fp, 0x08($a0)
	\op	$s0, 0x0C($a0)
	\op	$s1, 0x10($a0)
	\op	$s2, 0x14($a0)
	\op	$s3, 0x18($a0)
	\op	$s4, 0x1C($a0)
	\op	$s5, 0x20($a0)
	\op	$s6, 0x24($a0)
	\op	$s7, 0x28($a0)
	\op	$gp, 0x2C($a0)
	.endm

	.globl	bios_setjmp
bios_setjmp:
	JMPBUF	sw
	jr	$ra
	move	$v0, $zero

	.globl	bios_longjmp
bios_longjmp:
	JMPBUF	lw
	jr	$ra
	move	$v0, $a1

/* Calls the program at `entry` with sp/fp set (when sp != 0) and gp, a0/a1 passed on; the caller's
 * s0, gp, fp, sp and ra are kept in the header's reserved words and put back when it returns.
 * bios_exec_call(entry, gp, sp, hdr_save, a0, a1 on stack). */
	.globl	bios_exec_call
bios_exec_call:
	sw	$s0, 0x00($a3)
	sw	$gp, 0x04($a3)
	sw	$fp, 0x08($a3)
	sw	$sp, 0x0C($a3)
	sw	$ra, 0x10($a3)
	lw	$t0, 0x10($sp)
	lw	$t1, 0x14($sp)
	move	$s0, $a3
	move	$t2, $a0
	move	$gp, $a1
	beqz	$a2, 1f
	nop
	move	$sp, $a2
	move	$fp, $a2
1:	move	$a0, $t0
	jalr	$t2
	move	$a1, $t1
	lw	$gp, 0x04($s0)
	lw	$fp, 0x08($s0)
	lw	$sp, 0x0C($s0)
	lw	$ra, 0x10($s0)
	lw	$s0, 0x00($s0)
	jr	$ra
	li	$v0, 1

/* Calls a chain or callback function f(arg) with the kernel's registers saved around it by C. */
/* A(44h) FlushCache: invalidates every instruction-cache line through the tag test mode. Runs
 * uncached (entered through its KSEG1 alias) with interrupts off. */
	.globl	bios_flush_cache_body
bios_flush_cache_body:
	mfc0	$t4, $12
	lui	$t0, 0xFFFE
	lw	$t5, 0x0130($t0)
	mtc0	$zero, $12
	nop
	li	$t1, 0x804		/* TAG | IS1 */
	sw	$t1, 0x0130($t0)
	li	$t1, 0x00010000		/* IsC */
	mtc0	$t1, $12
	nop
	nop
	move	$t2, $zero
	li	$t3, 0x1000
1:	sw	$zero, 0($t2)
	addiu	$t2, $t2, 16
	bne	$t2, $t3, 1b
	nop
	mtc0	$zero, $12
	nop
	sw	$t5, 0x0130($t0)
	mtc0	$t4, $12
	nop
	jr	$ra
	nop

/* B(5Bh) ChangeClearPAD, followed by the room games patch at B(5Bh)+9C8h (code the retail kernel runs
 * from its card handler; nothing here runs it). */
	.globl	bios_change_clear_pad
bios_change_clear_pad:
	j	k_change_clear_pad
	nop
	.space	0xA00
