// Installing a port table: the tables through which a layer reaches the one above it carry their size
// as their first field, so a caller built against another layout is refused.
#pragma once

// Installs `table` into `slot`: null puts `idle` back; a table whose size differs from sizeof(T) is
// refused (0) and the installed one stays.
template <typename T>
inline int port_install(const T*& slot, const T* table, const T* idle) {
  if (table && table->size != sizeof(T)) return 0;
  slot = table ? table : idle;
  return 1;
}
