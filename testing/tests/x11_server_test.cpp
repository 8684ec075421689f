// Private X servers: servers started at the same moment (one process, so one starting number) each
// get a display of their own, the one whose lock file names the server started for it.
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/x11_grab.h"

TEST(TvXServer, ServersStartedAtOnceEachOwnTheirDisplay) {
  constexpr int kServers = 3;
  std::vector<std::unique_ptr<TvXServer>> servers(kServers);
  std::vector<std::thread> starts;
  for (auto& server : servers) starts.emplace_back([&server] { server = std::make_unique<TvXServer>(64, 64); });
  for (auto& t : starts) t.join();
  std::set<std::string> names;
  for (const auto& server : servers) {
    ASSERT_FALSE(server->empty());
    names.insert(server->name());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kServers));
}
