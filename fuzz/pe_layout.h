// Where the parts of a managed PE file lie: the DOS and PE headers, the section table,
// the CLI header and the metadata with its streams. Read without trusting the file: a
// part that cannot be found is left at zero. The malformed-assembly tests cut and break
// files at these places; the fuzzer's mutator aims at the metadata they locate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace capstan::pe {

struct Section {
    uint32_t virtual_address = 0, virtual_size = 0, raw_offset = 0, raw_size = 0;
};

struct Stream {
    std::string name;
    uint32_t offset = 0, size = 0;  // file offsets
};

struct Layout {
    uint32_t pe_header = 0;        // e_lfanew: the "PE\0\0" signature
    uint32_t optional_header = 0;  // after the 20-byte file header
    uint32_t optional_size = 0;
    uint32_t data_directories = 0; // file offset of the first data directory
    uint32_t directory_count = 0;
    uint32_t section_table = 0;
    std::vector<Section> sections;
    uint32_t cli_directory = 0;    // file offset of data directory 14 (the CLI header's)
    uint32_t cli_header = 0;       // file offset of the CLI header (72 bytes)
    uint32_t metadata = 0;         // file offset of the metadata root ("BSJB")
    uint32_t metadata_size = 0;
    std::vector<Stream> streams;
    bool managed() const { return metadata != 0; }
};

inline uint32_t read32(const uint8_t* d, size_t n, size_t at) {
    if (at + 4 > n) return 0;
    uint32_t v;
    std::memcpy(&v, d + at, 4);
    return v;  // little-endian, as the format and every target of ours
}
inline uint16_t read16(const uint8_t* d, size_t n, size_t at) {
    if (at + 2 > n) return 0;
    uint16_t v;
    std::memcpy(&v, d + at, 2);
    return v;
}

// The file offset of a relative virtual address, or 0 when no section holds it.
inline uint32_t file_offset(const Layout& l, uint32_t rva) {
    for (const Section& s : l.sections) {
        uint32_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
        if (rva >= s.virtual_address && rva - s.virtual_address < span)
            return s.raw_offset + (rva - s.virtual_address);
    }
    return 0;
}

inline Layout parse(const uint8_t* d, size_t n) {
    Layout l;
    if (n < 0x40 || d[0] != 'M' || d[1] != 'Z') return l;
    uint32_t pe = read32(d, n, 0x3c);
    if (pe > n || n - pe < 24 || std::memcmp(d + pe, "PE\0\0", 4) != 0) return l;
    l.pe_header = pe;
    const uint16_t section_count = read16(d, n, pe + 6);
    l.optional_size = read16(d, n, pe + 20);
    l.optional_header = pe + 24;
    const uint16_t magic = read16(d, n, l.optional_header);
    const uint32_t directories_at = magic == 0x20b ? 112 : 96;  // PE32+ or PE32
    l.data_directories = l.optional_header + directories_at;
    l.directory_count = read32(d, n, l.optional_header + directories_at - 4);
    l.section_table = l.optional_header + l.optional_size;
    for (uint32_t i = 0; i < section_count && l.section_table + 40 * (i + 1) <= n; ++i) {
        size_t at = l.section_table + 40 * i;
        l.sections.push_back({read32(d, n, at + 12), read32(d, n, at + 8), read32(d, n, at + 20),
                              read32(d, n, at + 16)});
    }
    if (l.directory_count <= 14) return l;
    l.cli_directory = l.data_directories + 14 * 8;
    l.cli_header = file_offset(l, read32(d, n, l.cli_directory));
    if (!l.cli_header || l.cli_header + 72 > n) return l;
    uint32_t root = file_offset(l, read32(d, n, l.cli_header + 8));
    if (!root || root + 16 > n || read32(d, n, root) != 0x424A5342) return l;  // "BSJB"
    l.metadata = root;
    l.metadata_size = read32(d, n, l.cli_header + 12);
    const uint32_t version_length = read32(d, n, root + 12);
    size_t at = root + 16 + version_length + 2;
    const uint16_t stream_count = read16(d, n, at);
    at += 2;
    for (uint16_t i = 0; i < stream_count && at + 8 < n; ++i) {
        Stream s;
        s.offset = root + read32(d, n, at);
        s.size = read32(d, n, at + 4);
        at += 8;
        while (at < n && d[at]) s.name += static_cast<char>(d[at++]);
        at = (at + 4) & ~size_t{3};  // the name's NUL, padded to four bytes
        l.streams.push_back(s);
    }
    return l;
}

}  // namespace capstan::pe
