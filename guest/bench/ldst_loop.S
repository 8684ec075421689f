/* A loop of loads and stores to RAM of every width that never ends: the interpreter's memory rate
 * through the whole machine's bus (psxrun --max-insns stops it). The same shape as the interpreter
 * benchmark's load/store loop. */
	.set	noreorder
	.set	noat
	.text
	.globl	main
	.ent	main
main:
	la	$s4, buffer
1:	lw	$t0, 0($s4)
	addiu	$t0, $t0, 1
	sw	$t0, 4($s4)
	lh	$t1, 2($s4)
	sh	$t1, 8($s4)
	lb	$t2, 5($s4)
	sb	$t2, 12($s4)
	j	1b
	lw	$t3, 16($s4)
	.end	main

	.bss
	.align	4
buffer:	.space	64
