// State I/O identity: the values a state manifest records beside a snapshot and a later resume
// compares. SHA-256 digests as 64 lower-case hex digits and a NUL (65-byte outputs) of the running
// executable, the recorded-input route file, any file, a content binding of a data file, and a
// digest of the PSX_ emulation settings in its current form and the older forms a resume accepts.
// All return 1 on success and 0 on failure; a failed call leaves an empty text.
#pragma once

#include <cstdint>

int source_stateio_file_sha256(const char* path, char out[65]);
int source_stateio_exe_sha256(char out[65]);
int source_stateio_route_sha256(char out[65]);
int source_stateio_content_binding(const char* path, char* buf, uint32_t size);
int source_stateio_config_digest_hex(char out[65]);
int source_stateio_config_digest_legacy_hex(char out[65]);
int source_stateio_config_digest_spu_keyoff_legacy_hex(char out[65], int form);
int source_stateio_config_digest_accepts(const char* digest, int* form);
