// SPDX-License-Identifier: Apache-2.0
// token.cpp - helpers shared by token decoding and encoding.
#include "token.h"

// Picks the source of a token's cipher key, holds that key and runs the cipher over the payload
// with it. choose_key_source decides between TokenKey::derive and TokenKey::query, and align then
// fits the held key to the suite. crypt_payload passes on the key bytes without their length, so a
// callback's key has to get through align first.
bool check_token_handle(const zephyl_instance *handle, const char *stem) {
    return check_handle(handle, stem, " handle is null", " handle is not valid");
}

bool check_token_version(int version, void (*log)(const char *, ...)) {
    if (version <= kTokenVersion) return true;
    log("Token's version %i exceeds version %i, the newest format this library reads and "
        "writes\n",
        version, kTokenVersion);
    return false;
}

void LoggedBuffer::release() {
    // Without a buffer nothing is logged, so the destructor adds no second message after release
    // or take.
    if (!bytes_) return;
    inform("%s", message_);
    free(bytes_);
    bytes_ = nullptr;
}

int TokenKey::derive(const zephyl_instance *instance, int suite, const char *shall,
                     const char *derived) {
    inform("%s", shall);
    const unsigned char *key = nullptr;
    int key_length = 0;
    if (obtain_password_key(instance, suite, &key, &key_length) != 0) return -1;
    hold_kept(key, key_length);
    kept_ = KeptKey{instance->keyed_mac[suite], instance->key_serial};
    inform(derived, key_length);
    return 0;
}

int TokenKey::query(const zephyl_instance *instance, int decoding, int suite, void *const opaque[3],
                    const char *querying) {
    inform("%s", querying);
    unsigned char *key = nullptr;
    int key_length = 0;
    int answer = instance->keymanager(decoding, nullptr, 0, suite, &key, &key_length, opaque[0],
                                      opaque[1], opaque[2]);
    if (answer == 0) hold_callback(key, key_length);
    return answer;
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
    // The wipe length is kept apart from length_, which align may shorten: a 40-byte buffer cut to
    // 32 is still wiped over all 40 bytes. A negative length counts as 0, so the cast in release
    // cannot turn it into a huge size.
    owned_length_ = bytes ? (length > 0 ? length : 0) : 0;
    length_ = bytes ? length : 0;
    held_ = true;
}

int TokenKey::align(int suite) {
    const CipherSuite *row = find_cipher_suite(suite);
    int required = has_password_key(row) ? row->key_length : -1;
    if (required < 0) {
        error("Cannot align key - unhandled cipher suite\n");
        return -1;
    }
    // A null callback buffer has length 0 and so takes the "shorter" branch whenever the suite
    // needs a positive length.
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
    kept_ = KeptKey{};
    length_ = owned_length_ = 0;
    held_ = false;
}

bool choose_key_source(zephyl_instance *instance, const char *neither_message, bool *use_password) {
    bool have_manager = is_keymanager_available(instance) == 1;
    *use_password = is_password_based_generation_available(instance) == 1;
    // *use_password is already written here, so it is false whenever this function returns false.
    if (have_manager || *use_password) return true;
    error("%s", neither_message);
    return false;
}

int crypt_payload(int suite, const TokenKey &key, const unsigned char *iv, unsigned char *buffer,
                  int length, bool encrypt) {
    const CipherSuite *row = find_cipher_suite(suite);
    const char *cipher = row != nullptr && row->label != nullptr ? row->label : "no cipher";
    const char *direction = encrypt ? "encrypt" : "decrypt";
    const char *role = encrypt ? "encryption" : "decryption";
    if (row != nullptr && row->family == CipherFamily::kTripleDes)
        check_des_key_parts(key.bytes());
    else
        inform("Converting %s key into the architecture dependent format...\n", cipher);
    CbcCipher engine;
    int rc = engine.set_key(suite, key.bytes(), iv, encrypt, key.kept());
    if (rc != 1) {
        error("Cannot set the %s key for %s - unhandled error %i\n", role, cipher, rc);
        return -1;
    }
    inform_prio("%s the payload via %s...\n", encrypt ? "Encrypting" : "Decrypting", cipher);
    if (engine.run(buffer, length) != 0) {
        error("Cannot %s the payload via %s\n", direction, cipher);
        return -1;
    }
    inform("Succeeded to %s the payload\n", direction);
    return 0;
}
