// SPDX-License-Identifier: Apache-2.0
// zephyl_decode on arbitrary token texts, as the module would hand them over.
#include "fuzz_support.h"

namespace {
zephyl_instance *instance = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_library();
    instance = fuzz::password_instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A C caller's text ends at its first NUL.
    std::string text(reinterpret_cast<const char *>(data), size);
    is_zephyl(text.c_str(), static_cast<int>(strlen(text.c_str())));

    zephyl_tokendata token{};
    int rc = zephyl_decode(instance, text.c_str(), &token, nullptr, nullptr, nullptr);
    if (rc != 0 && rc != -1 && rc != -2) fuzz::fail("decode status outside 0, -1, -2");
    if (rc != 0) {
        if (token.payload != nullptr || token.payload_length != 0 || token.keyinfo != nullptr)
            fuzz::fail("failed decode left data in the record");
        return 0;
    }
    if (!fuzz::payload_well_formed(token))
        fuzz::fail("decoded payload is not terminated at its length");
    zephyl_free_tokendata(&token);
    return 0;
}
