// SPDX-License-Identifier: Apache-2.0
// check_config_command.cpp - `zephyl check-config`: what an agent properties
// file holds, as the library reads it. Never shows the password itself.
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {

namespace {

const OptionRule kPreviousOption = {"previous", true, "OLD",
                                    "the properties file in force before FILE: also checks\n"
                                    "OLD and whether the two form a rollover pair"};

const std::string &check_help() {
    // Built on the first call, once the file-scope options it draws on have been initialised, and
    // kept for the rest of the run. The empty title makes option_help() leave out the title line.
    static const std::string kHelp =
        "usage: zephyl check-config [options] FILE\n"
        "\n"
        "Reads an agent properties file as the library does and reports the cipher\n"
        "suite, whether a password is present and its length in bytes (never its\n"
        "value), the password-obfuscation flag and the agent's other keys, and whether\n"
        "the agent accepts the file (it refuses cipher suite 0, which has no key).\n"
        "With --previous, the same for OLD, then whether FILE (current) and OLD\n"
        "(VelmoraPreviousAgentConfigurationFile) form a valid rollover pair: the agent\n"
        "accepts both, they name the same cipher suite and hold different passwords.\n"
        "\n" +
        option_help("", {kPreviousOption, kVerboseOption}) +
        "\n"
        "Exit status: 0 the library and the agent accept the file (and, with\n"
        "--previous, the pair is valid); 1 they do not; 2 usage error.\n";
    return kHelp;
}

// Keys the module reads from the same file, shown as found.
const char *const kAgentKeys[] = {"token-name",     "cookie-path", "cookie-domain",
                                  "token-lifetime", "use-cookie",  "token-notbefore-tolerance"};

// One key line of the file. Repeated keys stay as separate entries in file order, because the
// later lookups depend on which one comes last.
struct Entry {
    std::string key, value;
};

// The properties syntax: '#' comments, key up to white space or '=', the
// value trimmed. Lines without '=' are left to the library to report.
bool parse_line(std::string line, Entry &entry) {
    // Everything from the first '#' is dropped, even inside a value. "token-name = foo # bar"
    // becomes "token-name = foo ", the key ends at 10, '=' is found at 11, and the trimmed value
    // is "foo".
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    size_t begin = 0;
    while (begin < line.size() && is_blank(line[begin])) ++begin;
    size_t key_end = begin;
    while (key_end < line.size() && !is_blank(line[key_end]) && line[key_end] != '=') ++key_end;
    size_t eq = key_end;
    while (eq < line.size() && is_blank(line[eq])) ++eq;
    // Refuses a line with no key ("=x"), with no '=', or with a second word before it ("a b = c").
    if (key_end == begin || eq >= line.size() || line[eq] != '=') return false;
    entry.key = line.substr(begin, key_end - begin);
    // Only the first '=' separates, so the padding of a Base64 value survives: "password=YWI="
    // gives "YWI=". Trimming also removes the CR of a CRLF line end.
    entry.value = trimmed(line.substr(eq + 1));
    return true;
}

std::vector<Entry> parse_properties(const std::string &text) {
    std::vector<Entry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text. For "a=1\nb=2" the second
        // line runs from 4 to 7, and start then becomes 8, which ends the loop.
        if (end == std::string::npos) end = text.size();
        Entry entry;
        if (parse_line(text.substr(start, end - start), entry)) entries.push_back(entry);
        start = end + 1;
    }
    return entries;
}

// Later lines win. The result points into entries, so it is good only while that vector is left
// unchanged; null means the key does not occur.
const Entry *last_entry(const std::vector<Entry> &entries, const std::string &key) {
    const Entry *found = nullptr;
    for (const Entry &entry : entries)
        if (entry.key == key) found = &entry;
    return found;
}

// The library lets each good password line replace the one before.
int password_length(const std::vector<Entry> &entries, bool &present) {
    // A password line that does not decode changes neither length nor present, so the last good
    // line counts even when a bad one follows it. Without a good line the length stays 0 and
    // present is false.
    int length = 0;
    present = false;
    for (const Entry &entry : entries) {
        if (entry.key != "password") continue;
        unsigned char *bytes = nullptr;
        int n = 0;
        if (base64_decode(entry.value.c_str(), static_cast<int>(entry.value.size()), &bytes, &n) ==
            0) {
            present = true;
            length = n;
            // These bytes are the decoded password, so they are zeroed before the memory is given
            // back. The volatile access keeps the compiler from dropping the writes.
            for (int i = 0; i < n; ++i) reinterpret_cast<volatile unsigned char *>(bytes)[i] = 0;
        }
        zephyl_free(bytes);
    }
    return length;
}

void report_password(const std::vector<Entry> &entries) {
    bool present = false;
    int length = password_length(entries, present);
    const Entry *obfuscated = last_entry(entries, "obfuscate-password");
    bool is_obfuscated =
        obfuscated != nullptr && strcasecmp(obfuscated->value.c_str(), "true") == 0;
    if (!present) {
        std::printf("password:       absent (or not standard Base64)\n");
    } else if (is_obfuscated) {
        std::printf("password:       present, obfuscated, %d bytes before de-obfuscation\n",
                    length);
    } else {
        std::printf("password:       present, %d bytes\n", length);
    }
    std::printf("obfuscate-password: %s\n", obfuscated ? obfuscated->value.c_str() : "(not set)");
}

void report_agent_keys(const std::vector<Entry> &entries) {
    for (const char *key : kAgentKeys) {
        const Entry *entry = last_entry(entries, key);
        // The colon is joined to the key first so that the padding follows it. A name longer than
        // the 15 columns, such as token-notbefore-tolerance, simply pushes its value to the right.
        std::printf("%-15s %s\n", (std::string(key) + ":").c_str(),
                    entry ? entry->value.c_str() : "(not set)");
    }
}

// The agent refuses at start-up what the library reads without a word: a
// suite without a key lets any client forge a session.
bool report_agent_verdict(int suite) {
    if (suite == ZEPHYL_SUITE_NULL) {
        std::printf(
            "agent:          refuses the file - cipher suite 0 carries no key, so any client "
            "could forge a session (VelmoraAllowUnprotectedTokens yes allows it for tests only)\n");
        return false;
    }
    std::printf("agent:          accepts the file\n");
    return true;
}

// One file as the library and the agent read it.
struct CheckedFile {
    Instance instance;
    int suite = -1;
    bool accepted = false;  // by the library and the agent
};

// Prints the report of one file under its label. kExitOk or, for a file that
// cannot be read, the exit code after the error message.
int check_file(const char *label, const std::string &path, CheckedFile &out) {
    std::string text;
    // The file is read twice: here for the lines the report shows, and below by the library
    // itself, whose verdict decides. kExitOk only means that the report was made; whether the file
    // is acceptable is in out.accepted.
    if (!read_file(path, text)) return fail(kExitUsage, "cannot read \"" + path + "\"");
    std::vector<Entry> entries = parse_properties(text);
    // The passwords are registered before the library sees the file, so that its log lines are
    // masked when they are printed below.
    for (const Entry &entry : entries)
        if (entry.key == "password") log_add_secret(entry.value);
    wipe(text);

    if (zephyl_initialize() != 0) return fail(kExitUsage, "the library cannot start");
    out.instance.reset(zephyl_create_instance());
    if (!out.instance) return fail(kExitUsage, "out of memory");
    // Drops earlier messages, so the errors listed under "library:" come from this file alone and
    // not from the other one of a pair.
    log_clear();
    bool accepted = set_velmoraagent_configuration_file(out.instance.get(), path.c_str()) == 0;
    get_zephyl_cipher_suite(out.instance.get(), &out.suite);
    const char *name = zephyl_get_cipher_suite_name(out.suite);

    // Printing starts only now, so a file that cannot be read leaves an error message and no
    // half-finished report.
    std::printf("%-15s %s\n", label, path.c_str());
    std::printf("cipher-suite:   %d (%s)%s\n", out.suite, name ? name : "unknown",
                last_entry(entries, "cipher-suite") ? "" : " (default)");
    report_password(entries);
    report_agent_keys(entries);
    std::printf("library:        %s\n", accepted ? "accepts the file" : "refuses the file");
    for (const std::string &line : log_errors()) std::printf("  %s\n", line.c_str());
    // When the library refuses the file, && skips the agent's verdict and no "agent:" line is
    // printed.
    out.accepted = accepted && report_agent_verdict(out.suite);
    for (auto &entry : entries) wipe(entry.value);
    return kExitOk;
}

// Whether a token made under `maker` opens under `reader`: then both hold
// the same password, and nothing would roll over.
bool opens_under(zephyl_instance *maker, int suite, zephyl_instance *reader) {
    char probe_payload[] = "probe=rollover\n";
    // A plain struct and not a TokenData, whose destructor would try to free the payload, here an
    // array on the stack. The length leaves out the terminating NUL: the array has 16 bytes, the
    // payload 15.
    zephyl_tokendata probe{};
    probe.version = 1;
    probe.cipher_suite = static_cast<uint8_t>(suite);
    probe.payload = probe_payload;
    probe.payload_length = static_cast<int32_t>(sizeof probe_payload - 1);
    HeapText token;
    token.text = zephyl_encode(maker, &probe, nullptr, nullptr, nullptr);
    if (token.text == nullptr) return false;
    TokenData opened;
    bool opens = zephyl_decode(reader, token.text, &opened.data, nullptr, nullptr, nullptr) == 0;
    log_clear();  // a failed probe is the expected outcome, not the files' fault
    return opens;
}

// The reasons the pair does not roll over; none for a valid pair.
std::vector<std::string> pair_faults(const CheckedFile &current, const CheckedFile &previous) {
    std::vector<std::string> faults;
    if (!current.accepted) faults.push_back("the agent refuses the current file");
    if (!previous.accepted) faults.push_back("the agent refuses the previous file");
    // Comparing the pair makes sense only when both files are accepted, so a refused file ends the
    // check before any probe token is made.
    if (!faults.empty()) return faults;
    if (current.suite != previous.suite)
        faults.push_back("the cipher suites differ (current " + std::to_string(current.suite) +
                         ", previous " + std::to_string(previous.suite) +
                         "): tokens made under the previous file are refused");
    // Runs even when the suites differ, so both faults can be listed. The probe is made with the
    // current file's suite and key and opened with the previous file's instance.
    if (opens_under(current.instance.get(), current.suite, previous.instance.get()))
        faults.push_back("both files hold the same password: nothing rolls over");
    return faults;
}

int check_pair(const std::string &path, const std::string &previous_path) {
    // Both live until the end of the function, since pair_faults() uses the two instances
    // together. A file that is refused but readable does not stop the run: the other is still
    // reported, and the refusal shows up among the faults.
    CheckedFile current, previous;
    int rc = check_file("file:", path, current);
    if (rc != kExitOk) return rc;
    std::printf("\n");
    rc = check_file("previous:", previous_path, previous);
    if (rc != kExitOk) return rc;
    std::printf("\n");
    std::vector<std::string> faults = pair_faults(current, previous);
    if (faults.empty()) {
        const char *name = zephyl_get_cipher_suite_name(current.suite);
        std::printf(
            "rollover:       a valid pair - same cipher suite %d (%s), different passwords\n",
            current.suite, name ? name : "unknown");
        return kExitOk;
    }
    std::printf("rollover:       not a valid pair\n");
    for (const std::string &fault : faults) std::printf("  %s\n", fault.c_str());
    return kExitCannotOpen;
}

int check_one(const std::string &path) {
    CheckedFile file;
    int rc = check_file("file:", path, file);
    if (rc != kExitOk) return rc;
    // A refused file gives status 1, while one that could not be read has already returned 2
    // above.
    return file.accepted ? kExitOk : kExitCannotOpen;
}

}  // namespace

int check_config_command(int argc, char **argv) {
    static const std::vector<OptionRule> kRules = {kPreviousOption, kVerboseOption};
    Arguments args;
    int status = kExitOk;
    if (!start_command(argc, argv, kRules, check_help(), args, &status)) return status;
    // Checked after start_command(), so --help works without a FILE.
    if (args.words.size() != 1) return fail(kExitUsage, "check-config takes one FILE");
    if (const std::string *previous = option(args, "previous"))
        return check_pair(args.words[0], *previous);
    return check_one(args.words[0]);
}

}  // namespace cli
