// JSON validity for tests that check large texts (a debug reply may hold tens of megabytes).
// Test sources are compiled unoptimised (tv_test_compile_options), and the JSON library's lexer
// instantiated there spends seconds on such a text; this one is compiled as the libraries are.
#pragma once

#include <string_view>

// Whether `text` is exactly one JSON value, surrounding whitespace allowed: nlohmann::json::accept.
bool tv_json_accept(std::string_view text);
