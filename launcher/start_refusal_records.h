// The start refusal's storage, shared by start_refusal.cpp and start_refusal_set.cpp (the setters sit
// in a file of their own so that a test's recording fake of them can stand in at link time).
#pragma once

struct StartRefusalRecords {
  char kind[48];
  char title[96];
  char message[1024];
  char bios_status[320];
  char disc_status[320];
  char disc_warning[1024];
};

StartRefusalRecords& start_refusal_records();
