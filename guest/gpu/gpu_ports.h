/* The GPU's two ports, for the programs that check GPUSTAT against the hardware notes. */
#ifndef GPU_PORTS_H
#define GPU_PORTS_H

typedef unsigned int u32;

#define IO32(a) (*(volatile u32 *)(a))
#define GP0 IO32(0x1F801810)
#define GPUREAD IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define GPUSTAT IO32(0x1F801814)

#endif
