// Scratch projects for the configuration tests: a temporary folder marked as a project root.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include "testing/temp_dir.h"

namespace config_test {

class TempProject {
public:
    TempProject() { write("licenses/tessivane-LICENSE", ""); }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path write(const std::string& rel, const std::string& text) const {
        const std::filesystem::path p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(root_ / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    TvTempDir tmp_{"tv_config"};
    std::filesystem::path root_ = tmp_.path();
};

// The message of the exception `fn` throws, or "" when it returns.
inline std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// "@" stands for `path` in expected messages.
inline std::string with_path(std::string text, const std::string& path) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, path);
    return text;
}

// A PS-X EXE image with the given header fields and `text_size` bytes of zero text.
inline std::string make_psx_exe(uint32_t pc, uint32_t load, uint32_t text_size, uint32_t word38 = 0) {
    std::string img(2048 + text_size, '\0');
    img.replace(0, 8, "PS-X EXE");
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++) img[off + i] = static_cast<char>(v >> (8 * i));
    };
    put(0x10, pc);
    put(0x18, load);
    put(0x1C, text_size);
    put(0x30, 0x801FFF00);
    put(0x38, word38);
    return img;
}

}  // namespace config_test
