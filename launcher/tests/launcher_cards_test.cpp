/*
 * Checks memory card files, the model's counts of players and tabs, and the media settings of
 * other consoles, using real files in a scratch folder. The first test formats a card and lets
 * both the host's inspector and the card device read it, so the writer and the two readers must
 * agree on one layout. The other tests call launcher_model_init again when they change the game
 * info, because what the model offers follows from it, and then read the model's settings and the
 * files.
 */
#include "launcher/launcher_cards.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/launcher_block.h"
#include "input/memcard.h"
#include "launcher/memcard_format.h"
#include "launcher/tests/launcher_test_support.h"

namespace fs = std::filesystem;

// The blank card byte for byte, read back by the card device and the host's inspector.
TEST(LauncherCards, BlankCardImage) {
  LauncherScratch t;
  const std::string path = t.path("card.mcd").string();
  ASSERT_EQ(kesh_memcard_format_file(path.c_str()), 0);
  const std::string img = launcher_test_read(path);
  ASSERT_EQ(img.size(), 131072u);
  EXPECT_EQ(img.substr(0, 2), "MC");
  // Byte 127 is the checksum, the XOR of the bytes before it. With 'M' 0x4D and 'C' 0x43 as the
  // only marks that is 0x4D ^ 0x43 = 0x0E.
  EXPECT_EQ(static_cast<uint8_t>(img[127]), 0x0E);
  // The first 8192 bytes are 64 frames of 128 bytes. Since the last byte of a frame is the XOR of
  // the other 127, the XOR over the whole frame must come to 0.
  for (int frame = 0; frame < 64; ++frame) {
    uint8_t x = 0;
    for (int i = 0; i < 128; ++i) x ^= static_cast<uint8_t>(img[frame * 128 + i]);
    EXPECT_EQ(x, 0) << "frame " << frame;
  }
  // The last frame of the block repeats the header frame.
  EXPECT_EQ(img.substr(63 * 128, 128), img.substr(0, 128));
  // Frames 1 to 15 are the directory, one for each save block, and a high nibble of A marks the
  // block as free.
  for (int frame = 1; frame <= 15; ++frame) EXPECT_EQ(static_cast<uint8_t>(img[frame * 128]) >> 4, 0xA);
  EXPECT_EQ(img.find_first_not_of('\xFF', 8192), std::string::npos);

  KeshLauncherCMemcard summary{};
  ASSERT_EQ(ae_memcard_inspect(path.c_str(), &summary), 1);
  EXPECT_EQ(summary.formatted, 1);
  EXPECT_EQ(summary.used_blocks, 0);
  const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
  ASSERT_EQ(memcard_init_slots(t.path().c_str(), slots), 0);
  ASSERT_EQ(memcard_is_present(0), 1);
  uint8_t frame0[128];
  ASSERT_EQ(memcard_read_sector(0, 0, frame0), 0);
  EXPECT_EQ(std::memcmp(frame0, img.data(), 128), 0);

  EXPECT_EQ(kesh_memcard_format_file(nullptr), -1);
  EXPECT_EQ(kesh_memcard_format_file(""), -1);
  // A missing parent folder is an error; the formatter must not create it on the way.
  EXPECT_EQ(kesh_memcard_format_file(t.path("missing/c.mcd").c_str()), -1);
  EXPECT_FALSE(fs::exists(t.path("missing")));
}

// A new card never replaces a file; a failure leaves the slot and the file as they were.
TEST(LauncherCards, NewCardInASlot) {
  LauncherScratch t;
  const std::string old_card = launcher_test_write(t.path("old.mcd"), "keep me");
  // The narrow mode is a second witness: a refused request must leave the permission bits alone as
  // well as the contents.
  chmod(old_card.c_str(), 0600);
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.inspect_memcard = ae_memcard_inspect;
  KeshLauncherCSettings s{};
  std::strcpy(s.Memcard2Path, "/cards/two.mcd");
  auto m = launcher_test_model();
  launcher_model_init(m.get(), &s, &g, nullptr);
  launcher_model_new_memcard(m.get(), 1, old_card.c_str());
  EXPECT_STREQ(m->settings.Memcard2Path, "/cards/two.mcd");
  EXPECT_EQ(launcher_test_read(old_card), "keep me");
  EXPECT_EQ(fs::status(old_card).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string fresh = t.path("fresh.mcd").string();
  // Slot 1 is the second card, hence Memcard2Path. This file does not exist yet, so the request
  // goes through, and the new card is inspected at once.
  launcher_model_new_memcard(m.get(), 1, fresh.c_str());
  EXPECT_STREQ(m->settings.Memcard2Path, fresh.c_str());
  EXPECT_EQ(m->memcard_fresh[1], 1);
  EXPECT_EQ(m->memcard_inspected[1], 1);
  EXPECT_EQ(m->memcard_formatted[1], 1);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
  for (const auto& e : fs::directory_iterator(t.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();

  // Without an inspector an unknown card shows sample contents; a fresh one shows none.
  g.inspect_memcard = nullptr;
  launcher_model_init(m.get(), &s, &g, nullptr);
  // 37 and 9 are fixed sample numbers, not read from a file. Slot 1 shows them again because the
  // init above also dropped the fresh mark it had earned earlier.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 37);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 9);
  launcher_model_new_memcard(m.get(), 0, t.path("third.mcd").c_str());
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
  launcher_model_toggle_memcard(m.get(), 0);
  EXPECT_EQ(m->settings.Memcard1Enabled, 0);
  EXPECT_EQ(launcher_model_memcard_slot_count(m.get(), 5), 2);
}

TEST(LauncherCards, VisiblePlayersAndTabs) {
  LauncherScratch t;
  // A PlayStation game shows at most two seats until Multitap is on: four ports give 2 without it
  // and 4 with it. A one-port game gets a second seat when seat 2 has source 3 and the game offers
  // mouse pairing. The Nintendo 64 shows its four ports without a multitap.
  const struct {
    const char* platform;
    int ports;
    int multitap;
    int seat2_source;
    int mouse_pairing;
    int want;
  } cases[] = {
      {"PLAYSTATION", 4, 0, 0, 0, 2}, {"PLAYSTATION", 4, 1, 0, 0, 4}, {"PLAYSTATION", 8, 1, 0, 0, 8},
      {"PLAYSTATION", 2, 1, 0, 0, 2}, {"PLAYSTATION", 1, 0, 3, 1, 2}, {"PLAYSTATION", 1, 0, 3, 0, 1},
      {"PLAYSTATION", 1, 0, 2, 1, 1}, {"NINTENDO 64", 4, 0, 0, 0, 4},
  };
  auto m = launcher_test_model();
  for (const auto& c : cases) {
    KeshLauncherCGameInfo g{};
    g.platform_name = c.platform;
    g.max_players = c.ports;
    g.offers_mouse_pairing = c.mouse_pairing;
    KeshLauncherCSettings s{};
    s.Multitap = c.multitap;
    s.Source[1] = c.seat2_source;
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), c.want)
        << c.platform << " ports " << c.ports << " multitap " << c.multitap << " seat 2 " << c.seat2_source;
  }
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.max_players = 4;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(launcher_model_multitap_available(m.get()), 1);
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
  EXPECT_EQ(launcher_model_player_tabs(m.get()), 4);
  // Player 4 is chosen in both places before Multitap goes off. Index 3 no longer exists with two
  // seats, so both must fall back to index 1.
  m->configured_player = 3;
  launcher_model_set_player_tab(m.get(), 3);
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->configured_player, 1);
  EXPECT_EQ(launcher_model_player_tab(m.get()), 1);
  EXPECT_EQ(launcher_model_card_tabs(m.get()), 2);
  // A tab beyond the end is limited to the last one: 5 becomes 1 with two card tabs.
  launcher_model_set_card_tab(m.get(), 5);
  EXPECT_EQ(launcher_model_card_tab(m.get()), 1);
  EXPECT_EQ(launcher_model_pak_ports(m.get()), 0);
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
  launcher_model_set_audio_device(m.get(), "USB Headset");
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "USB Headset");
  g.input_device_locked = 1;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(launcher_model_player_tabs(m.get()), 0);
  g.offers_analog = 0;
  g.multitap_analog_mode = 2;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(launcher_model_multitap_analog_available(m.get()), 0);
  // Without a model the counts still have usable defaults.
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
  EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
}

// Other consoles' media stay inert for this game; the solar and battery-save rules still hold.
TEST(LauncherCards, OtherConsolesMedia) {
  LauncherScratch t;
  KeshLauncherCGameInfo g{};
  g.platform_name = "GAME BOY ADVANCE";
  g.offers_solar_sensor = 1;
  const std::string save = launcher_test_write(t.path("game.sav"), "SRAM");
  g.native_save_path = save.c_str();
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_set_solar_zip(m.get(), " \t12345\t ");
  EXPECT_STREQ(m->settings.SolarZip, "12345");
  launcher_model_set_solar_full_sun(m.get(), 2000);
  EXPECT_EQ(m->settings.SolarFullSun, 1200);
  // A missing save is -1, which keeps it apart from a save of 0 bytes.
  EXPECT_EQ(launcher_native_save_size(t.path("none").c_str()), -1);
  EXPECT_EQ(launcher_native_save_size(save.c_str()), 4);
  launcher_model_import_sram(m.get(), launcher_test_write(t.path("new.sav"), "NEWSRAM").c_str());
  EXPECT_EQ(launcher_test_read(save), "NEWSRAM");
  EXPECT_EQ(launcher_test_read(save + ".bak"), "SRAM");
  // Clearing moves the save to the same .bak name that the import used, so one generation is kept:
  // "NEWSRAM" replaces the older "SRAM".
  launcher_model_clear_sram(m.get());
  EXPECT_FALSE(fs::exists(save));
  EXPECT_EQ(launcher_test_read(save + ".bak"), "NEWSRAM");
  const KeshLauncherCGameInfo ps1 = launcher_test_ps1_info();
  launcher_model_init(m.get(), nullptr, &ps1, nullptr);
  // A PS1 game offers none of these, so the three calls must leave the settings as init set them.
  launcher_model_set_solar_zip(m.get(), "999");
  launcher_model_toggle_virtual_stylus(m.get());
  launcher_model_set_tpak_rom(m.get(), 0, "/x.gb");
  EXPECT_STREQ(m->settings.SolarZip, "");
  EXPECT_EQ(m->settings.VirtualStylus, 0);
  EXPECT_STREQ(m->settings.PakRomPath[0], "");
}
