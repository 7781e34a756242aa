// SPDX-License-Identifier: Apache-2.0
// Both Base64 decoders on arbitrary text, is_zephyl, and both codings' round
// trip of arbitrary bytes.
#include <climits>

#include "fuzz_support.h"

namespace {

using Decoder = int (*)(const char *, int, unsigned char **, int *);
using Encoder = int (*)(const unsigned char *, int, char **, int *);

// Runs one decoder on text that need not be valid Base64 and checks both outcomes. The count
// starts at -1, so a decoder that fails without setting it to zero is caught as well.
void decode_any(Decoder decode, const char *text, int length) {
    unsigned char *bytes = nullptr;
    int count = -1;
    int rc = decode(text, length, &bytes, &count);
    if (rc == 0) {
        // Whole groups of four characters bound the result: a length of 10 allows at most 10 / 4 *
        // 3 = 6 bytes. The terminator sits at bytes[count], outside the count.
        if (bytes == nullptr || count < 0 || count > length / 4 * 3 || bytes[count] != '\0')
            fuzz::fail("decoded buffer does not match its length");
    } else if (bytes != nullptr || count != 0) {
        fuzz::fail("failed decode left output");
    }
    zephyl_free(bytes);
}

void round_trip(Encoder encode, Decoder decode, const uint8_t *data, int length) {
    char *text = nullptr;
    int text_length = -1;
    if (encode(data, length, &text, &text_length) != 0) fuzz::fail("encoding failed");
    // Padding rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The strlen
    // comparison also rules out a NUL inside the text.
    if (text_length != (length + 2) / 3 * 4 || static_cast<int>(strlen(text)) != text_length)
        fuzz::fail("encoded length is wrong");
    unsigned char *bytes = nullptr;
    int count = 0;
    if (decode(text, text_length, &bytes, &count) != 0 || count != length ||
        memcmp(bytes, data, static_cast<size_t>(length)) != 0)
        fuzz::fail("decoding the encoding gives other bytes");
    zephyl_free(bytes);
    zephyl_free(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Keeps the cast to int in range, and leaves room for the encoded text, which is a third
    // longer than the input.
    if (size > INT_MAX / 2) return 0;
    int length = static_cast<int>(size);
    // The input is not NUL-terminated: the decoders must keep to the length.
    const char *text = reinterpret_cast<const char *>(data);
    decode_any(base64_decode, text, length);
    decode_any(base64_url_safe_modified_decode, text, length);
    is_zephyl(text, length);
    // round_trip treats a refused encoding as a failure, so empty input is not put through it.
    if (length > 0) {
        round_trip(base64_encode, base64_decode, data, length);
        round_trip(base64_url_safe_modified_encode, base64_url_safe_modified_decode, data, length);
    }
    return 0;
}
