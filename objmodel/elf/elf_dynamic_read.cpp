// The dynamic-linking database of a file that was read: rebuilt from the entries of its
// .dynamic (located by the program headers), with a section of its own over each region
// the entries describe; the file's sections inside those regions then give way to them.

#include "elf_dynamic.h"
#include "elf_dynamic_db.h"
#include "elf_hash.h"
#include "elf_reloc.h"
#include "elf_section.h"
#include "elf_segment.h"
#include "elf_symbol.h"

#include "CONTAINERS/zalloc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// All ones marks a missing value in a 32-bit field, and gnu_hash_at starts out that way. The local
// NONE in read_dynamic is one larger, 2^32, so there even 0xFFFFFFFF counts as a real value.
constexpr uint32_t ABSENT = 0xFFFFFFFFu;

// File bytes read one word at a time, each read checked against the window it lies in.
class FILE_WINDOW {
public:
    // The map lives in a zone of the window's own, which goes when the window does. The bytes are
    // read once here, and every later offset is a file offset from which lo is subtracted.
    FILE_WINDOW(ELF_FILE *f, uint32_t offset, uint32_t size)
        : zone(of_new_zone(1024)), map(new (of_zalloc(zone, sizeof(DATA_MAP))) DATA_MAP(zone, 256)),
          lo(offset) {
        f->get_file_data(map, offset, size);
        map->set_endian(f->get_endian());
    }
    // The map was built by placement new in zone memory, so its destructor must be called by hand,
    // and before the zone that holds it is deleted.
    ~FILE_WINDOW() {
        map->~DATA_MAP();
        of_delete_zone(zone);
    }
    // A copy would delete the same zone a second time, so copying is ruled out.
    FILE_WINDOW(const FILE_WINDOW &) = delete;
    FILE_WINDOW &operator=(const FILE_WINDOW &) = delete;
    // Whether n bytes at the file offset lie inside the window.
    bool holds(uint64_t offset, uint32_t n) const { return offset >= lo && offset - lo + n <= map->size(); }
    // Outside the window the result is 0, the same as a stored zero. Callers that must tell the
    // two apart ask holds() first. With lo 0x1000 and 0x200 bytes, a word at 0x11FC is read, but
    // one at 0x11FE would need 0x202 bytes and gives 0.
    uint32_t word(uint64_t offset) {
        return holds(offset, 4) ? (map->seek(uint32_t(offset - lo)), map->UINT32_read()) : 0;
    }
    uint16_t half(uint64_t offset) {
        return holds(offset, 2) ? (map->seek(uint32_t(offset - lo)), map->UINT16_read()) : 0;
    }
    uint32_t start() const { return lo; }
    // This is what the map holds after the read, which is also the size that holds() checks
    // against, not the size that was asked for.
    uint32_t size() const { return map->size(); }

private:
    MZONE *zone;
    DATA_MAP *map;
    uint32_t lo;
};

// Sizes are multiplied in 64 bits and then capped, so an oversized count turns into a huge region
// instead of wrapping to a small one: 0x40000000 entries of 16 bytes give 0xFFFFFFFF, where 32-bit
// arithmetic would give 0.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// These tags lie far above DT_GABI_COUNT, so they cannot index the gabi array in read_dynamic and
// get a small array of their own.
bool is_version_tag(uint32_t tag) {
    return tag == DT_VERSYM || tag == DT_VERDEF || tag == DT_VERDEFNUM || tag == DT_VERNEED ||
           tag == DT_VERNEEDNUM;
}

} // namespace

// Each piece between colons is appended to the list as a copy in the file's zone, so the list
// outlives the string table it came from. Empty pieces are kept: "/a::/b" adds three entries, the
// middle one empty.
void ELF_DYNAMIC_DB::split_path(const char *text, OF_PTR_ARRAY<const char *> *list) {
    const char *at = text ? text : "";
    for (;;) {
        const char *colon = strchr(at, ':');
        const size_t n = colon ? size_t(colon - at) : strlen(at);
        (*list)[list->size()] = of_zone_strdup(file->mzone(), std::string(at, n).c_str());
        if (!colon) return;
        at = colon + 1;
    }
}

// When .dynamic is not in a loaded segment, its entries are taken as file offsets already and pass
// through unchanged. Otherwise the distance into the segment is carried over: with a segment at
// address 0x8000 and offset 0x1000, address 0x8124 becomes 0x1124. On -1 the output is left
// untouched.
int ELF_DYNAMIC_DB::address_to_offset(uint32_t address, uint32_t *offset) {
    if (!loaded_) {
        *offset = address;
        return 0;
    }
    ELF_SEGMENT *g = file->segment_table()->find_load_segment(address, 0);
    if (!g) return -1;
    *offset = g->ph_offset() + (address - g->ph_vaddr());
    return 0;
}

// Returns the index of the new section, or 0 on failure, which is the null section and so never a
// real result. For the relocation slots names[slot] holds just the prefix, ".rel" or ".rela", so
// it must be set before this call; the suffix added here makes ".rel.plt" or ".rel.pt_load".
uint32_t ELF_DYNAMIC_DB::make_region_section(uint32_t slot, uint32_t offset, uint32_t size) {
    if (slot >= SLOTS) return 0;
    std::string name = names[slot];
    if (slot == RELOC || slot == PLT_RELOC) name += slot == RELOC ? ".pt_load" : ".plt";
    ELF_SECTION *s = make_slot(slot, name.c_str());
    if (!s) return 0;
    s->shdr()->sh_offset = offset;
    s->shdr()->sh_size = size;
    if (s->has_raw_data()) file->get_file_data(s->raw_data_map(), offset, size);
    return s->index();
}

// The address is given to the section only when the database is loaded; otherwise it was a file
// offset, which make_region_section has stored in sh_offset. Returns 0 when the address maps
// nowhere or no section could be made.
uint32_t ELF_DYNAMIC_DB::region_section(uint32_t slot, uint32_t address, uint32_t size) {
    uint32_t offset = 0;
    if (address_to_offset(address, &offset) != 0) return 0;
    const uint32_t index = make_region_section(slot, offset, size);
    if (index && loaded_) section(slot)->set_run_address(address);
    return index;
}

// The two arrays are parallel: the tag and value at one index belong together, so both must grow
// in the same call.
void ELF_DYNAMIC_DB::keep_entry(uint32_t tag, uint32_t value) {
    (*kept_tags)[kept_tags->size()] = tag;
    (*kept_values)[kept_values->size()] = value;
}

// Follows the chain of records and the chain of auxiliary entries under each one, and returns the
// highest end seen, since the records need not lie in order. A definition at 0x400 with vd_aux 20
// and one auxiliary entry covers 0x400 to 0x414 and 0x414 to 0x41C, so the result is 0x41C.
uint32_t ELF_DYNAMIC_DB::version_region_end(uint32_t start, uint32_t count, bool definitions) {
    // The records lie in the loaded segment that holds the first one, or in the file.
    uint32_t lo = 0, size = file->object_size();
    if (loaded_)
        if (ELF_SEGMENT *g = file->segment_table()->find_segment_by_offset(start, PT_LOAD, 0)) {
            lo = g->ph_offset();
            size = g->ph_filesz();
        }
    FILE_WINDOW w(file, lo, size);
    const uint32_t record = definitions ? 20 : 16, aux_size = definitions ? 8 : 16;
    const char *what = definitions ? "DT_VERDEF" : "DT_VERNEED";
    // Every record is read once: a link back to one already read is a loop.
    std::vector<bool> seen(w.size());
    // Must succeed before the record's fields are read. It checks the bounds first, since the
    // index into seen is valid only for an offset inside the window. The loop check also limits
    // the walk, as each offset can be taken only once.
    auto take = [&](uint64_t at, uint32_t n) {
        if (!w.holds(at, n)) {
            file->set_error(OFE_CORRUPT, "\"%s\": a %s record at offset 0x%llx lies outside its segment",
                            file->get_file_name(), what, static_cast<unsigned long long>(at));
            return false;
        }
        if (seen[at - lo]) {
            file->set_error(OFE_CORRUPT, "\"%s\": the %s records loop back to offset 0x%llx",
                            file->get_file_name(), what, static_cast<unsigned long long>(at));
            return false;
        }
        seen[at - lo] = true;
        return true;
    };
    // The cursors are 64 bits wide, so adding a 32-bit link cannot wrap round to an offset inside
    // the window.
    uint64_t at = start, end = start;
    for (uint32_t i = 0; i < count; i++) {
        if (!take(at, record)) return 0;
        end = std::max(end, at + record);
        // vd_cnt, vd_aux, vd_next sit at 6, 12, 16; vn_cnt, vn_aux, vn_next at 2, 8, 12.
        const uint16_t aux = w.half(at + (definitions ? 6 : 2));
        uint64_t a = at + w.word(at + (definitions ? 12 : 8));
        // The count bounds this walk, and a zero link ends it early without an error. The outer
        // chain is stricter: there a zero link before the last counted record is reported.
        for (uint32_t k = 0; k < aux; k++) {
            if (!take(a, aux_size)) return 0;
            end = std::max(end, a + aux_size);
            const uint32_t next = w.word(a + (definitions ? 4 : 12));
            if (next == 0) break;
            a += next;
        }
        const uint32_t next = w.word(at + (definitions ? 16 : 12));
        if (next == 0) {
            if (i + 1 < count) {
                file->set_error(OFE_CORRUPT, "\"%s\": %s counts %u records, but its chain ends after %u",
                                file->get_file_name(), definitions ? "DT_VERDEFNUM" : "DT_VERNEEDNUM", count,
                                i + 1);
                return 0;
            }
            break;
        }
        // Links are relative to the record that holds them, not to the start of the table.
        at += next;
    }
    return clamp32(end);
}

// The GNU table stores no symbol count, so it is worked out from the last hash chain. For a table
// at 0x200 with 2 bloom words, 3 buckets and first symbol 1, the buckets start at 0x218 and the
// chains at 0x224. If the highest bucket holds 5, its chain word is at 0x234; if the chain ends at
// symbol 6, the count is 7.
bool ELF_DYNAMIC_DB::gnu_hash_symbol_count(uint32_t start, uint32_t *count) {
    // The table lies in the loaded segment that holds its start, or in the file.
    uint32_t lo = 0, size = file->object_size();
    if (loaded_)
        if (ELF_SEGMENT *g = file->segment_table()->find_segment_by_offset(start, PT_LOAD, 0)) {
            lo = g->ph_offset();
            size = g->ph_filesz();
        }
    FILE_WINDOW w(file, lo, size);
    auto damaged = [&](const char *what) {
        file->set_error(OFE_CORRUPT, "\"%s\": the DT_GNU_HASH table at offset 0x%x %s", file->get_file_name(),
                        start, what);
        return false;
    };
    if (!w.holds(start, 16)) return damaged("lies outside its segment");
    const uint32_t nbuckets = w.word(start), first = w.word(start + 4), blooms = w.word(start + 8);
    const uint64_t buckets = start + 16 + uint64_t(blooms) * 4, chains = buckets + uint64_t(nbuckets) * 4;
    // This has to pass before the buckets are scanned: word() gives 0 outside the window, which
    // would look like an empty bucket.
    if (!w.holds(buckets, 0) || chains - w.start() > w.size())
        return damaged("has more bloom words and buckets than its segment holds");
    // The symbols end with the last chain that the highest bucket starts.
    uint32_t last = 0;
    for (uint32_t b = 0; b < nbuckets; b++) last = std::max(last, w.word(buckets + uint64_t(b) * 4));
    // With every bucket empty no symbol is hashed, and only the symbols below the first hashed one
    // are left to count.
    if (last == 0) {
        *count = first;
        return true;
    }
    // The chain array starts at the first hashed symbol, so a lower index would make i - first
    // wrap below zero.
    if (last < first) return damaged("has a bucket below its first hashed symbol");
    // A set low bit marks the end of a chain. The loop has no limit of its own; the window check
    // stops it when no such bit turns up.
    for (uint64_t i = last;; i++) {
        const uint64_t at = chains + (i - first) * 4;
        if (!w.holds(at, 4)) return damaged("has a hash chain that runs past its segment");
        if (w.word(at) & 1) {
            *count = clamp32(i + 1);
            return true;
        }
    }
}

void ELF_DYNAMIC_DB::read_from_file() {
    if (file->has_input_file()) read_dynamic();
}

// Steps 1 to 3 find the table and sort its entries; steps 4 to 8 turn the collected addresses and
// sizes into sections. The second part waits for the whole table because an address and its size
// are separate entries that may come in either order.
void ELF_DYNAMIC_DB::read_dynamic() {
    // 1. .dynamic from the program headers.
    ELF_SEGMENT_TABLE *segments = file->segment_table();
    if (ELF_SEGMENT *d = segments->find_segment(PT_DYNAMIC, 0)) {
        // Set before any region is made, since address_to_offset and region_section read it to
        // decide whether the entries hold addresses or file offsets.
        loaded_ = segments->find_segment_by_offset(d->ph_offset(), PT_LOAD, 0) != nullptr;
        region_section(DYNAMIC, loaded_ ? d->ph_vaddr() : d->ph_offset(), d->ph_filesz());
    }
    // 2. Its strings, from the last DT_STRTAB and DT_STRSZ before both are known.
    ELF_DYNAMIC_TABLE *dt = dynamic_table();
    if (!dt) return;
    {
        DATA_MAP *raw = dt->section()->raw_data();
        bool strtab = false, strsz = false;
        uint32_t str_at = 0, str_size = 0;
        // The string table is linked before the entries are decoded, because names and paths in
        // .dynamic are offsets into it. The raw words are read directly here, 8 bytes to an entry,
        // and the sum is 64 bits wide so that it cannot wrap at the end.
        for (uint32_t at = 0; uint64_t(at) + 8 <= raw->size() && !(strtab && strsz); at += 8) {
            raw->seek(at);
            const uint32_t tag = raw->UINT32_read(), value = raw->UINT32_read();
            if (tag == DT_STRTAB) strtab = true, str_at = value;
            if (tag == DT_STRSZ) strsz = true, str_size = value;
        }
        if (strtab && strsz)
            if (uint32_t i = region_section(DYNSTR, str_at, str_size)) dt->section()->set_sh_link(i);
    }
    // 3. The entries.
    const bool versions = file->uses_versioning();
    // Slot 0 is DT_VERSYM; slots 1 to 4 are DT_VERDEF, DT_VERDEFNUM, DT_VERNEED and DT_VERNEEDNUM,
    // whose tags are consecutive.
    ELF_DYNAMIC_ENTRY *version_entries[5] = {};
    ELF_DYNAMIC_ENTRY *gabi[DT_GABI_COUNT] = {};
    // An empty table counts as ended, so it does not raise the error about a missing DT_NULL.
    bool ended = dt->get_count() == 0;
    for (uint32_t i = 0; i < dt->get_count(); i++) {
        ELF_DYNAMIC_ENTRY *e = dt->get_entry(i);
        if (!e) continue;
        const uint32_t tag = e->get_tag();
        ended |= tag == DT_NULL;
        switch (tag) {
        case DT_NEEDED: add_needed(e->get_string()); continue;
        case DT_SONAME: set_soname(e->get_string()); continue;
        case DT_RPATH: split_path(e->get_string(), rpath_); continue;
        case DT_RUNPATH: split_path(e->get_string(), runpath_); continue;
        // The older single-purpose tags become the matching DT_FLAGS bits: 2 for symbolic, 4 for
        // text relocations, 8 for immediate binding. The bits are ORed in, so it does not matter
        // whether DT_FLAGS comes before or after them.
        case DT_SYMBOLIC: flags_ |= 2; continue;
        case DT_TEXTREL: flags_ |= 4, keep_entry(tag, 0); continue;
        case DT_BIND_NOW: flags_ |= 8; continue;
        case DT_FLAGS: flags_ |= e->get_val(); continue;
        case DT_PLTGOT: values[PLTGOT] = e->get_ptr(); continue;
        case DT_INIT: values[INIT] = e->get_ptr(); continue;
        case DT_FINI: values[FINI] = e->get_ptr(); continue;
        case DT_INIT_ARRAY: values[INIT_ARRAY] = e->get_ptr(); continue;
        case DT_FINI_ARRAY: values[FINI_ARRAY] = e->get_ptr(); continue;
        case DT_PREINIT_ARRAY: values[PREINIT_ARRAY] = e->get_ptr(); continue;
        case DT_INIT_ARRAYSZ: values[INIT_ARRAYSZ] = e->get_val(); continue;
        case DT_FINI_ARRAYSZ: values[FINI_ARRAYSZ] = e->get_val(); continue;
        case DT_PREINIT_ARRAYSZ: values[PREINIT_ARRAYSZ] = e->get_val(); continue;
        case DT_DEBUG: keep_entry(tag, 0); continue; // the dynamic linker fills it in at run time
        case DT_GNU_HASH:
            // Kept as it is: its section stays where its segment places it.
            gnu_hash_at = e->get_ptr();
            keep_entry(tag, gnu_hash_at);
            continue;
        default: break;
        }
        if (is_version_tag(tag)) {
            // In a file without versioning these entries are dropped: they are neither used below
            // nor kept for the rebuilt table.
            if (versions) version_entries[tag == DT_VERSYM ? 0 : tag - DT_VERDEF + 1] = e;
        } else if (tag < DT_GABI_COUNT) {
            // A later entry with the same tag replaces an earlier one.
            gabi[tag] = e;
        } else {
            // Entries the database does not rebuild, DT_GNU_HASH and DT_FLAGS_1 among them.
            keep_entry(tag, e->descriptor()->use == DU_PTR   ? e->get_ptr()
                            : e->descriptor()->use == DU_VAL ? e->get_val()
                                                             : 0);
        }
    }
    // The dynamic linker reads up to the first DT_NULL.
    if (!ended)
        file->set_error(OFE_CORRUPT, "\"%s\": %s has no DT_NULL entry to end it", file->get_file_name(),
                        elf_section_label(dt->section()->index(), dt->section()->name()).c_str());
    // The tag's descriptor tells whether the entry holds an address or a plain value. A missing
    // entry gives NONE, which no 32-bit value can equal.
    auto value = [&](uint32_t tag) -> uint64_t {
        ELF_DYNAMIC_ENTRY *e = gabi[tag];
        if (!e) return ABSENT + uint64_t(1);
        return dt->find_tag(tag)->use == DU_PTR ? e->get_ptr() : e->get_val();
    };
    constexpr uint64_t NONE = ABSENT + uint64_t(1);
    // 4. The relocation table: RELA wins when both kinds are there.
    uint64_t rel_at = NONE, rel_size = NONE, rel_ent = NONE;
    // The name prefix is set along with the numbers because make_region_section builds the section
    // name from it.
    if (gabi[DT_REL])
        names[RELOC] = ".rel", rel_at = value(DT_REL), rel_size = value(DT_RELSZ), rel_ent = value(DT_RELENT);
    if (gabi[DT_RELA])
        names[RELOC] = ".rela", rel_at = value(DT_RELA), rel_size = value(DT_RELASZ),
        rel_ent = value(DT_RELAENT);
    // 5. The PLT relocation table.
    uint64_t jmp_at = NONE, jmp_size = NONE, jmp_ent = NONE;
    // DT_PLTREL is needed as well as the address, since it alone tells which entry format the
    // table uses. With another kind the values stay NONE and step 7 makes no section.
    if (gabi[DT_JMPREL] && gabi[DT_PLTREL]) {
        const uint64_t kind = value(DT_PLTREL);
        if (kind == DT_REL || kind == DT_RELA) {
            names[PLT_RELOC] = kind == DT_REL ? ".rel" : ".rela";
            jmp_ent = value(kind == DT_REL ? DT_RELENT : DT_RELAENT);
            // A linker leaves the entry size out when only the PLT table has that kind.
            if (jmp_ent == NONE) jmp_ent = kind == DT_REL ? ELF32_REL_SIZE : ELF32_RELA_SIZE;
            jmp_at = value(DT_JMPREL);
            jmp_size = value(DT_PLTRELSZ);
        }
    }
    // 6. Whether the PLT relocations are the tail of the other table.
    uint32_t plt_first = 0, plt_end = 0;
    if (rel_at != NONE && rel_size != NONE && jmp_at != NONE && jmp_size != NONE) {
        single = false;
        // The PLT range must lie wholly inside the other table to count as shared. With 0x60 bytes
        // at 0x1000, 8 to an entry, and a PLT range of 0x20 bytes at 0x1040, the PLT entries are 8
        // up to but not including 12.
        if (jmp_at >= rel_at && jmp_at + jmp_size <= rel_at + rel_size && rel_ent != NONE && rel_ent != 0) {
            single = true;
            plt_first = uint32_t((jmp_at - rel_at) / rel_ent);
            plt_end = uint32_t(plt_first + jmp_size / rel_ent);
        }
    }
    // 7. The other structures, each where its address maps into the file.
    uint32_t offset = 0, nchain = 0;
    // The table starts with its bucket and chain counts, followed by one word for each: 3 buckets
    // and 10 chains take 13 * 4 + 8 = 60 bytes. The chain count equals the number of dynamic
    // symbols, which .dynamic itself does not record.
    if (gabi[DT_HASH] && address_to_offset(uint32_t(value(DT_HASH)), &offset) == 0) {
        FILE_WINDOW w(file, offset, 8);
        if (w.holds(offset, 8)) {
            nchain = w.word(offset + 4);
            region_section(HASH, uint32_t(value(DT_HASH)),
                           clamp32((uint64_t(w.word(offset)) + nchain) * 4 + 8));
        } else {
            file->set_error(OFE_CORRUPT, "\"%s\": the DT_HASH table at 0x%x lies outside the file",
                            file->get_file_name(), uint32_t(value(DT_HASH)));
        }
    }
    // Without a System V table the GNU table tells how many dynamic symbols there are.
    bool counted = section(HASH) != nullptr;
    if (!counted && gnu_hash_at != ABSENT && address_to_offset(gnu_hash_at, &offset) == 0)
        counted = gnu_hash_symbol_count(offset, &nchain);
    // Without a symbol count the size of the symbol table is unknown, so no section is made. This
    // comes before the relocation and version sections because they link to it.
    if (gabi[DT_SYMTAB] && gabi[DT_SYMENT] && counted) {
        const uint32_t ent = uint32_t(value(DT_SYMENT));
        if (region_section(DYNSYM, uint32_t(value(DT_SYMTAB)), clamp32(uint64_t(nchain) * ent))) {
            ELF_SECTION *s = section(DYNSYM);
            s->set_sh_link(section(DYNSTR) ? section(DYNSTR)->index() : 0);
            s->shdr()->sh_entsize = ent;
            if (section(HASH)) section(HASH)->set_sh_link(s->index());
        }
    }
    // Makes nothing when a value is missing. A link of 0 means there is no symbol table section,
    // and sh_info is 0 because dynamic relocations apply to no single section.
    auto reloc_region = [&](uint32_t slot, uint64_t at, uint64_t size, uint64_t ent) {
        if (at == NONE || size == NONE || ent == NONE) return;
        if (!region_section(slot, uint32_t(at), uint32_t(size))) return;
        ELF_SECTION *s = section(slot);
        s->shdr()->sh_entsize = uint32_t(ent);
        s->set_sh_link(section(DYNSYM) ? section(DYNSYM)->index() : 0);
        s->set_sh_info(0);
    };
    reloc_region(RELOC, rel_at, rel_size, rel_ent);
    reloc_region(PLT_RELOC, jmp_at, jmp_size, jmp_ent);
    ELF_DYNAMIC_ENTRY **v = version_entries;
    if (v[0] && counted)
        if (region_section(VERSYM, v[0]->get_ptr(), clamp32(uint64_t(nchain) * 2))) {
            section(VERSYM)->set_sh_link(section(DYNSYM) ? section(DYNSYM)->index() : 0);
            section(VERSYM)->shdr()->sh_entsize = 2;
        }
    for (bool defs : {true, false}) {
        ELF_DYNAMIC_ENTRY *where = v[defs ? 1 : 3], *count = v[defs ? 2 : 4];
        const uint32_t slot = defs ? VERDEF : VERNEED;
        if (!where || !count || address_to_offset(where->get_ptr(), &offset) != 0) continue;
        const uint32_t end = version_region_end(offset, count->get_val(), defs);
        // An end below the start covers the 0 that version_region_end returns after an error.
        if (end < offset || !region_section(slot, where->get_ptr(), end - offset)) continue;
        section(slot)->set_sh_link(section(DYNSTR) ? section(DYNSTR)->index() : 0);
        // Records and their auxiliary entries differ in length, so there is no fixed entry size.
        section(slot)->shdr()->sh_entsize = 0;
    }
    // 8. Each relocation is held once: the PLT ones by their own table.
    if (single && section(RELOC) && section(PLT_RELOC))
        if (ELF_RELOC_TABLE *t = section(RELOC)->reloc_table()) {
            // The indices are those from before any deletion, so compact() runs only after the
            // loop. In the example above entries 8 to 11 go.
            for (uint32_t i = plt_first; i < plt_end && i < t->get_count(); i++) t->delete_reloc(i);
            t->compact();
        }
}

// A section of the file that lies wholly within a database section's region is replaced by it:
// references move to the database section, then the old one is deleted. Must run after
// read_dynamic, which makes those regions.
int ELF_DYNAMIC_DB::merge_sections() {
    if (require_at_most(OFS_OPEN) != 0) return -1;
    ELF_SECTION_TABLE *st = file->section_table();
    st->compact();
    const uint32_t n = st->get_count();
    // The region of a section as the database measures it: addresses when loaded.
    auto range = [&](ELF_SECTION *s, uint64_t *lo, uint64_t *hi) {
        *lo = loaded_ ? s->get_run_address() : s->get_file_offset();
        *hi = *lo + (loaded_ ? s->get_size() : s->size_in_octets());
    };
    // For a region from 0x100 to 0x200, a section from 0x120 to 0x180 lies inside and one from
    // 0x180 to 0x210 does not. An empty section at 0x200 is outside, as it may belong to whatever
    // follows.
    auto holds = [&](uint32_t slot, uint64_t lo, uint64_t hi) {
        ELF_SECTION *s = section(slot);
        if (!s) return false;
        uint64_t a, b;
        range(s, &a, &b);
        // An empty section belongs to a region only when it starts inside it.
        return lo >= a && (hi > lo ? hi <= b : lo < b);
    };
    MZONE *scratch = of_new_zone(1024);
    int rc = 0;
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        std::vector<uint32_t> gone;
        // Starts as the identity, so sections that are not replaced keep their index.
        for (uint32_t i = 0; i < n; i++) map[i] = i;
        for (uint32_t i = 0; i < n; i++) {
            ELF_SECTION *s = st->elf_section(i);
            // A section whose loaded state differs from the database's is skipped, since one range
            // would be in addresses and the other in file offsets.
            if (!s || s->made_by_dynamic_db() || s->is_null_section() || s->is_loaded() != loaded_) continue;
            uint64_t lo, hi;
            range(s, &lo, &hi);
            uint32_t slot = 0;
            while (slot < SLOTS && !holds(slot, lo, hi)) slot++;
            if (slot == SLOTS) continue;
            // The search meets RELOC before PLT_RELOC, and in a shared table both hold the PLT
            // part, so the narrower one is chosen here.
            if (slot == RELOC && single && holds(PLT_RELOC, lo, hi)) slot = PLT_RELOC;
            map[i] = section(slot)->index();
            gone.push_back(i);
            if (s->in_segment()) section(slot)->set_in_segment(true);
        }
        if (!gone.empty()) {
            // References are moved while the old indices are still valid. Deleting or compacting
            // first would leave them naming a section that is gone or another one.
            st->remap_indices(map);
            st->update_index_references();
            for (uint32_t i : gone) st->delete_section(i);
            rc = st->compact();
        }
    }
    // The map's storage is in this zone, so the block above ends the map's life before the zone
    // goes.
    of_delete_zone(scratch);
    return rc;
}
