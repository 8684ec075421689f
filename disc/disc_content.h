// Whether a disc image is the stock disc a build needs: its content digest (the image file, or every
// raw sector of a CHD) and the build's list of accepted digests and table-of-contents fingerprints.
// The host checks the disc with these before a start; the mod session resolves plans against the
// same digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TessivaneV4 {

// SHA-256 (lower-case hex) of the image's data file, or of every raw sector of a CHD. An empty
// path gives true and an empty digest; on failure false, with a reason in `error` when given.
bool disc_content_sha256(const std::filesystem::path& path, std::string* digest, std::string* error = nullptr);
// Whether the image is one of the accepted originals (both lists empty: always).
bool required_disc_content_matches(const std::filesystem::path& path, const std::vector<std::string>& digests,
                                   std::string* error, const std::vector<std::string>& fingerprints);
// The accepted digests and table-of-contents fingerprints of this build (filled from game.toml).
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();
bool required_original_disc_matches(const std::filesystem::path& path, std::string* error = nullptr);

// The 64 lower-case hexadecimal digits of a SHA-256 digest.
std::string sha256_hex(const uint8_t digest[32]);

}  // namespace TessivaneV4
