/* Guest start-up: stack, $gp, zeroed BSS, then main(). main's return value is stored at
 * __tv_exit_code (see link.ld) and stays in $v0; `break 0` then reports the exit to the host,
 * and a host that resumes the program finds it spinning. */
	.section .text.start, "ax", @progbits
	.globl	_start
	.ent	_start
	.type	_start, @function
_start:
	/* Keep the stack the loader gave (the PS-X EXE stack base); fall back to link.ld's top. */
	bnez	$sp, 1f
	la	$sp, __stack_top
1:	li	$t0, -8
	and	$sp, $sp, $t0
	addiu	$sp, $sp, -16		/* o32: main may spill its argument registers here */
	la	$gp, _gp

	/* link.ld keeps __bss_start and _end word aligned. */
	la	$t0, __bss_start
	la	$t1, _end
	b	3f
2:	sw	$zero, 0($t0)
	addiu	$t0, $t0, 4
3:	sltu	$t2, $t0, $t1
	bnez	$t2, 2b

	jal	main

	la	$t0, __tv_exit_code
	sw	$v0, 0($t0)
	break	0
4:	b	4b
	.end	_start
	.size	_start, . - _start
