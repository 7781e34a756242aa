// SPDX-License-Identifier: Apache-2.0
// settings.cpp - deployment settings. The default salt and the password
// obfuscation key and IV must equal those of the identity server, so they
// come from the deployment (the environment) instead of the source.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"

DeploymentSettings deployment = {};

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2 * size hex digits into size bytes.
bool parse_hex(const char *text, unsigned char *out, size_t size) {
    if (strlen(text) != 2 * size) return false;
    for (size_t i = 0; i < size; ++i) {
        int high = hex_digit(text[2 * i]);
        int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

enum class Setting { kUnset, kRead, kMalformed };

// Unset and empty variables count as not given. The value is never logged:
// the key and IV are secrets.
Setting read_setting(const char *name, unsigned char *out, size_t size) {
    const char *text = getenv(name);
    if (text == nullptr || text[0] == '\0') return Setting::kUnset;
    if (parse_hex(text, out, size)) return Setting::kRead;
    error(
        "Cannot initialize the Zephyl library - the deployment setting %s is malformed "
        "(expected %zu hexadecimal digits)",
        name, 2 * size);
    return Setting::kMalformed;
}

// Moves the parsed values into place. The salt is copied into the same
// array, since instances point at deployment.default_salt.
void commit(const DeploymentSettings &settings) {
    memcpy(deployment.default_salt, settings.default_salt, sizeof settings.default_salt);
    memcpy(deployment.obfuscation_key, settings.obfuscation_key, sizeof settings.obfuscation_key);
    memcpy(deployment.obfuscation_iv, settings.obfuscation_iv, sizeof settings.obfuscation_iv);
    deployment.have_obfuscation = settings.have_obfuscation;
}

}  // namespace

int load_deployment_settings() {
    DeploymentSettings settings = {};
    Setting salt =
        read_setting("ZEPHYL_DEFAULT_SALT", settings.default_salt, sizeof settings.default_salt);
    Setting key = read_setting("ZEPHYL_OBFUSCATION_KEY", settings.obfuscation_key,
                               sizeof settings.obfuscation_key);
    Setting iv = read_setting("ZEPHYL_OBFUSCATION_IV", settings.obfuscation_iv,
                              sizeof settings.obfuscation_iv);
    bool malformed =
        salt == Setting::kMalformed || key == Setting::kMalformed || iv == Setting::kMalformed;
    if (!malformed) {
        if (salt == Setting::kUnset)
            inform(
                "The deployment setting ZEPHYL_DEFAULT_SALT is not set - the default salt "
                "is 8 zero bytes");
        settings.have_obfuscation = key == Setting::kRead && iv == Setting::kRead;
        commit(settings);
    }
    OPENSSL_cleanse(&settings, sizeof settings);
    return malformed ? -1 : 0;
}
