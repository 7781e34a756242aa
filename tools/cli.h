/* SPDX-License-Identifier: Apache-2.0 */
// cli.h - shared pieces of the zephyl command-line tool.
#ifndef ZEPHYL_CLI_H
#define ZEPHYL_CLI_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zephyl.h"

namespace cli {

// Exit codes, documented in every command's help.
constexpr int kExitOk = 0;
constexpr int kExitCannotOpen = 1;  // wrong key, tampered or malformed token; invalid file
constexpr int kExitUsage = 2;       // bad arguments, unreadable input, key not usable
constexpr int kExitNotAToken = 3;   // the text is not a token text at all

// ---- host log (host_log.cpp) ----
// With verbose on, library messages go to stderr; otherwise they are kept
// (errors only) so a command can name the reason of a failure.
void log_set_verbose(bool verbose);
// Text that must never reach the terminal through a log line.
void log_add_secret(const std::string &text);
void log_clear();
// Error-level library messages since the last clear, secrets masked.
std::vector<std::string> log_errors();
// Masks every registered secret in text.
std::string redact(const std::string &text);
// The function main() gives zephyl_set_log_function before any library call.
void library_log(int level, const char *file, int line, const char *text, void *servrec) noexcept;

// ---- arguments (arguments.cpp) ----
// One-line error with the program name, then the exit code to return.
int fail(int code, const std::string &message);

struct Arguments {
    std::vector<std::string> words;  // what is left after options
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;
};

// One option: what the parser accepts and what the help shows for it.
struct OptionRule {
    const char *name;  // without the leading "--"
    bool takes_value;
    const char *value_name = nullptr;  // the value's placeholder in the help ("FILE")
    const char *help = nullptr;        // its help text; each '\n' starts a continuation line
    const char *short_form = nullptr;  // shown before the long form ("-v")
};

// A titled block of option help: a line with the title (none when empty),
// then one entry per row, the text in a column of its own.
std::string option_help(const char *title, const std::vector<OptionRule> &rows);

// Splits argv[first..] into options (of the rule table) and words. Values given
// for secret options are overwritten in argv so they leave the process list.
// Returns false after printing an error.
bool parse_arguments(int argc, char **argv, int first, const std::vector<OptionRule> &rules,
                     Arguments &out);
const std::string *option(const Arguments &args, const std::string &name);
// The start every command shares: parses its arguments and answers --help.
// Returns false when the command is finished, with its exit status in *status.
bool start_command(int argc, char **argv, const std::vector<OptionRule> &rules,
                   const std::string &help, Arguments &out, int *status);
bool has_flag(const Arguments &args, const std::string &name);
bool parse_int(const std::string &text, long low, long high, int &value);
// White space as the C locale has it (space, tab, LF, VT, FF, CR).
bool is_blank(char c);
// The text without the white space at either end.
std::string trimmed(const std::string &text);

// What the tool reads (a token, a payload text, a password or properties
// file) is read up to this many bytes; more is refused with an error.
inline constexpr size_t kMaxInputBytes = 1u << 20;
// Appends the stream's bytes to `out`; false on a read error or past
// kMaxInputBytes (said on standard error, `out` wiped).
bool read_stream(std::FILE *stream, std::string &out);
bool read_file(const std::string &path, std::string &out);
void wipe(std::string &text);

// A heap text of the library, released with it.
struct HeapText {
    char *text = nullptr;
    ~HeapText() { zephyl_free(text); }
};

// A decoded token's parts, released with it.
struct TokenData {
    zephyl_tokendata data{};
    ~TokenData() { zephyl_free_tokendata(&data); }
};

struct InstanceRelease {
    void operator()(zephyl_instance *handle) const noexcept { zephyl_release_instance(handle); }
};
using Instance = std::unique_ptr<zephyl_instance, InstanceRelease>;

// An instance with the key options applied. The salt bytes live here
// because the library keeps only a pointer to them.
struct Keyed {
    std::vector<unsigned char> salt;
    Instance instance;
    bool has_key = false;
};

// The key options every token command accepts.
extern const std::vector<OptionRule> kKeyOptions;
// -v, --verbose, which every command accepts.
extern const OptionRule kVerboseOption;
// The rows of `first` followed by those of `second`.
std::vector<OptionRule> joined(std::vector<OptionRule> first,
                               const std::vector<OptionRule> &second);
// Applies --config, --password-b64, --password-file, --salt-hex and
// --iterations. Returns kExitOk or the exit code after an error message.
int make_keyed_instance(const Arguments &args, const char *command, Keyed &out);
// The instance of a rollover's previous file (--previous), with the same
// --salt-hex and --iterations; after make_keyed_instance.
int make_previous_instance(const Arguments &args, Keyed &out);

// ---- commands ----
int decode_command(int argc, char **argv);
int encode_command(int argc, char **argv);
int check_config_command(int argc, char **argv);
int new_properties_command(int argc, char **argv);

}  // namespace cli

#endif
