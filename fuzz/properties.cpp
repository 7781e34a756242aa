// set_velmoraagent_configuration_file on arbitrary file contents, written to
// a temporary file for each input (on /dev/shm where there is one).
// Obfuscation keys are set so that an obfuscated password is really
// decrypted.
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

char path[64];
int fd = -1;

// Memory-backed when possible: rewriting a truncated file on a disk file
// system flushes it on every close, which would dominate each run. The file
// is unlinked at once and reached through its descriptor, so a crashing run
// leaves nothing behind.
bool make_temp_file() {
    const char *dirs[] = {"/dev/shm", "/tmp"};
    for (const char *dir : dirs) {
        char name[64];
        snprintf(name, sizeof name, "%s/vl-fuzz-properties-XXXXXX", dir);
        fd = mkstemp(name);
        if (fd < 0) continue;
        unlink(name);
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        return true;
    }
    return false;
}

bool write_input(const uint8_t *data, size_t size) {
    if (ftruncate(fd, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_library();
    for (int i = 0; i < 24; ++i) deployment.obfuscation_key[i] = static_cast<unsigned char>(3 * i + 1);
    for (int i = 0; i < 8; ++i) deployment.obfuscation_iv[i] = static_cast<unsigned char>(0xF0 - i);
    deployment.have_obfuscation = true;
    if (!make_temp_file()) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!write_input(data, size)) abort();
    zephyl_instance *instance = zephyl_create_instance();
    if (instance == nullptr) abort();
    // Two iterations keep each password line's key derivation cheap.
    set_zephyl_iterations_number(instance, 2);
    int rc = set_velmoraagent_configuration_file(instance, path);
    if (rc == 0 && instance->password == nullptr) fuzz::fail("success without a password");
    zephyl_release_instance(instance);
    return 0;
}
