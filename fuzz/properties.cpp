// SPDX-License-Identifier: Apache-2.0
// set_velmoraagent_configuration_file on arbitrary file contents, written to
// a temporary file for each input (on /dev/shm where there is one).
// Obfuscation keys are set so that an obfuscated password is really
// decrypted.
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"

namespace {
fuzz::InputFile input_file;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_library();
    for (int i = 0; i < 24; ++i)
        deployment.obfuscation_key[i] = static_cast<unsigned char>(3 * i + 1);
    for (int i = 0; i < 8; ++i) deployment.obfuscation_iv[i] = static_cast<unsigned char>(0xF0 - i);
    deployment.have_obfuscation = true;
    input_file.open("properties");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input_file.write(data, size);
    zephyl_instance *instance = zephyl_create_instance();
    if (instance == nullptr) abort();
    // Two iterations keep each password line's key derivation cheap.
    set_zephyl_iterations_number(instance, 2);
    int rc = set_velmoraagent_configuration_file(instance, input_file.path());
    if (rc == 0 && instance->password == nullptr) fuzz::fail("success without a password");
    zephyl_release_instance(instance);
    return 0;
}
