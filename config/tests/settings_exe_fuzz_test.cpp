// Malformed settings.toml files and PS-X EXE images, generated deterministically: nothing crashes,
// and a settings file that was read is always written in a form that reads back the same.
#include <gtest/gtest.h>

#include <random>

#include "config/ps1_exe_parser.h"
#include "config/run_overrides.h"
#include "config/tests/config_test_util.h"
#include "config/user_settings.h"

using namespace TessivaneV4;
using config_test::TempProject;

namespace {

// Feeds damaged settings texts and damaged PS-X EXE images to their readers and checks what must
// hold for each input that gets through. Settings texts are edits of this sample and must settle
// after one load and save; images get patched header words, stray bytes and cut or lengthened
// tails. Both generators use mt19937 with a fixed seed, so a failing case turns up again on the
// next run.
const char kRichSettings[] =
    "settings_format = 1\n"
    "[video]\nrenderer = \"vulkan\"\nwindow_width = 1920\nfov_scale = 1.2345678\nfast_boot = true\n"
    "fullscreen = true\nvsync = \"adaptive\"\nframe_interpolation_fps = 60\naspect_ratio = \"16:9\"\n"
    "bloom = 0.1\nanisotropic_filtering = 8.0\ndynamic_resolution_min = \"4K\"\npost_shader = \"a\\u0001b\"\n"
    "[runtime]\ngpu_draw_timing = true\n"
    "[audio]\nvolume = 150\nbuffer_ms = 64\n"
    "[hotkeys]\nfast_forward_speed = 2.34\nfast_forward_mode = \"toggle\"\nrewind_pad = 12\n"
    "[netplay]\nplayer_name = \"A \\\"B\\\" \\\\ \\n\"\n"
    "[bios]\npath = \"/x/bios.bin\"\n[disc]\npath = \"d.cue\"\nselected = 0\n"
    "[memcard]\ndir = \"cards\"\nenable1 = false\n"
    "[controller]\ndeadzone = 5000\np2_deadzone = 100\np1_analog = false\np3_mode = \"NegCon\"\n"
    "mouse_sensitivity = 0.0504\n"
    "[localization]\nlanguage = \"fr\"\n[tamblor_timing]\nmode = \"EASY\"\nextra_late = 3\n";

std::vector<std::string> mutations(const std::string& rich, const char* alphabet, size_t alphabet_size, int count) {
    std::vector<std::string> out = {"", rich, "\xff\xfe\x00\x01", "[video", "video = 1\n[video.renderer]\n"};
    std::mt19937 rng(4321);
    for (int i = 0; i < count; i++) {
        std::string m = rich;
        // Every fourth text (i % 4 == 3) takes two edits, the others one.
        for (int k = 0; k < 1 + (i % 4 == 3); k++) {
            // The first edit can cut the text to nothing, and rng() % m.size() would then divide
            // by zero.
            if (m.empty()) break;
            switch (rng() % 4) {
            case 0: m.resize(rng() % m.size()); break;
            case 1: m[rng() % m.size()] = char(rng() % 256); break;
            case 2: m.erase(rng() % m.size(), 1 + rng() % 8); break;
            default: m.insert(rng() % m.size(), 1, alphabet[rng() % alphabet_size]); break;
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

TEST(SettingsFuzz, ReadFilesAlwaysWriteBack) {
    TempProject p;
    const char alphabet[] = "[]=\"'{},.0x\n#\\-+e\x01";
    int read = 0;
    // sizeof counts the terminating NUL of the literal, so 1 is taken off to keep it out of the
    // insertions.
    for (const std::string& text : mutations(kRichSettings, alphabet, sizeof alphabet - 1, 300)) {
        const auto in = p.write("in/settings.toml", text);
        const UserSettings first = load_user_settings(in);
        // Being refused is a proper outcome for a damaged text; only texts that load have to
        // survive the round trip.
        if (first.load_failed) continue;
        read++;
        const auto out = p.root() / "out" / "settings.toml";
        ASSERT_TRUE(save_user_settings(out, first));
        const std::string written = p.read("out/settings.toml");
        const UserSettings second = load_user_settings(out);
        ASSERT_FALSE(second.load_failed) << written;
        ASSERT_TRUE(save_user_settings(out, second));
        // The first save may tidy the input, but a second one made from what was read back must
        // not change a byte.
        ASSERT_EQ(p.read("out/settings.toml"), written);
    }
    // Without this the test would pass even if every one of the 305 texts were refused.
    EXPECT_GT(read, 60);
}

void put32(std::string& img, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) img[off + i] = static_cast<char>(v >> (8 * i));
}

TEST(PsxExeFuzz, MalformedImagesNeverCrash) {
    // The values crowd around limits: the last word of RAM and the first address past it, segment
    // aliases, whole pages, and sizes large enough to wrap a 32-bit sum.
    const uint32_t interesting[] = {0,          4,          0x800,      0x7FFFFC,   0x800000,   0x800004,
                                    0x80010000, 0x807FFFFC, 0xA0010000, 0x00010000, 0xFFFFFFFF, 0x1FC00000,
                                    0x80010004, 0x7FFFFFFF, 0x1000,     0x3000};
    // The last entry is the guard count, which matters only in odd rounds, where the marker is
    // written too.
    const size_t fields[] = {0x10, 0x18, 0x1C, 0x28, 0x2C, 0x7E8};
    std::mt19937 rng(99);
    int accepted = 0;
    for (int i = 0; i < 3000; i++) {
        std::string img = config_test::make_psx_exe(0x80010000, 0x80010000, 0x3000);
        if (i % 2) img.replace(0x7E0, 8, "TSVNGRD1");
        for (int k = 0; k < 3; k++) put32(img, fields[rng() % std::size(fields)], interesting[rng() % std::size(interesting)]);
        if (i % 5 == 0) img[rng() % img.size()] = char(rng());
        // The + 1 makes every length possible, from 0 to the uncut image.
        if (i % 7 == 0) img.resize(rng() % (img.size() + 1));
        if (i % 11 == 0) img.append(rng() % 64, '\1');
        std::string error;
        auto exe = Tessivane::PS1ExeParser::parse_buffer(std::vector<uint8_t>(img.begin(), img.end()), error);
        if (!exe) continue;
        accepted++;
        ASSERT_EQ(exe->text.size(), exe->header.text_size());
        // An image that parse_buffer let through must also pass validate when asked again.
        ASSERT_TRUE(exe->validate(error)) << error;
        const uint32_t declared = interesting[rng() % std::size(interesting)];
        // A refused bound is fine here. An accepted one must keep the text and the header's size
        // equal and within 8 MiB.
        if (Tessivane::apply_static_analysis_bound(*exe, declared, error)) {
            ASSERT_EQ(exe->text.size(), exe->header.text_size());
            ASSERT_LE(exe->text.size(), 0x800000u);
        }
    }
    EXPECT_GT(accepted, 100);
}

}  // namespace
