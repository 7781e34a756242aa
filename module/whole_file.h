/* SPDX-License-Identifier: Apache-2.0 */
// whole_file.h - reading a start-up file whole, in one read, into a heap
// buffer: the module configuration file, the agent properties file and the
// page templates are read this way, each with its own messages.
#ifndef VLAA_WHOLE_FILE_H
#define VLAA_WHOLE_FILE_H

#include <apr_file_info.h>
#include <apr_file_io.h>

#include <cstdlib>
#include <memory>

#include "agent.h"

// What the reader has to say about its file, in the order it happens.
enum class WholeFileEvent {
    kExamining,         // before the status of the opened file is read
    kStatFailed,        // error
    kEmpty,             //
    kAllocationFailed,  // size
    kOpening,           //
    kOpenFailed,        // error
    kReadFailed,        // error
    kReadPartially,     // got, size
    kSucceeded,         //
    kClosing,           //
};

// The facts of one event.
struct WholeFileFacts {
    const char *path;
    const char *error;  // the runtime's text of the failure
    apr_size_t got;     // the bytes read
    apr_size_t size;    // the bytes wanted
};

// Words and logs one event for one kind of file: each kind keeps the lines
// its operators know. `kind` is what the reader was given with the teller.
using WholeFileTeller = void (*)(const modvlaa_config *config, const void *kind,
                                 WholeFileEvent event, const WholeFileFacts &facts);

// The lines of a kind of file whose every line takes the path first.
// Failures of the file's status, an empty file, the allocation and the
// opening go through `failure`; read failures always through terminal_error.
struct WholeFileMessages {
    ModvlaaLogFunction failure;
    const char *stat_failed;        // (path, error text)
    const char *empty;              // (path)
    const char *allocation_failed;  // (size, path)
    const char *opening;            // inform_prio, (path)
    const char *open_failed;        // (path, error text)
    const char *read_failed;        // (path, error text)
    const char *read_partially;     // (path, bytes read, size)
    const char *succeeded;          // inform
    ModvlaaLogFunction closing_log;
    const char *closing;
};

// The teller of a WholeFileMessages table (given as `kind`).
void tell_by_messages(const modvlaa_config *config, const void *kind, WholeFileEvent event,
                      const WholeFileFacts &facts);

// One file being read. Closed (with its message) and its buffer released
// by close() or at the latest when the reader goes.
class WholeFileReader {
  public:
    WholeFileReader(const modvlaa_config *config, const char *path, WholeFileTeller teller,
                    const void *kind, apr_pool_t *pool)
        : config_(config), path_(path), teller_(teller), kind_(kind), pool_(pool) {}
    WholeFileReader(const modvlaa_config *config, const char *path,
                    const WholeFileMessages &messages, apr_pool_t *pool)
        : WholeFileReader(config, path, tell_by_messages, &messages, pool) {}
    ~WholeFileReader() { close(); }
    WholeFileReader(const WholeFileReader &) = delete;
    WholeFileReader &operator=(const WholeFileReader &) = delete;

    // The file's status with at least `wanted` (APR_FINFO_SIZE is added),
    // before it is opened; false after telling when it is unavailable or the
    // file is empty.
    bool stat(apr_finfo_t *info, apr_int32_t wanted);

    // Opens the file, then reads the opened file's status (with its size);
    // false after telling when either fails or the file is empty.
    bool open_and_stat(apr_finfo_t *info);

    // Allocates size + 1 bytes, opens the file in the pool unless it is
    // open, reads exactly size bytes and ends them with NUL; false after
    // telling.
    bool load(apr_size_t size);

    // The loaded text, split in place by the caller.
    char *text() { return buffer_.get(); }

    void close();

  private:
    struct HeapDeleter {
        void operator()(char *buffer) const { free(buffer); }
    };

    void tell(WholeFileEvent event, const char *error = nullptr, apr_size_t got = 0,
              apr_size_t size = 0) const {
        teller_(config_, kind_, event, WholeFileFacts{path_, error, got, size});
    }
    bool open();
    bool read(apr_size_t size);

    const modvlaa_config *config_;
    const char *path_;
    WholeFileTeller teller_;
    const void *kind_;
    apr_pool_t *pool_;
    std::unique_ptr<char, HeapDeleter> buffer_;
    apr_file_t *file_ = nullptr;
};

#endif  // VLAA_WHOLE_FILE_H
