// SPDX-License-Identifier: Apache-2.0
// whole_file.cpp - one start-up file read whole into a heap buffer.
#include "whole_file.h"

namespace {

// The runtime's error texts fit 127 characters.
constexpr apr_size_t kErrorTextSize = 128;

}  // namespace

bool whole_file_reader::stat(apr_finfo_t *info, apr_int32_t wanted) {
    apr_status_t status = apr_stat(info, path_, wanted | APR_FINFO_SIZE, pool_);
    if (status != APR_SUCCESS && status != APR_INCOMPLETE) {
        char text[kErrorTextSize];
        messages_.failure(config_, messages_.stat_failed, path_,
                          apr_strerror(status, text, sizeof text));
        return false;
    }
    if (info->size == 0) {
        messages_.failure(config_, messages_.empty, path_);
        return false;
    }
    return true;
}

bool whole_file_reader::load(apr_size_t size) {
    buffer_.reset(static_cast<char *>(malloc(size + 1)));
    if (!buffer_) {
        messages_.failure(config_, messages_.allocation_failed, static_cast<unsigned long>(size),
                          path_);
        return false;
    }
    if (!open() || !read(size)) return false;
    buffer_.get()[size] = '\0';
    inform(config_, "%s", messages_.succeeded);
    return true;
}

bool whole_file_reader::open() {
    inform_prio(config_, messages_.opening, path_);
    apr_status_t status = apr_file_open(&file_, path_, APR_FOPEN_READ | APR_FOPEN_BINARY,
                                        APR_FPROT_OS_DEFAULT, pool_);
    if (status == APR_SUCCESS) return true;
    file_ = nullptr;
    char text[kErrorTextSize];
    messages_.failure(config_, messages_.open_failed, path_,
                      apr_strerror(status, text, sizeof text));
    return false;
}

bool whole_file_reader::read(apr_size_t size) {
    apr_size_t got = 0;
    apr_status_t status = apr_file_read_full(file_, buffer_.get(), size, &got);
    if (status != APR_SUCCESS && status != APR_EOF) {
        char text[kErrorTextSize];
        terminal_error(config_, messages_.read_failed, path_,
                       apr_strerror(status, text, sizeof text));
        return false;
    }
    if (got < size) {
        terminal_error(config_, messages_.read_partially, path_, static_cast<int>(got),
                       static_cast<int>(size));
        return false;
    }
    return true;
}

void whole_file_reader::close() {
    if (file_ != nullptr) {
        messages_.closing_log(config_, "%s", messages_.closing);
        apr_file_close(file_);
        file_ = nullptr;
    }
    buffer_.reset();
}
