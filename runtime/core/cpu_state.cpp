/*
 * Prepares a CPU record in two steps, creation and then the reset vector; the order matters
 * because creation wipes the whole record, including the pc and SR that the second step sets.
 */
#include "runtime/core/cpu_state.h"

#include <cstring>

void psx_cpu_state_create(CPUState* cpu, const PsxBusCallbacks& bus) {
  std::memset(cpu, 0, sizeof *cpu);
  cpu->ld_which = PSX_CPU_NO_REG;
  psx_cpu_gte_words_written_raw(cpu);  // all-zero words are not canonical: LZCR of zero is 32
  cpu->read_word = bus.read_word;
  cpu->write_word = bus.write_word;
  cpu->read_half = bus.read_half;
  cpu->write_half = bus.write_half;
  cpu->read_byte = bus.read_byte;
  cpu->write_byte = bus.write_byte;
}

void psx_cpu_state_reset_vector(CPUState* cpu) {
  cpu->pc = kPsxResetVector;
  cpu->cop0[PSX_COP0_SR] = kPsxSrBev;
}
