// SPDX-License-Identifier: Apache-2.0
// exposure_text.cpp - header-name comparison, payload lines, exposed names
// and values; no request and no host call, only APR pools.
#include "exposure_text.h"

#include <apr_strings.h>

#include <cstdint>
#include <cstring>

#include "../agent.h"
#include "../text.h"

namespace {

// Turns payload text into the names and values that get exposed, and decides which header names
// count as look-alikes. A caller walks the payload with split_payload_line, screens each key, then
// builds the name and the value. Until then key and value are pointers into the payload with a
// length; the two builders make NUL-terminated pool copies. No state is kept between calls.
constexpr char kEscapedByBackslash[] = "'\"\\";

bool is_ascii_letter_or_digit(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9');
}

unsigned char ascii_upper(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Eight bytes at a time: a name is upper-cased for every exposed attribute
// of every request. Bytes from 0x80 up stay as they are.
void upper_case_in_place(char *text, size_t length) {
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        const uint64_t low7 = word & kLow7;
        const uint64_t from_a = low7 + 0x1f1f1f1f1f1f1f1fULL;   // high bit: >= 'a'
        const uint64_t after_z = low7 + 0x0505050505050505ULL;  // high bit: > 'z'
        const uint64_t lower = from_a & ~after_z & ~word & kHigh;
        word ^= lower >> 2;  // 0x80 >> 2 is the case bit
        std::memcpy(text + i, &word, sizeof word);
    }
    for (; i < length; ++i)
        text[i] = static_cast<char>(ascii_upper(static_cast<unsigned char>(text[i])));
}

bool is_escaped_char(char byte) {
    // strchr also finds the terminating NUL of its string, so a NUL byte has to be ruled out
    // first.
    return byte != '\0' && std::strchr(kEscapedByBackslash, byte) != nullptr;
}

// Letters, digits and !#$%&'*+-.^_`|~: the bytes of an HTTP header name.
struct ByteClass {
    bool bytes[256];
};

constexpr ByteClass header_token_class() {
    ByteClass c{};
    for (int b = '0'; b <= '9'; ++b) c.bytes[b] = true;
    for (int b = 'a'; b <= 'z'; ++b) c.bytes[b] = true;
    for (int b = 'A'; b <= 'Z'; ++b) c.bytes[b] = true;
    for (const char *p = "!#$%&'*+-.^_`|~"; *p != '\0'; ++p)
        c.bytes[static_cast<unsigned char>(*p)] = true;
    return c;
}

constexpr ByteClass kHeaderToken = header_token_class();

// Takes off enclosing quote pairs, one layer at a time, either kind per layer.
void unquote(const char **begin, const char **end) {
    // Two bytes at least, or a lone quote would count as both ends of a pair.
    while (*end - *begin >= 2) {
        char first = **begin;
        char last = (*end)[-1];
        if (first != last || (first != '"' && first != '\'')) return;
        ++*begin;
        --*end;
    }
}

// Resolves the escapes of [begin, end) into out (which may be begin itself:
// the output never runs ahead of the input), a run of plain bytes at a time.
char *unescape_into(const char *begin, const char *end, char *out) {
    for (const char *p = begin; p < end;) {
        const auto *slash = static_cast<const char *>(std::memchr(p, '\\', end - p));
        const char *run_end = slash != nullptr ? slash : end;
        if (out != p) std::memmove(out, p, static_cast<size_t>(run_end - p));
        out += run_end - p;
        if (slash == nullptr) break;
        if (slash + 1 < end && is_escaped_char(slash[1])) {
            *out++ = slash[1];
            p = slash + 2;
        } else {
            *out++ = '\\';
            p = slash + 1;
        }
    }
    return out;
}

}  // namespace

unsigned char fold_header_name_byte(unsigned char byte) noexcept {
    // Folds byte for byte, so lengths are kept: "x-user.id" and "X_USER_ID" compare equal.
    return is_ascii_letter_or_digit(byte) ? ascii_upper(byte) : static_cast<unsigned char>('_');
}

int header_name_has_prefix(const char *name, const char *prefix) noexcept {
    if (name == nullptr || prefix == nullptr) return 0;
    for (; *prefix != '\0'; ++prefix, ++name) {
        // Without this stop the NUL would fold to '_', match a '_' in the prefix and let the loop
        // run past the name.
        if (*name == '\0') return 0;
        if (fold_header_name_byte(static_cast<unsigned char>(*name)) !=
            fold_header_name_byte(static_cast<unsigned char>(*prefix))) {
            return 0;
        }
    }
    return 1;
}

int header_names_match(const char *name, const char *other) noexcept {
    if (name == nullptr || other == nullptr) return 0;
    return std::strlen(name) == std::strlen(other) && header_name_has_prefix(name, other);
}

const char *split_payload_line(const char *line, PayloadAttributeLine *out) noexcept {
    const char *end = std::strchr(line, '\n');
    const char *line_end = end != nullptr ? end : line + std::strlen(line);
    const char *equals = static_cast<const char *>(std::memchr(line, '=', line_end - line));
    *out = PayloadAttributeLine{};
    if (equals != nullptr) {
        out->has_equals = 1;
        out->key = line;
        out->key_length = static_cast<size_t>(equals - line);
        out->value = equals + 1;
        out->value_length = static_cast<size_t>(line_end - (equals + 1));
    }
    if (end == nullptr || end[1] == '\0') return nullptr;
    return end + 1;
}

int is_attribute_key(const char *key, size_t key_length) noexcept {
    for (size_t i = 0; i < key_length; ++i) {
        if (!is_white_space(static_cast<unsigned char>(key[i]))) return 1;
    }
    return 0;
}

int is_update_flag_key(const char *key, size_t key_length) noexcept {
    size_t flag_length = sizeof VLAA_ZPH_UPDATE_FLAG - 1;
    // The length is tested first because the key is not NUL-terminated and memcmp could read
    // beyond it.
    return key_length >= flag_length && std::memcmp(key, VLAA_ZPH_UPDATE_FLAG, flag_length) == 0;
}

int is_header_token(const char *key, size_t key_length) noexcept {
    if (key_length == 0) return 0;
    for (size_t i = 0; i < key_length; ++i) {
        if (!kHeaderToken.bytes[static_cast<unsigned char>(key[i])]) return 0;
    }
    return 1;
}

namespace {

// Sixteen bytes at a time in the compiler's portable vector type: the whole
// payload passes this scan on every exposure.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Non-zero lanes where the block holds a control byte.
Bytes16 control_lanes(const Bytes16 &v, bool line_feed_allowed) {
    Bytes16 bad = ((v & 0xe0) == 0) & (v != '\t');  // below 0x20, tab aside
    if (line_feed_allowed) bad &= (v != '\n');
    return bad | (v == 0x7f);
}

bool any_lane(const Bytes16 &lanes) {
    uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

Bytes16 block_at(const char *text) {
    Bytes16 block;
    std::memcpy(&block, text, sizeof block);
    return block;
}

bool is_control(unsigned char byte, bool line_feed_allowed) {
    if (byte == '\n' && line_feed_allowed) return false;
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

int control_byte_in(const char *text, size_t length, bool line_feed_allowed) {
    constexpr size_t kBlock = sizeof(Bytes16);
    size_t i = 0;
    // Four blocks to one test: a payload mostly holds no control byte at all.
    for (; i + 4 * kBlock <= length; i += 4 * kBlock) {
        const Bytes16 lanes = control_lanes(block_at(text + i), line_feed_allowed) |
                              control_lanes(block_at(text + i + kBlock), line_feed_allowed) |
                              control_lanes(block_at(text + i + 2 * kBlock), line_feed_allowed) |
                              control_lanes(block_at(text + i + 3 * kBlock), line_feed_allowed);
        if (any_lane(lanes)) return 1;
    }
    for (; i + kBlock <= length; i += kBlock) {
        if (any_lane(control_lanes(block_at(text + i), line_feed_allowed))) return 1;
    }
    for (; i < length; ++i) {
        if (is_control(static_cast<unsigned char>(text[i]), line_feed_allowed)) return 1;
    }
    return 0;
}

}  // namespace

int span_has_control_byte(const char *text, size_t length) noexcept {
    return control_byte_in(text, length, false);
}

int payload_has_control_byte(const char *text, size_t length) noexcept {
    return control_byte_in(text, length, true);
}

int has_control_byte(const char *text) noexcept {
    return control_byte_in(text, std::strlen(text), false);
}

char *build_exposed_name(apr_pool_t *pool, const char *prefix, const char *key,
                         size_t key_length) noexcept {
    size_t prefix_length = prefix != nullptr ? std::strlen(prefix) : 0;
    char *name = static_cast<char *>(apr_palloc(pool, prefix_length + key_length + 1));
    if (name == nullptr) return nullptr;
    if (prefix_length > 0) std::memcpy(name, prefix, prefix_length);
    std::memcpy(name + prefix_length, key, key_length);
    name[prefix_length + key_length] = '\0';
    upper_case_in_place(name, prefix_length + key_length);
    return name;
}

char *decode_exposed_value(apr_pool_t *pool, const char *value, size_t value_length) noexcept {
    char *copy = static_cast<char *>(apr_palloc(pool, value_length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, value, value_length);
    copy[value_length] = '\0';
    decode_value_in_place(copy, value_length);
    return copy;
}

size_t decode_value_in_place(char *value, size_t value_length, bool may_hold_escapes) noexcept {
    const char *begin = value;
    const char *end = value + value_length;
    trim_blanks(&begin, &end);
    unquote(&begin, &end);
    char *out = value + (end - begin);
    if (may_hold_escapes)
        out = unescape_into(begin, end, value);
    else if (begin != value)
        std::memmove(value, begin, static_cast<size_t>(end - begin));
    *out = '\0';
    return static_cast<size_t>(out - value);
}
