/*
 * Loads the benchmark corpus and reads and writes whole files for the benchmark tools. Any failure
 * prints a message and exits the process with status 2, so callers never receive an error to
 * check.
 */
#include "corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {

// Lists the folder without descending into it and keeps only regular files, so subfolders and
// other entries are skipped. Each entry starts with empty data until it is loaded.
std::vector<CorpusFile> LoadCorpus(const std::string &folder, bool load) {
    std::vector<CorpusFile> files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file())
            files.push_back({entry.path().filename().string(), entry.path().string(), {}});
    }
    if (ec || files.empty()) {
        std::fprintf(stderr, "corpus folder %s is missing or empty\n", folder.c_str());
        std::exit(2);
    }
    // Sorting by name makes the order, and every index into the result, the same on each run,
    // because directory order is unspecified. Record order in the built archives and the checks
    // that pair records with corpus files depend on this order.
    std::sort(files.begin(), files.end(),
              [](const CorpusFile &a, const CorpusFile &b) { return a.name < b.name; });
    // When load is false, every data field stays empty and only names and paths are filled in.
    if (load) {
        for (CorpusFile &f : files)
            f.data = ReadWholeFile(f.path);
    }
    return files;
}

std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    // Streaming rdbuf copies the whole file in one step; an empty file yields an empty string.
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteWholeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state is tested only after the write, so a failed open and a failed write both
    // reach the same exit.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

} // namespace bench
