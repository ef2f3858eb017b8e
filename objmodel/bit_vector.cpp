// Bit and element arrays kept in a DATA_MAP.

#include "bit_vector.h"

#include "of_support.h"

// Packs bits eight to a byte into a DATA_MAP and remembers the last valid bit of the final byte,
// so that the size is exact to the bit. operator[] only notes the new last bit and hands out a
// REFERENCE; the map itself is touched when that reference is read or assigned. Reading past the
// end can therefore extend the vector just as writing does. The map object comes from the zone.
BIT_VECTOR::BIT_VECTOR(MZONE *zone) : map(new (of_zalloc(zone, sizeof(DATA_MAP))) DATA_MAP(zone, 256)) {}

BIT_VECTOR::BIT_VECTOR(MZONE *zone, const BIT_VECTOR &other)
    : map(new (of_zalloc(zone, sizeof(DATA_MAP))) DATA_MAP(zone, *other.map)), last_bit(other.last_bit) {}

BIT_VECTOR::~BIT_VECTOR() {
    // The map sits in zone memory and is not deleted; clear hands its block back for reuse.
    map->clear();
    last_bit = 0;
}

BIT_VECTOR &BIT_VECTOR::operator=(const BIT_VECTOR &other) {
    if (&other == this) return *this;
    *map = *other.map;
    last_bit = other.last_bit;
    return *this;
}

BIT_VECTOR::REFERENCE BIT_VECTOR::operator[](uint32_t i) {
    uint32_t byte = i >> 3;
    uint8_t bit = static_cast<uint8_t>(i & 7);
    uint32_t nbytes = map->size();
    // An empty map takes the first test, so nbytes - 1 never wraps.
    if (byte >= nbytes || (byte == nbytes - 1 && bit > last_bit)) last_bit = bit;
    return REFERENCE(this, byte, bit);
}

BIT_VECTOR::REFERENCE &BIT_VECTOR::REFERENCE::operator=(bool value) {
    uint8_t *p = (*vec->map)[byte_index];
    if (value)
        *p = static_cast<uint8_t>(*p | (1u << bit_pos));
    else
        *p = static_cast<uint8_t>(*p & ~(1u << bit_pos));
    return *this;
}

BIT_VECTOR::REFERENCE::operator bool() const { return ((*(*vec->map)[byte_index]) >> bit_pos) & 1; }

void BIT_VECTOR::assign(MANAGED_FILE *file, uint32_t byte_offset, uint32_t bits) {
    map->assign(file, byte_offset, bytes_for(bits));
    // 13 bits take 2 bytes with last_bit 4, and size computes 8 + 4 + 1. Zero bits leave no bytes,
    // and size then returns 0 without using last_bit.
    last_bit = static_cast<uint8_t>((bits - 1) & 7);
}

void BIT_VECTOR::assign(const DATA_MAP &other, uint32_t byte_offset, uint32_t bits) {
    map->assign(other, byte_offset, bytes_for(bits));
    last_bit = static_cast<uint8_t>((bits - 1) & 7);
}

void BIT_VECTOR::assign(const void *bytes, uint32_t bits) {
    map->assign(bytes, bytes_for(bits));
    last_bit = static_cast<uint8_t>((bits - 1) & 7);
}

void BIT_VECTOR::set_size(uint32_t bits) { map->set_size(bytes_for(bits)); }
void BIT_VECTOR::ensure_size(uint32_t bits) { map->ensure_size(bytes_for(bits)); }
void BIT_VECTOR::reserve(uint32_t bits) { map->reserve(bytes_for(bits)); }

uint32_t BIT_VECTOR::size() const {
    uint32_t n = map->size();
    if (n == 0) return 0;
    uint64_t bits = 8ull * (n - 1) + last_bit + 1;
    return bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
}

void BIT_VECTOR::dump(FILE *out) {
    uint32_t n = size();
    for (uint32_t start = 0; start < n; start += 60) {
        uint32_t end = n - start < 60 ? n : start + 60;
        fprintf(out, "   ");
        for (uint32_t i = start; i < end; i++) {
            fprintf(out, "%ld", static_cast<long>(i % 10));
            if (i % 10 == 9) fprintf(out, " ");
        }
        fprintf(out, "\n   ");
        for (uint32_t i = start; i < end; i++) {
            fprintf(out, "%c", get(i) ? '1' : '0');
            if (i % 10 == 9) fprintf(out, " ");
        }
        fprintf(out, "\n\n");
    }
}
