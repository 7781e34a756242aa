// SPDX-License-Identifier: Apache-2.0
// keys.cpp - builds a library instance from the key options: an agent
// properties file, a Base64 password (argument or file), salt and iterations.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {

// The apply functions below look these names up again as string literals, so renaming a row needs
// the same change there. The order of the rows affects the listing, not the order in which the
// options are applied.
const std::vector<OptionRule> kKeyOptions = {
    {"config", true, "FILE",
     "agent properties file (password, cipher-suite,\n"
     "obfuscate-password), read as the agent reads it"},
    {"password-b64", true, "B64",
     "the password in standard Base64 (visible to other\n"
     "local users while the tool runs; prefer a file)"},
    {"password-file", true, "FILE", "file holding the Base64 password"},
    {"salt-hex", true, "HEX", "PBKDF2 salt (default: ZEPHYL_DEFAULT_SALT or zeros)"},
    {"iterations", true, "N", "PBKDF2 iteration count (default 1000)"},
};

// Kept apart from the key table so that a command can join it to any set of options. It takes no
// value, hence the null value name.
const OptionRule kVerboseOption = {"verbose", false, nullptr,
                                   "show the library's log on standard error", "-v"};

namespace {

std::string library_reason() {
    std::vector<std::string> errors = log_errors();
    return errors.empty() ? std::string() : ": " + errors.back();
}

// Returns 0..15, or -1 for any other character; 'B' is lowered to 'b' and gives 11. The cast to
// unsigned char matters because std::tolower is undefined for negative values.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Turns "0aFF" into the bytes 10 and 255. Empty or odd-length text is refused before out is
// touched, but a bad digit later on leaves out partly filled, so use it only after true.
bool parse_hex(const std::string &text, std::vector<unsigned char> &out) {
    if (text.empty() || text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

int apply_config_file(const std::string *path, zephyl_instance *handle, bool &has_key) {
    if (path == nullptr) return kExitOk;
    log_clear();
    if (set_velmoraagent_configuration_file(handle, path->c_str()) != 0)
        return fail(kExitUsage,
                    "cannot use the agent properties file \"" + *path + "\"" + library_reason());
    has_key = true;
    return kExitOk;
}

// The source is named in the error message in place of the password text, which is never printed
// here.
int apply_password(const std::string &base64, const char *source, zephyl_instance *handle,
                   bool &has_key) {
    log_clear();
    if (set_zephyl_password(handle, base64.c_str()) != 0)
        return fail(kExitUsage, std::string("the password of ") + source +
                                    " is not standard Base64" + library_reason());
    has_key = true;
    return kExitOk;
}

// The two options do not exclude each other: if both are given, both are applied, the file's
// password last.
int apply_passwords(const Arguments &args, zephyl_instance *handle, bool &has_key) {
    if (const std::string *b64 = option(args, "password-b64")) {
        int rc = apply_password(*b64, "--password-b64", handle, has_key);
        if (rc != kExitOk) return rc;
    }
    if (const std::string *path = option(args, "password-file")) {
        std::string text;
        if (!read_file(*path, text))
            return fail(kExitUsage, "cannot read the password file \"" + *path + "\"");
        std::string base64 = trimmed(text);
        // Wiped as soon as the trimmed copy exists, before any path can return.
        wipe(text);
        // Registered before the library sees the password, so that log lines written during the
        // call are already redacted.
        log_add_secret(base64);
        int rc = apply_password(base64, "the password file", handle, has_key);
        // Wiped before rc is looked at, so the failure path clears the text too.
        wipe(base64);
        if (rc != kExitOk) return rc;
    }
    return kExitOk;
}

int apply_derivation(const Arguments &args, Keyed &out) {
    if (const std::string *hex = option(args, "salt-hex")) {
        // The bytes are stored in the caller's Keyed and not in a local, so the pointer given to
        // the library still points to live memory after this function returns.
        if (!parse_hex(*hex, out.salt))
            return fail(kExitUsage, "--salt-hex needs an even number of hex digits");
        set_zephyl_salt(out.instance.get(), out.salt.data(), static_cast<int>(out.salt.size()));
    }
    if (const std::string *text = option(args, "iterations")) {
        int count = 0;
        if (!parse_int(*text, 2, 100000000, count))
            return fail(kExitUsage, "--iterations needs a whole number of 2 or more");
        set_zephyl_iterations_number(out.instance.get(), count);
    }
    return kExitOk;
}

// A new instance with --salt-hex, --iterations and the properties file of
// the option `file_option` (when given).
int make_file_instance(const Arguments &args, const char *file_option, Keyed &out) {
    out.instance.reset(zephyl_create_instance());
    if (!out.instance) return fail(kExitUsage, "out of memory");
    int rc = apply_derivation(args, out);
    if (rc == kExitOk)
        rc = apply_config_file(option(args, file_option), out.instance.get(), out.has_key);
    return rc;
}

}  // namespace

int make_keyed_instance(const Arguments &args, const char *command, Keyed &out) {
    if (zephyl_initialize() != 0)
        return fail(kExitUsage,
                    std::string(command) + ": the library cannot start" + library_reason());
    int rc = make_file_instance(args, "config", out);
    if (rc == kExitOk) rc = apply_passwords(args, out.instance.get(), out.has_key);
    return rc;
}

int make_previous_instance(const Arguments &args, Keyed &out) {
    return make_file_instance(args, "previous", out);
}

}  // namespace cli
