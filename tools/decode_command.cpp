// SPDX-License-Identifier: Apache-2.0
// decode_command.cpp - `zephyl decode`: opens a token and shows its parts,
// with the session times in readable form.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "cli.h"

namespace cli {

namespace {

// Kept apart from the key and output options so that the help can show each group under its own
// title; decode_options() joins them into the one table the parser uses.
const std::vector<OptionRule> kRolloverOptions = {
    {"previous", true, "OLD",
     "the properties file in force before --config's:\n"
     "the token is also tried under it, and the output\n"
     "says under which of the two it opens"},
};

const std::vector<OptionRule> kOutputOptions = {
    {"payload-only", false, nullptr, "print the payload text exactly, nothing else"},
    kVerboseOption,
};

const std::vector<OptionRule> &decode_options() {
    // Joined on the first call and not at file scope: kKeyOptions is defined in another source
    // file, and the order in which file-scope objects of different files are initialised is not
    // fixed.
    static const std::vector<OptionRule> kRules =
        joined(joined(kKeyOptions, kRolloverOptions), kOutputOptions);
    return kRules;
}

const std::string &decode_help() {
    static const std::string kHelp =
        "usage: zephyl decode [options] [TOKEN|@FILE|FILE|-]\n"
        "\n"
        "Opens a token and prints its version, cipher suite, payload lines and\n"
        "session times. The token is the argument itself; or the contents of\n"
        "FILE, given as @FILE or as the path of a readable file (white space\n"
        "around the token is ignored); or standard input when the argument is -\n"
        "or absent.\n"
        "\n" +
        option_help("Key (not needed for cipher suite 0):", kKeyOptions) +
        option_help("Key rollover (with --config, the current file):", kRolloverOptions) +
        option_help("Output:", kOutputOptions) +
        "\n"
        "Exit status: 0 opened; 1 cannot be opened (wrong key, tampered or\n"
        "malformed; with --previous: under neither file); 2 usage error or\n"
        "unusable key; 3 not a token text.\n";
    return kHelp;
}

bool is_readable_file(const std::string &path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts. Directories, pipes and
    // devices do not, and such a word is then taken as the token itself.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

// The file that holds the token: "@FILE", or a word that is no token text
// but names a readable file (a token text never starts with '@').
const char *token_file(const std::string &word) {
    // "@FILE" is not tested here, so it can also name a pipe, and a missing file becomes a read
    // error. A lone "@" is no file reference. The result points into word, which must outlive it.
    if (word.size() > 1 && word[0] == '@') return word.c_str() + 1;
    // The token test comes first, so a token text is never looked up as a path, even if a file of
    // that name exists.
    if (!is_zephyl(word.c_str(), static_cast<int>(word.size())) && is_readable_file(word))
        return word.c_str();
    return nullptr;
}

// kExitOk with the token text, or the exit code after an error message.
int token_text(const Arguments &args, std::string &token) {
    if (args.words.size() > 1)
        return fail(kExitUsage, "decode takes one token, @FILE, or - for standard input");
    std::string input;
    if (args.words.empty() || args.words[0] == "-") {
        if (!read_stream(stdin, input)) return fail(kExitUsage, "cannot read standard input");
    } else if (const char *path = token_file(args.words[0])) {
        if (!read_file(path, input))
            return fail(kExitUsage, std::string("cannot read the token file ") + path);
    } else {
        // Taken exactly as given, without trimming. A mistyped path ends up here too, and
        // open_token() then reports it as not a token text, with status 3 and not 2.
        token = args.words[0];
        return kExitOk;
    }
    // Files and piped input commonly end in a newline, which is not part of the token.
    token = trimmed(input);
    wipe(input);
    return kExitOk;
}

// Control bytes in a payload must not drive the terminal.
std::string printable(const std::string &line) {
    std::string out;
    // The bytes are read as unsigned, so those from 0x80 up, as in UTF-8 text, pass unchanged; as
    // a signed char they would be negative and fail the test. An escape byte 0x1b comes out as the
    // four characters \x1b.
    for (unsigned char c : line) {
        if (c >= 0x20 && c != 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string utc_text(time_t t) {
    struct tm parts {};
    char text[64];
    // gmtime_r fails when the year does not fit its field, and strftime returns 0 when the buffer
    // is too small; both give "?". Time 0 gives "Thu 01 Jan 1970 00:00:00 UTC" in the C locale.
    if (gmtime_r(&t, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%a %d %b %Y %H:%M:%S UTC", &parts) == 0)
        return "?";
    return text;
}

// The session is valid before a limit, so "expired" starts at the limit itself.
std::string limit_state(time_t at, time_t now) {
    // With a limit of 1000, a now of 990 gives "valid for 10 s" and a now of 1000 gives "expired 0
    // s ago".
    if (now >= at) return "expired " + std::to_string(static_cast<long long>(now - at)) + " s ago";
    return "valid for " + std::to_string(static_cast<long long>(at - now)) + " s";
}

std::string start_state(time_t at, time_t now) {
    // The start itself already counts as begun, so now equal to at gives "began 0 s ago".
    if (now >= at) return "began " + std::to_string(static_cast<long long>(now - at)) + " s ago";
    return "begins in " + std::to_string(static_cast<long long>(at - now)) + " s";
}

void print_time(const char *payload, const char *key, bool is_limit, time_t now) {
    std::printf("  %-16s ", key);
    time_t at = 0;
    // The raw text is fetched before the time is parsed, to tell a missing key from one whose
    // value is not a time. It belongs to this function and is freed at the end.
    char *raw = zephyl_get_payload_value(payload, key);
    if (raw == nullptr) {
        std::printf("absent\n");
        return;
    }
    if (zephyl_get_payload_time(payload, key, &at) != 0) {
        std::printf("%s (not a valid time)\n", printable(raw).c_str());
    } else {
        std::printf("%s  %s, %s\n", raw, utc_text(at).c_str(),
                    (is_limit ? limit_state(at, now) : start_state(at, now)).c_str());
    }
    zephyl_free(raw);
}

void print_token(const zephyl_tokendata &data) {
    const char *name = zephyl_get_cipher_suite_name(data.cipher_suite);
    std::printf("version:       %d\n", data.version);
    std::printf("cipher suite:  %d (%s)\n", data.cipher_suite, name ? name : "unknown");
    std::printf("payload:       %d bytes\n", static_cast<int>(data.payload_length));
    // Built from the stated length and not up to the first NUL, so a NUL byte inside the payload
    // shows as \x00 and does not cut the output short.
    std::string payload = data.payload ? std::string(data.payload, data.payload_length) : "";
    size_t start = 0;
    // Splits at newlines before printable() would escape them. A final newline adds no empty line:
    // for "a=1\n" end is 3, start becomes 4, the size, and the loop stops.
    while (start < payload.size()) {
        size_t end = payload.find('\n', start);
        if (end == std::string::npos) end = payload.size();
        std::printf("  %s\n", printable(payload.substr(start, end - start)).c_str());
        start = end + 1;
    }
    if (data.payload == nullptr) return;
    std::printf("session (UTC, now %s):\n", utc_text(std::time(nullptr)).c_str());
    // One reading serves all three lines, so their remaining and elapsed times agree with each
    // other.
    time_t now = std::time(nullptr);
    print_time(data.payload, "not-before", false, now);
    print_time(data.payload, "renew-until", true, now);
    print_time(data.payload, "not-on-or-after", true, now);
}

// The agent refuses a token of another suite than its properties file names.
void print_agent_note(zephyl_instance *handle, const zephyl_tokendata &data) {
    int suite = -1;
    if (get_zephyl_cipher_suite(handle, &suite) != 0 || suite == data.cipher_suite) return;
    std::printf(
        "note: the properties file names cipher suite %d; an agent using it refuses "
        "this token\n",
        suite);
}

std::string reason() {
    // The newest error explains the last attempt. The leading ": " lets callers append the result
    // to a message even when it is empty.
    std::vector<std::string> errors = log_errors();
    return errors.empty() ? std::string() : ": " + errors.back();
}

// zephyl_decode's result for a text that was read but did not open.
constexpr int kDecodeFailed = -2;

// The keys a token is tried under: the current one, and during a rollover
// the previous one, as the agent tries them.
struct Keys {
    Keyed current;
    Keyed previous;
    const std::string *previous_path = nullptr;
};

int decode_under(const Keys &keys, const std::string &token, zephyl_tokendata &data,
                 bool &by_previous) {
    by_previous = false;
    log_clear();
    int rc =
        zephyl_decode(keys.current.instance.get(), token.c_str(), &data, nullptr, nullptr, nullptr);
    // Only a text that was read but did not open is worth a second key; for any other result,
    // success included, the first answer stands.
    if (rc != kDecodeFailed || keys.previous_path == nullptr) return rc;
    // The second decode fills the same struct, so whatever the first one left in it is released
    // beforehand.
    zephyl_free_tokendata(&data);
    rc = zephyl_decode(keys.previous.instance.get(), token.c_str(), &data, nullptr, nullptr,
                       nullptr);
    by_previous = rc == 0;
    return rc;
}

int open_token(const Keys &keys, const std::string &token, zephyl_tokendata &data,
               bool &by_previous) {
    if (!is_zephyl(token.c_str(), static_cast<int>(token.size())))
        return fail(kExitNotAToken,
                    "not a token text (a token is modified Base64 starting "
                    "with \"WlBI\", at least 40 characters)");
    int rc = decode_under(keys, token, data, by_previous);
    // Tested before the general failure below, because a malformed text gets status 3 while a
    // wrong key gets 1.
    if (rc == -1) return fail(kExitNotAToken, "not a token text" + reason());
    if (rc != 0 && keys.previous_path != nullptr)
        return fail(kExitCannotOpen, "cannot open the token under either file" + reason());
    if (rc != 0) {
        // A missing key is mentioned only after decoding has failed, since a token of cipher suite
        // 0 opens without one.
        std::string hint =
            keys.current.has_key ? "" : " (no key given: use --config or --password-b64)";
        return fail(kExitCannotOpen, "cannot open the token" + reason() + hint);
    }
    return kExitOk;
}

void print_opener(const Arguments &args, const Keys &keys, bool by_previous) {
    if (keys.previous_path == nullptr) return;
    if (by_previous) {
        std::printf(
            "opens under:   the previous file %s; an agent with this pair serves it and "
            "re-issues it under the current file\n",
            keys.previous_path->c_str());
    } else {
        // option() cannot return null here: make_keys() has refused --previous without --config.
        std::printf("opens under:   the current file %s\n", option(args, "config")->c_str());
    }
}

int make_keys(const Arguments &args, Keys &keys) {
    // The current key comes first, as make_previous_instance() has to follow
    // make_keyed_instance(). An unusable current key is therefore reported before a missing
    // --config.
    int rc = make_keyed_instance(args, "decode", keys.current);
    if (rc != kExitOk) return rc;
    keys.previous_path = option(args, "previous");
    if (keys.previous_path == nullptr) return kExitOk;
    if (option(args, "config") == nullptr)
        return fail(kExitUsage, "--previous needs --config, the current properties file");
    return make_previous_instance(args, keys.previous);
}

}  // namespace

int decode_command(int argc, char **argv) {
    Arguments args;
    int status = kExitOk;
    if (!start_command(argc, argv, decode_options(), decode_help(), args, &status)) return status;
    std::string token;
    int rc = token_text(args, token);
    if (rc != kExitOk) return rc;
    // Registered before the keys are loaded and the token is decoded, so that messages from those
    // steps have the token masked.
    log_add_secret(token);
    Keys keys;
    rc = make_keys(args, keys);
    if (rc != kExitOk) return rc;
    TokenData decoded;
    bool by_previous = false;
    rc = open_token(keys, token, decoded.data, by_previous);
    if (rc != kExitOk) return rc;
    // Writes exactly payload_length bytes and adds no newline, so the output can be piped on
    // unchanged. The notes about the opening file and the agent's suite are left out for the same
    // reason.
    if (has_flag(args, "payload-only")) {
        if (decoded.data.payload)
            std::fwrite(decoded.data.payload, 1, decoded.data.payload_length, stdout);
    } else {
        print_token(decoded.data);
        print_opener(args, keys, by_previous);
        // has_flag() tests only for presence, so it serves for an option with a value too. Without
        // a properties file there is no suite to compare the token's with.
        if (has_flag(args, "config")) print_agent_note(keys.current.instance.get(), decoded.data);
    }
    return kExitOk;
}

}  // namespace cli
