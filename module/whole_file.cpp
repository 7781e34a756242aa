// SPDX-License-Identifier: Apache-2.0
// whole_file.cpp - one start-up file read whole into a heap buffer.
#include "whole_file.h"

namespace {

// The runtime's error texts fit 127 characters.
constexpr apr_size_t kErrorTextSize = 128;

}  // namespace

void tell_by_messages(const modvlaa_config *config, const void *kind, WholeFileEvent event,
                      const WholeFileFacts &facts) {
    const auto &messages = *static_cast<const WholeFileMessages *>(kind);
    switch (event) {
        case WholeFileEvent::kExamining:
            return;
        case WholeFileEvent::kStatFailed:
            messages.failure(config, messages.stat_failed, facts.path, facts.error);
            return;
        case WholeFileEvent::kEmpty:
            messages.failure(config, messages.empty, facts.path);
            return;
        case WholeFileEvent::kAllocationFailed:
            messages.failure(config, messages.allocation_failed,
                             static_cast<unsigned long>(facts.size), facts.path);
            return;
        case WholeFileEvent::kOpening:
            inform_prio(config, messages.opening, facts.path);
            return;
        case WholeFileEvent::kOpenFailed:
            messages.failure(config, messages.open_failed, facts.path, facts.error);
            return;
        case WholeFileEvent::kReadFailed:
            terminal_error(config, messages.read_failed, facts.path, facts.error);
            return;
        case WholeFileEvent::kReadPartially:
            terminal_error(config, messages.read_partially, facts.path, static_cast<int>(facts.got),
                           static_cast<int>(facts.size));
            return;
        case WholeFileEvent::kSucceeded:
            inform(config, "%s", messages.succeeded);
            return;
        case WholeFileEvent::kClosing:
            messages.closing_log(config, "%s", messages.closing);
            return;
    }
}

bool WholeFileReader::stat(apr_finfo_t *info, apr_int32_t wanted) {
    apr_status_t status = apr_stat(info, path_, wanted | APR_FINFO_SIZE, pool_);
    if (status != APR_SUCCESS && status != APR_INCOMPLETE) {
        char text[kErrorTextSize];
        tell(WholeFileEvent::kStatFailed, apr_strerror(status, text, sizeof text));
        return false;
    }
    if (info->size == 0) {
        tell(WholeFileEvent::kEmpty);
        return false;
    }
    return true;
}

bool WholeFileReader::open_and_stat(apr_finfo_t *info) {
    if (!open()) return false;
    tell(WholeFileEvent::kExamining);
    apr_status_t status = apr_file_info_get(info, APR_FINFO_NORM, file_);
    if ((status != APR_SUCCESS && status != APR_INCOMPLETE) || !(info->valid & APR_FINFO_SIZE)) {
        char text[kErrorTextSize];
        tell(WholeFileEvent::kStatFailed, apr_strerror(status, text, sizeof text));
        return false;
    }
    if (info->size < 1) {
        tell(WholeFileEvent::kEmpty);
        return false;
    }
    return true;
}

bool WholeFileReader::load(apr_size_t size) {
    buffer_.reset(static_cast<char *>(malloc(size + 1)));
    if (!buffer_) {
        tell(WholeFileEvent::kAllocationFailed, nullptr, 0, size);
        return false;
    }
    if ((file_ == nullptr && !open()) || !read(size)) return false;
    buffer_.get()[size] = '\0';
    tell(WholeFileEvent::kSucceeded);
    return true;
}

bool WholeFileReader::open() {
    tell(WholeFileEvent::kOpening);
    apr_status_t status = apr_file_open(&file_, path_, APR_FOPEN_READ | APR_FOPEN_BINARY,
                                        APR_FPROT_OS_DEFAULT, pool_);
    if (status == APR_SUCCESS) return true;
    file_ = nullptr;
    char text[kErrorTextSize];
    tell(WholeFileEvent::kOpenFailed, apr_strerror(status, text, sizeof text));
    return false;
}

bool WholeFileReader::read(apr_size_t size) {
    apr_size_t got = 0;
    apr_status_t status = apr_file_read_full(file_, buffer_.get(), size, &got);
    if (status != APR_SUCCESS && status != APR_EOF) {
        char text[kErrorTextSize];
        tell(WholeFileEvent::kReadFailed, apr_strerror(status, text, sizeof text));
        return false;
    }
    if (got < size) {
        tell(WholeFileEvent::kReadPartially, nullptr, got, size);
        return false;
    }
    return true;
}

void WholeFileReader::close() {
    if (file_ != nullptr) {
        tell(WholeFileEvent::kClosing);
        apr_file_close(file_);
        file_ = nullptr;
    }
    buffer_.reset();
}
