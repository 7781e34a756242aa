// SPDX-License-Identifier: Apache-2.0
// The standalone driver of a fuzz target for builds without libFuzzer: runs
// the target once on every file named (a directory: on each file in it, in
// name order), so that the seed corpora also run under gcc and its
// sanitizers. A broken invariant aborts, as under the fuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool is_directory(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The files of a directory (not its subdirectories), in name order.
std::vector<std::string> files_in(const std::string &directory) {
    std::vector<std::string> files;
    if (DIR *dir = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string path = directory + "/" + entry->d_name;
            if (entry->d_name[0] != '.' && !is_directory(path)) files.push_back(path);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool run_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // A heap copy of exactly the input's size (so that a read past it is
    // caught), never a null pointer, as libFuzzer hands it over.
    std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), input.get());
    LLVMFuzzerTestOneInput(input.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> files =
            is_directory(argv[i]) ? files_in(argv[i]) : std::vector<std::string>{argv[i]};
        if (files.empty()) {
            std::fprintf(stderr, "no input in %s\n", argv[i]);
            return 1;
        }
        for (const std::string &file : files) {
            if (!run_file(file)) return 1;
            ++runs;
        }
    }
    std::printf("%d inputs run\n", runs);
    return runs > 0 ? 0 : 1;
}
