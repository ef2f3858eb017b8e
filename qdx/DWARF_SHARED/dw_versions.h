#ifndef QDX_DW_VERSIONS_H
#define QDX_DW_VERSIONS_H

// Units of the DWARF versions the readers do not read (outside 2 to 4), counted per
// version so that a file reports each version once rather than once per unit.

#include <cstdint>
#include <map>

struct DW_SKIPPED_VERSIONS {
    struct COUNT {
        uint32_t units = 0;
        uint32_t first_offset = 0; // section offset of the first unit skipped
    };
    std::map<uint16_t, COUNT> by_version;
    // A reader reports its own section's count at the end of reading unless the facade,
    // which reports both sections together, has cleared this.
    bool report = true;

    void add(uint16_t version, uint32_t offset) {
        COUNT &c = by_version[version];
        if (c.units++ == 0) c.first_offset = offset;
    }
};

#endif
