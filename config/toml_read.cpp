/*
 * Converts between text and the typed values of a configuration file. parse_hex does the digit
 * work for every hex reader here: parse_hex32 narrows its result, and toml_hex32 and
 * toml_hex32_list feed it strings taken from a table. Its failures go through hex_fail, so they
 * share one message form that quotes the whole input.
 */
#include "config/toml_read.h"

#include <cctype>

namespace TessivaneV4 {

namespace {

[[noreturn]] void hex_fail(const std::string& text, const std::string& field, const char* reason) {
    config_fail("config field '{}': expected hex string, got '{}' ({})", field, text, reason);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint64_t parse_hex(const std::string& text, const std::string& field) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    if (i < text.size() && text[i] == '-') hex_fail(text, field, "negative");
    if (i < text.size() && text[i] == '+') i++;
    // The prefix is skipped only when both characters are there, so "0" stays a digit. "0x" alone
    // is skipped whole and then fails the next check for lack of a digit.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    if (i >= text.size() || hex_digit_value(text[i]) < 0) hex_fail(text, field, "stoul");
    uint64_t value = 0;
    for (; i < text.size(); i++) {
        int d = hex_digit_value(text[i]);
        if (d < 0) hex_fail(text, field, "trailing text");
        // The next shift would push out the top four bits, so they must still be zero. Sixteen F
        // digits pass and a seventeenth digit fails, while leading zeros may be of any number.
        if (value >> 60) hex_fail(text, field, "stoul");
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    return value;
}

uint32_t parse_hex32(const std::string& text, const std::string& field) {
    uint64_t value = parse_hex(text, field);
    if (value > 0xFFFFFFFFull) hex_fail(text, field, "does not fit in 32 bits");
    return static_cast<uint32_t>(value);
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string toml_quote(std::string_view text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : text) {
        // Unsigned, so that bytes from 0x80 up do not compare below 0x20 where char is signed;
        // they are copied as they stand.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += kDigits[c >> 4];
                out += kDigits[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

bool toml_has(const toml::value& table, const std::string& key) {
    return table.contains(key);
}

double toml_number(const toml::value& table, const std::string& key) {
    const toml::value& v = toml::find(table, key);
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

uint32_t toml_hex32(const toml::value& table, const std::string& key, const std::string& path) {
    return parse_hex32(toml::find<std::string>(table, key), path);
}

void toml_hex32_list(const toml::value& table, const std::string& key, const std::string& path,
                     std::vector<uint32_t>& out) {
    if (!toml_has(table, key)) return;
    // Items are appended as they are read: when a later one fails, the earlier ones are already in
    // `out`.
    for (const toml::value& item : toml::find(table, key).as_array())
        out.push_back(parse_hex32(item.as_string().str, path));
}

}  // namespace TessivaneV4
