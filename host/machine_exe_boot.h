// Starting a program through a BIOS: the machine runs the BIOS from reset to its shell entry, where its
// kernel is ready and it would boot the disc; the program is then started through the kernel's Exec
// call (A0h:43h), with the stack and interrupt state the BIOS gives a disc's boot executable.
#pragma once

#include <cstdint>
#include <string>

#include "config/ps1_exe_parser.h"
#include "runtime/core/psx_bios_backend.h"

constexpr uint32_t kMachineResetVector = 0xBFC00000u;
// Where the Exec call's header copy is kept: kernel RAM no kernel code or data uses.
constexpr uint32_t kMachineExecInfoAddress = 0x8000DF00u;

// The registered bundled back-end whose image has this file's size and CRC-32 and a shell entry, or null.
const PsxBiosBackend* machine_bios_for_exe_boot(const char* path);

// At the shell entry: the loaded program's header into kernel RAM and the registers for Exec(header, 1, 0)
// through the A0h vector, returning to address 0 when the program returns.
void machine_exec_through_bios(CPUState* cpu, const Tessivane::PS1ExeHeader& header);

// The program's start of a PS-X EXE: the file loaded into RAM and the active back-end wrapped so that
// the BIOS runs from reset and starts the program at its shell entry. False (with a line on stderr)
// when the file is not a PS-X EXE or the active BIOS has no shell entry.
bool machine_exe_boot_prepare(CPUState* cpu, const std::string& exe_path);
