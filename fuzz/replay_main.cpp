// Runs a fuzz target over saved inputs without libFuzzer, so that ordinary
// builds replay the seed corpus as a test: every file named on the command
// line, and every file inside a named folder. With --shard K/N first, only
// every Nth of them in name order from the Kth on (counting from 0), so that
// a slow corpus replays in N tests side by side.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    int shard = 0, shards = 1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--shard") == 0) {
        if (std::sscanf(argv[2], "%d/%d", &shard, &shards) != 2 || shards < 1 || shard < 0 ||
            shard >= shards) {
            std::fprintf(stderr, "--shard takes K/N with 0 <= K < N\n");
            return 1;
        }
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.push_back(arg);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<fs::path> mine;
    for (size_t i = static_cast<size_t>(shard); i < inputs.size(); i += static_cast<size_t>(shards))
        mine.push_back(inputs[i]);
    inputs.swap(mine);
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    // No input at all means the corpus is missing, not that all went well.
    return inputs.empty() ? 1 : 0;
}
