// SPDX-License-Identifier: Apache-2.0
// properties.cpp - the password, cipher suite and obfuscation flag from the
// agent properties file that the identity server issues.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal.h"

namespace {

struct FileCloser {
    void operator()(FILE *f) const { (void)fclose(f); }  // read only: nothing left to flush
};
using File = std::unique_ptr<FILE, FileCloser>;

// ---- Property table -------------------------------------------------------------

struct PropertyRow {
    const char *key;
    // A return of -1 means the value was refused; any other result counts as applied.
    int (*handler)(zephyl_instance *, const char *);
};

const PropertyRow velmoraagent_properties[] = {
    {"password", set_zephyl_password},
    {"cipher-suite", set_zephyl_cipher_suite_str},
    {"obfuscate-password", set_zephyl_obfuscate_password_str},
};

// The key is a slice of the file buffer with no terminator, hence the explicit length. Matching is
// exact and case-sensitive: "pass" (4) fails on length against "password" (8), and memcmp runs
// only when both lengths agree, so it stays inside both strings.
const PropertyRow *find_property(const char *key, size_t length) {
    for (const PropertyRow &row : velmoraagent_properties)
        if (strlen(row.key) == length && memcmp(row.key, key, length) == 0) return &row;
    return nullptr;
}

bool is_password_row(const PropertyRow &row) { return row.handler == set_zephyl_password; }

// ---- Reading the file -------------------------------------------------------------

struct ErrnoText {
    int number;
    const char *text;
};

const ErrnoText kStatErrors[] = {
    {ENOENT, "a component of the path does not exist, or the path is empty"},
    {ENOMEM, "out of kernel memory"},
    {EACCES, "permission denied"},
    {EFAULT, "bad address"},
    {ENOTDIR, "a component of the path is not a directory"},
    {ENAMETOOLONG, "file name too long"},
    {ELOOP, "too many symbolic links encountered while traversing the path"},
};

const char *stat_error_text(int number) {
    for (const ErrnoText &row : kStatErrors)
        if (row.number == number) return row.text;
    return "unhandled error";
}

bool check_handle_for_file(const zephyl_instance *handle) {
    if (handle == nullptr) {
        error("Cannot parse Velmora Agent's configuration file - ZPH instance handle is null\n");
        return false;
    }
    // A valid instance stores its own address in self, so a struct copied bytewise to another
    // place fails this test.
    if (handle->self != handle) {
        error("The handle of ZPH API instance is not valid\n");
        error(
            "Cannot parse Velmora Agent's configuration file - ZPH instance handle is not "
            "valid\n");
        return false;
    }
    return true;
}

bool check_path(const char *path) {
    if (path == nullptr) {
        error("Cannot parse Velmora Agent's configuration file - path is NULL\n");
        return false;
    }
    if (path[0] == '\0') {
        error("Cannot parse Velmora Agent's configuration file - path is empty\n");
        return false;
    }
    return true;
}

bool file_size(const char *path, size_t &size) {
    struct stat status;
    if (stat(path, &status) != 0) {
        int number = errno;
        error("Cannot get statistics on Velmora Agent's configuration file \"%s\" - %s\n", path,
              stat_error_text(number));
        return false;
    }
    if (status.st_size <= 0) {
        error("Cannot parse Velmora Agent's configuration file \"%s\" - it is empty\n", path);
        return false;
    }
    size = static_cast<size_t>(status.st_size);
    return true;
}

// gcc 12's analyzer does not follow the FILE into its holder's deleter.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wanalyzer-file-leak"
#pragma GCC diagnostic ignored "-Wanalyzer-malloc-leak"
#endif
// The whole file in one read. A short read is reported and parsed as far as it goes.
bool load_file(const char *path, size_t size, HeapText &buffer, size_t &length) {
    inform_prio("Parsing Velmora Agent's configuration file: \"%s\"\n", path);
    buffer.reset(static_cast<char *>(malloc(size + 1)));
    if (!buffer) {
        error(
            "Cannot allocate buffer with %lu bytes for loading Velmora Agent's configuration "
            "file\n",
            static_cast<unsigned long>(size));
        return false;
    }
    File file(fopen(path, "rb"));
    if (!file) {
        error("Cannot open Velmora Agent's configuration file \"%s\"\n", path);
        return false;
    }
    length = fread(buffer.get(), 1, size, file.get());
    if (length == 0 || ferror(file.get())) {
        error("Cannot read the contents of Velmora Agent's configuration file \"%s\"\n", path);
        return false;
    }
    if (length < size)
        warning(
            "Velmora Agent's configuration file \"%s\" has been read partially: %i bytes "
            "rather than %i\n",
            path, static_cast<int>(length), static_cast<int>(size));
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---- Parsing -------------------------------------------------------------------------

enum class ApplyResult { kApplied, kRejected, kOutOfMemory };

// Where a line stands, for the messages about it.
struct FilePlace {
    const char *path;
    int line;
};

// A refused value in one line that says what is wrong and where: the
// handler's first error, or for the password what the text is not (the
// handler's own lines would speak of obfuscation, which may not be in use).
void report_refusal(const PropertyRow &row, const char *first_error, const FilePlace &place) {
    if (is_password_row(row)) {
        error(
            "The password of Velmora Agent's configuration file is not Base64: %s (line %d of "
            "%s)\n",
            first_error, place.line, place.path);
        return;
    }
    error("%s (line %d of %s)\n", first_error, place.line, place.path);
}

ApplyResult apply_property(zephyl_instance *handle, const PropertyRow &row,
                           const PropertiesAssignment &a, const FilePlace &place) {
    HeapText value(static_cast<char *>(malloc(a.value_length + 1)));
    if (!value) {
        error(
            "Cannot duplicate value from Velmora Agent's configuration file for key \"%s\"- out "
            "of memory\n",
            row.key);
        return ApplyResult::kOutOfMemory;
    }
    memcpy(value.get(), a.value, a.value_length);
    value.get()[a.value_length] = '\0';
    inform("Calling a function for processing value of a configuration file property \"%s\"\n",
           row.key);
    char first_error[4096];
    int result = 0;
    {
        HeldErrors held;
        result = row.handler(handle, value.get());
        (void)snprintf(first_error, sizeof first_error, "%s", held.first());  // may cut it short
    }
    if (result != -1) return ApplyResult::kApplied;
    report_refusal(row, first_error, place);
    return ApplyResult::kRejected;
}

// What reading the lines found.
struct ParseOutcome {
    int failures = 0;       // values a handler refused
    int password_line = 0;  // the last password line, accepted or not (0: none)
};

// Applies every known property in file order. Returns false when the parse
// must stop at once.
bool parse_properties(zephyl_instance *handle, const char *path, char *text, size_t length,
                      ParseOutcome &outcome) {
    char *pos = text;
    char *end = text + length;
    FilePlace place{path, 0};
    while (pos < end) {
        ++place.line;
        char *lf = static_cast<char *>(memchr(pos, '\n', static_cast<size_t>(end - pos)));
        size_t line_length =
            lf != nullptr ? static_cast<size_t>(lf - pos) + 1 : static_cast<size_t>(end - pos);
        PropertiesAssignment assignment;
        PropertiesLine result = parse_properties_line(pos, line_length, assignment);
        pos += line_length;
        if (result == PropertiesLine::kIgnored) continue;
        if (result == PropertiesLine::kNoAssignment) {
            error(
                "Cannot parse definition of Velmora Agent's configuration file - assignment is "
                "absent (line %d of %s)\n",
                place.line, path);
            return false;
        }
        const PropertyRow *row = find_property(assignment.key, assignment.key_length);
        if (row == nullptr) continue;
        if (is_password_row(*row)) outcome.password_line = place.line;
        ApplyResult applied = apply_property(handle, *row, assignment, place);
        if (applied == ApplyResult::kOutOfMemory) return false;
        if (applied == ApplyResult::kRejected) ++outcome.failures;
    }
    return true;
}

// Key derivation refuses a password whose first byte is zero, so with such a
// file no token could ever be opened or made: better refused at start-up
// than on every request. A password set before the file was read has no
// line in it.
bool password_can_make_keys(const zephyl_instance *handle, const FilePlace &password_place) {
    if (handle->password_length == 0 || handle->password[0] != 0) return true;
    constexpr char kZeroFirstByte[] =
        "Configuration file is not valid - password begins with a zero byte, from which no key "
        "can be derived";
    if (password_place.line == 0)
        error("%s\n", kZeroFirstByte);
    else
        error("%s (line %d of %s)\n", kZeroFirstByte, password_place.line, password_place.path);
    return false;
}

// The password is de-obfuscated only after the whole file, so the order of
// its lines does not matter. decrypt_password derives the kept keys again
// from the bytes it leaves, whether it succeeds or not.
bool finish_password(zephyl_instance *handle, const char *path, const ParseOutcome &outcome) {
    if (handle->password == nullptr) {
        // A refused password line has said what is wrong with it.
        if (outcome.password_line == 0)
            error("Configuration file is not valid - password is not defined\n");
        return false;
    }
    if (handle->obfuscate_password != 0 && decrypt_password(handle) != 0) return false;
    return password_can_make_keys(handle, FilePlace{path, outcome.password_line});
}

}  // namespace

// Splits one line without modifying or copying it. For "cipher-suite = A B # note\n" the comment
// is cut first, the key is the 12 characters before the blank, and trimming both ends leaves "A B"
// with length 3, its inner blank kept. The out fields are meaningful only when kAssignment is
// returned.
PropertiesLine parse_properties_line(char *line, size_t length, PropertiesAssignment &out) {
    char *end = line + length;
    char *p = line;
    while (p < end && is_blank(*p)) ++p;
    if (p == end || *p == '#') return PropertiesLine::kIgnored;
    // The first '#' ends the line wherever it stands, with no quoting or escape: "password=ab#c"
    // gives the value "ab".
    char *hash = static_cast<char *>(memchr(p, '#', static_cast<size_t>(end - p)));
    if (hash != nullptr) end = hash;

    out.key = p;
    while (p < end && !is_blank(*p) && *p != '=') ++p;
    out.key_length = static_cast<size_t>(p - out.key);
    while (p < end && is_blank(*p)) ++p;
    // Reached with something other than '=' when a line holds a lone word, two words before the
    // '=', or a '#' ahead of it.
    if (p == end || *p != '=') return PropertiesLine::kNoAssignment;
    ++p;
    while (p < end && is_blank(*p)) ++p;
    while (end > p && is_blank(end[-1])) --end;
    out.value = p;
    // May be zero: "password=" is a valid assignment with an empty value, and the handler decides
    // whether to accept it.
    out.value_length = static_cast<size_t>(end - p);
    return PropertiesLine::kAssignment;
}

extern "C" ZEPHYL_EXPORT int set_velmoraagent_configuration_file(zephyl_instance *handle,
                                                                 const char *path) noexcept {
    if (!check_handle_for_file(handle) || !check_path(path)) return -1;
    size_t size = 0;
    if (!file_size(path, size)) return -1;
    HeapText buffer;
    size_t length = 0;
    if (!load_file(path, size, buffer, length)) return -1;

    ParseOutcome outcome;
    if (!parse_properties(handle, path, buffer.get(), length, outcome)) return -1;
    if (!finish_password(handle, path, outcome)) return -1;
    inform_prio("Succeeded to parse the Velmora Agent's configuration file\n");
    return outcome.failures == 0 ? 0 : -1;
}
