// agent_properties.cpp - the module's own reading of the agent properties
// file: the cookie and token settings it shares with the identity server.
// The library reads the same file for the password and cipher suite.
#include "agent_properties.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <apr_strings.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "directives.h"

namespace {

constexpr apr_size_t kErrorTextSize = 128;

struct PropertyRow {
    const char *key;
    int (*handler)(modvlaa_config *, const char *) noexcept;
};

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

const PropertyRow *find_property(const char *key) {
    for (const PropertyRow &row : velmoraagent_properties)
        if (strcmp(row.key, key) == 0) return &row;
    return nullptr;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *skip_blanks(char *text) {
    while (is_blank(*text)) ++text;
    return text;
}

void trim_trailing_blanks(char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_blank(text[length - 1])) text[--length] = '\0';
}

int reject(modvlaa_config *config) {
    config->error_count += 1;
    return -1;
}

// Shared by the two non-negative second counts.
int set_seconds(modvlaa_config *config, const char *value, int32_t modvlaa_config::*field,
                const char *accepted, const char *negative, const char *unreadable) {
    int seconds = 0;
    if (!read_integer(value, &seconds)) {
        error(config, "%s", unreadable);
        return reject(config);
    }
    config->*field = seconds;  // a negative number stays stored, and is counted
    if (seconds < 0) {
        error(config, negative, seconds);
        return reject(config);
    }
    inform_prio(config, accepted, seconds);
    return 0;
}

struct HeapDeleter {
    void operator()(char *buffer) const { free(buffer); }
};
using HeapBuffer = std::unique_ptr<char, HeapDeleter>;

class PropertiesFileReader {
  public:
    PropertiesFileReader(modvlaa_config *config, apr_pool_t *pconf, apr_pool_t *ptemp)
        : config_(config),
          pconf_(pconf),
          ptemp_(ptemp),
          path_(config->velmora_agent_configuration_file) {}
    ~PropertiesFileReader() { close(); }
    PropertiesFileReader(const PropertiesFileReader &) = delete;
    PropertiesFileReader &operator=(const PropertiesFileReader &) = delete;

    int run() {
        if (path_ == nullptr) {
            error(config_,
                  "Cannot parse Velmora Agent configuration file - path is not configured");
            return -1;
        }
        apr_size_t size = 0;
        if (!file_size(&size) || !load(size)) return -1;
        int errors_before = config_->error_count;
        bool parsed = apply_lines();
        close();
        if (!parsed) return -1;
        // Every line has been read first, so all rejected values are logged.
        return config_->error_count == errors_before ? 0 : -1;
    }

  private:
    bool file_size(apr_size_t *size) {
        apr_finfo_t info;
        apr_status_t status = apr_stat(&info, path_, APR_FINFO_SIZE, ptemp_);
        if (status != APR_SUCCESS && status != APR_INCOMPLETE) {
            char text[kErrorTextSize];
            error(config_, "Cannot get statistics for Velmora Agent configuration file \"%s\" - %s",
                  path_, apr_strerror(status, text, sizeof text));
            return false;
        }
        if (info.size == 0) {
            error(config_, "Cannot parse Velmora Agent configuration file \"%s\" - file is empty",
                  path_);
            return false;
        }
        *size = static_cast<apr_size_t>(info.size);
        return true;
    }

    bool load(apr_size_t size) {
        inform_prio(config_, "Parsing the Velmora Agent configuration file \"%s\"...", path_);
        buffer_.reset(static_cast<char *>(malloc(size + 1)));
        if (!buffer_) {
            error(config_,
                  "Cannot allocate buffer with %lu bytes for loading the Velmora Agent "
                  "configuration file "
                  "\"%s\" - out of memory",
                  static_cast<unsigned long>(size), path_);
            return false;
        }
        inform_prio(config_, "Opening the Velmora Agent configuration file for reading...");
        char text[kErrorTextSize];
        apr_status_t status = apr_file_open(&file_, path_, APR_FOPEN_READ | APR_FOPEN_BINARY,
                                            APR_FPROT_OS_DEFAULT, ptemp_);
        if (status != APR_SUCCESS) {
            file_ = nullptr;
            error(config_, "Cannot open the Velmora Agent configuration file \"%s\" - %s", path_,
                  apr_strerror(status, text, sizeof text));
            return false;
        }
        apr_size_t got = 0;
        status = apr_file_read_full(file_, buffer_.get(), size, &got);
        if (status != APR_SUCCESS && status != APR_EOF) {
            terminal_error(
                config_, "Cannot read the contents of Velmora Agent configuration file \"%s\" - %s",
                path_, apr_strerror(status, text, sizeof text));
            return false;
        }
        if (got < size) {
            terminal_error(
                config_,
                "Cannot read the contents of Velmora Agent configuration file \"%s\" - the file "
                "has been read partially, %i bytes rather than %i",
                path_, static_cast<int>(got), static_cast<int>(size));
            return false;
        }
        buffer_.get()[size] = '\0';
        inform(config_, "Succeeded to read the Velmora Agent configuration file");
        return true;
    }

    void close() {
        if (file_ != nullptr) {
            inform(config_, "Closing Velmora Agent's configuration file...");
            apr_file_close(file_);
            file_ = nullptr;
        }
        buffer_.reset();
    }

    // False when reading had to stop.
    bool apply_lines() {
        char *line = buffer_.get();
        while (line != nullptr) {
            char *end = strchr(line, '\n');
            if (end != nullptr) *end = '\0';
            if (!apply_line(line)) return false;
            line = end != nullptr ? end + 1 : nullptr;
        }
        return true;
    }

    bool apply_line(char *line) {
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
                      "is absent");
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
        row->handler(config_, copy);
        return true;
    }

    modvlaa_config *config_;
    apr_pool_t *pconf_;
    apr_pool_t *ptemp_;
    const char *path_;
    HeapBuffer buffer_;
    apr_file_t *file_ = nullptr;
};

}  // namespace

PropertyLine split_property_line(char *line, char **key, char **value) {
    char *cursor = skip_blanks(line);
    if (*cursor == '\0' || *cursor == '#') return PropertyLine::kSkip;
    char *comment = strchr(cursor, '#');
    if (comment != nullptr) *comment = '\0';
    if (*cursor == '=') return PropertyLine::kNoKey;
    *key = cursor;
    while (*cursor != '\0' && *cursor != '=' && !is_blank(*cursor)) ++cursor;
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
    if (config == nullptr) return -1;
    PropertiesFileReader reader(config, pconf, ptemp);
    return reader.run();
}

extern "C" {

int set_modvlaa_velmora_cookie_name(modvlaa_config *config, const char *value) noexcept {
    if (config == nullptr) return -1;
    config->velmora_cookie_name = value;
    inform_prio(config, "Velmora cookie name: %s", value);
    return 0;
}

int set_modvlaa_velmora_cookie_path(modvlaa_config *config, const char *value) noexcept {
    if (config == nullptr) return -1;
    config->velmora_cookie_path = value;
    inform_prio(config, "Velmora cookie path: %s", value);
    return 0;
}

int set_modvlaa_velmora_cookie_domain(modvlaa_config *config, const char *value) noexcept {
    if (config == nullptr) return -1;
    config->velmora_cookie_domain = value;
    inform_prio(config, "Velmora cookie domain: %s", value);
    return 0;
}

int set_modvlaa_velmora_token_lifetime(modvlaa_config *config, const char *value) noexcept {
    if (config == nullptr) return -1;
    return set_seconds(
        config, value, &modvlaa_config::token_lifetime, "Velmora token lifetime: %i sec",
        "Velmora token lifetime is incorrect: %i sec", "Cannot parse the Velmora token lifetime");
}

int set_modvlaa_velmora_cipher_suite_id(modvlaa_config *config, const char *value) noexcept {
    if (config == nullptr) return -1;
    int suite = 0;
    if (!read_integer(value, &suite)) {
        error(config, "Cannot parse the Velmora cipher suite");
        return reject(config);
    }
    if (is_valid_cipher_suite(suite) != 1) {
        error(config, "Velmora cipher suite %i is incorrect", suite);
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
        error(config, "Velmora feature \"use-cookie\": should be either true or false");
        return reject(config);
    }
    return 0;
}

int set_modvlaa_velmora_token_notbefore_tolerance(modvlaa_config *config,
                                                  const char *value) noexcept {
    if (config == nullptr) return -1;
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
        error(config,
              "Cannot get a true or false value of the Velmora password-obfuscation option - value "
              "\"%s\" "
              "does not match",
              value);
        return reject(config);
    }
    return 0;
}

}  // extern "C"
