// cload: builds simulated memory from the program file (segments, stores, contents and
// load-time .cinit initialisation) and the records the look-ups answer from.
#include "cload.h"
#include "kestrel_global.h"

#include "coff_fil.h"
#include "kestrel_mem.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t STYP_COPY_BIT = 0x10;
constexpr uint32_t STYP_TEXT_BIT = 0x20;
constexpr uint32_t STYP_DATA_BIT = 0x40;
constexpr uint32_t STYP_BSS_BIT = 0x80;
constexpr uint16_t F_VERSION_MASK = 0xF0;
constexpr int8_t C_FILE_CLASS = 103;
// Neighbouring segments less than about this many bytes apart may share one store; see merge_segs.
constexpr uint32_t MERGE_GAP = 32768;
// What cload hands out for an address whose symbol the table does not contain.
constexpr uint32_t NO_SYMBOL = 0xFFFFFFFF;

// The memory system under the loader.
std::ptrdiff_t host_offset(void *store, uint32_t low) {
    // The distance from target to host addresses: a store at host 0x7000 for low 0x1000 gives
    // 0x6000, and target 0x1004 plus that is host 0x7004.
    return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(store) - low);
}
void map_code_store(uint32_t low, uint32_t high, void *store) {
    add_iMap(low, high, host_offset(store, low), nullptr, nullptr);
}
void map_data_store(uint32_t low, uint32_t high, void *store) {
    add_dMap(low, high, host_offset(store, low), static_cast<u8 *>(store), nullptr, nullptr, 1);
}
// Writes through the simulated memory, so the caller needs no knowledge of which store backs the
// address.
void store_target_byte(uint32_t address, uint8_t b) { maccess(&b, MA_WRITE_B, address); }

// Status 2 is kept for a file with the wrong target identifier; the other failures of the loader
// exit with 1.
[[noreturn]] void fail(int status, const char *msg) {
    fputs(msg, stderr);
    exit(status);
}

[[noreturn]] void fail_range(uint32_t first, uint32_t size) {
    fprintf(stderr, "Error: memory range at %08x of %u bytes passes the end of the address space\n", first,
            size);
    exit(1);
}

[[noreturn]] void fail_contents(const char *name, size_t size, uint32_t offset) {
    fprintf(stderr, "Error: section %s: %u bytes of contents at file offset %u pass the end of the file\n",
            name, static_cast<uint32_t>(size), offset);
    exit(1);
}

// Ranges are kept with an inclusive end, so one may reach 0xFFFFFFFF. A range past the top wraps:
// 0xFFFFFFF0 with size 0x20 ends at 0x0F, below its start, which is what callers test for. Size 0
// would give first - 1, so they sort out empty ranges beforehand.
uint32_t last_of(uint32_t first, uint32_t size) { return first + size - 1; }

// The lowest-addressed byte of the 16-bit value 1 is 1 on a little-endian host and 0 on a
// big-endian one.
bool host_is_big_endian() {
    const uint16_t probe = 1;
    unsigned char b;
    memcpy(&b, &probe, 1);
    return b == 0;
}

// Exchange sort on signed load addresses: addresses at 0x80000000 and above come first.
void sort_sections(COFF_SECTION **s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (s[i]->sh_paddr() > s[j]->sh_paddr()) {
                COFF_SECTION *t = s[i];
                s[i] = s[j];
                s[j] = t;
            }
}

// Counts in one pass and fills in a second. Both passes must choose sections by the same tests, or
// the arrays would be too short. The fill counts up from the zeros new_exec_file left, so the
// record must be fresh. A section with both text and data bits counts as text.
void collect_sections(exec_file_t *e, uint32_t *args_size) {
    e->sections = new SLIST;
    e->coff->get_sections(e->sections);
    *args_size = 0;
    uint32_t ntext = 0, ndata = 0;
    EACH_OBJECT_IN_SLIST(e->sections, s, COFF_SECTION *) {
        if (s->size_in_octets() == 0) continue;
        if (s->sh_flags() & STYP_TEXT_BIT)
            ++ntext;
        else if (s->sh_flags() & (STYP_DATA_BIT | STYP_BSS_BIT))
            ++ndata;
        if (strcmp(s->name(), ".args") == 0) *args_size = static_cast<uint32_t>(s->size_in_octets());
    }
    // One spare entry keeps the request above zero bytes: calloc may answer a zero request with
    // null, which would pass for a failure here.
    e->text_secs = static_cast<COFF_SECTION **>(calloc(ntext + 1, sizeof(COFF_SECTION *)));
    e->data_secs = static_cast<COFF_SECTION **>(calloc(ndata + 1, sizeof(COFF_SECTION *)));
    if (!e->text_secs || !e->data_secs) fail(1, "Internal memory allocation error when reading sections\n");
    EACH_OBJECT_IN_SLIST(e->sections, s, COFF_SECTION *) {
        if (s->size_in_octets() == 0) continue;
        if (s->sh_flags() & STYP_TEXT_BIT) {
            e->text_secs[e->num_text_secs++] = s;
            e->text_size += static_cast<uint32_t>(s->size_in_octets());
        } else if (s->sh_flags() & (STYP_DATA_BIT | STYP_BSS_BIT)) {
            e->data_secs[e->num_data_secs++] = s;
        }
    }
    // The sorted order is the numbering that coff_get_sec and find_section use, so it has to be
    // settled before add_debug_records stores section indices.
    sort_sections(e->text_secs, e->num_text_secs);
    sort_sections(e->data_secs, e->num_data_secs);
}

// One walk in table order. The order matters: a file entry names the source file for the section
// symbols after it, until the next file entry. When a special name occurs more than once, the last
// entry wins.
void scan_symbols(exec_file_t *e, uint32_t *cio_stop, uint32_t *cio_buffer, uint32_t *exit_address,
                  uint32_t *args_address) {
    COFF_SYMBOL_TABLE *t = e->coff->symbol_table();
    std::string file; // kept whole, however long the name
    const long count = t->sym_count();
    for (long i = 0; i < count; ++i) {
        SLIST::NODE *n = t->find_sym(i);
        if (!n) continue;
        auto *sym = static_cast<COFF_SYMBOL *>(n->item);
        // The auxiliary entry takes up a table index of its own, so it is stepped over rather than
        // looked up as a symbol.
        if (sym->has_aux()) ++i;
        const char *name = sym->name();
        if (!name || !*name) continue;
        if (strcmp(name, "C$$IO$$") == 0)
            *cio_stop = sym->value();
        else if (strcmp(name, "C$$EXIT") == 0)
            *exit_address = sym->value();
        else if (strcmp(name, "__CIOBUF_") == 0)
            *cio_buffer = sym->value();
        else if (strcmp(name, "___c_args__") == 0)
            *args_address = sym->value();
        else if (strcmp(name, "___cinit__") == 0)
            e->cinit = sym->value();
        else if (sym->sclass() == C_FILE_CLASS)
            file = name;
        else if (sym->is_section_sym() && sym->kind() == SK_DEFINED && sym->has_aux())
            add_section(e, name, file.c_str(), sym->value(), sym->scn_size());
    }
}

// A range of size bytes from first; an empty one maps nothing, one that passes the top of the
// address space would wrap to its bottom and is refused.
void append_seg(uint32_t *low, uint32_t *high, uint32_t *count, uint32_t first, uint32_t size,
                const char *full) {
    if (size == 0) return;
    if (last_of(first, size) < first) fail_range(first, size);
    // Checked before the write: the arrays hold EXEC_MAX_SEGS entries, and a full list ends the
    // run with the caller's message.
    if (*count == EXEC_MAX_SEGS) fail(1, full);
    low[*count] = first;
    high[*count] = last_of(first, size);
    ++*count;
}

// Orders by unsigned start address and moves low and high together. merge_segs compares neighbours
// only and therefore needs this order.
void sort_segs(uint32_t *low, uint32_t *high, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (low[i] > low[j]) {
                uint32_t t = low[i];
                low[i] = low[j];
                low[j] = t;
                t = high[i];
                high[i] = high[j];
                high[j] = t;
            }
}

// True when a segment of the other kind lies wholly inside first..last. One that merely overlaps
// an edge does not count.
bool holds_other(const uint32_t *olow, const uint32_t *ohigh, uint32_t on, uint32_t first, uint32_t last) {
    for (uint32_t k = 0; k < on; ++k)
        if (olow[k] >= first && ohigh[k] <= last) return true;
    return false;
}

// Joins neighbours of a sorted list in place. After a merge i stays put, so the grown segment is
// tested against its next neighbour too. Segments of the other list (olow, ohigh) that would end
// up inside the joined range prevent the merge.
void merge_segs(uint32_t *low, uint32_t *high, uint32_t *count, const uint32_t *olow, const uint32_t *ohigh,
                uint32_t on) {
    uint32_t i = 0;
    // The count is tested for zero first, as *count - 1 would wrap on an empty list.
    while (*count > 0 && i < *count - 1) {
        const uint32_t n = i + 1;
        // The sum is taken in 64 bits so that an end near 0xFFFFFFFF cannot wrap and look close to
        // nothing. With high[i] = 0x1FFF the sum is 0x9FFF: a neighbour starting at 0x9FFE may
        // still merge, one at 0x9FFF stays apart.
        if (!canMerge(low[n], high[n], low[i], high[i]) ||
            static_cast<uint64_t>(high[i]) + MERGE_GAP <= low[n] ||
            holds_other(olow, ohigh, on, low[i], high[n])) {
            i = n;
            continue;
        }
        // The later segment may end inside the earlier one, so the end must never shrink.
        if (high[n] > high[i]) high[i] = high[n];
        for (uint32_t k = n; k + 1 < *count; ++k) {
            low[k] = low[k + 1];
            high[k] = high[k + 1];
        }
        --*count;
        // The freed slot goes back to an empty range, with its start above its end.
        low[*count] = 0xFFFFFFFF;
        high[*count] = 0;
    }
}

// One zeroed store per merged segment, mapped as soon as it exists. Bytes that no section fills,
// such as gaps closed by a merge or sections without contents, therefore read as 0.
void allocate_stores(exec_file_t *e) {
    for (uint32_t i = 0; i < EXEC_MAX_SEGS; ++i) e->iseg_store[i] = e->dseg_store[i] = nullptr;
    for (uint32_t i = 0; i < e->num_isegs; ++i) {
        // 64 bits, because a segment from 0 to 0xFFFFFFFF has 2^32 bytes, which would be 0 in 32.
        const uint64_t size = static_cast<uint64_t>(e->iseg_high[i]) - e->iseg_low[i] + 1;
        // Code stores are rounded up to whole 4-byte words: 10 bytes give (10 + 3) / 4 = 3 words,
        // that is 12 bytes.
        e->iseg_store[i] = calloc((size + 3) / 4, 4);
        if (!e->iseg_store[i]) {
            fputs("Error: unable to allocate memory for code store\n", stderr);
            fprintf(stderr, "       attempted to allocate %u bytes\n", static_cast<uint32_t>(size));
            exit(1);
        }
        map_code_store(e->iseg_low[i], e->iseg_high[i], e->iseg_store[i]);
    }
    for (uint32_t i = 0; i < e->num_dsegs; ++i) {
        const uint64_t size = static_cast<uint64_t>(e->dseg_high[i]) - e->dseg_low[i] + 1;
        e->dseg_store[i] = calloc(size, 1);
        if (!e->dseg_store[i]) {
            fputs("Error: unable to allocate memory for data store\n", stderr);
            fprintf(stderr, "       attempted to allocate %u bytes\n", static_cast<uint32_t>(size));
            exit(1);
        }
        map_data_store(e->dseg_low[i], e->dseg_high[i], e->dseg_store[i]);
    }
}

// Bytes from `from` to the end of the instruction segment that holds it (0 when none).
uint64_t room_in_iseg(const exec_file_t *e, uint32_t from) {
    for (uint32_t i = 0; i < e->num_isegs; ++i)
        if (e->iseg_low[i] <= from && from <= e->iseg_high[i])
            return static_cast<uint64_t>(e->iseg_high[i]) - from + 1;
    return 0;
}

// Takes the bytes from the section's current read position, so the caller must have placed it with
// seek.
void store_bytes_from(COFF_SECTION *s, size_t count, uint32_t address) {
    for (size_t i = 0; i < count; ++i) store_target_byte(address + static_cast<uint32_t>(i), s->UINT8_read());
}

// Contents beyond the file would be read byte by byte as zeros, up to 4 GiB of them, into
// stores allocated for them: refused before anything is allocated.
void check_contents(exec_file_t *e, uint64_t file_size) {
    EACH_OBJECT_IN_SLIST(e->sections, s, COFF_SECTION *) {
        const size_t size = s->size_in_octets();
        // Added in 64 bits, so a large offset plus a large size cannot wrap to a value below
        // file_size.
        if (s->has_raw_data() && static_cast<uint64_t>(s->sh_orig_scnptr()) + size > file_size)
            fail_contents(s->name(), size, s->sh_orig_scnptr());
    }
}

// The file model takes a count with the sign bit set for no symbols at all and reads the
// table only when first asked: a table that cannot lie in the file is refused now.
void check_symbol_table(COFF_FILE *coff, uint64_t file_size) {
    const uint32_t count = static_cast<uint32_t>(coff->fh_nsyms());
    const uint32_t offset = static_cast<uint32_t>(coff->fh_symptr());
    if (count == 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) * SYMESZ <= file_size)
        return;
    fprintf(stderr, "Error: symbol table: %u entries at file offset %u pass the end of the file\n", count,
            offset);
    exit(1);
}

// Needs the stores mapped by allocate_stores. Text that stays at its load address is read straight
// into the code store; everything else is written byte by byte through simulated memory.
void load_contents(exec_file_t *e) {
    EACH_OBJECT_IN_SLIST(e->sections, s, COFF_SECTION *) {
        const size_t size = s->size_in_octets();
        if (!s->has_raw_data() || size == 0) continue;
        const uint32_t load = static_cast<uint32_t>(s->sh_paddr());
        const uint32_t run = static_cast<uint32_t>(s->sh_vaddr());
        s->seek(0);
        if (s->sh_flags() & STYP_TEXT_BIT) {
            auto *p = static_cast<unsigned char *>(iMap(load));
            if (!p) fail(1, "Error while initializing code memory\n");
            // The run address was entered as data memory by compute_segments, so these bytes are
            // not written through the code store pointer.
            if (load != run) {
                store_bytes_from(s, size, run);
                continue;
            }
            // In place only as far as the segment reaches; the rest goes through memory.
            const uint64_t room = room_in_iseg(e, load);
            const size_t direct = room < size ? static_cast<size_t>(room) : size;
            s->read(p, direct);
            // Moves to the first byte not yet placed. With 0x30 bytes and room for 0x20, the last
            // 0x10 go to load + 0x20.
            s->seek(direct);
            store_bytes_from(s, size - direct, load + static_cast<uint32_t>(direct));
        } else if (s->sh_flags() & (STYP_DATA_BIT | STYP_BSS_BIT)) {
            store_bytes_from(s, size, load);
        }
    }
}

// Walks the records of .cinit: a 4-byte length, a 4-byte target address, then that many bytes,
// padded so that the next record starts on a multiple of 8. A zero length ends the list.
void loader_init_mem(exec_file_t *e) {
    COFF_SECTION *s = e->coff->get_section(".cinit");
    if (!s || !(s->sh_flags() & STYP_COPY_BIT) || e->cinit != NO_SYMBOL) return;
    const size_t size = s->size_in_octets();
    // Eight zeroed spare bytes, since off may lie just below size and the header reads still take
    // 8 bytes. If less than a full header remains, they read zeros rather than memory past the
    // buffer.
    auto *buf = static_cast<unsigned char *>(calloc(size + 8, 1));
    if (!buf) fail(1, "Internal memory allocation error when reading .cinit\n");
    s->seek(0);
    s->read(buf, size);
    const bool big = !e->little_endian;
    size_t off = 0;
    while (off < size) {
        uint32_t length, address;
        COFF_SECTION::UINT32_read(buf + off, &length, big);
        COFF_SECTION::UINT32_read(buf + off + 4, &address, big);
        if (length == 0) break;
        // A record must lie in the section data: the buffer holds nothing beyond it.
        if (length > size || off + 8 > size - length) {
            fprintf(stderr, "Corrupt .cinit record at offset %u\n", static_cast<uint32_t>(off));
            exit(1);
        }
        for (uint32_t i = 0; i < length; ++i) store_target_byte(address + i, buf[off + 8 + i]);
        // Rounds up to the next multiple of 8: off 0 with length 5 gives 20, cut to 16.
        off = (off + 8 + length + 7) & ~static_cast<size_t>(7);
    }
    free(buf);
}

} // namespace

// Zeroed memory is the starting state the loader counts on: empty lists, null pointers and counts
// of 0.
exec_file_t *new_exec_file() {
    auto *e = static_cast<exec_file_t *>(calloc(1, sizeof(exec_file_t)));
    if (!e) fail(1, "Internal memory allocation error\n");
    return e;
}

// Records a data range beyond those of the file and returns the number recorded. It becomes memory
// only once compute_segments has turned it into a segment, so add ranges before cload.
uint32_t add_d_mem_section(exec_file_t *exec, uint32_t first, uint32_t size) {
    exec_file_t *e = exec;
    if (e->num_extra == EXEC_MAX_EXTRA) fail(1, "Error: exceeded max number of additional memory sections\n");
    if (size == 0) return e->num_extra; // nothing to map
    if (last_of(first, size) < first) fail_range(first, size);
    uint32_t low = first, high = last_of(first, size);
    // Insertion by carrying: the new range swaps with each entry that starts higher, and the one
    // left over goes to the end. Adding 0x200 to 0x100, 0x300 puts 0x200 second and appends 0x300.
    for (uint32_t i = 0; i < e->num_extra; ++i)
        if (e->extra_low[i] > low) {
            const uint32_t tl = e->extra_low[i], th = e->extra_high[i];
            e->extra_low[i] = low;
            e->extra_high[i] = high;
            low = tl;
            high = th;
        }
    e->extra_low[e->num_extra] = low;
    e->extra_high[e->num_extra] = high;
    ++e->num_extra;
    return e->num_extra;
}

// Builds the segment lists afresh: text at its load addresses as instruction segments, data
// sections and extra ranges as data segments. Each list is then sorted and merged.
void compute_segments(exec_file_t *e) {
    for (uint32_t i = 0; i < EXEC_MAX_SEGS; ++i) e->iseg_low[i] = e->dseg_low[i] = 0xFFFFFFFF;
    e->num_isegs = e->num_dsegs = 0;
    for (uint32_t i = 0; i < e->num_text_secs; ++i) {
        COFF_SECTION *s = e->text_secs[i];
        const uint32_t size = static_cast<uint32_t>(s->size_in_octets());
        const uint32_t low = static_cast<uint32_t>(s->sh_paddr());
        // Text that runs elsewhere than it is loaded needs memory at its run address as well. This
        // must come before the loop over the extra ranges below, which picks it up.
        if (s->sh_paddr() != s->sh_vaddr()) add_d_mem_section(e, static_cast<uint32_t>(s->sh_vaddr()), size);
        append_seg(e->iseg_low, e->iseg_high, &e->num_isegs, low, size,
                   "Error: too many instruction segments!\n");
    }
    for (uint32_t i = 0; i < e->num_data_secs; ++i) {
        COFF_SECTION *s = e->data_secs[i];
        const uint32_t low = static_cast<uint32_t>(s->sh_paddr());
        append_seg(e->dseg_low, e->dseg_high, &e->num_dsegs, low, static_cast<uint32_t>(s->size_in_octets()),
                   "Error: too many data segments!\n");
    }
    for (uint32_t i = 0; i < e->num_extra; ++i)
        append_seg(e->dseg_low, e->dseg_high, &e->num_dsegs, e->extra_low[i],
                   e->extra_high[i] - e->extra_low[i] + 1, "Error: too many data segments!\n");
    sort_segs(e->iseg_low, e->iseg_high, e->num_isegs);
    // The data list is still unsorted here; holds_other looks at every entry, so its order does
    // not matter. Data is merged afterwards against the instruction segments already merged.
    merge_segs(e->iseg_low, e->iseg_high, &e->num_isegs, e->dseg_low, e->dseg_high, e->num_dsegs);
    sort_segs(e->dseg_low, e->dseg_high, e->num_dsegs);
    merge_segs(e->dseg_low, e->dseg_high, &e->num_dsegs, e->iseg_low, e->iseg_high, e->num_isegs);
}

// Loads the program into a record from new_exec_file and fills the outputs. Bad input ends the
// process, so there is no error result for the caller to check.
void cload(exec_file_t *exec, FILE *fp, uint32_t *entry, uint32_t *little_endian, uint32_t *cio_stop,
           uint32_t *cio_buffer, uint32_t *exit_address, uint32_t *args_address, uint32_t *args_size) {
    exec_file_t *e = exec;
    uint64_t file_size = 0;
    // A size that cannot be found stays 0, and the checks below then refuse a file that claims
    // symbols or section contents.
    if (fseek(fp, 0, SEEK_END) == 0) {
        const long end = ftell(fp);
        file_size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    rewind(fp);
    e->coff = new COFF_FILE(true); // any target: the identifier is checked here
    e->coff->read(fp, true);
    if (e->coff->fh_target_id() != MAGIC_DZV_ID) fail(2, "This is not an Dorado executable\n");
    check_symbol_table(e->coff, file_size);

    e->little_endian = e->coff->is_big_e() ? 0 : 1;
    *little_endian = e->little_endian;
    // The argument is 1 when file and host byte order differ. It is set before any store is
    // written, as the loading below goes through maccess.
    configure_mem(e->coff->is_big_e() != host_is_big_endian() ? 1 : 0);

    // The version bits of the header select the instruction set mode. A version not listed ends
    // the run, so no program starts under a guessed mode.
    const uint32_t version = e->coff->fh_flags() & F_VERSION_MASK;
    switch (version) {
    case 0x00: set_isa_mode(0x01); break;
    case 0x20: set_isa_mode(0x11); break;
    case 0x40: set_isa_mode(0x05); break;
    case 0x60: set_isa_mode(0x31); break;
    case 0xA0: set_isa_mode(0x11); break;
    case 0xC0: set_isa_mode(0x45); break;
    default: fprintf(stderr, "Illegal target version 0x%x in file header\n", version); exit(1);
    }
    *entry = static_cast<uint32_t>(e->coff->ofh_entrypt());

    collect_sections(e, args_size);

    *cio_stop = *cio_buffer = *exit_address = *args_address = NO_SYMBOL;
    scan_symbols(e, cio_stop, cio_buffer, exit_address, args_address);
    // After the scan: importing symbolic debug records appends section symbols for its
    // relocations, which are no input sections of the last source file.
    e->globals = new SLIST;
    e->functions = new SLIST;
    debug_get_globals(e->coff, e->globals);
    debug_get_functions(e->coff, e->functions);
    // Needs the contributions scan_symbols has just recorded; numbering them gives each its final
    // name.
    number_sections(e);
    add_debug_records(e);
    check_contents(e, file_size);
    // From here the order is fixed: the segments give the sizes of the stores, the stores must be
    // mapped before contents are written, and .cinit records come last so that they land on top of
    // the section contents.
    compute_segments(e);
    allocate_stores(e);
    load_contents(e);
    loader_init_mem(e);
}
