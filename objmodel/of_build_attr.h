#ifndef OBJMODEL_OF_BUILD_ATTR_H
#define OBJMODEL_OF_BUILD_ATTR_H

#include "bit_vector.h"

// What the generic tables need of a file's build-attribute table: it holds section and
// symbol indexes, which follow every renumbering.
class OF_BUILD_ATTR_TABLE {
public:
    virtual ~OF_BUILD_ATTR_TABLE() = default;
    virtual void remap_section_indices(OF_PTR_ARRAY<uint32_t> &map) = 0;
    virtual void remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map) = 0;
};

#endif
