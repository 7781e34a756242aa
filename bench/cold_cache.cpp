// SPDX-License-Identifier: Apache-2.0
// cold_cache.cpp - the token work of the in-Apache floor (bench/mod_vl_floor.cpp)
// in a plain loop and in a loop that walks a 64 MB buffer between
// operations, as a request in a busy server finds its caches: whatever the
// rest of the server, the kernel and the other processes touched since the
// last request has pushed the token code's data and instructions out. Also
// the deflate and inflate steps alone, as the library does them and in
// variants that touch less memory, to see what a cold cache makes of each.
//
//   vl_cold_bench --case refresh [--walk-mb 64] [--ops N]
//   vl_cold_bench --sizes            compressed size of every deflate variant
//
// --walk-mb 0 (the default) is the plain loop. Prints "<case> <walk MB>
// <median ns> <10th percentile> <90th> <ops>". bench/cold_cache.py
// runs every case in both modes, natively for the time and under callgrind
// (cache simulation, the operation alone collected) for instructions and
// misses. The payload is the library benchmark's (ZEPHYL_BENCH_PAYLOAD).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "session.h"
#include "zephyl.h"

namespace {

constexpr int kSuite = 2;  // the agent's default suite
constexpr size_t kLine = 64;
// The library's deflate parameters (library/token.h) and its inflate call.
constexpr int kWindowBits = 12;
constexpr int kMemLevel = 5;
constexpr size_t kInflateRoom = 65536;

const std::string &payload() { return bench::session_payload(); }

std::string token_of_payload() {
    zephyl_tokendata record{};
    record.version = 1;
    record.cipher_suite = kSuite;
    record.payload = const_cast<char *>(payload().c_str());
    record.payload_length = static_cast<int32_t>(payload().size());
    char *text = zephyl_encode(bench::password_instance(), &record, nullptr, nullptr, nullptr);
    if (text == nullptr) {
        std::fprintf(stderr, "cannot encode the payload\n");
        std::exit(1);
    }
    std::string token = text;
    zephyl_free(text);
    return token;
}

const std::string &token() {
    static const std::string text = token_of_payload();
    return text;
}

// ---- the floor module's work ---------------------------------------------------

bool decode_once() {
    zephyl_tokendata record{};
    int rc = zephyl_decode(bench::password_instance(), token().c_str(), &record, nullptr, nullptr,
                           nullptr);
    zephyl_free_tokendata(&record);
    return rc == 0;
}

bool refresh_once() {
    zephyl_tokendata record{};
    if (zephyl_decode(bench::password_instance(), token().c_str(), &record, nullptr, nullptr,
                      nullptr) != 0) {
        zephyl_free_tokendata(&record);
        return false;
    }
    bool ok =
        zephyl_set_payload_time(&record.payload, "not-on-or-after", time(nullptr) + 3600) == 0;
    record.payload_length = static_cast<int32_t>(std::strlen(record.payload));
    char *text = ok ? zephyl_encode(bench::password_instance(), &record, nullptr, nullptr, nullptr)
                    : nullptr;
    zephyl_free(text);
    zephyl_free_tokendata(&record);
    return text != nullptr;
}

// ---- deflate and inflate alone ---------------------------------------------------

// A window of 2^bits bytes covers the payload (9 is zlib's least), and the
// hash table is no larger than the window: a smaller head to clear per
// reset and smaller buffers, the same stream format. Only the encoder
// chooses this; any inflater reads the stream.
int sized_window_bits(size_t length) {
    int bits = 9;
    while (bits < kWindowBits && (size_t{1} << bits) < length) ++bits;
    return bits;
}

struct Deflater {
    z_stream zs{};
    bool open = false;
    ~Deflater() {
        if (open) deflateEnd(&zs);
    }
    bool start(int bits, int mem_level) {
        if (open) return deflateReset(&zs) == Z_OK;
        open = deflateInit2(&zs, bench::kLevel, Z_DEFLATED, bits, mem_level, Z_DEFAULT_STRATEGY) ==
               Z_OK;
        return open;
    }
};

std::vector<unsigned char> &field_buffer() {
    static std::vector<unsigned char> buffer(compressBound(kInflateRoom));
    return buffer;
}

size_t deflate_into(z_stream &zs, unsigned char *out, size_t room) {
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload().data()));
    zs.avail_in = static_cast<uInt>(payload().size());
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(room);
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return 0;
    return room - zs.avail_out;
}

// As the library: one stream per thread, reset between tokens.
size_t deflate_kept() {
    static Deflater kept;
    if (!kept.start(kWindowBits, kMemLevel)) return 0;
    return deflate_into(kept.zs, field_buffer().data(), field_buffer().size());
}

// A stream made and released per token.
size_t deflate_fresh() {
    Deflater fresh;
    if (!fresh.start(kWindowBits, kMemLevel)) return 0;
    return deflate_into(fresh.zs, field_buffer().data(), field_buffer().size());
}

// A kept stream whose window and hash table are sized to the payload.
size_t deflate_sized() {
    static Deflater kept;
    const int bits = sized_window_bits(payload().size());
    if (!kept.start(bits, std::max(1, bits - 7))) return 0;
    return deflate_into(kept.zs, field_buffer().data(), field_buffer().size());
}

const std::vector<unsigned char> &compressed() {
    static const std::vector<unsigned char> stream = [] {
        size_t length = deflate_kept();
        return std::vector<unsigned char>(field_buffer().begin(),
                                          field_buffer().begin() + static_cast<long>(length));
    }();
    return stream;
}

size_t inflate_with(const std::vector<unsigned char> &stream, int flush) {
    static z_stream zs{};
    static bool open = inflateInit(&zs) == Z_OK;
    static std::vector<unsigned char> text(kInflateRoom);
    if (!open || inflateReset(&zs) != Z_OK) return 0;
    zs.next_in = const_cast<Bytef *>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = text.data();
    zs.avail_out = static_cast<uInt>(text.size());
    int rc = inflate(&zs, flush);
    if (rc != Z_STREAM_END) return 0;
    return text.size() - zs.avail_out;
}

// As the library: Z_SYNC_FLUSH, which also copies the output into the
// stream's 32 KB window; with Z_FINISH and room for the whole text it is not.
size_t inflate_kept() { return inflate_with(compressed(), Z_SYNC_FLUSH); }
size_t inflate_finish() { return inflate_with(compressed(), Z_FINISH); }

// ---- the cases ---------------------------------------------------------------------

bool refreshed() { return refresh_once(); }
bool decoded() { return decode_once(); }
bool deflated_kept() { return deflate_kept() != 0; }
bool deflated_fresh() { return deflate_fresh() != 0; }
bool deflated_sized() { return deflate_sized() != 0; }
bool inflated_kept() { return inflate_kept() == payload().size(); }
bool inflated_finish() { return inflate_finish() == payload().size(); }

// Each case's operation is a function of its own, so that callgrind can
// collect it alone (--toggle-collect=cold_op_*); not inlined.
#define COLD_OP(name, work) \
    __attribute__((noinline)) bool cold_op_##name() { return work(); }
COLD_OP(refresh, refreshed)
COLD_OP(decode, decoded)
COLD_OP(deflate_kept, deflated_kept)
COLD_OP(deflate_fresh, deflated_fresh)
COLD_OP(deflate_sized, deflated_sized)
COLD_OP(inflate_kept, inflated_kept)
COLD_OP(inflate_finish, inflated_finish)
#undef COLD_OP

struct Case {
    const char *name;
    bool (*op)();    // collected
    bool (*work)();  // the same work, for the warm-up outside the collection
};

const Case kCases[] = {
    {"refresh", cold_op_refresh, refreshed},
    {"decode", cold_op_decode, decoded},
    {"deflate-kept", cold_op_deflate_kept, deflated_kept},
    {"deflate-fresh", cold_op_deflate_fresh, deflated_fresh},
    {"deflate-sized", cold_op_deflate_sized, deflated_sized},
    {"inflate-kept", cold_op_inflate_kept, inflated_kept},
    {"inflate-finish", cold_op_inflate_finish, inflated_finish},
};

// Reads and writes every cache line of the buffer (64 MB: twice this
// machine's last-level cache; 1 MB: its per-core L2).
__attribute__((noinline)) void walk(std::vector<unsigned char> &buffer) {
    for (size_t i = 0; i < buffer.size(); i += kLine)
        buffer[i] = static_cast<unsigned char>(buffer[i] + 1);
}

int run(const Case &chosen, size_t walk_bytes, int ops) {
    const bool cold = walk_bytes > 0;
    std::vector<unsigned char> buffer(walk_bytes, 1);
    // Warm once outside the collected function: key derivation, the kept
    // streams, the algorithms fetched.
    if (compressed().empty() || !chosen.work()) {
        std::fprintf(stderr, "%s: the work failed\n", chosen.name);
        return 1;
    }
    std::vector<double> times;
    times.reserve(static_cast<size_t>(ops));
    for (int i = 0; i < ops; ++i) {
        if (cold) walk(buffer);
        auto start = std::chrono::steady_clock::now();
        bool ok = chosen.op();
        auto stop = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "%s: the work failed\n", chosen.name);
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double share) { return times[static_cast<size_t>(share * (times.size() - 1))]; };
    std::printf("%s %zu %.0f %.0f %.0f %d\n", chosen.name, walk_bytes >> 20, at(0.5), at(0.1),
                at(0.9), ops);
    return 0;
}

// The compressed size of each deflate variant, and whether the library's
// inflate reads it back to the payload.
int sizes() {
    struct Variant {
        const char *name;
        size_t (*deflate)();
    } variants[] = {{"deflate-kept", deflate_kept},
                    {"deflate-fresh", deflate_fresh},
                    {"deflate-sized", deflate_sized}};
    for (const Variant &v : variants) {
        size_t length = v.deflate();
        std::vector<unsigned char> stream(field_buffer().begin(),
                                          field_buffer().begin() + static_cast<long>(length));
        bool read_back = inflate_with(stream, Z_SYNC_FLUSH) == payload().size();
        std::printf("%s payload %zu compressed %zu window-bits %d read-back %s\n", v.name,
                    payload().size(), length,
                    v.deflate == deflate_sized ? sized_window_bits(payload().size()) : kWindowBits,
                    read_back ? "yes" : "NO");
        if (!read_back) return 1;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: vl_cold_bench --case NAME [--walk-mb N] [--ops N] | --sizes\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = nullptr;
    long walk_mb = 0;
    int ops = 1000;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--sizes") return sizes();
        if (i + 1 >= argc) return usage();
        if (arg == "--case")
            name = argv[++i];
        else if (arg == "--walk-mb")
            walk_mb = std::atol(argv[++i]);
        else if (arg == "--ops")
            ops = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (name == nullptr || ops < 1 || walk_mb < 0) return usage();
    for (const Case &c : kCases)
        if (std::strcmp(c.name, name) == 0) return run(c, static_cast<size_t>(walk_mb) << 20, ops);
    return usage();
}
