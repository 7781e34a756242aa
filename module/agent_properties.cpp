// SPDX-License-Identifier: Apache-2.0
// agent_properties.cpp - the module's own reading of the agent properties
// file: the cookie and token settings it shares with the identity server.
// The library reads the same file for the password and cipher suite.
#include "agent_properties.h"

#include <apr_strings.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "directives.h"
#include "text.h"
#include "whole_file.h"

namespace {

// Loads a key=value file into memory, cuts it in place into lines, and passes the values of known
// keys to handlers that check them and store them in the configuration record.
// read_velmoraagent_properties_file builds a PropertiesFileReader, whose run goes through stat,
// load, apply_lines and close in that order. For a line, apply_line splits it, looks the key up in
// the table, copies the value and calls the handler. A rejected value raises error_count and
// reading goes on, while a line without '=' or a failed copy ends it. The overall result comes
// from comparing error_count before and after the lines.
struct PropertyRow {
    const char *key;
    int (*handler)(modvlaa_config *, const char *) noexcept;
};

// A new property needs a row here and a handler of the same signature; nothing else in the reader
// depends on the key.
const PropertyRow velmoraagent_properties[] = {
    {"token-name", set_modvlaa_velmora_cookie_name},
    {"cookie-path", set_modvlaa_velmora_cookie_path},
    {"cookie-domain", set_modvlaa_velmora_cookie_domain},
    {"token-lifetime", set_modvlaa_velmora_token_lifetime},
    {"cipher-suite", set_modvlaa_velmora_cipher_suite_id},
    {"use-cookie", set_modvlaa_velmora_use_cookie},
    {"token-notbefore-tolerance", set_modvlaa_velmora_token_notbefore_tolerance},
    {"obfuscate-password", set_modvlaa_velmora_obfuscate_password},
};

// The comparison is exact, so "Token-Name" does not find "token-name"; the caller skips such a
// line without logging it.
const PropertyRow *find_property(const char *key) {
    for (const PropertyRow &row : velmoraagent_properties)
        if (strcmp(row.key, key) == 0) return &row;
    return nullptr;
}

// " (line N of FILE)" of the line whose value a handler is given while the
// file is read (start-up runs in one thread); null otherwise.
const char *property_place = nullptr;

// A handler's refusal, with the place of its line when it came from the file.
void property_error(modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void property_error(modvlaa_config *config, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    (void)vsnprintf(text, sizeof text, format, args);  // a longer message is cut short
    va_end(args);
    error(config, "%s%s", text, property_place != nullptr ? property_place : "");
}

// Returns -1 so that a handler can count and refuse in one statement. Log the reason before
// calling it, since nothing is logged here.
int reject(modvlaa_config *config) {
    config->error_count += 1;
    return -1;
}

// Shared by the three properties that take any text.
int set_text(modvlaa_config *config, const char *value, const char *modvlaa_config::*field,
             const char *accepted) {
    // Without a record there is nowhere to count the refusal, so this path returns -1 without
    // going through reject.
    if (config == nullptr) return -1;
    // Only the pointer is stored, so the text must live as long as the record. An empty text is
    // accepted too.
    config->*field = value;
    inform_prio(config, accepted, value);
    return 0;
}

// Shared by the two non-negative second counts.
int set_seconds(modvlaa_config *config, const char *value, int32_t modvlaa_config::*field,
                const char *accepted, const char *negative, const char *unreadable) {
    int seconds = 0;
    if (!read_integer(value, &seconds)) {
        property_error(config, "%s", unreadable);
        return reject(config);
    }
    config->*field = seconds;  // a negative number stays stored, and is counted
    if (seconds < 0) {
        property_error(config, negative, seconds);
        return reject(config);
    }
    inform_prio(config, accepted, seconds);
    return 0;
}

const WholeFileMessages kPropertiesFileMessages = {
    error,
    "Cannot get statistics for Velmora Agent configuration file \"%s\" - %s",
    "Cannot parse Velmora Agent configuration file \"%s\" - file is empty",
    "Cannot allocate buffer with %lu bytes for loading the Velmora Agent configuration file "
    "\"%s\" - out of memory",
    "Opening the Velmora Agent configuration file for reading...",
    "Cannot open the Velmora Agent configuration file \"%s\" - %s",
    "Cannot read the contents of Velmora Agent configuration file \"%s\" - %s",
    "Cannot read the contents of Velmora Agent configuration file \"%s\" - the file has been "
    "read partially, %i bytes rather than %i",
    "Succeeded to read the Velmora Agent configuration file",
    inform,
    "Closing Velmora Agent's configuration file...",
};

class PropertiesFileReader {
  public:
    // Dereferences the record at once, so it must not be null. file_ is built from path_, which
    // therefore has to stay declared before it.
    PropertiesFileReader(modvlaa_config *config, apr_pool_t *pconf, apr_pool_t *ptemp)
        : config_(config),
          pconf_(pconf),
          path_(config->velmora_agent_configuration_file),
          file_(config, path_, kPropertiesFileMessages, ptemp) {}

    int run() {
        if (path_ == nullptr) {
            error(config_,
                  "Cannot parse Velmora Agent configuration file - path is not configured");
            return -1;
        }
        apr_finfo_t info;
        if (!file_.stat(&info, 0)) return -1;
        inform_prio(config_, "Parsing the Velmora Agent configuration file \"%s\"...", path_);
        if (!file_.load(static_cast<apr_size_t>(info.size))) return -1;
        // The record may already carry errors from elsewhere, so only the growth counts: with 2
        // before and one rejected value the count becomes 3, and the run returns -1.
        int errors_before = config_->error_count;
        bool parsed = apply_lines();
        // Closed before the result is examined, so a reading that stopped early closes the file as
        // well.
        file_.close();
        if (!parsed) return -1;
        // Every line has been read first, so all rejected values are logged.
        return config_->error_count == errors_before ? 0 : -1;
    }

  private:
    // False when reading had to stop.
    bool apply_lines() {
        char *line = file_.text();
        int number = 0;
        while (line != nullptr) {
            char *end = strchr(line, '\n');
            if (end != nullptr) *end = '\0';
            if (!apply_line(line, ++number)) return false;
            line = end != nullptr ? end + 1 : nullptr;
        }
        return true;
    }

    bool apply_line(char *line, int number) {
        char *key = nullptr;
        char *value = nullptr;
        switch (split_property_line(line, &key, &value)) {
            case PropertyLine::kSkip:
                return true;
            case PropertyLine::kNoKey:
                warning(config_, "Configuration file \"%s\" has line without a key", path_);
                return true;
            case PropertyLine::kNoAssignment:
                error(config_,
                      "Cannot parse definition of Velmora Agent's configuration file - assignment "
                      "is absent (line %d of %s)",
                      number, path_);
                return false;
            case PropertyLine::kAssignment:
                break;
        }
        const PropertyRow *row = find_property(key);
        if (row == nullptr) return true;  // the library's own keys among them
        const char *copy = apr_pstrdup(pconf_, value);
        if (copy == nullptr) {
            error(config_,
                  "Cannot duplicate value of Velmora Agent's configuration file for key \"%s\" - "
                  "out of APR "
                  "configuration pool",
                  key);
            return false;
        }
        inform(config_, "Calling a function for processing property \"%s\"", key);
        property_place = apr_psprintf(pconf_, " (line %d of %s)", number, path_);
        row->handler(config_, copy);
        property_place = nullptr;
        return true;
    }

    modvlaa_config *config_;
    apr_pool_t *pconf_;
    const char *path_;
    WholeFileReader file_;
};

}  // namespace

PropertyLine split_property_line(char *line, char **key, char **value) {
    char *cursor = skip_blanks(line);
    if (*cursor == '\0' || *cursor == '#') return PropertyLine::kSkip;
    char *comment = strchr(cursor, '#');
    if (comment != nullptr) *comment = '\0';
    if (*cursor == '=') return PropertyLine::kNoKey;
    *key = cursor;
    while (*cursor != '\0' && *cursor != '=' && !is_white_space(*cursor)) ++cursor;
    char *key_end = cursor;
    cursor = skip_blanks(cursor);
    if (*cursor != '=') return PropertyLine::kNoAssignment;
    *key_end = '\0';
    cursor = skip_blanks(cursor + 1);
    trim_trailing_blanks(cursor);
    *value = cursor;
    return PropertyLine::kAssignment;
}

int read_velmoraagent_properties_file(modvlaa_config *config, apr_pool_t *pconf,
                                      apr_pool_t *ptemp) {
    // Must come before the reader is built, because its constructor reads the file's path from the
    // record.
    if (config == nullptr) return -1;
    PropertiesFileReader reader(config, pconf, ptemp);
    return reader.run();
}

extern "C" {

int set_modvlaa_velmora_cookie_name(modvlaa_config *config, const char *value) noexcept {
    return set_text(config, value, &modvlaa_config::velmora_cookie_name, "Velmora cookie name: %s");
}

int set_modvlaa_velmora_cookie_path(modvlaa_config *config, const char *value) noexcept {
    return set_text(config, value, &modvlaa_config::velmora_cookie_path, "Velmora cookie path: %s");
}

int set_modvlaa_velmora_cookie_domain(modvlaa_config *config, const char *value) noexcept {
    return set_text(config, value, &modvlaa_config::velmora_cookie_domain,
                    "Velmora cookie domain: %s");
}

int set_modvlaa_velmora_token_lifetime(modvlaa_config *config, const char *value) noexcept {
    // set_seconds uses the record without checking it, so the null test belongs here.
    if (config == nullptr) return -1;
    return set_seconds(
        config, value, &modvlaa_config::token_lifetime, "Velmora token lifetime: %i sec",
        "Velmora token lifetime is incorrect: %i sec", "Cannot parse the Velmora token lifetime");
}

int set_modvlaa_velmora_cipher_suite_id(modvlaa_config *config, const char *value) noexcept {
    if (config == nullptr) return -1;
    int suite = 0;
    if (!read_integer(value, &suite)) {
        property_error(config, "Cannot parse the Velmora cipher suite");
        return reject(config);
    }
    if (is_valid_cipher_suite(suite) != 1) {
        property_error(config, "Velmora cipher suite %i is incorrect", suite);
        return reject(config);
    }
    config->cipher_suite_id = suite;
    const char *name = zephyl_get_cipher_suite_name(suite);
    inform_prio(config, "Velmora cipher suite: %i (%s)", suite, name != nullptr ? name : "NULL");
    return 0;
}

int set_modvlaa_velmora_use_cookie(modvlaa_config *config, const char *value) noexcept {
    if (config == nullptr) return -1;
    inform_prio(config, "Velmora feature \"use-cookie\": %s", value);
    if (strcasecmp(value, "true") == 0) {
        config->use_cookie = 1;
    } else if (strcasecmp(value, "false") == 0) {
        config->use_cookie = 0;
    } else {
        property_error(config, "Velmora feature \"use-cookie\": should be either true or false");
        return reject(config);
    }
    return 0;
}

int set_modvlaa_velmora_token_notbefore_tolerance(modvlaa_config *config,
                                                  const char *value) noexcept {
    if (config == nullptr) return -1;
    // Zero is accepted as a tolerance; "-5" is stored, logged as incorrect and counted.
    return set_seconds(config, value, &modvlaa_config::token_notbefore_tolerance,
                       "Velmora Apache Agent notbefore tolerance period: %i sec",
                       "Velmora Apache Agent notbefore tolerance period %i sec is incorrect",
                       "Cannot parse the Velmora Apache Agent notbefore tolerance period");
}

int set_modvlaa_velmora_obfuscate_password(modvlaa_config *config, const char *value) noexcept {
    if (config == nullptr) return -1;
    if (strcasecmp(value, "true") == 0) {
        config->obfuscate_password = 1;
        inform_prio(config, "Velmora password-obfuscation feature is turned on");
    } else if (strcasecmp(value, "false") == 0) {
        config->obfuscate_password = 0;
        inform_prio(config, "Velmora password-obfuscation feature is turned off");
    } else {
        property_error(
            config,
            "Cannot get a true or false value of the Velmora password-obfuscation option - value "
            "\"%s\" "
            "does not match",
            value);
        return reject(config);
    }
    return 0;
}

}  // extern "C"
