// SPDX-License-Identifier: Apache-2.0
// zephyl_encode then zephyl_decode: every token the library writes must open
// again to the same version, suite and payload. Input: suite, compression
// level and version bytes, then the payload text.
#include "fuzz_support.h"

namespace {
zephyl_instance *instance = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_library();
    instance = fuzz::password_instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    int suite = data[0] % 4;
    int level = data[1] % 11 - 1;
    uint8_t version = data[2] % 2;
    std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
    text.resize(strlen(text.c_str()));
    if (set_zephyl_zlib_compression_level(instance, level) != 0) fuzz::fail("level refused");

    zephyl_tokendata record{};
    record.version = version;
    record.cipher_suite = static_cast<uint8_t>(suite);
    record.payload = text.empty() ? nullptr : fuzz::heap_copy(text);
    record.payload_length = static_cast<int32_t>(text.size());
    char *token_text = zephyl_encode(instance, &record, nullptr, nullptr, nullptr);
    zephyl_free_tokendata(&record);
    if (token_text == nullptr) return 0;  // empty payload of a cipher suite, or too large

    if (!is_zephyl(token_text, static_cast<int>(strlen(token_text))))
        fuzz::fail("encoded token is not recognised");
    zephyl_tokendata token{};
    if (zephyl_decode(instance, token_text, &token, nullptr, nullptr, nullptr) != 0)
        fuzz::fail("encoded token does not decode");
    if (token.version != version || token.cipher_suite != suite ||
        token.payload_length != static_cast<int32_t>(text.size()) ||
        memcmp(token.payload != nullptr ? token.payload : "", text.data(), text.size()) != 0)
        fuzz::fail("decoded token differs from the encoded record");
    zephyl_free_tokendata(&token);
    zephyl_free(token_text);
    return 0;
}
