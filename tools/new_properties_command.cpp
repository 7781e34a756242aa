// SPDX-License-Identifier: Apache-2.0
// new_properties_command.cpp - `zephyl new-properties FILE`: an agent
// properties file with a new random password, for a staging site or a test
// that has no identity server to issue one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli.h"

namespace cli {

namespace {

constexpr int kPasswordBytes = 24;  // 192 random bits

const std::vector<OptionRule> kNewPropertiesOptions = {
    {"suite", true, "N", "cipher suite 1..3 (1 AES-256, 2 AES-128,\n3 Triple DES; default 1)"},
    {"token-name", true, "NAME", "the session cookie's name (default VLSESSION)"},
    {"lifetime", true, "SECONDS", "token-lifetime in seconds (default 3600)"},
};

const std::string &new_properties_help() {
    static const std::string kHelp =
        "usage: zephyl new-properties [options] FILE\n"
        "\n"
        "Writes a new agent properties file with a random password (24 bytes,\n"
        "Base64), for a staging site or a test without an identity server: the\n"
        "agent reads it as it reads an issued one, and `zephyl encode --config FILE`\n"
        "makes tokens for the site. The file is created with mode 0600 and an\n"
        "existing file is never replaced.\n"
        "\n" +
        option_help("Options:", kNewPropertiesOptions) +
        "\n"
        "Exit status: 0 written; 1 the file exists or cannot be written;\n"
        "2 usage error.\n";
    return kHelp;
}

struct Settings {
    int suite = 1;
    std::string token_name = "VLSESSION";
    int lifetime = 3600;
};

int read_settings(const Arguments &args, Settings &out) {
    if (const std::string *text = option(args, "suite")) {
        if (!parse_int(*text, 1, 3, out.suite)) return fail(kExitUsage, "--suite needs 1, 2 or 3");
    }
    if (const std::string *text = option(args, "token-name")) {
        if (text->empty() || text->find_first_of(" \t\r\n#=;,") != std::string::npos)
            return fail(kExitUsage, "--token-name needs a cookie name");
        out.token_name = *text;
    }
    if (const std::string *text = option(args, "lifetime")) {
        if (!parse_int(*text, 1, 100000000, out.lifetime))
            return fail(kExitUsage, "--lifetime needs a number of seconds (1 or more)");
    }
    return kExitOk;
}

// The Base64 of fresh random bytes; empty when the library could not make them.
// Key derivation refuses a password whose first byte is zero, so such a draw
// is made again: one file in 256 would otherwise be unusable.
std::string random_password() {
    unsigned char bytes[kPasswordBytes];
    HeapText text;
    int ok = 0;
    for (int tries = 0; tries < 8 && !ok; ++tries)
        ok = generate_random_ivec(bytes, kPasswordBytes) == 0 && bytes[0] != 0;
    ok = ok && base64_encode(bytes, kPasswordBytes, &text.text, nullptr) == 0;
    std::memset(bytes, 0, sizeof bytes);
    return ok ? std::string(text.text) : std::string();
}

std::string properties_text(const Settings &settings, const std::string &password) {
    return "# Written by `zephyl new-properties` for testing: this agent's own\n"
           "# password, not one issued by an identity server.\n"
           "password=" +
           password + "\ncipher-suite=" + std::to_string(settings.suite) +
           "\ntoken-name=" + settings.token_name +
           "\ntoken-lifetime=" + std::to_string(settings.lifetime) + "\n";
}

// Creates the file (never replacing one) readable by its owner alone.
int write_new_file(const std::string &path, std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(kExitCannotOpen, "cannot create " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool written = done == text.size() && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    wipe(text);
    if (!written) {
        unlink(path.c_str());
        return fail(kExitCannotOpen, "cannot write " + path);
    }
    return kExitOk;
}

}  // namespace

int new_properties_command(int argc, char **argv) {
    Arguments args;
    int status = kExitOk;
    if (!start_command(argc, argv, kNewPropertiesOptions, new_properties_help(), args, &status))
        return status;
    if (args.words.size() != 1) return fail(kExitUsage, "new-properties needs one FILE");
    Settings settings;
    int rc = read_settings(args, settings);
    if (rc != kExitOk) return rc;
    if (zephyl_initialize() != 0) return fail(kExitUsage, "the library cannot start");
    std::string password = random_password();
    if (password.empty()) return fail(kExitUsage, "cannot make a random password");
    std::string text = properties_text(settings, password);
    wipe(password);
    rc = write_new_file(args.words[0], text);
    if (rc == kExitOk) std::printf("%s\n", args.words[0].c_str());
    return rc;
}

}  // namespace cli
