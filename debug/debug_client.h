// The client side of the debug server's one-shot protocol, shared by psxdbg and the tests: connect
// to 127.0.0.1, send one line, read until the server closes (the event stream stays open: its lines
// are read as they come).
#pragma once

#include <string>

// A connected socket to 127.0.0.1:port, or -1.
int debug_client_connect(int port);
// Sends all of `data`; false when the connection failed.
bool debug_client_send(int fd, const std::string& data);
// Reads until the peer closes or `timeout_ms` pass; true when the peer closed.
bool debug_client_read_all(int fd, int timeout_ms, std::string* out);
// Appends what arrives within `timeout_ms` (once something came, what there is): 1 when bytes came,
// 0 when the peer closed (or reset), -1 on a time-out or error.
int debug_client_read_some(int fd, int timeout_ms, std::string* out);
// The event stream ({"cmd":"events"}): the next whole line (without its line feed) from `fd`, what
// came after it kept in `pending`; false when the peer closed or `timeout_ms` passed first.
bool debug_client_read_line(int fd, int timeout_ms, std::string* pending, std::string* line);
// One request: `line` plus a line feed (unless it ends in one); the reply bytes in `reply`. False when
// the connection failed or nothing came back.
bool debug_client_request(int port, const std::string& line, int timeout_ms, std::string* reply);
