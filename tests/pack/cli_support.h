// Running rivar-pack in-process and setting file times, for the command-line tests.
#pragma once

#include "pack/pack.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace pack_test {

struct Result {
    int code;
    std::string out, err;
};

// rivar-pack with these arguments: its exit code and what it printed.
inline Result Pack(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = pack::RunPack(args, out, err);
    return {code, out.str(), err.str()};
}

inline void SetTime(const std::string &path, std::int64_t unix) {
    std::filesystem::last_write_time(
        path,
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix))));
}

inline std::int64_t GetTime(const std::string &path) {
    auto sys = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
    return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

} // namespace pack_test
