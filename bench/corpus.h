// The benchmark corpus: every regular file of a folder, in name order.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct CorpusFile {
    std::string name; // file name within the corpus folder
    std::string path; // host path
    std::string data; // contents (empty unless loaded)
};

// Lists the regular files of `folder` sorted by name; with `load`, reads their contents.
// Exits the process with a message when the folder cannot be read or holds nothing.
std::vector<CorpusFile> LoadCorpus(const std::string &folder, bool load = true);

std::string ReadWholeFile(const std::string &path);
void WriteWholeFile(const std::string &path, const std::string &bytes);

} // namespace bench
