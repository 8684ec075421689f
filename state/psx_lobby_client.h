// The project's own lobby client: fills the launcher's online-play callback table by talking to a
// lobby server (tools/lobbyd) over TCP. State queries answer from the client's own copy, kept current
// by `pump`; creating and joining a room wait for the server's answer (a few seconds at most). Sign-in,
// automatch, relays and mod transfers are left null. UI thread only.
#pragma once

#include "state/launcher_interface.h"

struct PsxLobbyClient;

// `address` is "host:port"; the connection starts with the table's `connect`. Null for a malformed
// address.
PsxLobbyClient* psx_lobby_client_create(const char* address);
void psx_lobby_client_destroy(PsxLobbyClient* client);
// The table, valid as long as the client; its user data is the client.
KeshLauncherCNetplayCallbacks* psx_lobby_client_table(PsxLobbyClient* client);
// The "address:port" of the LAN room the client is in; empty outside a room and in a lobby server's
// room. Valid until the next `pump`.
const char* psx_lobby_client_lan_endpoint(const PsxLobbyClient* client);
