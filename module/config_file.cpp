// SPDX-License-Identifier: Apache-2.0
// config_file.cpp - reader of the module configuration file and the
// VelmoraConfigurationFile directive that triggers it.
#include "config_file.h"

#include <apr_strings.h>

#include <cstring>

#include "text.h"
#include "whole_file.h"

namespace {

// Outside C99 the host's command record holds an untyped function pointer;
// void (*)() is the one type that any function pointer converts through
// without a warning.
using AnyFunction = void (*)();
using Take1 = const char *(*)(cmd_parms *, void *, const char *);

// Key of the list of files being read, kept in the temporary pool of the
// configuration pass so that it lives exactly as long as one reading.
constexpr char kOpenFilesKey[] = "mod_vl-open-configuration-files";

struct FileIdentity {
    apr_dev_t device;
    apr_ino_t inode;
};

// ---- include-loop guard -----------------------------------------------------------

apr_array_header_t *open_files(apr_pool_t *pool) {
    void *data = nullptr;
    apr_pool_userdata_get(&data, kOpenFilesKey, pool);
    if (data != nullptr) return static_cast<apr_array_header_t *>(data);
    apr_array_header_t *files = apr_array_make(pool, 4, sizeof(FileIdentity));
    apr_pool_userdata_setn(files, kOpenFilesKey, nullptr, pool);
    return files;
}

bool is_being_read(const apr_array_header_t *files, const FileIdentity &identity) {
    const auto *entries = reinterpret_cast<const FileIdentity *>(files->elts);
    for (int i = 0; i < files->nelts; ++i)
        if (entries[i].device == identity.device && entries[i].inode == identity.inode) return true;
    return false;
}

// Marks a file as being read for the lifetime of the guard.
class ReadingGuard {
  public:
    ReadingGuard(apr_array_header_t *files, const FileIdentity &identity) : files_(files) {
        *static_cast<FileIdentity *>(apr_array_push(files_)) = identity;
    }
    ~ReadingGuard() { apr_array_pop(files_); }
    ReadingGuard(const ReadingGuard &) = delete;
    ReadingGuard &operator=(const ReadingGuard &) = delete;

  private:
    apr_array_header_t *files_;
};

// Marks the tree nodes made for lines of a module configuration file.
const char kModuleFileLine[] = "module configuration file line";

// While a line of the file runs its handler, the command parameters name
// that line's directive, file and line, so a refusal points at the line
// itself rather than at the VelmoraConfigurationFile that named the file;
// the node's parent is the directive that named it.
class LineSource {
  public:
    LineSource(cmd_parms *cmd, const command_rec *row, const char *path, int number,
               const char *value)
        : cmd_(cmd), saved_row_(cmd->cmd), saved_directive_(cmd->directive) {
        here_.directive = row->name;
        here_.args = value;
        here_.filename = path;
        here_.line_num = number;
        here_.parent = saved_directive_;
        here_.data = const_cast<char *>(kModuleFileLine);
        cmd_->cmd = row;
        cmd_->directive = &here_;
    }
    ~LineSource() {
        cmd_->cmd = saved_row_;
        cmd_->directive = saved_directive_;
    }
    LineSource(const LineSource &) = delete;
    LineSource &operator=(const LineSource &) = delete;

  private:
    cmd_parms *cmd_;
    const command_rec *saved_row_;
    ap_directive_t *saved_directive_;
    ap_directive_t here_{};
};

// ---- one file ---------------------------------------------------------------------

const WholeFileMessages kConfigurationFileMessages = {
    terminal_error,
    "Cannot get statistics for configuration file \"%s\" - %s",
    "Configuration file \"%s\" is empty",
    "Cannot allocate buffer with %lu bytes for loading configuration file \"%s\"",
    "Opening configuration file \"%s\" for reading...",
    "Cannot open configuration file \"%s\" for reading - %s",
    "Cannot read the contents of configuration file \"%s\" - %s",
    "Cannot read the contents of configuration file \"%s\" - the file has been read partially, "
    "%i bytes rather than %i",
    "Succeeded to read the configuration file",
    notice,
    "Closing configuration file...",
};

class ConfigurationFileReader {
  public:
    ConfigurationFileReader(cmd_parms *cmd, void *dir, modvlaa_config *config, const char *path,
                            const command_rec *table)
        : cmd_(cmd),
          dir_(dir),
          config_(config),
          path_(path),
          table_(table),
          // The temporary pool of the configuration pass; it outlives every
          // nested file, so the list of files being read can live there.
          temp_(cmd->temp_pool != nullptr ? cmd->temp_pool : cmd->pool),
          file_(config, path, kConfigurationFileMessages, temp_) {}

    void run() {
        apr_finfo_t info;
        if (!file_.stat(&info, APR_FINFO_IDENT)) return fail();
        FileIdentity identity{info.device, info.inode};
        apr_array_header_t *files = open_files(temp_);
        if (is_being_read(files, identity)) {
            terminal_error(config_,
                           "Configuration file \"%s\" is already being read - a configuration file "
                           "cannot name itself, directly or through other files",
                           path_);
            return fail();
        }
        ReadingGuard guard(files, identity);
        if (!file_.load(static_cast<apr_size_t>(info.size))) return fail();
        apply_lines();
        file_.close();
    }

  private:
    void fail() { count_directive_error(cmd_, config_); }

    void apply_lines() {
        char *line = file_.text();
        for (int number = 1; line != nullptr; ++number) {
            char *end = strchr(line, '\n');
            if (end != nullptr) *end = '\0';
            if (!apply_line(line, number)) return;
            line = end != nullptr ? end + 1 : nullptr;
        }
    }

    // A key=value line (an agent properties file named here by mistake)
    // is one unknown key; what follows its '=' may be a password, so the
    // log shows only the name.
    void report_unhandled(const char *key, int number) {
        const char *assignment = strchr(key, '=');
        if (assignment == nullptr) {
            error(config_, "Configuration option \"%s\" [line %i] is unhandled", key, number);
            return;
        }
        error(config_, "Configuration option \"%.*s...\" [line %i] is unhandled",
              static_cast<int>(assignment - key + 1), key, number);
    }

    // False when reading has to stop.
    bool apply_line(char *line, int number) {
        char *key = nullptr;
        char *value = nullptr;
        if (!split_configuration_line(line, &key, &value)) return true;
        const command_rec *row = find_file_directive(table_, key);
        if (row == nullptr) {
            report_unhandled(key, number);
            return true;
        }
        const char *copy = apr_pstrdup(cmd_->pool, value);
        if (copy == nullptr) {
            terminal_error(config_,
                           "Cannot duplicate value \"%s\" of configuration file - out of APR "
                           "configuration pool",
                           value);
            fail();
            return false;
        }
        LineSource source(cmd_, row, path_, number, copy);
        report_refusal(row, copy, number, call_modvlaa_directive(row, cmd_, dir_, copy));
        return true;
    }

    // A handler that refuses through the host (the per-directory
    // directive) is heard here: the host never reads this file.
    void report_refusal(const command_rec *row, const char *value, int number,
                        const char *refusal) {
        if (refusal == nullptr) return;
        error(config_, "%s - refused %s \"%s\" (line %d of %s)", refusal, row->name, value, number,
              path_);
        count_directive_error(cmd_, config_);
    }

    cmd_parms *cmd_;
    void *dir_;
    modvlaa_config *config_;
    const char *path_;
    const command_rec *table_;
    apr_pool_t *temp_;
    WholeFileReader file_;
};

// While a line of a module configuration file runs its handler,
// cmd->directive is a node for that line (its file and line number). This
// gives the node of httpd's own configuration that led there: the
// VelmoraConfigurationFile directive that named the (outermost) file, or
// the node itself for a directive of httpd's configuration.
const ap_directive_t *httpd_directive(const ap_directive_t *where) {
    while (where != nullptr && where->data == kModuleFileLine) where = where->parent;
    return where;
}

}  // namespace

bool split_configuration_line(char *line, char **key, char **value) {
    char *cursor = skip_blanks(line);
    if (*cursor == '\0' || *cursor == '#') return false;
    char *comment = strchr(cursor, '#');
    if (comment != nullptr) *comment = '\0';
    *key = cursor;
    while (*cursor != '\0' && !is_white_space(*cursor)) ++cursor;
    if (*cursor != '\0') *cursor++ = '\0';
    cursor = skip_blanks(cursor);
    trim_trailing_blanks(cursor);
    *value = cursor;
    return true;
}

void count_directive_error(const cmd_parms *cmd, modvlaa_config *config) {
    config->error_count += 1;
    if (config->first_refused_directive != nullptr || cmd == nullptr || cmd->pool == nullptr)
        return;
    const ap_directive_t *where = httpd_directive(cmd->directive);
    if (where != nullptr && where->directive != nullptr && where->filename != nullptr) {
        config->first_refused_directive = apr_psprintf(
            cmd->pool, "%s on line %d of %s", where->directive, where->line_num, where->filename);
    } else if (cmd->cmd != nullptr && cmd->cmd->name != nullptr) {
        config->first_refused_directive = cmd->cmd->name;
    }
}

const command_rec *find_file_directive(const command_rec *table, const char *key) {
    for (const command_rec *row = table; row->name != nullptr; ++row) {
        if (strcmp(row->name, key) != 0) continue;
        if (row->args_how == TAKE1 && row->AP_TAKE1 != nullptr) return row;
    }
    return nullptr;
}

const char *call_modvlaa_directive(const command_rec *row, cmd_parms *cmd, void *dir,
                                   const char *value) {
    return reinterpret_cast<Take1>(reinterpret_cast<AnyFunction>(row->AP_TAKE1))(cmd, dir, value);
}

void read_modvlaa_configuration_file(cmd_parms *cmd, void *dir, modvlaa_config *config,
                                     const char *path, const command_rec *table) {
    ConfigurationFileReader reader(cmd, dir, config, path, table);
    reader.run();
}
