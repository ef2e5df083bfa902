// Runs inputs through the fuzz target without libFuzzer, so that the ordinary test build
// compiles the target and replays its checked-in corpus (and any crash file given).
//   fuzz_replay PATH...   each PATH a file, or a folder whose files are run in name order
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The bytes of a file; false when it cannot be read.
bool read_input(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out->insert(out->end(), buffer, buffer + n);
    }
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The paths to run for one argument: the file itself, or a folder's files sorted by name.
std::vector<std::string> inputs_of(const std::string& path) {
    std::vector<std::string> paths;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        paths.push_back(path);
        return paths;
    }
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        return paths;
    }
    while (dirent* e = readdir(d)) {
        std::string child = path + "/" + e->d_name;
        if (e->d_name[0] != '.' && stat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            paths.push_back(child);
        }
    }
    closedir(d);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_replay FILE_OR_FOLDER...\n");
        return 2;
    }
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string& path : inputs_of(argv[i])) {
            std::vector<uint8_t> data;
            if (!read_input(path, &data)) {
                std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
                return 1;
            }
            std::fprintf(stderr, "fuzz_replay: %s (%zu bytes)\n", path.c_str(), data.size());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++count;
        }
    }
    std::printf("fuzz_replay: %d inputs ran without a fault\n", count);
    return count > 0 ? 0 : 1;
}
