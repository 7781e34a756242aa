// SPDX-License-Identifier: Apache-2.0
// page_templates.cpp - loading the configured error page and start page
// template files at start-up, into the record's template texts.
#include "page_templates.h"

#include <apr_file_io.h>
#include <apr_strings.h>

namespace {

// ---- Template kinds -------------------------------------------------------------

struct template_kind {
    const char *name;
    const char *modvlaa_config::*file;
    const char *modvlaa_config::*text;
};

const template_kind template_kinds[] = {
    {"error page", &modvlaa_config::error_page_template_file, &modvlaa_config::error_page_template},
    {"start page", &modvlaa_config::start_page_template_file, &modvlaa_config::start_page_template},
};

// ---- Loading --------------------------------------------------------------------

const char *status_text(apr_status_t status, char *buffer, apr_size_t size) {
    return apr_strerror(status, buffer, size);
}

// Reads the opened file whole into a NUL-terminated pool buffer.
const char *read_template_file(const modvlaa_config *config, apr_pool_t *pool, apr_file_t *file,
                               const char *kind) {
    char message[128];
    inform_prio(config, " Gathering statistics for the %s template file...", kind);
    apr_finfo_t info;
    apr_status_t status = apr_file_info_get(&info, APR_FINFO_NORM, file);
    if ((status != APR_SUCCESS && status != APR_INCOMPLETE) || !(info.valid & APR_FINFO_SIZE)) {
        error(config, "Cannot get statistics for the %s template file - %s", kind,
              status_text(status, message, sizeof message));
        return nullptr;
    }
    if (info.size < 1) {
        error(config, "Cannot read the %s template file - file is empty", kind);
        return nullptr;
    }
    const apr_size_t size = static_cast<apr_size_t>(info.size);
    char *buffer = static_cast<char *>(apr_palloc(pool, size + 1));
    if (buffer == nullptr) {
        error(config, "Cannot read the %s template file - out of APR configuration pool", kind);
        return nullptr;
    }
    apr_size_t bytes_read = 0;
    status = apr_file_read_full(file, buffer, size, &bytes_read);
    if (status != APR_SUCCESS && status != APR_EOF) {
        error(config, "Cannot read the %s template file - %s", kind,
              status_text(status, message, sizeof message));
        return nullptr;
    }
    if (bytes_read < size) {
        error(config,
              "Cannot read the %s template file - the file has been read partially, %i bytes "
              "rather than %i",
              kind, static_cast<int>(bytes_read), static_cast<int>(size));
        return nullptr;
    }
    buffer[size] = '\0';
    inform(config, " Succeeded to read the %s template file", kind);
    return buffer;
}

}  // namespace

int load_html_page_template(modvlaa_config *config, apr_pool_t *pool, int type) noexcept {
    if (type < PAGE_TEMPLATE_ERROR || type > PAGE_TEMPLATE_START) {
        error(config, "Cannot load the template file of type %i - the type is unknown", type);
        return -1;
    }
    const template_kind &kind = template_kinds[type];
    const char *path = config->*kind.file;
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    inform_prio(config, "Opening the %s template file \"%s\" for reading...", kind.name, path);
    apr_file_t *file = nullptr;
    const apr_status_t status =
        apr_file_open(&file, path, APR_FOPEN_READ | APR_FOPEN_BINARY, APR_OS_DEFAULT, pool);
    if (status != APR_SUCCESS) {
        char message[128];
        error(config, "Cannot open the %s template file \"%s\" - %s", kind.name, path,
              status_text(status, message, sizeof message));
        return -1;
    }
    const char *text = read_template_file(config, pool, file, kind.name);
    inform(config, " Closing the %s template file...", kind.name);
    apr_file_close(file);
    if (text == nullptr) {
        return -1;
    }
    config->*kind.text = text;
    return 0;
}
