/*
 * Reads and rewrites the headers and resource tree of Windows PE executables for the packing tool.
 * ParsePe locates and checks the headers into a PeLayout, whose Locate maps an RVA to a file
 * offset; ReadResources walks the three-level tree with TreeReader into a flat list of Resource
 * values. WriteResources lays the list out again with BuildTree and puts it either in place of a
 * resource section that is last in memory and in the file, or in a new last section, cutting off
 * what lay behind the raw data except a COFF symbol table. BuildStringBlocks and ReadStringTable
 * convert numbered strings to and from string table blocks, IconResources turns an .ico file into
 * icon and group icon resources, and DetectImage tells ELF, PE32 and PE32+ apart.
 */
#include "pack/pe.h"

#include <algorithm>
#include <set>

namespace pack {
namespace {

// Little-endian reads with no bounds check; every caller must first make sure the bytes exist.
std::uint32_t Get16(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}
// The top byte is cast to uint32 so that shifting it by 24 cannot reach the sign bit of an int.
std::uint32_t Get32(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((std::uint32_t)b[at + 3] << 24);
}
void Put16(Bytes &b, size_t at, std::uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(Bytes &b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}
// Rounds up to a multiple of a, e.g. AlignUp(1000, 512) gives 1024; a zero alignment leaves the
// value as it is, and the result is cut to 32 bits.
std::uint32_t AlignUp(std::uint64_t v, std::uint32_t a) {
    return a ? static_cast<std::uint32_t>((v + a - 1) / a * a) : static_cast<std::uint32_t>(v);
}

// Section headers are 40 bytes; data directory 2 is the resource table and 4 the certificate
// table, and the two flags mark the new section as readable initialised data.
constexpr size_t SECTION_HEADER_SIZE = 40;
constexpr unsigned RESOURCE_DIRECTORY = 2;
constexpr unsigned SECURITY_DIRECTORY = 4;
constexpr std::uint32_t SCN_INITIALIZED_DATA = 0x40;
constexpr std::uint32_t SCN_MEM_READ = 0x40000000;

// The fields are read from offsets 8, 12, 16, 20 and 36 of the section header.
struct Section {
    size_t headerAt; // file offset of its section header
    std::uint32_t virtualSize, virtualAddress, rawSize, rawOffset, flags;
};

// The headers of a PE image, located and checked.
struct PeLayout {
    // plus is true for a PE32+ header; the offsets are file offsets of the COFF header, the
    // optional header and the section table.
    bool plus = false;
    size_t coffAt = 0, optAt = 0, sectionsAt = 0;
    std::uint32_t optSize = 0, fileAlignment = 0, sectionAlignment = 0, sizeOfHeaders = 0;
    std::uint32_t directoryCount = 0;
    size_t directoriesAt = 0;
    std::vector<Section> sections;

    // A directory index at or past the clipped count reads as 0, which callers take as absent.
    std::uint32_t DirRva(unsigned i, const Bytes &b) const {
        return i < directoryCount ? Get32(b, directoriesAt + 8 * i) : 0;
    }
    std::uint32_t DirSize(unsigned i, const Bytes &b) const {
        return i < directoryCount ? Get32(b, directoriesAt + 8 * i + 4) : 0;
    }
    // File offset of an RVA with n bytes readable there, or false.
    bool Locate(std::uint32_t rva, std::uint32_t n, const Bytes &b, size_t &at) const {
        // The first section whose span (the larger of its virtual and raw size) holds the RVA
        // decides; the n bytes must then lie in its raw data and in the file. Example: a section
        // at 0x3000 with raw size 0x200 and virtual size 0x400 holds RVA 0x3300, but the raw data
        // ends before it, so Locate fails.
        for (const auto &s : sections) {
            std::uint64_t span = std::max(s.virtualSize, s.rawSize);
            if (rva < s.virtualAddress || rva - (std::uint64_t)s.virtualAddress >= span)
                continue;
            std::uint64_t off = rva - (std::uint64_t)s.virtualAddress;
            if (off + n > s.rawSize || (std::uint64_t)s.rawOffset + off + n > b.size())
                return false;
            at = s.rawOffset + off;
            return true;
        }
        return false;
    }
};

// The DOS header is at least 0x40 bytes with the PE header offset at 0x3C, and the PE signature
// plus the 20-byte COFF header need 24 bytes.
bool ParsePe(const Bytes &b, PeLayout &pe, std::string &error) {
    if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') {
        error = "not a Windows executable";
        return false;
    }
    std::uint32_t peAt = Get32(b, 0x3C);
    if ((std::uint64_t)peAt + 24 > b.size() || b[peAt] != 'P' || b[peAt + 1] != 'E' ||
        b[peAt + 2] || b[peAt + 3]) {
        error = "not a Windows executable (no PE header)";
        return false;
    }
    pe.coffAt = peAt + 4;
    // The section count is at COFF offset 2 and the optional header size at offset 16.
    std::uint32_t sectionCount = Get16(b, pe.coffAt + 2);
    pe.optSize = Get16(b, pe.coffAt + 16);
    pe.optAt = pe.coffAt + 20;
    // 96 bytes is the part of a PE32 optional header up to the directory count; PE32+ needs 112.
    if (pe.optAt + pe.optSize > b.size() || pe.optSize < 96) {
        error = "truncated PE optional header";
        return false;
    }
    std::uint32_t magic = Get16(b, pe.optAt);
    if (magic == 0x10B) {
        pe.plus = false;
    } else if (magic == 0x20B) {
        pe.plus = true;
        if (pe.optSize < 112) {
            error = "truncated PE32+ optional header";
            return false;
        }
    } else {
        error = "unknown PE optional header magic";
        return false;
    }
    pe.sectionAlignment = Get32(b, pe.optAt + 32);
    pe.fileAlignment = Get32(b, pe.optAt + 36);
    pe.sizeOfHeaders = Get32(b, pe.optAt + 60);
    // The directory count sits at 92 (PE32) or 108 (PE32+) and is clipped to what fits in the
    // optional header. Example: a PE32 header of 224 bytes leaves (224 - 96) / 8 = 16 directories.
    size_t countAt = pe.optAt + (pe.plus ? 108 : 92);
    pe.directoriesAt = countAt + 4;
    pe.directoryCount = Get32(b, countAt);
    size_t maxDirs = (pe.optAt + pe.optSize - pe.directoriesAt) / 8;
    if (pe.directoryCount > maxDirs)
        pe.directoryCount = static_cast<std::uint32_t>(maxDirs);
    // Both alignments must be nonzero powers of two, since AlignUp and the layout WriteResources
    // builds depend on them.
    if (pe.fileAlignment == 0 || pe.sectionAlignment == 0 ||
        (pe.fileAlignment & (pe.fileAlignment - 1)) ||
        (pe.sectionAlignment & (pe.sectionAlignment - 1))) {
        error = "bad section or file alignment in PE header";
        return false;
    }
    pe.sectionsAt = pe.optAt + pe.optSize;
    // With at most 65535 sections of 40 bytes this sum cannot overflow.
    if (pe.sectionsAt + sectionCount * SECTION_HEADER_SIZE > b.size()) {
        error = "truncated PE section table";
        return false;
    }
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        size_t at = pe.sectionsAt + i * SECTION_HEADER_SIZE;
        Section s{at,
                  Get32(b, at + 8),
                  Get32(b, at + 12),
                  Get32(b, at + 16),
                  Get32(b, at + 20),
                  Get32(b, at + 36)};
        // A section without raw data is not checked against the file size; Locate refuses reads
        // from it anyway.
        if (s.rawSize && (std::uint64_t)s.rawOffset + s.rawSize > b.size()) {
            error = "PE section extends past the end of the file";
            return false;
        }
        pe.sections.push_back(s);
    }
    return true;
}

// What a stub's resource tree may hold: far more than a program carries, far less than
// would let a crafted tree make the tool's memory grow without bound.
constexpr std::size_t MAX_RESOURCES = 20000;
// 32 MiB of resource data in total.
constexpr std::uint64_t MAX_RESOURCE_BYTES = 32u << 20;

// Reading the tree: three levels, type, name, language. Every directory and every data
// entry belongs to one place in the tree: one shared between entries (which a compiler
// never writes) could make a small tree stand for a huge one, so it is refused.
struct TreeReader {
    // base and size bound every tree offset; seen holds the offsets of directories and data
    // entries, and bytes sums the data sizes read so far.
    const Bytes &b;
    const PeLayout &pe;
    size_t base;        // file offset of the root directory
    std::uint32_t size; // bytes of the resource region available from base
    std::string &error;
    std::set<std::uint32_t> seen; // directories and data entries met so far
    std::uint64_t bytes = 0;

    // Fails when the offset was met before, so no node is reached twice.
    bool Once(std::uint32_t off, const char *what) {
        if (!seen.insert(off).second) {
            error = std::string("resource ") + what + " shared between entries";
            return false;
        }
        return true;
    }

    // A directory is 16 bytes with the named entry count at 12 and the numeric count at 14,
    // followed by 8-byte entries; all of them must fit in the region.
    bool Dir(std::uint32_t off, std::uint32_t &named, std::uint32_t &ids) {
        if ((std::uint64_t)off + 16 > size) {
            error = "resource directory out of bounds";
            return false;
        }
        if (!Once(off, "directory"))
            return false;
        named = Get16(b, base + off + 12);
        ids = Get16(b, base + off + 14);
        if ((std::uint64_t)off + 16 + 8ull * (named + ids) > size) {
            error = "resource directory entries out of bounds";
            return false;
        }
        return true;
    }
    // With the high bit clear the low 16 bits are a number; with it set the rest is an offset to a
    // length-prefixed UTF-16 name. An empty name is refused because an empty text marks a numeric
    // id for IdLess and BuildTree.
    bool Id(std::uint32_t raw, ResourceId &id) {
        id = ResourceId{};
        if (!(raw & 0x80000000u)) {
            id.id = raw & 0xFFFF;
            return true;
        }
        std::uint32_t off = raw & 0x7FFFFFFF;
        if ((std::uint64_t)off + 2 > size) {
            error = "resource name out of bounds";
            return false;
        }
        std::uint32_t n = Get16(b, base + off);
        if ((std::uint64_t)off + 2 + 2ull * n > size) {
            error = "resource name out of bounds";
            return false;
        }
        for (std::uint32_t i = 0; i < n; ++i)
            id.text += static_cast<char16_t>(Get16(b, base + off + 2 + 2 * i));
        if (id.text.empty()) {
            error = "empty resource name";
            return false;
        }
        return true;
    }
    // One Resource is filled level by level (type in the outer loop, name in the middle, language
    // per leaf) and a copy is pushed for each data entry.
    bool Read(std::vector<Resource> &out) {
        std::uint32_t n1, i1;
        if (!Dir(0, n1, i1))
            return false;
        for (std::uint32_t a = 0; a < n1 + i1; ++a) {
            size_t e1 = base + 16 + 8 * a;
            Resource r;
            if (!Id(Get32(b, e1), r.type))
                return false;
            std::uint32_t d2 = Get32(b, e1 + 4);
            if (!(d2 & 0x80000000u)) {
                error = "resource type entry is not a directory";
                return false;
            }
            d2 &= 0x7FFFFFFF;
            std::uint32_t n2, i2;
            if (!Dir(d2, n2, i2))
                return false;
            for (std::uint32_t c = 0; c < n2 + i2; ++c) {
                size_t e2 = base + d2 + 16 + 8 * c;
                if (!Id(Get32(b, e2), r.name))
                    return false;
                std::uint32_t d3 = Get32(b, e2 + 4);
                if (!(d3 & 0x80000000u)) {
                    error = "resource name entry is not a directory";
                    return false;
                }
                d3 &= 0x7FFFFFFF;
                std::uint32_t n3, i3;
                if (!Dir(d3, n3, i3))
                    return false;
                for (std::uint32_t l = 0; l < n3 + i3; ++l) {
                    size_t e3 = base + d3 + 16 + 8 * l;
                    r.language = Get32(b, e3) & 0xFFFF;
                    std::uint32_t leaf = Get32(b, e3 + 4);
                    // A leaf with the high bit set would be another directory; a data entry is 16
                    // bytes: RVA, size, code page and a reserved word.
                    if ((leaf & 0x80000000u) || (std::uint64_t)leaf + 16 > size) {
                        error = "bad resource data entry";
                        return false;
                    }
                    if (!Once(leaf, "data entry"))
                        return false;
                    std::uint32_t rva = Get32(b, base + leaf), len = Get32(b, base + leaf + 4);
                    // The size is added before the check, in 64 bits, so the total of all entries
                    // stays within the limit; the count is checked before the push, so at most
                    // MAX_RESOURCES entries are kept.
                    bytes += len;
                    if (out.size() >= MAX_RESOURCES || bytes > MAX_RESOURCE_BYTES) {
                        error = "the resources are more than a program carries (" +
                                std::to_string(MAX_RESOURCES) + " entries, " +
                                std::to_string(MAX_RESOURCE_BYTES >> 20) + " MiB)";
                        return false;
                    }
                    r.codePage = Get32(b, base + leaf + 8);
                    size_t at = 0;
                    // A zero-length entry is not located, so its data stays empty and at stays 0.
                    if (len && !pe.Locate(rva, len, b, at)) {
                        error = "resource data out of bounds";
                        return false;
                    }
                    r.data.assign(b.begin() + at, b.begin() + at + len);
                    out.push_back(r);
                }
            }
        }
        return true;
    }
};

// Order of directory entries: named entries first (by their text), then numbers.
bool IdLess(const ResourceId &a, const ResourceId &b) {
    // Named ids sort before numeric ones; e.g. a type named "ICON" comes before type 3.
    bool an = !a.text.empty(), bn = !b.text.empty();
    if (an != bn)
        return an;
    if (an)
        return a.text < b.text;
    return a.id < b.id;
}

// Lays out a resource tree for the region that starts at rva.
Bytes BuildTree(const std::vector<Resource> &resources, std::uint32_t rva) {
    // Pointers are sorted stably, so entries with the same type, name and language keep their
    // order in the input.
    std::vector<const Resource *> sorted;
    for (const auto &r : resources)
        sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Resource *a, const Resource *b) {
        if (!(a->type == b->type))
            return IdLess(a->type, b->type);
        if (!(a->name == b->name))
            return IdLess(a->name, b->name);
        return a->language < b->language;
    });
    // Group into types -> names -> leaves; a repeated (type, name, language) keeps the last.
    struct NameNode {
        ResourceId id;
        std::vector<const Resource *> leaves;
    };
    struct TypeNode {
        ResourceId id;
        std::vector<NameNode> names;
    };
    std::vector<TypeNode> types;
    // Because of the sort, equal types and names are adjacent and each becomes one node.
    for (const Resource *r : sorted) {
        if (types.empty() || !(types.back().id == r->type))
            types.push_back({r->type, {}});
        auto &names = types.back().names;
        if (names.empty() || !(names.back().id == r->name))
            names.push_back({r->name, {}});
        auto &leaves = names.back().leaves;
        // A repeat of the same language replaces the earlier leaf, so the later one in the input
        // wins.
        if (!leaves.empty() && leaves.back()->language == r->language)
            leaves.back() = r;
        else
            leaves.push_back(r);
    }
    // Sizes: all directories, then data entries, then name strings, then data.
    size_t dirBytes = 16 + 8 * types.size(), leafCount = 0, stringBytes = 0;
    // A name string takes a 2-byte length plus 2 bytes per UTF-16 unit; numeric ids take none.
    auto strSize = [](const ResourceId &id) {
        return id.text.empty() ? 0 : 2 + 2 * id.text.size();
    };
    for (const auto &t : types) {
        dirBytes += 16 + 8 * t.names.size();
        stringBytes += strSize(t.id);
        for (const auto &n : t.names) {
            dirBytes += 16 + 8 * n.leaves.size();
            stringBytes += strSize(n.id);
            leafCount += n.leaves.size();
        }
    }
    // Layout: all directories from offset 0, then 16-byte data entries, then name strings, then
    // data, each piece aligned to 8. Example: one type, name and language, all numeric:
    // directories take 3 × 24 = 72 bytes, the data entry 72..88, no strings, and 10 bytes of data
    // end at AlignUp(98, 8) = 104.
    size_t leafAt = dirBytes, stringAt = leafAt + 16 * leafCount;
    size_t dataAt = AlignUp(stringAt + stringBytes, 8);
    size_t total = dataAt;
    for (const auto &t : types)
        for (const auto &n : t.names)
            for (const Resource *r : n.leaves)
                total = AlignUp(total + r->data.size(), 8);
    // The buffer starts zeroed, so the unset directory header fields and the padding are zero.
    Bytes out(total, 0);

    size_t nextDir = 0, nextLeaf = leafAt, nextString = stringAt, nextData = dataAt;
    // Writes the named and numeric counts; the sort already put named entries first, as the format
    // requires.
    auto dirHeader = [&](size_t at, const auto &ids) {
        std::uint32_t named = 0;
        for (const auto &x : ids)
            if (!x.id.text.empty())
                ++named;
        Put16(out, at + 12, named);
        Put16(out, at + 14, static_cast<std::uint32_t>(ids.size() - named));
    };
    // A numeric id is returned as is; a name is written at the next string slot and its offset
    // returned with the high bit set.
    auto idField = [&](const ResourceId &id) -> std::uint32_t {
        if (id.text.empty())
            return id.id;
        size_t at = nextString;
        Put16(out, at, static_cast<std::uint32_t>(id.text.size()));
        for (size_t i = 0; i < id.text.size(); ++i)
            Put16(out, at + 2 + 2 * i, id.text[i]);
        nextString += 2 + 2 * id.text.size();
        return 0x80000000u | static_cast<std::uint32_t>(at);
    };
    // Breadth first: root, the type directories, then the name directories.
    size_t rootAt = nextDir;
    // Directories are placed breadth first (root, type directories, name directories) in the same
    // order dirBytes counted them, so the offsets stay within the buffer.
    nextDir += 16 + 8 * types.size();
    dirHeader(rootAt, types);
    std::vector<size_t> typeDirAt;
    for (size_t i = 0; i < types.size(); ++i) {
        typeDirAt.push_back(nextDir);
        Put32(out, rootAt + 16 + 8 * i, idField(types[i].id));
        // The high bit marks the entry as pointing to a subdirectory.
        Put32(out, rootAt + 16 + 8 * i + 4, 0x80000000u | static_cast<std::uint32_t>(nextDir));
        dirHeader(nextDir, types[i].names);
        nextDir += 16 + 8 * types[i].names.size();
    }
    for (size_t i = 0; i < types.size(); ++i) {
        for (size_t j = 0; j < types[i].names.size(); ++j) {
            const NameNode &n = types[i].names[j];
            size_t entry = typeDirAt[i] + 16 + 8 * j;
            Put32(out, entry, idField(n.id));
            Put32(out, entry + 4, 0x80000000u | static_cast<std::uint32_t>(nextDir));
            size_t langDir = nextDir;
            // Language ids are always numeric, so only the numeric count is set and the named
            // count stays zero.
            Put16(out, langDir + 14, static_cast<std::uint32_t>(n.leaves.size()));
            nextDir += 16 + 8 * n.leaves.size();
            for (size_t k = 0; k < n.leaves.size(); ++k) {
                const Resource *r = n.leaves[k];
                Put32(out, langDir + 16 + 8 * k, r->language);
                Put32(out, langDir + 16 + 8 * k + 4, static_cast<std::uint32_t>(nextLeaf));
                // Data entries hold RVAs rather than offsets relative to the tree, which is why
                // the tree depends on the rva it will be loaded at.
                Put32(out, nextLeaf, rva + static_cast<std::uint32_t>(nextData));
                Put32(out, nextLeaf + 4, static_cast<std::uint32_t>(r->data.size()));
                Put32(out, nextLeaf + 8, r->codePage);
                nextLeaf += 16;
                std::copy(r->data.begin(), r->data.end(), out.begin() + nextData);
                nextData = AlignUp(nextData + r->data.size(), 8);
            }
        }
    }
    return out;
}

} // namespace

// The ELF signature is tested first; otherwise the result comes from whether ParsePe accepts the
// file and which optional header magic it found.
ImageKind DetectImage(const Bytes &image) {
    if (image.size() >= 4 && image[0] == 0x7F && image[1] == 'E' && image[2] == 'L' &&
        image[3] == 'F')
        return ImageKind::Elf;
    PeLayout pe;
    std::string error;
    if (!ParsePe(image, pe, error))
        return ImageKind::Unknown;
    return pe.plus ? ImageKind::Pe32Plus : ImageKind::Pe32;
}

// A file without a resource directory gives true with an empty list.
bool ReadResources(const Bytes &image, std::vector<Resource> &resources, std::string &error) {
    resources.clear();
    PeLayout pe;
    if (!ParsePe(image, pe, error))
        return false;
    std::uint32_t rva = pe.DirRva(RESOURCE_DIRECTORY, image);
    if (!rva)
        return true;
    // The tree's offsets are relative to its root and may reach past the directory size
    // given in the header (the data usually does), so bound them by the section instead.
    size_t base = 0;
    if (!pe.Locate(rva, 16, image, base)) {
        error = "resource directory outside the image's sections";
        return false;
    }
    // avail is the count of raw bytes from the root to the end of the section that contains it,
    // the bound for every offset TreeReader reads.
    std::uint32_t avail = 0;
    for (const auto &s : pe.sections)
        if (base >= s.rawOffset && base < (size_t)s.rawOffset + s.rawSize)
            avail = static_cast<std::uint32_t>(s.rawOffset + s.rawSize - base);
    TreeReader reader{image, pe, base, avail, error, {}, 0};
    return reader.Read(resources);
}

// Rebuilds the resource tree from the list; how, when given, says whether the old resource section
// was reused or a new one added.
bool WriteResources(Bytes &image, const std::vector<Resource> &resources, std::string &error,
                    std::string *how) {
    PeLayout pe;
    if (!ParsePe(image, pe, error))
        return false;
    // Directory 2 must exist in the header for the new tree to be pointed to.
    if (pe.directoryCount <= RESOURCE_DIRECTORY) {
        error = "the PE header has no resource directory entry";
        return false;
    }
    // The new layout starts where the headers end: headers said to reach past the file
    // would make it read and write past the image.
    if (pe.sizeOfHeaders > image.size()) {
        error = "the PE headers (SizeOfHeaders) reach past the end of the file";
        return false;
    }
    // End of the sections' raw data; anything behind it (signature, symbols, appended
    // data) is dropped, since the new layout puts resources there.
    std::uint64_t rawEnd = pe.sizeOfHeaders;
    // rawEnd is the end of the file's headers and section data; virtEnd the end in memory of the
    // last section, aligned to the section alignment.
    std::uint64_t virtEnd = 0;
    for (const auto &s : pe.sections) {
        if (s.rawSize)
            rawEnd = std::max<std::uint64_t>(rawEnd, (std::uint64_t)s.rawOffset + s.rawSize);
        virtEnd = std::max<std::uint64_t>(
            virtEnd, (std::uint64_t)s.virtualAddress +
                         AlignUp(std::max(s.virtualSize, s.rawSize), pe.sectionAlignment));
    }
    // A COFF symbol table (with the string table that long section names point into)
    // behind the sections is carried over behind the new end.
    Bytes symbols;
    // The symbol table pointer is at COFF offset 8 and the symbol count at 12, 18 bytes each; the
    // string table's size is the first 4 bytes behind it, and a bad size keeps just those 4 bytes.
    std::uint32_t symbolsAt = Get32(image, pe.coffAt + 8);
    std::uint64_t symbolBytes = 18ull * Get32(image, pe.coffAt + 12);
    if (symbolsAt && symbolsAt >= rawEnd && symbolsAt + symbolBytes + 4 <= image.size()) {
        std::uint64_t stringBytes = Get32(image, symbolsAt + symbolBytes);
        if (stringBytes < 4 || symbolsAt + symbolBytes + stringBytes > image.size())
            stringBytes = 4;
        symbols.assign(image.begin() + symbolsAt,
                       image.begin() + symbolsAt + symbolBytes + stringBytes);
    }
    // The old section is reused only when it starts at the resource RVA, ends last in memory and
    // in the file, and the directory covers its whole virtual size; then rebuilding it cannot
    // overlap another section.
    std::uint32_t oldRva = pe.DirRva(RESOURCE_DIRECTORY, image);
    const Section *reuse = nullptr;
    if (oldRva) {
        for (const auto &s : pe.sections) {
            bool lastVirtual =
                (std::uint64_t)s.virtualAddress +
                    AlignUp(std::max(s.virtualSize, s.rawSize), pe.sectionAlignment) ==
                virtEnd;
            bool lastRaw = s.rawSize == 0 || (std::uint64_t)s.rawOffset + s.rawSize == rawEnd;
            if (s.virtualAddress == oldRva && lastVirtual && lastRaw &&
                pe.DirSize(RESOURCE_DIRECTORY, image) >= s.virtualSize)
                reuse = &s;
        }
    }
    // SizeOfInitializedData at optional header offset 8 loses the reused section's raw size here
    // and gains the new raw size at the end.
    std::uint32_t initialised = Get32(image, pe.optAt + 8);
    std::uint32_t rva, rawOffset;
    size_t headerAt;
    if (reuse) {
        rva = reuse->virtualAddress;
        // A reused section without raw data gets its raw data at the aligned end of the file's
        // data.
        rawOffset = reuse->rawSize ? reuse->rawOffset : AlignUp(rawEnd, pe.fileAlignment);
        headerAt = reuse->headerAt;
        initialised -= std::min(initialised, reuse->rawSize);
        if (how)
            *how = "resource section rebuilt in place";
    } else {
        // The new header goes right after the last one and must fit before the first section's raw
        // data, in the file, and over zero bytes only.
        headerAt = pe.sectionsAt + pe.sections.size() * SECTION_HEADER_SIZE;
        std::uint64_t firstRaw = pe.sizeOfHeaders;
        for (const auto &s : pe.sections)
            if (s.rawSize)
                firstRaw = std::min<std::uint64_t>(firstRaw, s.rawOffset);
        // The new header must lie within the headers and within the file (a crafted
        // SizeOfHeaders or section table may claim room that is not there).
        if (headerAt + SECTION_HEADER_SIZE > firstRaw ||
            headerAt + SECTION_HEADER_SIZE > image.size()) {
            error = "no room in the PE header for another section";
            return false;
        }
        for (size_t i = 0; i < SECTION_HEADER_SIZE; ++i)
            if (image[headerAt + i]) {
                error = "no room in the PE header for another section";
                return false;
            }
        if (virtEnd > 0xFFFFFFFFull) {
            error = "PE image too large";
            return false;
        }
        // Example: virtEnd 0x5000 with section alignment 0x1000 gives RVA 0x5000; rawEnd 0x3A10
        // with file alignment 0x200 gives raw offset 0x3C00.
        rva = AlignUp(virtEnd, pe.sectionAlignment);
        rawOffset = AlignUp(rawEnd, pe.fileAlignment);
        Put16(image, pe.coffAt + 2, static_cast<std::uint32_t>(pe.sections.size() + 1));
        static const char name[8] = {'.', 'r', 's', 'r', 'c', '2', 0, 0};
        std::copy(name, name + 8, image.begin() + headerAt);
        Put32(image, headerAt + 24, 0); // relocations and line numbers
        Put32(image, headerAt + 28, 0);
        Put32(image, headerAt + 32, 0);
        Put32(image, headerAt + 36, SCN_INITIALIZED_DATA | SCN_MEM_READ);
        if (how)
            *how = "resources placed in a new last section";
    }
    // The tree is built only now, since its data entries need the final RVA.
    Bytes tree = BuildTree(resources, rva);
    std::uint32_t rawSize = AlignUp(tree.size(), pe.fileAlignment);
    if ((std::uint64_t)rva + tree.size() > 0xFFFFFFFFull) {
        error = "PE image too large";
        return false;
    }
    // The virtual size is the exact tree size; the raw size is rounded up to the file alignment.
    Put32(image, headerAt + 8, static_cast<std::uint32_t>(tree.size()));
    Put32(image, headerAt + 12, rva);
    Put32(image, headerAt + 16, rawSize);
    Put32(image, headerAt + 20, rawOffset);
    // Resizing to the raw offset cuts off everything behind it, or zero-pads up to it; the tree
    // follows, then padding to the raw size.
    image.resize(rawOffset, 0);
    image.insert(image.end(), tree.begin(), tree.end());
    image.resize((size_t)rawOffset + rawSize, 0);

    Put32(image, pe.directoriesAt + 8 * RESOURCE_DIRECTORY, rva);
    Put32(image, pe.directoriesAt + 8 * RESOURCE_DIRECTORY + 4,
          static_cast<std::uint32_t>(tree.size()));
    // The certificate table lay behind the raw data and has been cut off, so its directory is
    // emptied.
    if (pe.directoryCount > SECURITY_DIRECTORY) {
        Put32(image, pe.directoriesAt + 8 * SECURITY_DIRECTORY, 0);
        Put32(image, pe.directoriesAt + 8 * SECURITY_DIRECTORY + 4, 0);
    }
    // Carried symbols go to the new end of the file and the pointer follows them; a table not
    // carried, at or behind the new raw data, has been cut away, so its pointer and count are
    // cleared.
    if (!symbols.empty()) {
        Put32(image, pe.coffAt + 8, static_cast<std::uint32_t>(image.size()));
        image.insert(image.end(), symbols.begin(), symbols.end());
    } else if (symbolsAt >= rawOffset) {
        Put32(image, pe.coffAt + 8, 0);
        Put32(image, pe.coffAt + 12, 0);
    }
    // SizeOfImage at optional header offset 56 never shrinks below the old end, which a smaller
    // rebuilt tree in a reused section would otherwise cause.
    std::uint64_t imageEnd = AlignUp((std::uint64_t)rva + tree.size(), pe.sectionAlignment);
    Put32(image, pe.optAt + 56,
          static_cast<std::uint32_t>(std::max<std::uint64_t>(imageEnd, virtEnd)));
    Put32(image, pe.optAt + 8, initialised + rawSize);
    Put32(image, pe.optAt + 64, 0); // checksum: checked only for drivers; zero is "none"
    return true;
}

// String n goes to block n / 16 + 1 at slot n % 16, each block holding 16 length-prefixed UTF-16LE
// strings and 0 for a missing one. Example: id 35 lands in block 3, slot 3, since (3 - 1) × 16 + 3
// = 35. Ids outside 0..65535 are skipped.
std::vector<Resource> BuildStringBlocks(const std::map<int, std::u16string> &strings,
                                        std::uint16_t language) {
    std::map<int, Bytes> blocks;
    for (const auto &[id, text] : strings) {
        if (id < 0 || id > 0xFFFF)
            continue;
        // Indexing creates each needed block once, in ascending order.
        blocks[id / 16 + 1];
    }
    std::vector<Resource> out;
    for (auto &[block, data] : blocks) {
        for (int k = 0; k < 16; ++k) {
            auto it = strings.find((block - 1) * 16 + k);
            std::u16string s = it == strings.end() ? std::u16string() : it->second;
            data.push_back(s.size() & 0xFF);
            data.push_back((s.size() >> 8) & 0xFF);
            for (char16_t c : s) {
                data.push_back(c & 0xFF);
                data.push_back(c >> 8);
            }
        }
        Resource r;
        r.type.id = RT_STRING_TYPE;
        r.name.id = static_cast<std::uint16_t>(block);
        r.language = language;
        r.data = data;
        out.push_back(std::move(r));
    }
    return out;
}

// Language 0xFFFF takes blocks of every language; a later block with the same ids overwrites
// earlier strings. Empty strings are not stored, matching how BuildStringBlocks writes missing
// ones.
bool ReadStringTable(const std::vector<Resource> &resources, std::uint16_t language,
                     std::map<int, std::u16string> &strings, std::string &error) {
    strings.clear();
    for (const auto &r : resources) {
        if (!r.type.text.empty() || r.type.id != RT_STRING_TYPE)
            continue;
        if (language != 0xFFFF && r.language != language)
            continue;
        // Block 0 would give negative string ids, so only nonzero numeric names are accepted.
        if (!r.name.text.empty() || r.name.id == 0) {
            error = "string table block with a bad name";
            return false;
        }
        size_t at = 0;
        for (int k = 0; k < 16; ++k) {
            if (at + 2 > r.data.size()) {
                error = "truncated string table block " + std::to_string(r.name.id);
                return false;
            }
            size_t n = r.data[at] | (r.data[at + 1] << 8);
            at += 2;
            if (at + 2 * n > r.data.size()) {
                error = "truncated string table block " + std::to_string(r.name.id);
                return false;
            }
            std::u16string s;
            for (size_t i = 0; i < n; ++i)
                s += static_cast<char16_t>(r.data[at + 2 * i] | (r.data[at + 2 * i + 1] << 8));
            at += 2 * n;
            if (!s.empty())
                strings[(r.name.id - 1) * 16 + k] = s;
        }
    }
    return true;
}

// An .ico file starts with reserved 0, type 1 and an image count, then 16-byte entries with the
// size at 8 and the offset at 12. Each image becomes an icon named 1..count; the group gets the
// 6-byte header plus a 14-byte entry per image, e.g. 6 + 2 × 14 = 34 bytes for two images.
bool IconResources(const Bytes &ico, std::uint16_t groupId, std::uint16_t language,
                   std::vector<Resource> &out, std::string &error) {
    if (ico.size() < 6 || Get16(ico, 0) != 0 || Get16(ico, 2) != 1) {
        error = "not an icon file";
        return false;
    }
    std::uint32_t count = Get16(ico, 4);
    // A count of 0 or entries running past the file are refused.
    if (count == 0 || 6 + 16ull * count > ico.size()) {
        error = count == 0 ? "icon file holds no image" : "truncated icon file";
        return false;
    }
    Resource group;
    group.type.id = RT_GROUP_ICON_TYPE;
    group.name.id = groupId;
    group.language = language;
    group.data.assign(ico.begin(), ico.begin() + 6);
    for (std::uint32_t i = 0; i < count; ++i) {
        size_t e = 6 + 16 * i;
        std::uint32_t size = Get32(ico, e + 8), offset = Get32(ico, e + 12);
        // An image must have bytes and lie wholly inside the file.
        if (size == 0 || (std::uint64_t)offset + size > ico.size()) {
            error = "icon image " + std::to_string(i + 1) + " lies outside the file";
            return false;
        }
        Resource image;
        image.type.id = RT_ICON_TYPE;
        image.name.id = static_cast<std::uint16_t>(i + 1);
        image.language = language;
        image.data.assign(ico.begin() + offset, ico.begin() + offset + size);
        out.push_back(std::move(image));
        // The group entry is the file's entry with the offset replaced by the image's id.
        group.data.insert(group.data.end(), ico.begin() + e, ico.begin() + e + 12);
        group.data.push_back(static_cast<std::uint8_t>((i + 1) & 0xFF));
        group.data.push_back(static_cast<std::uint8_t>((i + 1) >> 8));
    }
    // The group goes after all of its images.
    out.push_back(std::move(group));
    return true;
}

} // namespace pack
