// token.cpp - helpers shared by token decoding and encoding.
#include "token.h"

bool check_token_handle(const zephyl_instance *handle, const char *null_message,
                        const char *invalid_message) {
    if (!handle) {
        error("%s", null_message);
        return false;
    }
    if (handle->self != handle) {
        error("The handle of ZPH API instance is not valid\n");
        error("%s", invalid_message);
        return false;
    }
    return true;
}

void LoggedBuffer::release() {
    if (!bytes_) return;
    inform("%s", message_);
    free(bytes_);
    bytes_ = nullptr;
}

void TokenKey::hold_kept(const unsigned char *bytes, int length) {
    release();
    bytes_ = bytes;
    length_ = length;
    held_ = true;
}

void TokenKey::hold_callback(unsigned char *bytes, int length) {
    release();
    bytes_ = owned_ = bytes;
    owned_length_ = bytes ? (length > 0 ? length : 0) : 0;
    length_ = bytes ? length : 0;
    held_ = true;
}

int TokenKey::align(int suite) {
    int required = suite >= 1 && suite <= 3 ? suite_key_length(suite) : -1;
    if (required < 0) {
        error("Cannot align key - unhandled cipher suite\n");
        return -1;
    }
    if (length_ == required) {
        inform("Source key length %i matches the cipher block size\n", length_);
    } else if (length_ < required) {
        error(
            "Source key length %i is shorter than cipher block size %i - invalidating key as "
            "being weak\n",
            length_, required);
        return -1;
    } else {
        warning("Source key length %i exceeds cipher block size %i - truncating...\n", length_,
                required);
        length_ = required;
    }
    return 0;
}

void TokenKey::release() {
    if (!held_) return;
    inform("%s", message_);
    // Only a callback's buffer is ours; the kept key stays in the instance.
    if (owned_) wipe_and_free(owned_, static_cast<size_t>(owned_length_));
    bytes_ = owned_ = nullptr;
    length_ = owned_length_ = 0;
    held_ = false;
}
