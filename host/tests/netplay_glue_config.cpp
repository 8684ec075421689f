// Sets game.toml's netplay disc expectation for the glue tests.
#include <string>

#include "host/game_config_push.h"

void netplay_test_set_configured_fp(const std::string& fp) { g_netplay_disc_expect.required_disc_fp = fp; }
