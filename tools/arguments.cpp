// SPDX-License-Identifier: Apache-2.0
// arguments.cpp - option parsing, input reading and the key options shared
// by the token commands.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {

namespace {

// Options whose values are secrets: never echoed, scrubbed from argv.
bool is_secret_option(const std::string &name) { return name == "password-b64"; }

// The name is compared without its dashes or "=value". The result points into the caller's table
// and lasts as long as that does; null means an unknown option.
const OptionRule *find_rule(const std::vector<OptionRule> &rules, const std::string &name) {
    for (const OptionRule &row : rules)
        if (name == row.name) return &row;
    return nullptr;
}

// Overwrites the argument in place up to its NUL, so its length and the argv pointers stay as they
// were.
void scrub(char *text) {
    for (char *p = text; *p; ++p) *p = 'x';
}

// "--name=value" or "--name value"; returns false after an error message.
bool take_option(int argc, char **argv, int &i, const std::vector<OptionRule> &rules,
                 Arguments &out) {
    // For "--config=a=b" the name ends at the first '=', giving "config", and the value starts at
    // argv[i] + 2 + 6 + 1, giving "a=b". The value has to point into argv rather than into this
    // copy, because scrub() must overwrite the original.
    std::string word = argv[i] + 2;
    std::string name = word.substr(0, word.find('='));
    const OptionRule *row = find_rule(rules, name);
    if (row == nullptr) {
        fail(kExitUsage, "unknown option --" + name + " (see --help)");
        return false;
    }
    if (!row->takes_value) {
        if (word.find('=') != std::string::npos) {
            fail(kExitUsage, "option --" + name + " takes no value");
            return false;
        }
        out.options.emplace_back(name, "");
        return true;
    }
    char *value_text = nullptr;
    if (word.find('=') != std::string::npos) {
        value_text = argv[i] + 2 + name.size() + 1;
    } else if (i + 1 < argc) {
        // Moving the caller's index makes its loop skip the value. The next argument is taken
        // whatever it looks like, so "--config --help" uses "--help" as the value.
        value_text = argv[++i];
    } else {
        fail(kExitUsage, "option --" + name + " needs a value");
        return false;
    }
    // The value is copied and registered before scrub() runs; afterwards the argv text is only
    // x's, and those would be stored and masked instead.
    out.options.emplace_back(name, value_text);
    if (is_secret_option(name)) {
        log_add_secret(value_text);
        scrub(value_text);
    }
    return true;
}

}  // namespace

int fail(int code, const std::string &message) {
    std::fprintf(stderr, "zephyl: %s\n", redact(message).c_str());
    return code;
}

bool parse_arguments(int argc, char **argv, int first, const std::vector<OptionRule> &rules,
                     Arguments &out) {
    bool only_words = false;
    for (int i = first; i < argc; ++i) {
        const char *arg = argv[i];
        // A lone "-" is a word, which decode reads as standard input, and so is an empty argument.
        // After "--" everything is a word, even "--help".
        if (only_words || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            out.words.emplace_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            only_words = true;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            // Parsing goes on after a help request, so a bad option later in the line still fails
            // before start_command() looks at this flag.
            out.help = true;
        } else if (std::strcmp(arg, "-v") == 0) {
            out.options.emplace_back("verbose", "");
        } else if (arg[1] == '-') {
            if (!take_option(argc, argv, i, rules, out)) return false;
        } else {
            fail(kExitUsage, std::string("unknown option ") + arg + " (see --help)");
            return false;
        }
    }
    bool verbose = has_flag(out, "verbose");
    log_set_verbose(verbose);
    // Main steps and details, no data dumps; without --verbose still the
    // warnings' level, from which the library says what is wrong with a token.
    set_zephyl_verbose_level(verbose ? 3 : 1);
    return true;
}

const std::string *option(const Arguments &args, const std::string &name) {
    const std::string *found = nullptr;
    for (const auto &entry : args.options)
        if (entry.first == name) found = &entry.second;  // the last one wins
    return found;
}

bool has_flag(const Arguments &args, const std::string &name) {
    return option(args, name) != nullptr;
}

bool parse_int(const std::string &text, long low, long high, int &value) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    // strtol stops at the first character it cannot use, so "12x" and a text without digits are
    // caught by *end. Overflow shows only in errno, which is why it is cleared first. On failure
    // value keeps what it had.
    long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < low || n > high) return false;
    // Loses nothing as long as the caller's low and high both fit in an int.
    value = static_cast<int>(n);
    return true;
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool read_stream(std::FILE *stream, std::string &out) {
    if (stream == stdin && isatty(STDIN_FILENO))
        std::fputs("zephyl: reading standard input (end it with Ctrl-D)\n", stderr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        // Checked before appending and counting what out already held, so out never grows past the
        // limit; exactly kMaxInputBytes is still accepted.
        if (out.size() + n > kMaxInputBytes) {
            // /dev/zero or a wrong file would otherwise be read until memory runs out.
            std::fprintf(stderr,
                         "zephyl: the input is larger than %zu bytes - a token, a payload or a "
                         "password is far smaller\n",
                         kMaxInputBytes);
            wipe(out);
            return false;
        }
        out.append(buffer, n);
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    return !std::ferror(stream);
}

bool read_file(const std::string &path, std::string &out) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bool ok = read_stream(file, out);
    std::fclose(file);
    return ok;
}

void wipe(std::string &text) {
    if (text.empty()) return;
    // Writes through a volatile pointer must be carried out; plain stores just before clear()
    // could be dropped as having no effect.
    volatile char *p = &text[0];
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

std::vector<OptionRule> joined(std::vector<OptionRule> first,
                               const std::vector<OptionRule> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string option_help(const char *title, const std::vector<OptionRule> &rows) {
    constexpr size_t kTextColumn = 25;
    std::string text = *title != '\0' ? std::string(title) + "\n" : std::string();
    for (const OptionRule &row : rows) {
        std::string entry = "  ";
        if (row.short_form != nullptr) entry += std::string(row.short_form) + ", ";
        entry += std::string("--") + row.name;
        if (row.value_name != nullptr) entry += std::string(" ") + row.value_name;
        // "  --previous OLD" is 16 characters and is padded to 25. An entry of 30 becomes 31, so
        // at least one space always parts it from its help text.
        entry.resize(std::max(entry.size() + 1, kTextColumn), ' ');
        std::string help = row.help != nullptr ? row.help : "";
        // A continuation line starts in the text column as well.
        for (size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1 + kTextColumn))
            help.insert(at + 1, kTextColumn, ' ');
        text += entry + help + "\n";
    }
    return text;
}

bool start_command(int argc, char **argv, const std::vector<OptionRule> &rules,
                   const std::string &help, Arguments &out, int *status) {
    // argv[0] is the program and argv[1] the command, so options start at 2. *status is written
    // only when false is returned.
    if (!parse_arguments(argc, argv, 2, rules, out)) {
        *status = kExitUsage;
        return false;
    }
    if (out.help) {
        std::fputs(help.c_str(), stdout);
        *status = kExitOk;
        return false;
    }
    return true;
}

}  // namespace cli
