// A disk that fills up, for tests of what a writer keeps when its writes fail.
//
// The body runs in a child (testing/child_process.h) with a private mount namespace, where `folder`
// is an empty tmpfs of `bytes` bytes; the child's mounts vanish with it. The body sets up the files it
// needs, calls tv_fill_disk to use up what is left, runs the writer and checks the files: it returns
// "" when all holds, else what went wrong. Needs the right to mount (root, as CI runs): without it
// the result says skipped and the body never runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

struct TvFullDiskResult {
  bool skipped = false;  // the tmpfs could not be mounted here
  std::string failure;   // the body's answer, or how the child ended
};

TvFullDiskResult tv_on_small_disk(size_t bytes, const std::function<std::string(const std::filesystem::path& folder)>& body);

// Fills the file system of `folder` with a filler file until a write fails (no space left).
void tv_fill_disk(const std::filesystem::path& folder);

// Frees the filler again.
void tv_free_disk(const std::filesystem::path& folder);
