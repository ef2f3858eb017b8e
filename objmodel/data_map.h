#ifndef OBJMODEL_DATA_MAP_H
#define OBJMODEL_DATA_MAP_H

// DATA_MAP, the byte container of the object-file model, and its byte orders.

#include <cstdint>
#include <cstdio>

class MZONE;
class MANAGED_FILE;
class CRC_GENERATOR;

// Byte orders of the object-file model.
typedef int OF_ENDIAN;
enum { OF_ENDIAN_UNKNOWN = 0, OF_ENDIAN_LITTLE = 1, OF_ENDIAN_BIG = 2 };

struct DATA_MAP_BLOCK {
    uint8_t *data;
    uint32_t capacity;
    uint32_t zone_id;
    DATA_MAP_BLOCK *next;
};

// The byte container: a growable memory map, or a lazily loaded region of a managed file,
// with a cursor and a byte order. Buffers live in the owner's zone and are recycled through
// a process-wide free list keyed by zone identity.
class DATA_MAP {
public:
    explicit DATA_MAP(MZONE *zone, uint32_t quantum = 256);
    DATA_MAP(MZONE *zone, const DATA_MAP &other);
    DATA_MAP(const DATA_MAP &) = delete;
    ~DATA_MAP();

    void clear();
    DATA_MAP &operator=(const DATA_MAP &other);
    void assign(MANAGED_FILE *file, uint32_t offset, uint32_t size);
    void assign(const DATA_MAP &other, uint32_t offset, uint32_t count);
    void assign(const void *bytes, uint32_t count);
    void load();
    int unload();

    void reserve(uint32_t n);
    void set_size(uint32_t n);
    void ensure_size(uint32_t n);
    uint32_t size() const { return size_; }
    uint32_t tell() const { return cursor; }
    uint32_t seek(uint32_t pos) { return cursor = pos; }
    bool eos() const { return cursor >= size_; }
    uint32_t file_offset() const { return file_offset_; }
    MANAGED_FILE *source_file() const { return source; }
    bool is_modified() const { return modified; }
    bool is_loaded() const { return loaded; }
    bool is_assigned() const { return assigned; }
    uint32_t capacity() const { return buffer ? buffer->capacity : 0; }
    MZONE *mzone() const { return zone; }
    void set_modified(bool m) { modified = m; }

    // Loads the map and answers its bytes (null when it holds none).
    const uint8_t *data() {
        if (!loaded) load();
        return buffer ? buffer->data : nullptr;
    }
    // The n bytes at `index` of a loaded map when they lie inside its size, or null: a
    // path with nothing to grow or report.
    uint8_t *loaded_at(uint32_t index, uint32_t n) {
        const uint64_t end = uint64_t{index} + n;
        return loaded && buffer && end <= size_ && end <= buffer->capacity ? buffer->data + index : nullptr;
    }

    uint8_t *operator[](uint32_t index);
    const uint8_t *operator[](uint32_t index) const;
    bool operator==(const DATA_MAP &other) const;
    bool operator!=(const DATA_MAP &other) const { return !(*this == other); }

    OF_ENDIAN get_endian() const;
    void set_endian(OF_ENDIAN e) { endian = e; }
    bool is_big_endian() const { return endian == OF_ENDIAN_BIG; }
    bool is_little_endian() const { return endian == OF_ENDIAN_LITTLE; }

    uint8_t UINT8_read();
    int8_t INT8_read() { return static_cast<int8_t>(UINT8_read()); }
    uint16_t UINT16_read() { return static_cast<uint16_t>(UINTN_read(2)); }
    int16_t INT16_read() { return static_cast<int16_t>(UINTN_read(2)); }
    uint32_t UINT32_read() { return static_cast<uint32_t>(UINTN_read(4)); }
    int32_t INT32_read() { return static_cast<int32_t>(UINTN_read(4)); }
    uint64_t UINT64_read() { return UINTN_read(8); }
    int64_t INT64_read() { return static_cast<int64_t>(UINTN_read(8)); }
    uint64_t UINTN_read(uint32_t n);
    int64_t INTN_read(uint32_t n) { return static_cast<int64_t>(UINTN_read(n)); }
    uint32_t ULEB128_read();
    int32_t SLEB128_read();
    const char *string_read();
    void read_bytes(void *buf, uint32_t n);

    void UINT8_write(uint8_t v) { UINTN_write(v, 1); }
    void INT8_write(int8_t v) { UINTN_write(static_cast<uint8_t>(v), 1); }
    void UINT16_write(uint16_t v) { UINTN_write(v, 2); }
    void INT16_write(int16_t v) { UINTN_write(static_cast<uint16_t>(v), 2); }
    void UINT32_write(uint32_t v) { UINTN_write(v, 4); }
    void INT32_write(int32_t v) { UINTN_write(static_cast<uint32_t>(v), 4); }
    void UINT64_write(uint64_t v) { UINTN_write(v, 8); }
    void INT64_write(int64_t v) { UINTN_write(static_cast<uint64_t>(v), 8); }
    void UINTN_write(uint64_t v, uint32_t n);
    void INTN_write(int64_t v, uint32_t n) { UINTN_write(static_cast<uint64_t>(v), n); }
    void ULEB128_write(uint32_t v);
    void SLEB128_write(int32_t v);
    void string_write(const char *s);
    void write_bytes(const void *buf, uint32_t n);
    uint32_t read_file(MANAGED_FILE *file, uint32_t n);
    uint32_t append(DATA_MAP &other, uint32_t n);

    uint64_t unpack(uint32_t container, uint32_t lsb, uint32_t size);
    void pack(uint64_t value, uint32_t container, uint32_t lsb, uint32_t size);

    uint32_t crc(CRC_GENERATOR &gen);
    uint32_t crc16();
    uint32_t crc16(uint32_t seed);
    uint32_t crc32();
    uint32_t crc32(uint32_t seed);
    int write(MANAGED_FILE *file, uint32_t n);
    void hex_dump(FILE *out, uint32_t n);
    void dump();

    // Pointer-level codecs; each answers the pointer after what it read or wrote.
    static const uint8_t *ULEB128_read(const uint8_t *p, uint32_t *value, const uint8_t *end = nullptr);
    static const uint8_t *SLEB128_read(const uint8_t *p, int32_t *value, const uint8_t *end = nullptr);
    static const uint8_t *UINT32_read(const uint8_t *p, uint32_t *value, OF_ENDIAN e);
    static const uint8_t *UINT16_read(const uint8_t *p, uint16_t *value, OF_ENDIAN e);
    static const uint8_t *UINT8_read(const uint8_t *p, uint8_t *value);
    static const uint8_t *UINTN_read(const uint8_t *p, uint64_t *value, OF_ENDIAN e, uint32_t n);
    static uint8_t *ULEB128_write(uint8_t *p, uint32_t value);
    static uint8_t *SLEB128_write(uint8_t *p, int32_t value);
    static uint8_t *UINT32_write(uint8_t *p, uint32_t value, OF_ENDIAN e);
    static uint8_t *UINT16_write(uint8_t *p, uint16_t value, OF_ENDIAN e);
    static uint8_t *UINT8_write(uint8_t *p, uint8_t value);
    static uint8_t *UINTN_write(uint8_t *p, uint64_t value, OF_ENDIAN e, uint32_t n);
    static uint32_t ULEB128_size(uint32_t value);
    static uint32_t SLEB128_size(int32_t value);

    static uint16_t swap2(uint16_t *field);
    static int16_t swap2(int16_t *field);
    static uint32_t swap4(uint32_t *field);
    static int32_t swap4(int32_t *field);
    static const char *endian_name(OF_ENDIAN e);
    static OF_ENDIAN host_endian() { return OF_ENDIAN_LITTLE; }

    // Drops the free-list blocks of a zone that is about to be reset or destroyed.
    static void forget_zone(const MZONE *zone);
    // Number of free-list blocks of a zone (tests).
    static int free_blocks(const MZONE *zone);

private:
    bool check_range(uint32_t n) const;
    uint8_t *pointer();
    void alloc_buffer(uint32_t n);
    void release_buffer();
    uint32_t leb_length() const;

    DATA_MAP_BLOCK *buffer = nullptr;
    uint32_t size_ = 0;
    uint32_t cursor = 0;
    MANAGED_FILE *source = nullptr;
    uint32_t file_offset_ = 0;
    bool loaded = false;
    OF_ENDIAN endian = OF_ENDIAN_UNKNOWN;
    bool modified = false;
    bool assigned = false;
    MZONE *zone;
    uint32_t quantum;
};

#endif
