// The ELF32 record codec: byte swaps and reads and writes at a DATA_MAP's cursor.

#include "elf_records.h"

namespace {

// The overloads let the swap lists below name fields without their signedness; the width still has
// to be chosen by hand, s2 for 16 bits and s4 for 32.
inline void s2(uint16_t &f) { DATA_MAP::swap2(&f); }
inline void s4(uint32_t &f) { DATA_MAP::swap4(&f); }
inline void s4(int32_t &f) { DATA_MAP::swap4(&f); }

// The raw bytes land straight in the struct, so its layout must match the file's exactly. The
// cursor must already stand at the record.
template <typename T> int read_record(DATA_MAP &map, T &r, bool swap) {
    map.read_bytes(&r, sizeof(T));
    if (swap) elf_swap(r);
    return 0;
}

template <typename T> int write_record(DATA_MAP &map, const T &r, bool swap) {
    // The swap is done on a copy, so the caller's record stays in host order and can go on being
    // used after the write.
    T copy = r;
    if (swap) elf_swap(copy);
    map.write_bytes(&copy, sizeof(T));
    return 0;
}

} // namespace

// Swapping twice restores the record, so one function serves reading and writing. e_ident is left
// out because it consists of single bytes.
int elf_swap(Elf32_Ehdr &r) {
    s2(r.e_type), s2(r.e_machine), s4(r.e_version), s4(r.e_entry), s4(r.e_phoff), s4(r.e_shoff),
        s4(r.e_flags);
    s2(r.e_ehsize), s2(r.e_phentsize), s2(r.e_phnum), s2(r.e_shentsize), s2(r.e_shnum), s2(r.e_shstrndx);
    return 0;
}

int elf_swap(Elf32_Phdr &r) {
    s4(r.p_type), s4(r.p_offset), s4(r.p_vaddr), s4(r.p_paddr), s4(r.p_filesz), s4(r.p_memsz), s4(r.p_flags);
    s4(r.p_align);
    return 0;
}

int elf_swap(Elf32_Shdr &r) {
    s4(r.sh_name), s4(r.sh_type), s4(r.sh_flags), s4(r.sh_addr), s4(r.sh_offset), s4(r.sh_size),
        s4(r.sh_link);
    s4(r.sh_info), s4(r.sh_addralign), s4(r.sh_entsize);
    return 0;
}

// st_info and st_other are single bytes and have no order to swap. A multi-byte field missing from
// one of these lists would stay in the wrong order whenever the file's order differs from the
// host's.
int elf_swap(Elf32_Sym &r) {
    s4(r.st_name), s4(r.st_value), s4(r.st_size), s2(r.st_shndx);
    return 0;
}

int elf_swap(Elf32_Rel &r) {
    s4(r.r_offset), s4(r.r_info);
    return 0;
}

int elf_swap(Elf32_Rela &r) {
    s4(r.r_offset), s4(r.r_info), s4(r.r_addend);
    return 0;
}

int elf_swap(Elf32_Dyn &r) {
    s4(r.d_tag), s4(r.d_un);
    return 0;
}

int elf_swap(Elf32_Verdef &r) {
    s2(r.vd_version), s2(r.vd_flags), s2(r.vd_ndx), s2(r.vd_cnt), s4(r.vd_hash), s4(r.vd_aux), s4(r.vd_next);
    return 0;
}

int elf_swap(Elf32_Verdaux &r) {
    s4(r.vda_name), s4(r.vda_next);
    return 0;
}

int elf_swap(Elf32_Verneed &r) {
    s2(r.vn_version), s2(r.vn_cnt), s4(r.vn_file), s4(r.vn_aux), s4(r.vn_next);
    return 0;
}

int elf_swap(Elf32_Vernaux &r) {
    s4(r.vna_hash), s2(r.vna_flags), s2(r.vna_other), s4(r.vna_name), s4(r.vna_next);
    return 0;
}

// Gives each record type its own pair of overloads, so callers pick the codec by the type of their
// variable.
#define ELF_RECORD_IO(T)                                                                                     \
    int elf_read(DATA_MAP &map, T &r, bool swap) { return read_record(map, r, swap); }                       \
    int elf_write(DATA_MAP &map, const T &r, bool swap) { return write_record(map, r, swap); }

// This list has to match the one in the header: a record declared there but left out here fails at
// link time as soon as it is used.
ELF_RECORD_IO(Elf32_Ehdr)
ELF_RECORD_IO(Elf32_Phdr)
ELF_RECORD_IO(Elf32_Shdr)
ELF_RECORD_IO(Elf32_Sym)
ELF_RECORD_IO(Elf32_Rel)
ELF_RECORD_IO(Elf32_Rela)
ELF_RECORD_IO(Elf32_Dyn)
ELF_RECORD_IO(Elf32_Verdef)
ELF_RECORD_IO(Elf32_Verdaux)
ELF_RECORD_IO(Elf32_Verneed)
ELF_RECORD_IO(Elf32_Vernaux)
