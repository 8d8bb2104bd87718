// Windows executables as the publisher's tool sees them: the resource tree of a PE32 or
// PE32+ image, read and rebuilt, so that a prebuilt program can take a new string table
// and icon without a compiler.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pack {

using Bytes = std::vector<std::uint8_t>;

enum class ImageKind { Unknown, Pe32, Pe32Plus, Elf };

// What kind of executable the bytes hold (Unknown also for an MZ file without PE image).
ImageKind DetectImage(const Bytes &image);

// Resource type or name: a number, or (when text is not empty) a name.
struct ResourceId {
    std::uint16_t id = 0;
    std::u16string text;
    bool operator==(const ResourceId &o) const { return id == o.id && text == o.text; }
};

struct Resource {
    ResourceId type;
    ResourceId name;
    std::uint16_t language = 0;
    std::uint32_t codePage = 0;
    Bytes data;
};

constexpr std::uint16_t RT_ICON_TYPE = 3;
constexpr std::uint16_t RT_STRING_TYPE = 6;
constexpr std::uint16_t RT_GROUP_ICON_TYPE = 14;
constexpr std::uint16_t LANGUAGE_JAPANESE = 1041;

// Reads every resource of a PE image. An image without resources gives an empty list.
bool ReadResources(const Bytes &image, std::vector<Resource> &resources, std::string &error);

// Puts a new resource tree into a PE image: in place when the resource section is the
// image's last section, else in a new last section. Fixes the resource directory entry,
// SizeOfImage and the initialised-data size, zeroes the checksum, and drops what followed
// the last section (a signature cannot survive the change). `how` tells which way was taken.
bool WriteResources(Bytes &image, const std::vector<Resource> &resources, std::string &error,
                    std::string *how = nullptr);

// String table blocks: block n holds ids 16(n-1) to 16(n-1)+15 as counted UTF-16 strings.
std::vector<Resource> BuildStringBlocks(const std::map<int, std::u16string> &strings,
                                        std::uint16_t language);
// The strings of the RT_STRING resources of one language (all languages when language is
// 0xFFFF); an id stays absent when its string is empty, as LoadString answers 0 for it.
bool ReadStringTable(const std::vector<Resource> &resources, std::uint16_t language,
                     std::map<int, std::u16string> &strings, std::string &error);

// RT_ICON images and the RT_GROUP_ICON directory made from the bytes of an .ico file.
bool IconResources(const Bytes &ico, std::uint16_t groupId, std::uint16_t language,
                   std::vector<Resource> &out, std::string &error);

} // namespace pack
