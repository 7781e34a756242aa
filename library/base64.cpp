// SPDX-License-Identifier: Apache-2.0
// base64.cpp - token-text recognition, the standard and the modified
// URL-safe Base64 codings, and the removal of CBC padding.
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// One coding: its alphabet, padding character and message texts.
struct Coding {
    // Holds 64 characters in value order: the index of a character is its 6-bit value. encode()
    // indexes it directly and make_table() inverts it for decoding.
    const char *alphabet;
    // Lies outside the coding's own alphabet, so value_of() gives -1 for it. decode() relies on
    // that to stop at the padding.
    char padding;
    const char *encode_no_input;
    const char *encode_no_output;
    const char *encode_out_of_memory;
    const char *encode_succeeded;
    const char *decode_no_input;
    const char *decode_not_multiple;
    const char *decode_no_output;
    const char *decode_no_output_length;
    const char *decode_illegal;
    const char *decode_allocating;
    const char *decode_out_of_memory;
};

// table_of() recognises this object by its address, so it has to be passed on by reference and not
// as a copy.
const Coding kStandard = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    '=',
    "Cannot base64 encode - input data is not available",
    "Cannot base64 encode - output storage of buffer is null",
    "Cannot base64 encode - out of memory",
    "Succeeded to base64 encode",
    "Cannot base64 decode - input data is not available",
    "Cannot base64 decode - source buffer is not multiple of 4",
    "Cannot base64 decode - output storage of buffer is null",
    "Cannot base64 decode - output storage of buffer length is null",
    "Cannot base64 decode - source buffer has illegal characters",
    "Allocating buffer for base64 decoded data...",
    "Cannot base64 decode - out of memory",
};

// Differs from the standard coding in values 62 and 63, which are '-' and '_' here, and in the
// padding, which is '*' in place of '='. The other 62 characters have the same values in both.
const Coding kUrlSafe = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
    '*',
    "Cannot base64 url safe encode - input data is not available",
    "Cannot base64 url safe encode - output storage of buffer is null",
    "Cannot base64 url safe encode - out of memory",
    "Succeeded to base64 url safe encode",
    "Cannot base64 url safe decode - input data is not available",
    "Cannot base64 url safe decode - source buffer is not multiple of 4",
    "Cannot base64 url safe decode - output storage of buffer is null",
    "Cannot base64 url safe decode - output storage of buffer length is null",
    "Cannot base64 url safe decode - source buffer has illegal characters",
    "Allocating buffer for base64 url safe decoded data...",
    "Cannot base64 url safe decode - out of memory",
};

// Character -> 6-bit value, or -1 for a character outside the alphabet.
using DecodeTable = std::array<signed char, 256>;

// Inverts an alphabet: for the standard one, 'A' maps to 0 and '/' to 63, and the 192 bytes
// outside it keep -1.
DecodeTable make_table(const char *alphabet) {
    DecodeTable table;
    // The array starts uninitialised, and a zero left in it would read as the value of 'A', so
    // unused entries need a mark that is not a 6-bit value.
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

// The 6-bit value of a character, -1 off the alphabet.
int value_of(const DecodeTable &table, char c) {
    // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c): -1 marks bytes off the alphabet
    return table[static_cast<unsigned char>(c)];
}

// Each table is built once, on the first call, and C++ guarantees that concurrent first calls wait
// for it. The choice compares addresses, so anything other than kStandard itself gets the URL-safe
// table.
const DecodeTable &table_of(const Coding &coding) {
    static const DecodeTable kStandardTable = make_table(kStandard.alphabet);
    static const DecodeTable kUrlSafeTable = make_table(kUrlSafe.alphabet);
    return &coding == &kStandard ? kStandardTable : kUrlSafeTable;
}

// On success *out is a malloc'd, null-terminated text that the caller has to free; on failure it
// is null. out_length may be null, since the text ends itself, but an empty input is an error and
// does not give an empty text.
int encode(const Coding &coding, const unsigned char *in, int length, char **out, int *out_length) {
    // Cleared before the checks, so every failure below leaves a null buffer and a zero length
    // behind.
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (in == nullptr || length < 1) {
        error("%s", coding.encode_no_input);
        return -1;
    }
    if (out == nullptr) {
        error("%s", coding.encode_no_output);
        return -1;
    }
    // Rounds up to whole groups of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The
    // sum is made in size_t because length + 2 could overflow an int.
    size_t text_length = (static_cast<size_t>(length) + 2) / 3 * 4;
    // The bound keeps the length within the int that *out_length stores. A longer text takes the
    // same path as a failed malloc. The extra byte is for the terminator.
    char *text = text_length < INT_MAX ? static_cast<char *>(malloc(text_length + 1)) : nullptr;
    if (text == nullptr) {
        error("%s", coding.encode_out_of_memory);
        return -1;
    }
    const char *alphabet = coding.alphabet;
    size_t o = 0;
    int i = 0;
    for (; i + 2 < length; i += 3) {
        // The bytes of "ZPH", 5A 50 48, make the group 5A5048, which splits into 22, 37, 1 and 8:
        // "WlBI", the opening that is_zephyl() looks for.
        uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        text[o++] = alphabet[group >> 18];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = alphabet[(group >> 6) & 63];
        text[o++] = alphabet[group & 63];
    }
    // One or two bytes are left, and the missing low bits count as zero. The single byte 0x41
    // gives the values 16 and 16, so "QQ" and two padding characters; two bytes give three
    // characters and one padding character.
    if (i < length) {
        bool two = i + 1 < length;
        uint32_t group = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
        text[o++] = alphabet[group >> 18];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = two ? alphabet[(group >> 6) & 63] : coding.padding;
        text[o++] = coding.padding;
    }
    // The terminator is not counted in o, so *out_length is the text length as strlen() would give
    // it.
    text[o] = '\0';
    *out = text;
    if (out_length != nullptr) *out_length = static_cast<int>(o);
    inform("%s", coding.encode_succeeded);
    return 0;
}

// The whole text is alphabet characters, optionally followed by exactly one
// or two padding characters; nothing else is accepted (no silent prefix).
bool valid_text(const DecodeTable &table, char padding, const char *in, int length) {
    // Counts the alphabet characters at the start. OR-ing four values tests them together, because
    // -1 has all its bits set and makes the result negative.
    int run = 0;
    // Whole groups first, four characters to one test; the first character
    // off the alphabet is then found one at a time.
    while (run + 4 <= length && (value_of(table, in[run]) | value_of(table, in[run + 1]) |
                                 value_of(table, in[run + 2]) | value_of(table, in[run + 3])) >= 0)
        run += 4;
    while (run < length && value_of(table, in[run]) >= 0) ++run;
    // Whatever follows the run has to be padding to the end. "QQ==" leaves a rest of 2 and passes,
    // "Q===" leaves 3 and fails, and "QQ=A" leaves 2 but fails on the 'A'.
    int rest = length - run;
    if (rest == 0) return true;
    if (rest > 2) return false;
    for (int i = run; i < length; ++i)
        if (in[i] != padding) return false;
    return true;
}

// On success *out is a malloc'd buffer that the caller has to free, and both outputs are required,
// since the bytes may contain nulls. url_safe does not pick the alphabet, which comes from coding;
// it picks the function that reports a bad text and the closing message.
int decode(const Coding &coding, const char *in, int length, unsigned char **out, int *out_length,
           bool url_safe) {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (in == nullptr || length < 1) {
        error("%s", coding.decode_no_input);
        return -1;
    }
    // A token text is the sender's; any other text is the caller's own.
    void (*const text_fault)(const char *, ...) = url_safe ? token_fault : error;
    // Padding is mandatory in both codings, so a text with its padding stripped is refused here,
    // before its characters are looked at.
    if (length % 4 != 0) {
        text_fault("%s", coding.decode_not_multiple);
        return -1;
    }
    if (out == nullptr) {
        error("%s", coding.decode_no_output);
        return -1;
    }
    if (out_length == nullptr) {
        error("%s", coding.decode_no_output_length);
        return -1;
    }
    const DecodeTable &table = table_of(coding);
    // Checked before anything is allocated, so no partly decoded buffer has to be released, and
    // the loops below may take the first character without a value for the start of the padding.
    if (!valid_text(table, coding.padding, in, length)) {
        text_fault("%s", coding.decode_illegal);
        return -1;
    }
    inform("%s", coding.decode_allocating);
    // An upper bound, as padding only makes the result shorter: 8 characters reserve 6 bytes and
    // one more for the terminator.
    auto *bytes = static_cast<unsigned char *>(malloc(static_cast<size_t>(length) / 4 * 3 + 1));
    if (bytes == nullptr) {
        error("%s", coding.decode_out_of_memory);
        return -1;
    }
    int n = 0;
    int i = 0;
    // Four characters make three bytes; the text was checked, so only its
    // last group can hold padding, and that group is read as before.
    for (; i + 4 <= length; i += 4) {
        const int a = value_of(table, in[i]);
        const int b = value_of(table, in[i + 1]);
        const int c = value_of(table, in[i + 2]);
        const int d = value_of(table, in[i + 3]);
        // A group with padding is left to the loop below. Leaving before the shifts also keeps -1
        // out of the group.
        if ((a | b | c | d) < 0) break;
        const uint32_t group = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                               static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
        // The casts keep the low 8 bits, so the higher bytes of the group need no mask.
        bytes[n++] = static_cast<unsigned char>(group >> 16);
        bytes[n++] = static_cast<unsigned char>(group >> 8);
        bytes[n++] = static_cast<unsigned char>(group);
    }
    uint64_t bits = 0;
    int bit_count = 0;
    // Reads the group that holds padding, if there is one. For "QQ==" the first 16 gives 6 bits,
    // the second makes 16 * 64 + 16 = 1040 with 12 bits, and 1040 >> 4 = 65 is the one byte
    // written. The 4 bits left over are dropped.
    for (; i < length; ++i) {
        int value = value_of(table, in[i]);
        if (value < 0) break;  // the padding
        bits = bits << 6 | static_cast<uint64_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes[n++] = static_cast<unsigned char>(bits >> bit_count);
        }
    }
    // One byte past the data and not counted in n, so a caller may print decoded text as a string.
    bytes[n] = '\0';
    *out = bytes;
    *out_length = n;
    if (url_safe)
        inform("Succeeded to base64 url safe decode the token - decoded length is %i", n);
    else
        inform("Succeeded to base64 decode");
    return 0;
}

struct TokenAlphabet {
    // Indexed by the unsigned value of a character; true marks the alphabet and the padding '*'.
    bool bytes[256];
};

// One load per byte: every cookie of the agent's name passes this scan.
constexpr TokenAlphabet make_token_alphabet() {
    // The braces set every entry to false, so only the characters named below become true.
    TokenAlphabet a{};
    for (int c = 'A'; c <= 'Z'; ++c) a.bytes[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) a.bytes[c] = true;
    for (int c = '0'; c <= '9'; ++c) a.bytes[c] = true;
    a.bytes[static_cast<int>('-')] = a.bytes[static_cast<int>('_')] =
        a.bytes[static_cast<int>('*')] = true;
    return a;
}

// Computed at compile time, so the scan needs no first-use check of the kind that the decode
// tables have.
constexpr TokenAlphabet kTokenAlphabet = make_token_alphabet();

// Sixteen bytes at a time in the compiler's portable vector type.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// A vector comparison gives 0xFF in each byte that passes and 0 in each that fails. A single bad
// character therefore leaves a zero byte in one half, and the AND of both halves is no longer all
// ones.
bool block_in_alphabet(const Bytes16 &v) {
    const Bytes16 in = ((v >= 'A') & (v <= 'Z')) | ((v >= 'a') & (v <= 'z')) |
                       ((v >= '0') & (v <= '9')) | (v == '-') | (v == '_') | (v == '*');
    uint64_t halves[2];
    // Copying the vector out avoids reading it through a pointer of another type, which the
    // aliasing rules forbid.
    std::memcpy(halves, &in, sizeof halves);
    return (halves[0] & halves[1]) == ~uint64_t{0};
}

// True when every byte of the text is in the alphabet.
bool all_token_characters(const char *text, int length) {
    const size_t n = static_cast<size_t>(length);
    size_t i = 0;
    // Whole blocks first: for 40 characters this takes two blocks and leaves 8 to the loop below.
    // The bound keeps the last block from reading past the text.
    for (; i + sizeof(Bytes16) <= n; i += sizeof(Bytes16)) {
        Bytes16 block;
        // The text can start at any address, and memcpy makes no demand on alignment.
        std::memcpy(&block, text + i, sizeof block);
        if (!block_in_alphabet(block)) return false;
    }
    for (; i < n; ++i) {
        // Without the cast, a byte above 127 would be a negative index where char is signed.
        if (!kTokenAlphabet.bytes[static_cast<unsigned char>(text[i])]) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Tells from its form alone whether a text can be a token; nothing is decoded and no key is
// needed. A '*' passes here at any place after the opening, as the position of the padding is
// checked by valid_text() when the text is decoded. Returns 1 for a match and 0 otherwise.
ZEPHYL_EXPORT int is_zephyl(const char *text, int length) noexcept {
    // A null text is reported with the same message as a short one. The length check also
    // guarantees the four bytes that memcmp reads below.
    if (length < 40 || text == nullptr) {
        token_fault(
            "Token does not match the Zephyl type - its length (%i bytes) is small to fit "
            "the layout",
            length);
        return 0;
    }
    if (length % 4 != 0) {
        token_fault(
            "Token does not match the Zephyl type - the given length of base64-encoded "
            "buffer (%i bytes) is not a multiple of 4",
            length);
        return 0;
    }
    // Three bytes fill exactly one group of four characters, so the encoded literal is the same
    // whatever follows it, and it can be compared without decoding.
    if (memcmp(text, "WlBI", 4) != 0) {
        token_fault(
            "Token does not match the Zephyl type - the layout does not start with the "
            "static \"ZPH\" literal");
        return 0;
    }
    if (!all_token_characters(text, length)) {
        token_fault(
            "Token does not match the Zephyl type - encoding of the token does not "
            "match the base64 url-safe modified character set");
        return 0;
    }
    return 1;
}

ZEPHYL_EXPORT int base64_encode(const unsigned char *in, int length, char **out,
                                int *out_length) noexcept {
    return encode(kStandard, in, length, out, out_length);
}

// Passes false, so a malformed text is reported through error() and not as a fault of a token.
ZEPHYL_EXPORT int base64_decode(const char *in, int length, unsigned char **out,
                                int *out_length) noexcept {
    return decode(kStandard, in, length, out, out_length, false);
}

ZEPHYL_EXPORT int base64_url_safe_modified_encode(const unsigned char *in, int length, char **out,
                                                  int *out_length) noexcept {
    return encode(kUrlSafe, in, length, out, out_length);
}

// Passes true, so a malformed text is reported through token_fault(). Null arguments and a failed
// allocation still go to error().
ZEPHYL_EXPORT int base64_url_safe_modified_decode(const char *in, int length, unsigned char **out,
                                                  int *out_length) noexcept {
    return decode(kUrlSafe, in, length, out, out_length, true);
}

// Works in place and shortens only *length; the padding bytes stay in the buffer, and on failure
// *length is unchanged. With a block of 16, a length of 32 and a last byte of 5, the last five
// bytes must all be 5 and the new length is 27.
int unpadd_after_cbc_decryption(unsigned char *buffer, int *length, int suite) noexcept {
    if (buffer == nullptr || length == nullptr || *length <= 0) {
        error("Cannot unpadd - incorrect input data");
        return -1;
    }
    int block = suite_block_size(suite);
    // The null suite has a block size of 0 in the suite table. Turning it away here also keeps the
    // remainder below from dividing by zero.
    if (block <= 0) {
        error("Cannot unpadd - unhandled cipher suite");
        return -1;
    }
    if (*length % block != 0) {
        token_fault("Cannot unpadd - buffer size is not multiple of CBC block size");
        return -1;
    }
    int n = buffer[*length - 1];
    // This padding is 1 to block bytes long, also for data that already filled its last block, so
    // a zero cannot be a count.
    if (n == 0) {
        token_fault("Cannot unpadd - number of padding characters is zero");
        return -1;
    }
    // The largest count is a whole block: 16 bytes that are all 16 are accepted and leave a length
    // of 0, which the caller has to expect.
    if (n > block) {
        token_fault(
            "Cannot unpadd - number of padding characters %i exceeds CBC block size %i "
            "(incorrect decryption key?)",
            n, block);
        return -1;
    }
    if (n > *length) {
        token_fault("Cannot unpadd - number of padding characters %i exceeds buffer size %i", n,
                    *length);
        return -1;
    }
    for (int i = *length - n; i < *length; ++i) {
        if (buffer[i] != n) {
            token_fault("Cannot unpadd - incorrect padding character %02x", buffer[i]);
            return -1;
        }
    }
    if (n == 1)
        inform("Removed 1 padding character");
    else
        inform("Removed %i padding characters", n);
    *length -= n;
    return 0;
}

}  // extern "C"
