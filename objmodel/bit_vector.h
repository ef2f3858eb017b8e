/*
 * Declares two growable containers that keep their storage in a DATA_MAP. BIT_VECTOR addresses
 * single bits through a small proxy object, since C++ has no reference to a bit. OF_PTR_ARRAY
 * gives each element a slot of pointer width, even when the element is smaller, and hands out real
 * references into the buffer.
 */
#ifndef OBJMODEL_BIT_VECTOR_H
#define OBJMODEL_BIT_VECTOR_H

// Bit and element arrays kept in a DATA_MAP.

#include "data_map.h"
#include "of_support.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

class MZONE;

// A growable array of bits kept in a DATA_MAP; bit i is bit (i & 7) of byte (i >> 3).
class BIT_VECTOR {
public:
    class REFERENCE {
    public:
        REFERENCE(BIT_VECTOR *v, uint32_t byte, uint8_t bit) : vec(v), byte_index(byte), bit_pos(bit) {}
        REFERENCE &operator=(bool value);
        // Copies the bit's value, so that v[a] = v[b] works; a default copy would only point the
        // proxy at another bit.
        REFERENCE &operator=(const REFERENCE &other) { return *this = static_cast<bool>(other); }
        operator bool() const;

    private:
        BIT_VECTOR *vec;
        uint32_t byte_index;
        uint8_t bit_pos;
    };

    explicit BIT_VECTOR(MZONE *zone);
    BIT_VECTOR(MZONE *zone, const BIT_VECTOR &other);
    BIT_VECTOR(const BIT_VECTOR &) = delete;
    ~BIT_VECTOR();
    BIT_VECTOR &operator=(const BIT_VECTOR &other);

    REFERENCE operator[](uint32_t i);
    // Not const, because the lookup may extend the vector.
    bool get(uint32_t i) { return (*this)[i]; }
    void set(uint32_t i, bool value) { (*this)[i] = value; }

    void assign(MANAGED_FILE *file, uint32_t byte_offset, uint32_t bits);
    void assign(const DATA_MAP &other, uint32_t byte_offset, uint32_t bits);
    void assign(const void *bytes, uint32_t bits);
    void set_size(uint32_t bits);
    void ensure_size(uint32_t bits);
    void reserve(uint32_t bits);
    uint32_t size() const;
    void dump(FILE *out);
    DATA_MAP *bytes() { return map; }

private:
    // The 64-bit sum keeps counts near the 32-bit limit from wrapping to a tiny size.
    static uint32_t bytes_for(uint32_t bits) { return static_cast<uint32_t>((uint64_t(bits) + 7) / 8); }
    DATA_MAP *map;
    // Position, 0 to 7, of the highest valid bit in the last byte; it has no meaning while the map
    // is empty.
    uint8_t last_bit = 0;
};

// A growable array of elements of one pointer width (pointers or 32-bit indexes), kept in
// a DATA_MAP; indexing past the end grows it with zero elements.
template <typename T> class OF_PTR_ARRAY {
    static_assert(sizeof(T) <= sizeof(void *), "element must fit one pointer width");

public:
    static constexpr uint32_t WIDTH = sizeof(void *);

    // initial_count sets the growth step of the map and not its size, so a new array has size 0.
    OF_PTR_ARRAY(MZONE *zone, uint32_t initial_count) {
        uint64_t q = uint64_t(initial_count) * WIDTH;
        map = new (of_zalloc(zone, sizeof(DATA_MAP)))
            DATA_MAP(zone, q > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(q));
    }
    OF_PTR_ARRAY(const OF_PTR_ARRAY &) = delete;

    uint32_t size() const { return map->size() / WIDTH; }
    void resize(uint32_t n) { map->set_size(checked_bytes(n)); }
    // The reference points into the map's buffer, which growth can replace, so do not hold it
    // while indexing a higher element.
    T &operator[](uint32_t i) {
        if (i < 0xFFFFFFFFu / WIDTH)
            if (uint8_t *at = map->loaded_at(i * WIDTH, WIDTH)) return *reinterpret_cast<T *>(at);
        uint32_t need = checked_bytes(i + uint64_t(1));
        map->ensure_size(need);
        if (need < (i + uint64_t(1)) * WIDTH) {
            // Reached when the index lies beyond the 32-bit byte range. The slot is shared and
            // reset on each use, so a value written to it is lost.
            static T scratch;
            scratch = T();
            return scratch;
        }
        return *reinterpret_cast<T *>((*map)[i * WIDTH]);
    }
    // Unlike operator[], this does not grow the array; an index past the end yields T().
    T get(uint32_t i) const {
        if (i >= size()) return T();
        T v;
        memcpy(&v, const_cast<DATA_MAP *>(map)->data() + uint64_t(i) * WIDTH, sizeof(T));
        return v;
    }
    OF_PTR_ARRAY &operator=(const OF_PTR_ARRAY &other) {
        if (&other != this) *map = *other.map;
        return *this;
    }
    void clear() { map->set_size(0); }

private:
    // Element counts beyond the 32-bit byte range are cut to what fits.
    static uint32_t checked_bytes(uint64_t n) {
        uint64_t b = n * WIDTH;
        // Rounded down to whole elements: 4294967288 bytes for a WIDTH of 8.
        const uint64_t max = 0xFFFFFFFFu / WIDTH * WIDTH;
        return static_cast<uint32_t>(b > max ? max : b);
    }
    DATA_MAP *map;
};

#endif
