// SPDX-License-Identifier: Apache-2.0
// zephyl_decode on arbitrary binary token structures: the input is wrapped in
// the token text coding first, so mutations hit the fields, not the Base64.
// Each structure is decoded with the password's keys and with a key manager.
#include <cstdlib>

#include "fuzz_support.h"

namespace {

zephyl_instance *with_password = nullptr;
zephyl_instance *with_keymanager = nullptr;

// Keys of every kind the library has to cope with: too long (cut), too
// short (refused), exact, and none.
int keymanager(int, const unsigned char *, int, int suite, unsigned char **key, int *key_length,
               void *, void *, void *) {
    static const int lengths[4] = {0, 40, 8, 24};
    if (suite < 1 || suite > 3) return -1;
    *key_length = lengths[suite];
    *key = static_cast<unsigned char *>(malloc(static_cast<size_t>(*key_length)));
    if (*key == nullptr) return 1;
    for (int i = 0; i < *key_length; ++i) (*key)[i] = static_cast<unsigned char>(0x41 + i);
    return 0;
}

void decode_with(zephyl_instance *instance, const char *text) {
    zephyl_tokendata token{};
    int rc = zephyl_decode(instance, text, &token, nullptr, nullptr, nullptr);
    if (rc != 0 && (token.payload != nullptr || token.payload_length != 0))
        fuzz::fail("failed decode left data in the record");
    if (rc == 0 && !fuzz::payload_well_formed(token))
        fuzz::fail("decoded payload is not terminated at its length");
    zephyl_free_tokendata(&token);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_library();
    with_password = fuzz::password_instance();
    with_keymanager = zephyl_create_instance();
    if (with_keymanager == nullptr || set_keymanager(with_keymanager, keymanager) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 100000) return 0;
    char *text = nullptr;
    if (base64_url_safe_modified_encode(data, static_cast<int>(size), &text, nullptr) != 0)
        fuzz::fail("encoding non-empty bytes failed");
    decode_with(with_password, text);
    decode_with(with_keymanager, text);
    zephyl_free(text);
    return 0;
}
