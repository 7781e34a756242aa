// SPDX-License-Identifier: Apache-2.0
// encode_command.cpp - `zephyl encode`: builds a token from key=value
// arguments or a payload text on standard input.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cli.h"

namespace cli {

namespace {

// Both the option parser, through encode_options(), and encode_help() read this table, so a new
// row shows up in both. The ranges named in the texts are enforced by the parse_int calls further
// down and must be changed together with them.
const std::vector<OptionRule> kTokenOptions = {
    {"suite", true, "N",
     "cipher suite 0..3 (0 none, 1 AES-256, 2 AES-128,\n"
     "3 Triple DES); default: the properties file's, else 1"},
    {"level", true, "N", "zlib compression level -1..9 (default 9)"},
    {"token-version", true, "N", "format version 0 or 1 (default 1)"},
    {"valid-for", true, "SECONDS",
     "add not-before (now), renew-until and\n"
     "not-on-or-after (now + SECONDS) unless given"},
};

const std::vector<OptionRule> &key_and_verbose_options() {
    static const std::vector<OptionRule> kRules = joined(kKeyOptions, {kVerboseOption});
    return kRules;
}

const std::vector<OptionRule> &encode_options() {
    static const std::vector<OptionRule> kRules = joined(kTokenOptions, key_and_verbose_options());
    return kRules;
}

const std::string &encode_help() {
    static const std::string kHelp =
        "usage: zephyl encode [options] [KEY=VALUE...]\n"
        "\n"
        "Builds a token and prints its text. The payload is made of the KEY=VALUE\n"
        "arguments (one line each, stored with the library's quoting; a key may\n"
        "repeat), or, without arguments or with -, read verbatim from standard input.\n"
        "\n" +
        option_help("Token:", kTokenOptions) +
        option_help("Key (not needed for suite 0):", key_and_verbose_options()) +
        "\n"
        "Exit status: 0 token printed; 2 usage error, unusable key or payload.\n";
    return kHelp;
}

// Yields ": " plus the newest logged error, ready to append to a message, or nothing. Callers run
// log_clear() before the library call, or an error of an earlier step could be quoted.
std::string reason() {
    std::vector<std::string> errors = log_errors();
    return errors.empty() ? std::string() : ": " + errors.back();
}

// One stored line per argument, so repeated keys become multi-valued.
int append_argument(const std::string &word, size_t position, std::string &payload) {
    // The first '=' splits, so "a=b=c" gives key "a" and value "b=c", and "a=" gives an empty
    // value. "=x" is refused for its empty key.
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0)
        return fail(kExitUsage,
                    "payload argument " + std::to_string(position) + " is not KEY=VALUE");
    std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    HeapText line;
    log_clear();
    if (zephyl_set_payload_value(&line.text, key.c_str(), value.c_str()) != 0)
        return fail(kExitUsage,
                    "cannot store payload argument " + std::to_string(position) + reason());
    payload += line.text;
    // Ends the line only if the library's text did not, so the next argument starts on a line of
    // its own.
    if (payload.empty() || payload.back() != '\n') payload += '\n';
    return kExitOk;
}

int payload_text(const Arguments &args, std::string &payload) {
    // Only a lone "-" means standard input; next to other words it reaches the loop below and
    // fails as not KEY=VALUE.
    if (args.words.empty() || (args.words.size() == 1 && args.words[0] == "-")) {
        if (!read_stream(stdin, payload))
            return fail(kExitUsage, "cannot read the payload from standard input");
        return kExitOk;
    }
    for (size_t i = 0; i < args.words.size(); ++i) {
        int rc = append_argument(args.words[i], i + 1, payload);
        if (rc != kExitOk) return rc;
    }
    return kExitOk;
}

int add_session_times(const Arguments &args, std::string &payload) {
    const std::string *text = option(args, "valid-for");
    if (text == nullptr) return kExitOk;
    int seconds = 0;
    if (!parse_int(*text, 1, 100000000, seconds))
        return fail(kExitUsage, "--valid-for needs a number of seconds, 1 or more");
    // The edits go to a heap copy because the library call takes the address of a char pointer,
    // which a std::string cannot offer. The payload stays unchanged if a step fails.
    HeapText edited;
    edited.text = zephyl_strdup(payload.c_str());
    if (edited.text == nullptr) return fail(kExitUsage, "out of memory");
    // The clock is read once, so the times agree: with --valid-for 3600 both end times are exactly
    // not-before + 3600.
    time_t now = std::time(nullptr);
    const struct {
        const char *key;
        time_t at;
    } times[] = {
        {"not-before", now}, {"renew-until", now + seconds}, {"not-on-or-after", now + seconds}};
    for (const auto &row : times) {
        // Each key is tested by itself, so a payload that brings only its own not-on-or-after
        // keeps it and still gets the other two.
        if (zephyl_find_line(edited.text, row.key) != nullptr) continue;
        log_clear();
        if (zephyl_set_payload_time(&edited.text, row.key, row.at) != 0)
            return fail(kExitUsage, std::string("cannot add ") + row.key + reason());
    }
    payload = edited.text;
    return kExitOk;
}

// Must run after make_keyed_instance, so that --suite replaces a suite taken from the properties
// file.
int apply_token_settings(const Arguments &args, zephyl_instance *handle, zephyl_tokendata &record) {
    int value = 0;
    if (const std::string *text = option(args, "suite")) {
        if (!parse_int(*text, 0, 3, value))
            return fail(kExitUsage, "--suite needs a cipher suite 0..3");
        set_zephyl_cipher_suite(handle, value);
    }
    if (const std::string *text = option(args, "level")) {
        if (!parse_int(*text, -1, 9, value))
            return fail(kExitUsage, "--level needs a compression level -1..9");
        set_zephyl_zlib_compression_level(handle, value);
    }
    record.version = 1;
    if (const std::string *text = option(args, "token-version")) {
        if (!parse_int(*text, 0, 1, value)) return fail(kExitUsage, "--token-version needs 0 or 1");
        record.version = static_cast<uint8_t>(value);
    }
    // The suite is read back from the instance, not from the option, so the record also follows
    // one set by the properties file. The 1 stands if the call leaves the variable alone.
    int suite = 1;
    get_zephyl_cipher_suite(handle, &suite);
    record.cipher_suite = static_cast<uint8_t>(suite);
    return kExitOk;
}

int encode_payload(zephyl_instance *handle, zephyl_tokendata &record, bool has_key) {
    // Checked here because make_keyed_instance succeeds without any key option; suite 0 is the one
    // case that may go on without a key.
    if (record.cipher_suite != ZEPHYL_SUITE_NULL && !has_key)
        return fail(kExitUsage, "a key is needed for cipher suite " +
                                    std::to_string(record.cipher_suite) +
                                    ": use --config or --password-b64");
    log_clear();
    HeapText token;
    token.text = zephyl_encode(handle, &record, nullptr, nullptr, nullptr);
    if (token.text == nullptr) return fail(kExitUsage, "cannot encode the token" + reason());
    std::printf("%s\n", token.text);
    return kExitOk;
}

}  // namespace

int encode_command(int argc, char **argv) {
    Arguments args;
    int status = kExitOk;
    if (!start_command(argc, argv, encode_options(), encode_help(), args, &status)) return status;
    Keyed keyed;
    int rc = make_keyed_instance(args, "encode", keyed);
    std::string payload;
    if (rc == kExitOk) rc = payload_text(args, payload);
    if (rc == kExitOk) rc = add_session_times(args, payload);
    zephyl_tokendata record{};
    if (rc == kExitOk) rc = apply_token_settings(args, keyed.instance.get(), record);
    if (rc != kExitOk) return rc;
    if (payload.size() > size_t{16} * 1024 * 1024)
        return fail(kExitUsage, "the payload is too long");
    record.payload = payload.empty() ? nullptr : &payload[0];
    record.payload_length = static_cast<int32_t>(payload.size());
    return encode_payload(keyed.instance.get(), record, keyed.has_key);
}

}  // namespace cli
