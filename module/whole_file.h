/* SPDX-License-Identifier: Apache-2.0 */
// whole_file.h - reading a start-up file whole, in one read, into a heap
// buffer: the module configuration file and the agent properties file are
// read this way, each with its own messages.
#ifndef VLAA_WHOLE_FILE_H
#define VLAA_WHOLE_FILE_H

#include <apr_file_info.h>
#include <apr_file_io.h>

#include <cstdlib>
#include <memory>

#include "agent.h"

// The messages of one kind of file. Failures of the file's status, an empty
// file, the allocation and the opening go through `failure`; read failures
// always through terminal_error.
struct whole_file_messages {
    modvlaa_log_function failure;
    const char *stat_failed;        // (path, error text)
    const char *empty;              // (path)
    const char *allocation_failed;  // (size, path)
    const char *opening;            // inform_prio, (path)
    const char *open_failed;        // (path, error text)
    const char *read_failed;        // (path, error text)
    const char *read_partially;     // (path, bytes read, size)
    const char *succeeded;          // inform
    modvlaa_log_function closing_log;
    const char *closing;
};

// One file being read. Closed (with its message) and its buffer released
// by close() or at the latest when the reader goes.
class whole_file_reader {
  public:
    whole_file_reader(const modvlaa_config *config, const char *path,
                      const whole_file_messages &messages, apr_pool_t *pool)
        : config_(config), path_(path), messages_(messages), pool_(pool) {}
    ~whole_file_reader() { close(); }
    whole_file_reader(const whole_file_reader &) = delete;
    whole_file_reader &operator=(const whole_file_reader &) = delete;

    // The file's status with at least `wanted` (APR_FINFO_SIZE is added);
    // false after logging when it is unavailable or the file is empty.
    bool stat(apr_finfo_t *info, apr_int32_t wanted);

    // Allocates size + 1 bytes, opens the file in the pool, reads exactly
    // size bytes and ends them with NUL; false after logging.
    bool load(apr_size_t size);

    // The loaded text, split in place by the caller.
    char *text() { return buffer_.get(); }

    void close();

  private:
    struct heap_deleter {
        void operator()(char *buffer) const { free(buffer); }
    };

    bool open();
    bool read(apr_size_t size);

    const modvlaa_config *config_;
    const char *path_;
    const whole_file_messages &messages_;
    apr_pool_t *pool_;
    std::unique_ptr<char, heap_deleter> buffer_;
    apr_file_t *file_ = nullptr;
};

#endif  // VLAA_WHOLE_FILE_H
