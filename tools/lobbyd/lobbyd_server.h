// A small stand-in lobby server for trying online play on one machine: rooms (also "lan:" ones), seats,
// seat requests and swaps, kick, room settings, lobby and server chat, the online player list and the
// lobby's error codes, spoken as tab-separated text lines over TCP (docs/lobby-protocol.md). It listens
// on 127.0.0.1 only and bounds line lengths, clients, rooms and chat; a connection that sends no whole
// line within 10 s of connecting, or none for 15 minutes later on, is dropped. Sign-in, automatch, relays and mod
// transfers are not served. Single-threaded: one caller drives lobbyd_step.
#pragma once

#include <cstdint>
#include <string>

struct Lobbyd;

// Listens on 127.0.0.1:port (0: any free port). Null with `error` filled when it cannot.
Lobbyd* lobbyd_create(int port, std::string* error);
void lobbyd_destroy(Lobbyd* server);
int lobbyd_port(const Lobbyd* server);
// Waits up to `timeout_ms` for traffic and serves what arrived.
void lobbyd_step(Lobbyd* server, int timeout_ms);
// Tests only: the clock (milliseconds) the idle limits read; nullptr restores the steady clock.
void lobbyd_set_clock(Lobbyd* server, int64_t (*now_ms)());
