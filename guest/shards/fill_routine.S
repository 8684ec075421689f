/* The fixture shards' fill routine, word for word: a0 = destination, a1 = count, a2 = first value
 * (step 3); v0 = sum of the values stored. The guest copies it to 0x80100000, where the shards
 * serve it. */
	.set	noreorder
	.set	noat
	.section .rodata
	.globl	fill_routine
	.globl	fill_routine_end
	.balign	4
fill_routine:
	addu	$2, $0, $0
	beq	$5, $0, 2f
	nop
1:	sw	$6, 0($4)
	addu	$2, $2, $6
	addiu	$5, $5, -1
	addiu	$4, $4, 4
	bne	$5, $0, 1b
	addiu	$6, $6, 3
2:	jr	$31
	nop
fill_routine_end:
