// DATA_MAP: the byte container of the object-file model (memory or a lazily loaded file
// region), its cursor, number codecs and byte-order swaps.

#include "data_map.h"

#include "crc_generator.h"
#include "file_manager.h"
#include "of_support.h"

#include <cctype>
#include <cstring>
#include <new>

namespace {

// Block records come from one process-wide zone; records dropped from the free list are
// kept for reuse so that forgetting zones does not grow that zone without bound.
MZONE *record_zone = nullptr;
// Blocks given up by maps, across all zones. Their data still belongs to the zone that allocated
// it, so zone_id decides who may take a block again.
DATA_MAP_BLOCK *free_list = nullptr;
// Records without a usable data block, waiting to be filled again by new_record.
DATA_MAP_BLOCK *spare_records = nullptr;

// A reused record is reset first, so no stale data pointer, capacity or zone id survives.
DATA_MAP_BLOCK *new_record() {
    if (spare_records) {
        DATA_MAP_BLOCK *b = spare_records;
        spare_records = b->next;
        *b = DATA_MAP_BLOCK{};
        return b;
    }
    if (!record_zone) record_zone = of_new_zone(1024);
    return static_cast<DATA_MAP_BLOCK *>(of_zalloc(record_zone, sizeof(DATA_MAP_BLOCK)));
}

// Target of out-of-range element access: callers may write through it harmlessly.
uint8_t scratch_byte[8];

// Both directions shift earlier bytes up and add the next one. The bytes 12 34 give 0x1234 when
// big is set and 0x3412 otherwise.
uint64_t assemble(const uint8_t *p, uint32_t n, bool big) {
    uint64_t v = 0;
    if (big) {
        for (uint32_t i = 0; i < n; i++) v = (v << 8) | p[i];
    } else {
        for (uint32_t i = n; i-- > 0;) v = (v << 8) | p[i];
    }
    return v;
}

// Bytes are taken from the low end of v, so a value wider than n bytes loses its high part.
void scatter(uint8_t *p, uint64_t v, uint32_t n, bool big) {
    for (uint32_t i = 0; i < n; i++) {
        uint8_t b = static_cast<uint8_t>(v >> (8 * i));
        if (big)
            p[n - 1 - i] = b;
        else
            p[i] = b;
    }
}

// Sizes and the cursor are 32-bit; sums are formed in 64 bits and compared with this limit before
// they are narrowed.
constexpr uint64_t MAX_SIZE = 0xFFFFFFFFu;

} // namespace

// The quantum is the smallest buffer that reserve asks for, and is at least 5 bytes.
DATA_MAP::DATA_MAP(MZONE *z, uint32_t q) : zone(z), quantum(q < 5 ? 5 : q) {}

DATA_MAP::DATA_MAP(MZONE *z, const DATA_MAP &other) : zone(z), quantum(other.quantum) { *this = other; }

DATA_MAP::~DATA_MAP() { clear(); }

// The memory is not freed, since it belongs to the zone; the block goes to the free list, where
// alloc_buffer can find it again.
void DATA_MAP::release_buffer() {
    if (!buffer) return;
    buffer->next = free_list;
    free_list = buffer;
    buffer = nullptr;
}

// Returns the map to its growable, sourceless state. endian and quantum are kept, and a pointer
// obtained earlier must not be used any more.
void DATA_MAP::clear() {
    size_ = 0;
    cursor = 0;
    source = nullptr;
    file_offset_ = 0;
    loaded = modified = assigned = false;
    release_buffer();
}

DATA_MAP &DATA_MAP::operator=(const DATA_MAP &other) {
    if (&other == this) return *this;
    // An unmodified file region is copied by reference to the file, so neither map has to load it.
    // Once modified, the bytes in memory differ from the file and have to be copied.
    if (other.source && other.assigned && !other.modified) {
        assign(other.source, other.file_offset_, other.size_);
    } else {
        DATA_MAP &o = const_cast<DATA_MAP &>(other);
        const uint8_t *bytes = o.data();
        if (bytes && o.size_ > 0)
            assign(bytes, o.size_);
        else
            clear();
    }
    // assign does not carry these settings over, so they are copied last. The cursor of this map
    // ends at 0.
    endian = other.endian;
    quantum = other.quantum;
    return *this;
}

// Records the region only; load reads it on first use, so the file must still be available then.
void DATA_MAP::assign(MANAGED_FILE *file, uint32_t offset, uint32_t n) {
    clear();
    source = file;
    file_offset_ = offset;
    size_ = n;
    assigned = true;
    loaded = false;
}

void DATA_MAP::assign(const DATA_MAP &other, uint32_t offset, uint32_t count) {
    if (&other == this) {
        // Copy out first: clearing would drop the source bytes.
        if (offset >= size_) {
            clear();
            return;
        }
        uint32_t n = count > size_ - offset ? size_ - offset : count;
        MZONE *z = zone;
        DATA_MAP tmp(z, quantum);
        tmp.assign(other, offset, n);
        *this = tmp;
        return;
    }
    OF_ENDIAN e = other.endian;
    clear();
    endian = e;
    if (offset >= other.size_) return;
    // Comparing with the remainder avoids offset + count, which could wrap in 32 bits.
    if (count > other.size_ - offset) count = other.size_ - offset;
    if (count == 0) return;
    if (other.source && other.assigned && !other.modified) {
        // The part stays file-backed, with its offset counted from the start of the file.
        assign(other.source, other.file_offset_ + offset, count);
        endian = e;
        return;
    }
    DATA_MAP &o = const_cast<DATA_MAP &>(other);
    o.reserve(offset + count);
    const uint8_t *bytes = o.data();
    assign(bytes + offset, count);
    endian = e;
}

// A null pointer with a count gives a map of that many zero bytes, because alloc_buffer hands out
// cleared memory.
void DATA_MAP::assign(const void *bytes, uint32_t count) {
    clear();
    if (count > 0) {
        alloc_buffer(count);
        if (bytes) memcpy(buffer->data, bytes, count);
    }
    size_ = count;
    loaded = true;
    // An assigned map has a fixed extent for operator[]: indexing past the end no longer grows it,
    // though the write methods still do.
    assigned = true;
    modified = false;
}

// Without a source the map simply becomes size_ zero bytes. loaded is set in every case, so the
// file is read at most once until clear or unload.
void DATA_MAP::load() {
    if (loaded) return;
    if (size_ == 0) {
        loaded = true;
        return;
    }
    alloc_buffer(size_);
    if (source) {
        FILE *fp = source->fp();
        if (fp) {
            // The file handle may be in use elsewhere, so its position is saved and put back, and
            // clearerr removes an end-of-file mark left by a short read.
            long here = of_pftell(fp, false);
            of_pfseek(fp, static_cast<long>(file_offset_), SEEK_SET, true);
            of_pfread(buffer->data, 1, size_, fp, true);
            clearerr(fp);
            if (here >= 0) of_pfseek(fp, here, SEEK_SET, true);
        }
    }
    loaded = true;
}

int DATA_MAP::unload() {
    // Modified bytes exist only in memory, and reading the file again would lose them.
    if (modified) {
        of_apperror("attempting to unload modified data map 0x%p", static_cast<void *>(this));
        return 1;
    }
    if (!source) {
        of_apperror("attempting to unload data map 0x%p, which was not loaded from a file",
                    static_cast<void *>(this));
        return 1;
    }
    // size_ and the source stay as they are, so the next access loads the region again.
    release_buffer();
    loaded = false;
    return 0;
}

// Makes the buffer hold at least n bytes and keeps the old contents. It prefers a free block of
// the same zone and takes the first that is large enough. The buffer address can change, so
// pointers into the map do not survive growth.
void DATA_MAP::alloc_buffer(uint32_t n) {
    if (buffer && buffer->capacity >= n && buffer->capacity > 0) return;
    if (n == 0) n = 1;
    const uint32_t id = of_zone_id(zone);
    const uint32_t old_cap = buffer ? buffer->capacity : 0;
    DATA_MAP_BLOCK *found = nullptr;
    for (DATA_MAP_BLOCK **link = &free_list; *link; link = &(*link)->next) {
        // The zone must match: a block from another zone would vanish with that zone while this
        // map still used it.
        if ((*link)->capacity >= n && (*link)->zone_id == id) {
            found = *link;
            *link = found->next;
            found->next = nullptr;
            // A reused block still holds old bytes. Only the part above old_cap needs clearing, as
            // the copy below fills the rest. Growing happens only when n exceeds old_cap, so the
            // length cannot go negative.
            memset(found->data + old_cap, 0, found->capacity - old_cap);
            break;
        }
    }
    if (!found) {
        found = new_record();
        found->data = static_cast<uint8_t *>(of_zalloc(zone, n));
        found->capacity = n;
        found->zone_id = id;
        found->next = nullptr;
    }
    if (buffer) {
        memcpy(found->data, buffer->data, old_cap);
        release_buffer();
    }
    buffer = found;
}

void DATA_MAP::reserve(uint32_t n) {
    // Loading comes first, otherwise a buffer made here would later be taken for the file's
    // contents.
    load();
    if (n <= capacity() && buffer) return;
    // Growing by a quarter more than needed keeps repeated small writes from copying the data each
    // time. With quantum 256, a need of 100 reserves 256 and a need of 1000 reserves 1250.
    uint64_t want = n < quantum ? quantum : static_cast<uint64_t>(n) + n / 4;
    if (want > MAX_SIZE) want = MAX_SIZE;
    alloc_buffer(static_cast<uint32_t>(want));
}

void DATA_MAP::set_size(uint32_t n) {
    // The dropped bytes are cleared so that a later growth shows zeros and not old data.
    if (n < size_ && loaded && buffer) memset(buffer->data + n, 0, size_ - n);
    size_ = n;
    reserve(n);
}

// Grows only; a smaller n leaves the size alone, unlike set_size.
void DATA_MAP::ensure_size(uint32_t n) {
    if (n > size_) size_ = n;
    reserve(n);
}

// Tests n bytes from the cursor against the size, not against the larger buffer capacity. It
// reports and returns false, and the readers then deliver zero or empty values.
bool DATA_MAP::check_range(uint32_t n) const {
    if (static_cast<uint64_t>(cursor) + n > size_) {
        of_apperror(
            "reading %lu bytes at position %lu, which accesses data beyond the end of DATA_MAP 0x%p of "
            "size %lu",
            static_cast<unsigned long>(n), static_cast<unsigned long>(cursor),
            static_cast<const void *>(this), static_cast<unsigned long>(size_));
        return false;
    }
    return true;
}

uint8_t *DATA_MAP::pointer() {
    load();
    // The limit is the capacity, because writers reserve room and ask for the pointer before size_
    // is raised. There is no usable address to return beyond it, so the program stops.
    if (!buffer || cursor >= buffer->capacity) {
        of_apperror(
            "attempt to get a pointer at index %lu in the data buffer of DATA_MAP 0x%08lx, whose buffer is "
            "of size %lu",
            static_cast<unsigned long>(cursor), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)),
            static_cast<unsigned long>(capacity()));
        of_fatal("refusing to return an invalid pointer value; aborting");
    }
    return buffer->data + cursor;
}

uint8_t *DATA_MAP::operator[](uint32_t index) {
    // An assigned map treats an index past the end as an error and returns a cleared dummy byte.
    // Any other map grows to include the index, even if the caller only wants to read.
    if (assigned) {
        load();
        if (index >= size_ || !buffer || index >= buffer->capacity) {
            uint32_t save = cursor;
            // check_range reports the cursor as the position, so the index is placed there for the
            // message and the cursor restored.
            cursor = index;
            check_range(1);
            cursor = save;
            memset(scratch_byte, 0, sizeof scratch_byte);
            return scratch_byte;
        }
        return buffer->data + index;
    }
    // index + 1 would wrap to 0 here.
    if (index == 0xFFFFFFFFu) {
        of_apperror("DATA_MAP 0x%p cannot grow beyond %lu bytes", static_cast<void *>(this),
                    static_cast<unsigned long>(MAX_SIZE));
        memset(scratch_byte, 0, sizeof scratch_byte);
        return scratch_byte;
    }
    reserve(index + 1);
    if (index >= size_) size_ = index + 1;
    return buffer->data + index;
}

// Never grows the map, but it can load it, hence the cast on a const object.
const uint8_t *DATA_MAP::operator[](uint32_t index) const {
    DATA_MAP &self = const_cast<DATA_MAP &>(*this);
    self.load();
    if (index >= size_ || !buffer || index >= buffer->capacity) {
        uint32_t save = cursor;
        self.cursor = index;
        check_range(1);
        self.cursor = save;
        memset(scratch_byte, 0, sizeof scratch_byte);
        return scratch_byte;
    }
    return buffer->data + index;
}

// Compares size and bytes only; cursor, endianness and source do not count. Both maps may be
// loaded for this.
bool DATA_MAP::operator==(const DATA_MAP &other) const {
    if (&other == this) return true;
    if (size_ != other.size_) return false;
    if (size_ == 0) return true;
    const uint8_t *a = const_cast<DATA_MAP &>(*this).data();
    const uint8_t *b = const_cast<DATA_MAP &>(other).data();
    return memcmp(a, b, size_) == 0;
}

OF_ENDIAN DATA_MAP::get_endian() const {
    // An unset endianness falls back to the host's with a warning. The result is not stored, so
    // each such call warns again.
    if (endian != OF_ENDIAN_UNKNOWN) return endian;
    of_warning(
        1,
        "a call to DATA_MAP(0x%p)::get_endian() was made, but the endianness of this DATA_MAP has not been "
        "specified; Defaulting to the host endianness (%s)",
        static_cast<const void *>(this), endian_name(host_endian()));
    return host_endian();
}

uint8_t DATA_MAP::UINT8_read() {
    uint8_t v = 0;
    if (check_range(1)) v = *pointer();
    // The cursor advances even after a failed read, so a run of reads keeps its field positions.
    cursor += 1;
    return v;
}

uint64_t DATA_MAP::UINTN_read(uint32_t n) {
    if (n == 0) return 0;
    // At most 8 bytes form the value, while the cursor still moves by the full n.
    uint32_t len = n > 8 ? 8 : n;
    // A single byte has no order, so get_endian and its possible warning are skipped.
    bool big = len > 1 && get_endian() == OF_ENDIAN_BIG;
    uint64_t v = 0;
    if (check_range(n)) v = assemble(pointer(), len, big);
    cursor += n;
    return v;
}

uint32_t DATA_MAP::leb_length() const {
    if (cursor >= size_) return 1;
    const uint8_t *p = const_cast<DATA_MAP &>(*this).data() + cursor;
    uint32_t remain = size_ - cursor;
    for (uint32_t i = 0; i < remain; i++)
        if (!(p[i] & 0x80)) return i + 1;
    // An unterminated number gets a length one past the end, so that the caller's check_range
    // fails and reports it.
    return remain + 1;
}

uint32_t DATA_MAP::ULEB128_read() {
    uint32_t n = leb_length();
    uint32_t v = 0;
    if (check_range(n)) ULEB128_read(pointer(), &v, buffer->data + size_);
    cursor += n;
    return v;
}

int32_t DATA_MAP::SLEB128_read() {
    uint32_t n = leb_length();
    int32_t v = 0;
    if (check_range(n)) SLEB128_read(pointer(), &v, buffer->data + size_);
    cursor += n;
    return v;
}

// Returns a pointer into the map's own buffer, so it holds only until the map grows, is cleared or
// is unloaded. A missing terminator makes n too long on purpose; check_range then fails and the
// result is an empty string.
const char *DATA_MAP::string_read() {
    uint32_t n;
    if (cursor >= size_) {
        n = 1;
    } else {
        const uint8_t *p = data() + cursor;
        uint32_t remain = size_ - cursor;
        const void *nul = memchr(p, 0, remain);
        n = nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - p) + 1 : remain + 1;
    }
    const char *s = "";
    if (check_range(n)) s = reinterpret_cast<const char *>(pointer());
    cursor += n;
    return s;
}

void DATA_MAP::read_bytes(void *buf, uint32_t n) {
    if (n == 0) return;
    if (check_range(n))
        memcpy(buf, pointer(), n);
    else if (buf)
        memset(buf, 0, n);
    cursor += n;
}

void DATA_MAP::UINTN_write(uint64_t v, uint32_t n) {
    if (n == 0) return;
    // Unlike UINTN_read, which steps over all n bytes, a write moves the cursor by 8 at most.
    if (n > 8) n = 8;
    if (static_cast<uint64_t>(cursor) + n > MAX_SIZE) {
        of_apperror("DATA_MAP 0x%p cannot grow beyond %lu bytes", static_cast<void *>(this),
                    static_cast<unsigned long>(MAX_SIZE));
        return;
    }
    bool big = n > 1 && get_endian() == OF_ENDIAN_BIG;
    // Reserving before pointer matters twice: it loads existing file bytes, so a partial overwrite
    // keeps the rest, and it keeps pointer from aborting at the end of the buffer.
    reserve(cursor + n);
    scatter(pointer(), v, n, big);
    cursor += n;
    modified = true;
    // The size only rises here; writing inside the map leaves it unchanged.
    if (cursor > size_) size_ = cursor;
}

void DATA_MAP::write_bytes(const void *buf, uint32_t n) {
    if (n == 0) return;
    if (static_cast<uint64_t>(cursor) + n > MAX_SIZE) {
        of_apperror("DATA_MAP 0x%p cannot grow beyond %lu bytes", static_cast<void *>(this),
                    static_cast<unsigned long>(MAX_SIZE));
        return;
    }
    reserve(cursor + n);
    uint8_t *p = pointer();
    // A null source writes zeros. memmove allows the source to overlap the target inside this
    // map's buffer.
    if (buf)
        memmove(p, buf, n);
    else
        memset(p, 0, n);
    cursor += n;
    modified = true;
    if (cursor > size_) size_ = cursor;
}

void DATA_MAP::ULEB128_write(uint32_t v) {
    // A 32-bit value needs at most 5 groups of 7 bits, so 8 bytes are enough.
    uint8_t tmp[8];
    uint8_t *end = ULEB128_write(tmp, v);
    write_bytes(tmp, static_cast<uint32_t>(end - tmp));
}

void DATA_MAP::SLEB128_write(int32_t v) {
    uint8_t tmp[8];
    uint8_t *end = SLEB128_write(tmp, v);
    write_bytes(tmp, static_cast<uint32_t>(end - tmp));
}

void DATA_MAP::string_write(const char *s) {
    if (!s) s = "";
    // The terminating zero is written too, which string_read relies on to find the end.
    write_bytes(s, static_cast<uint32_t>(strlen(s) + 1));
}

uint32_t DATA_MAP::read_file(MANAGED_FILE *file, uint32_t n) {
    if (n == 0 || !file) return 0;
    if (static_cast<uint64_t>(cursor) + n > MAX_SIZE) return 0;
    reserve(cursor + n);
    FILE *fp = file->fp();
    size_t got = of_pfread(pointer(), 1, n, fp, false);
    // Cursor and size move by the full n even after a short read; only the returned count tells
    // how many bytes came from the file.
    cursor += n;
    modified = true;
    if (cursor > size_) size_ = cursor;
    return static_cast<uint32_t>(got);
}

// Copies from the other map's cursor to this one's and advances both. A request beyond the
// remaining bytes is cut without an error.
uint32_t DATA_MAP::append(DATA_MAP &other, uint32_t n) {
    uint32_t remain = other.cursor < other.size_ ? other.size_ - other.cursor : 0;
    uint32_t count = n < remain ? n : remain;
    if (count == 0) return 0;
    const uint8_t *src = other.data() + other.cursor;
    if (&other == this) {
        // The source may move when this map grows.
        uint8_t *tmp = new uint8_t[count];
        memcpy(tmp, src, count);
        write_bytes(tmp, count);
        delete[] tmp;
    } else {
        write_bytes(src, count);
    }
    other.cursor += count;
    return count;
}

// Reads a whole container at the cursor and cuts a field from it, leaving the cursor where it was.
// From 0x12345678, with lsb 8 and fsize 8, the result is 0x56.
uint64_t DATA_MAP::unpack(uint32_t container, uint32_t lsb, uint32_t fsize) {
    if (fsize == 0) return 0;
    if (container > 8) {
        of_apperror("unpack does not support container sizes larger than 8 bytes; returning 0");
        return 0;
    }
    if (static_cast<uint64_t>(lsb) + fsize > static_cast<uint64_t>(container) * 8) {
        of_apperror("DATA_MAP::unpack:  field size + lsb offset is greater than container size; returning 0");
        return 0;
    }
    uint32_t save = cursor;
    uint64_t v = UINTN_read(container);
    cursor = save;
    v >>= lsb; // lsb < 64 here: lsb + fsize <= 64 and fsize >= 1
    // A 64-bit field needs no mask, and shifting by 64 would be undefined.
    if (fsize < 64) v &= (uint64_t(1) << fsize) - 1;
    return v;
}

void DATA_MAP::pack(uint64_t value, uint32_t container, uint32_t lsb, uint32_t fsize) {
    if (container > 8) {
        of_apperror("DATA_MAP::unpack:  container sizes larger than 8 bytes are not supported");
        return;
    }
    if (static_cast<uint64_t>(lsb) + fsize > static_cast<uint64_t>(container) * 8) {
        of_apperror("DATA_MAP::unpack:  field size + lsb offset is greater than container size");
        return;
    }
    if (fsize == 0) return;
    if (static_cast<uint64_t>(cursor) + container > MAX_SIZE) return;
    uint32_t save = cursor;
    reserve(cursor + container);
    uint64_t old = UINTN_read(container);
    cursor = save;
    // A field of 64 bits can only start at bit 0, so the full mask is right. Storing 0xAB at lsb 8
    // and fsize 8 in 0x12345678 gives 0x1234AB78, and excess bits of value are masked off.
    uint64_t mask = fsize > 63 ? ~uint64_t(0) : ((uint64_t(1) << fsize) - 1) << lsb;
    uint64_t v = (old & ~mask) | ((value << lsb) & mask);
    UINTN_write(v, container);
    // Like unpack, this leaves the cursor at the container, so several fields can be packed in
    // turn.
    cursor = save;
}

uint32_t DATA_MAP::crc(CRC_GENERATOR &gen) {
    const uint8_t *p = data();
    // An empty map returns the init value as it is, without the final XOR. For the default CRC-32
    // that is 0xFFFFFFFF, while compute over no bytes would give 0.
    if (!p || size_ == 0) return gen.get_init();
    return gen.compute(p, size_);
}

uint32_t DATA_MAP::crc16() {
    CRC_GENERATOR g;
    g.configure(0);
    return crc(g);
}

uint32_t DATA_MAP::crc16(uint32_t seed) {
    CRC_GENERATOR g;
    g.configure(0);
    // The seed must be set after configure, which overwrites init. This preset neither mirrors nor
    // XORs, so passing an earlier result continues that CRC. A seed above 0xFFFF is rejected by
    // prepare.
    g.set_init(seed);
    return crc(g);
}

uint32_t DATA_MAP::crc32() {
    CRC_GENERATOR g;
    g.configure(5);
    return crc(g);
}

uint32_t DATA_MAP::crc32(uint32_t seed) {
    CRC_GENERATOR g;
    g.configure(5);
    // The seed is the raw start value, before mirroring. An earlier crc32 result has been XORed
    // and is mirrored, so passing it unchanged does not continue that CRC.
    g.set_init(seed);
    return crc(g);
}

// Writes n bytes from the cursor without moving it. Bytes beyond the end are reported and written
// as zeros, so the output keeps its intended length. A failed write returns -1, but the rest is
// still attempted.
int DATA_MAP::write(MANAGED_FILE *file, uint32_t n) {
    if (n == 0) return 0;
    FILE *fp = file ? file->fp() : nullptr;
    int rc = 0;
    uint32_t have = cursor < size_ ? size_ - cursor : 0;
    if (have > n) have = n;
    if (have < n) check_range(n);
    if (have > 0) {
        const uint8_t *p = data() + cursor;
        if (of_pfwrite(p, 1, have, fp, false) != have) rc = -1;
    }
    static const uint8_t zeros[256] = {};
    for (uint32_t left = n - have; left > 0;) {
        uint32_t k = left < sizeof zeros ? left : sizeof zeros;
        if (of_pfwrite(zeros, 1, k, fp, false) != k) rc = -1;
        left -= k;
    }
    return rc;
}

void DATA_MAP::hex_dump(FILE *out, uint32_t n) {
    if (n == 0) return;
    uint32_t have = cursor < size_ ? size_ - cursor : 0;
    // A request past the end is shortened silently. Offsets printed on the left count from the
    // cursor, not from the start of the map.
    if (n > have) n = have;
    const uint8_t *p = n ? data() + cursor : nullptr;
    for (uint32_t line = 0; line < n; line += 16) {
        fprintf(out, "%08x:  ", line);
        uint32_t k = n - line < 16 ? n - line : 16;
        for (uint32_t i = 0; i < k; i++) fprintf(out, "%02x ", p[line + i]);
        // Three blanks per missing byte keep the text column aligned on the last line.
        for (uint32_t i = k; i < 16; i++) fprintf(out, "   ");
        for (uint32_t i = 0; i < k; i++) {
            uint8_t c = p[line + i];
            fputc(c < 128 && isprint(c) ? c : '.', out);
        }
        fprintf(out, "\n");
    }
}

void DATA_MAP::dump() {
    uint32_t save = cursor;
    cursor = 0;
    hex_dump(stdout, size_);
    cursor = save;
}

// Decodes 7 bits per byte, lowest group first, until a byte without bit 7: AC 02 gives 0x2C + (2
// << 7) = 300. With a null end nothing but that last byte stops the loop.
const uint8_t *DATA_MAP::ULEB128_read(const uint8_t *p, uint32_t *value, const uint8_t *end) {
    uint32_t v = 0;
    for (uint32_t shift = 0; !end || p < end; shift += 7) {
        uint8_t b = *p++;
        // Groups beyond 32 bits are dropped.
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    if (value) *value = v;
    return p;
}

const uint8_t *DATA_MAP::SLEB128_read(const uint8_t *p, int32_t *value, const uint8_t *end) {
    uint32_t v = 0;
    uint32_t shift = 0;
    uint8_t b = 0;
    while (!end || p < end) {
        b = *p++;
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
        if (!(b & 0x80)) break;
    }
    // Bit 6 of the last byte is the sign. The single byte 7F gives 0x7F with shift 7, and filling
    // the higher bits makes it -1. Once 32 bits are filled there is nothing to extend.
    if (shift < 32 && (b & 0x40)) v |= ~uint32_t(0) << shift;
    if (value) *value = static_cast<int32_t>(v);
    return p;
}

// The pointer forms check no bounds: four readable bytes are required. A null value skips the
// field and still returns the next position.
const uint8_t *DATA_MAP::UINT32_read(const uint8_t *p, uint32_t *value, OF_ENDIAN e) {
    if (value) *value = static_cast<uint32_t>(assemble(p, 4, e == OF_ENDIAN_BIG));
    return p + 4;
}

const uint8_t *DATA_MAP::UINT16_read(const uint8_t *p, uint16_t *value, OF_ENDIAN e) {
    if (value) *value = static_cast<uint16_t>(assemble(p, 2, e == OF_ENDIAN_BIG));
    return p + 2;
}

const uint8_t *DATA_MAP::UINT8_read(const uint8_t *p, uint8_t *value) {
    if (value) *value = *p;
    return p + 1;
}

const uint8_t *DATA_MAP::UINTN_read(const uint8_t *p, uint64_t *value, OF_ENDIAN e, uint32_t n) {
    if (n > 8) n = 8;
    if (value) *value = assemble(p, n, e == OF_ENDIAN_BIG);
    return p + n;
}

// The do loop makes 0 produce one byte. 300 writes AC, with bit 7 marking that more follows, then
// 02.
uint8_t *DATA_MAP::ULEB128_write(uint8_t *p, uint32_t value) {
    do {
        uint8_t b = value & 0x7F;
        value >>= 7;
        if (value) b |= 0x80;
        *p++ = b;
    } while (value);
    return p;
}

uint8_t *DATA_MAP::SLEB128_write(uint8_t *p, int32_t value) {
    int64_t v = value;
    for (;;) {
        uint8_t b = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
        // Stopping needs the remaining value to be pure sign and bit 6 of this byte to agree with
        // it. So 64 takes two bytes, C0 00, because 40 alone would read back as -64.
        bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
        if (!done) b |= 0x80;
        *p++ = b;
        if (done) break;
    }
    return p;
}

uint8_t *DATA_MAP::UINT32_write(uint8_t *p, uint32_t value, OF_ENDIAN e) {
    scatter(p, value, 4, e == OF_ENDIAN_BIG);
    return p + 4;
}

uint8_t *DATA_MAP::UINT16_write(uint8_t *p, uint16_t value, OF_ENDIAN e) {
    scatter(p, value, 2, e == OF_ENDIAN_BIG);
    return p + 2;
}

uint8_t *DATA_MAP::UINT8_write(uint8_t *p, uint8_t value) {
    *p = value;
    return p + 1;
}

uint8_t *DATA_MAP::UINTN_write(uint8_t *p, uint64_t value, OF_ENDIAN e, uint32_t n) {
    if (n > 8) n = 8;
    scatter(p, value, n, e == OF_ENDIAN_BIG);
    return p + n;
}

// Counts the groups that ULEB128_write would emit: 127 takes 1 byte and 128 takes 2.
uint32_t DATA_MAP::ULEB128_size(uint32_t value) {
    uint32_t n = 1;
    while (value >>= 7) n++;
    return n;
}

uint32_t DATA_MAP::SLEB128_size(int32_t value) {
    uint8_t tmp[8];
    return static_cast<uint32_t>(SLEB128_write(tmp, value) - tmp);
}

uint16_t DATA_MAP::swap2(uint16_t *field) {
    *field = static_cast<uint16_t>((*field >> 8) | (*field << 8));
    return *field;
}

int16_t DATA_MAP::swap2(int16_t *field) {
    // The swap goes through an unsigned copy, since shifting a negative value right would drag its
    // sign bits into the result.
    uint16_t u;
    memcpy(&u, field, 2);
    swap2(&u);
    memcpy(field, &u, 2);
    return *field;
}

// Reverses the four bytes in place and also returns them: 0x11223344 becomes 0x44332211.
uint32_t DATA_MAP::swap4(uint32_t *field) {
    uint32_t v = *field;
    *field = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
    return *field;
}

int32_t DATA_MAP::swap4(int32_t *field) {
    uint32_t u;
    memcpy(&u, field, 4);
    swap4(&u);
    memcpy(field, &u, 4);
    return *field;
}

const char *DATA_MAP::endian_name(OF_ENDIAN e) {
    switch (e) {
    case OF_ENDIAN_LITTLE: return "little endian";
    case OF_ENDIAN_BIG: return "big endian";
    default: return "unknown endianness";
    }
}

// Must be called before the zone's memory goes away, so that alloc_buffer cannot hand out its
// blocks afterwards. It covers only blocks on the free list, not those that maps still hold.
void DATA_MAP::forget_zone(const MZONE *z) {
    const uint32_t id = of_zone_id(z);
    for (DATA_MAP_BLOCK **link = &free_list; *link;) {
        DATA_MAP_BLOCK *b = *link;
        if (b->zone_id == id) {
            *link = b->next;
            b->next = spare_records;
            spare_records = b;
        } else {
            // The link advances only when a record stays; after a removal it already points at the
            // next one.
            link = &b->next;
        }
    }
}

// Counts the zone's blocks that wait for reuse; blocks held by maps are not included.
int DATA_MAP::free_blocks(const MZONE *z) {
    const uint32_t id = of_zone_id(z);
    int n = 0;
    for (DATA_MAP_BLOCK *b = free_list; b; b = b->next)
        if (b->zone_id == id) n++;
    return n;
}
