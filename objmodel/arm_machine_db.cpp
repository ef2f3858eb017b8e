// The ARM machine database: ARM EABI names of ELF flags and types, its special sections,
// the build-attribute vocabulary of the "aeabi" vendor, the EABI version and the legacy
// ISA tokens of older tool chains.

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/zalloc.h"
#include "elf_file.h"
#include "of_build_attr.h"
#include "of_machine_db.h"
#include "of_section.h"
#include "of_support.h"
#include "of_symbol.h"
#include "vqcoff/vqcoff_file.h"

#include <cstring>
#include <new>

namespace {

// One buffer for the whole database family: the next call overwrites it.
char eabi_name[32];

// One flag bit and its printable name. The tables are searched by whole value, so a caller has to
// ask about one bit at a time and not about a combined flag word.
struct FLAG_NAME {
    uint32_t value;
    const char *name;
};

const FLAG_NAME e_flag_names[] = {{0x02, "EF_ARM_HASENTRY"},         {0x04, "EF_ARM_SYMSARESORTED"},
                                  {0x08, "EF_ARM_DYNSYMSUSESEGIDX"}, {0x10, "EF_ARM_MAPSYMSFIRST"},
                                  {0x00400000, "EF_ARM_LE8"},        {0x00800000, "EF_ARM_BE8"}};
const FLAG_NAME p_flag_names[] = {
    {0x10000000, "PF_ARM_SB"}, {0x20000000, "PF_ARM_PI"}, {0x80000000, "PF_ARM_ENTRY"}};
const FLAG_NAME sh_flag_names[] = {{0x10000000, "SHF_ENTRYSECT"}, {0x80000000, "SHF_COMDEF"}};

// Scans the table for an exact match. With the segment flags, 0x20000000 gives PF_ARM_PI, while
// 0x30000000 fails although both of its bits are listed. out may be null; otherwise a hit stores
// the static name and a miss stores null, so no stale pointer is left after a failed call.
bool lookup(const FLAG_NAME *table, size_t n, uint32_t value, const char **out) {
    for (size_t i = 0; i < n; i++)
        if (table[i].value == value) {
            if (out) *out = table[i].name;
            return true;
        }
    if (out) *out = nullptr;
    return false;
}

// ---- build attributes of the "aeabi" vendor ----

constexpr uint32_t TAG_CPU_ARCH = 6, TAG_COMPATIBILITY = 32;

// Numbers run from 4 to 32 without a gap. get_build_attr_value_kind repeats the split between
// string and number tags by range, so a tag added here needs a matching case there. The records
// have static storage because register_build_attr_tags passes out their addresses.
OFBA_TAG aeabi_tags[] = {
    {4, "Tag_CPU_raw_name", "aeabi"},
    {5, "Tag_CPU_name", "aeabi"},
    {6, "Tag_CPU_arch", "aeabi"},
    {7, "Tag_CPU_arch_profile", "aeabi"},
    {8, "Tag_ARM_ISA_use", "aeabi"},
    {9, "Tag_THUMB_ISA_use", "aeabi"},
    {10, "Tag_VFP_arch", "aeabi"},
    {11, "Tag_WMMX_arch", "aeabi"},
    {12, "Tag_NEON_arch", "aeabi"},
    {13, "Tag_PCS_config", "aeabi"},
    {14, "Tag_ABI_PCS_R9_use", "aeabi"},
    {15, "Tag_ABI_PCS_RW_data", "aeabi"},
    {16, "Tag_ABI_PCS_RO_data", "aeabi"},
    {17, "Tag_ABI_PCS_GOT_use", "aeabi"},
    {18, "Tag_ABI_PCS_wchar_t", "aeabi"},
    {19, "Tag_ABI_FP_rounding", "aeabi"},
    {20, "Tag_ABI_FP_denormal", "aeabi"},
    {21, "Tag_ABI_FP_exceptions", "aeabi"},
    {22, "Tag_ABI_FP_user_exceptions", "aeabi"},
    {23, "Tag_ABI_FP_number_model", "aeabi"},
    {24, "Tag_ABI_align8_needed", "aeabi"},
    {25, "Tag_ABI_align8_preserved", "aeabi"},
    {26, "Tag_ABI_enum_size", "aeabi"},
    {27, "Tag_ABI_HardFP_use", "aeabi"},
    {28, "Tag_ABI_VFP_args", "aeabi"},
    {29, "Tag_ABI_WMMX_args", "aeabi"},
    {30, "Tag_ABI_optimization_goals", "aeabi"},
    {31, "Tag_ABI_FP_optimization_goals", "aeabi"},
    {32, "Tag_compatibility", "aeabi"},
};

// Text for one value of one tag; the pair of tag and value is the search key.
struct VALUE_TEXT {
    uint32_t tag, value;
    const char *text;
};

// Searched from the top by tag and value together, so the order does not affect the result as long
// as no pair appears twice. Gaps are allowed: tag 13 has no entry for 5, and that value then has
// no text. The profile values of tag 7 are the ASCII codes of A, R and M.
const VALUE_TEXT value_texts[] = {
    {6, 0, "Pre-v4"},
    {6, 1, "ARM v4"},
    {6, 2, "ARM v4T"},
    {6, 3, "ARM v5T"},
    {6, 4, "ARM v5TE"},
    {6, 5, "ARM v5TEJ"},
    {6, 6, "ARM v6"},
    {6, 7, "ARM v6KZ"},
    {6, 8, "ARM v6T2"},
    {6, 9, "ARM v6K"},
    {6, 10, "ARM v7"},
    {7, 0, "Not applicable (pre v7)"},
    {7, 65, "Application profile"},
    {7, 82, "Real-time profile"},
    {7, 77, "Microcontroller profile"},
    {8, 0, "No ARM instructions used"},
    {8, 1, "Some ARM instructions used"},
    {9, 0, "No Thumb instructions used"},
    {9, 1, "Some Thumb instructions used"},
    {9, 2, "Some Thumb2 instructions used"},
    {10, 0, "No use of FP hardware"},
    {10, 1, "Some VFPv1 instructions used"},
    {10, 2, "Some VFPv2 instructions used"},
    {11, 0, "No use of WMMX"},
    {11, 1, "WMMX v1 used"},
    {12, 0, "No use of NEON"},
    {12, 1, "NEON v1 used"},
    {13, 0, "No standard config used"},
    {13, 1, "Bare platform config"},
    {13, 2, "Linux application config"},
    {13, 3, "Linux DSO config"},
    {13, 4, "Palm OS 2004 config"},
    {13, 6, "Symbian OS 2004 config"},
    {14, 0, "R9 used as V6"},
    {14, 1, "R9 used as SB"},
    {14, 2, "R9 used as TLS pointer"},
    {14, 3, "R9 not used"},
    {15, 0, "RW static data addressed absolutely"},
    {15, 1, "RW static data addressed PC-relative"},
    {15, 2, "RW static data addressed SB-relative"},
    {15, 3, "No RW static data used"},
    {16, 0, "RO static data addressed absolutely"},
    {16, 1, "RO static data addressed PC-relative"},
    {16, 2, "No RO static data used"},
    {17, 0, "No data are imported"},
    {17, 1, "Data are imported directly"},
    {17, 2, "Data are imported GOT-indirect"},
    {18, 0, "No use of wchar_t"},
    {18, 2, "Size of wchar_t is 2"},
    {18, 4, "Size of wchar_t is 4"},
    {19, 0, "Round to nearest is acceptable."},
    {19, 1, "Choice of rounding mode required."},
    {20, 0, "Flush to zero is acceptable"},
    {20, 1, "Denormal handling required"},
    {21, 0, "Inexact not checked"},
    {21, 1, "Inexact exception required"},
    {22, 0, "User exceptions not enabled or used"},
    {22, 1, "User exceptions enabled or used"},
    {23, 0, "No floating point is used"},
    {23, 1, "Only IEEE 754 format FP numbers used"},
    {23, 2, "RTABI FP numbers, infinities, and one quiet NaN used"},
    {23, 3, "Uses all IEEE 754-defined encodings"},
    {24, 0, "8-byte alignment of 8-byte data not required"},
    {24, 1, "8-byte alignment of 8-byte data required"},
    {24, 2, "4-byte alignment of 8-byte data required"},
    {25, 0, "Not all ABI-required 8-byte alignments are preserved."},
    {25, 1, "All required 8-byte alignments are preserved, except for SP in leaf function"},
    {25, 2, "All 8-byte alignments are preserved, including SP in leaf functions."},
    {26, 0, "No enums are used"},
    {26, 1, "Enum values occupy the smallest container big enough to hold all values"},
    {26, 2, "Enum containers are 32-bit"},
    {26, 3,
     "Every enumeration visible across an ABI interface contains a value needing 32 bits to encode it"},
    {27, 0, "Use is implied by Tag_VFP_arch"},
    {27, 1, "SP operations use VFP instructions"},
    {27, 2, "DP operations use VFP instructions"},
    {27, 3, "SP and DP operations use VFP instructions"},
    {28, 0, "FP arguments are passed using the standard AAPCS variant"},
    {28, 1, "FP arguments are passed using the VFP register argument variant of the AAPCS"},
    {28, 2, "FP arguments are passed using tool chain-specific conventions"},
    {29, 0, "WMMX arguments are passed as specified by the ABI"},
    {29, 1, "WMMX arguments are passed using Intel's WMMX argument passing conventions"},
    {29, 2, "WMMX arguments are passed using tool chain-specific conventions"},
    {30, 0, "No particular optimization goals, or no information recorded"},
    {30, 1, "Optimized for speed, but small size and good debug illusion preserved"},
    {30, 2, "Optimized aggressively for speed, small size and debug illusion sacrificed"},
    {30, 3, "Optimized for small size, but speed and debugging illusion preserved"},
    {30, 4, "Optimized aggressively for small size, speed and debug illusion sacrificed"},
    {30, 5, "Optimized for good debugging, but speed and small size preserved"},
    {30, 6, "Optimized for best debugging illusion, speed and small size sacrificed"},
    {31, 0, "No particular FP optimization goals, or no information recorded"},
    {31, 1, "Optimized for speed, but small size and good accuracy preserved"},
    {31, 2, "Optimized aggressively for speed, small size and accuracy sacrificed"},
    {31, 3, "Optimized for small size, but speed and accuracy preserved"},
    {31, 4, "Optimized aggressively for small size, speed and accuracy sacrificed"},
    {31, 5, "Optimized for accuracy, but speed and small size preserved"},
    {31, 6, "Optimized for best accuracy, speed and small size sacrificed"},
};

// Tag_compatibility has its own value form: a flag, then a vendor name.
bool is_compatibility(const OFBA_ATTR *a) {
    // The vendor has to match as well as the number, since tag numbers are scoped by vendor. A
    // null attribute, a missing tag record or a null vendor counts as no match, which makes the
    // read and write hooks below decline the value.
    const OFBA_TAG *t = a ? a->tag() : nullptr;
    return t && t->number == TAG_COMPATIBILITY && t->vendor && strcmp(t->vendor, "aeabi") == 0;
}

// Yields null for a null file and for other formats, so callers test one pointer instead of
// checking both.
ELF_FILE *elf_of(OBJECT_FILE *f) { return f && f->format() == OFF_ELF ? f->as_elf() : nullptr; }

} // namespace

// Brings ARM data that depends on section numbers up to date after sections have moved or gone.
// Tables that are not ELF have no links to repair, and the result is 0 in either case.
int ARM_MACHINE_DB::update_section_indices(OF_SECTION_TABLE *table) {
    // The cached ranges are sorted by section index and hold section pointers, so renumbering
    // makes them stale. This comes before the early return because VQ-COFF files have such ranges
    // too.
    forget_mapping_symbols();
    ELF_SECTION_TABLE *et = table ? table->as_elf() : nullptr;
    if (!et) return 0;
    // The unwinding index names the code section it describes.
    for (uint32_t i = 0; i < et->get_count(); i++) {
        ELF_SECTION *s = et->elf_section(i);
        if (!s || s->sh_type() != SHT_ARM_EXIDX) continue;
        // sh_link still holds the old index here. If it says 5 and that section is now number 3,
        // the header gets 3; if the section is gone, it gets 0, the undefined index, instead of
        // pointing at an unrelated section.
        uint32_t to = table->current_index(s->sh_link());
        s->shdr()->sh_link = to == ELF_INDEX_GONE ? 0 : to;
    }
    return 0;
}

// Offers the tag records to a vendor section whose name matches theirs. An empty vendor in a
// record would act as a wildcard, though the present entries are each bound to "aeabi", so
// sections of other vendors receive nothing.
int ARM_MACHINE_DB::register_build_attr_tags(OFBA_VENDOR_SCN *vendor) {
    for (OFBA_TAG &t : aeabi_tags)
        if (!*t.vendor || strcmp(t.vendor, vendor->vendor()) == 0) vendor->add_tag_record(&t);
    return 0;
}

// Finds the display text for a numeric attribute value: tag 6 with value 10 gives "ARM v7". False
// means there is no text, for a null attribute as well as for an unlisted value, and *text is then
// null, so the caller must be ready to show the bare number.
bool ARM_MACHINE_DB::get_build_attr_value_text(OFBA_ATTR *attr, const char **text) {
    if (attr)
        for (const VALUE_TEXT &v : value_texts)
            if (v.tag == attr->tag_number() && v.value == attr->value()) {
                if (text) *text = v.text;
                return true;
            }
    if (text) *text = nullptr;
    return false;
}

// Tells how the value of a tag is encoded. Tags 4, 5 and 32 count as strings and 6 to 31 as
// numbers. For a number outside 4 to 32 the function returns false and leaves *kind untouched, so
// the caller must not read it then.
bool ARM_MACHINE_DB::get_build_attr_value_kind(OFBA_TAG *tag, int *kind) {
    if (!tag) return false;
    const uint32_t n = tag->number;
    if (n == 4 || n == 5 || n == TAG_COMPATIBILITY) {
        if (kind) *kind = OFBA_KIND_STRING;
        return true;
    }
    if (n >= TAG_CPU_ARCH && n <= 31) {
        if (kind) *kind = OFBA_KIND_NUMBER;
        return true;
    }
    return false;
}

// Decodes the Tag_compatibility value, a ULEB128 flag followed by a null-terminated string, from
// the current cursor. False means that the value was not handled and the cursor has not moved.
// True means it was consumed, even if it was cut short, so the return value alone does not tell a
// complete value from a broken one.
bool ARM_MACHINE_DB::read_build_attr_value(OFBA_ATTR *attr, DATA_MAP *bytes) {
    if (!is_compatibility(attr) || !bytes) return false;
    // Read within the bytes only; a value cut short leaves the cursor past the end.
    const uint32_t size = bytes->size(), at = bytes->tell();
    const uint8_t *p = bytes->data();
    uint32_t pos = at, flag = 0;
    for (uint32_t shift = 0; pos < size;) {
        const uint8_t b = p[pos++];
        // Each byte adds seven bits, lowest first: 0x81 0x01 gives 1 + (1 << 7) = 129. Once shift
        // reaches 35, further bytes are consumed but add nothing, which keeps the shift count
        // below the 32-bit width, where shifting would be undefined.
        if (shift < 32) flag |= static_cast<uint32_t>(b & 0x7F) << shift, shift += 7;
        if (!(b & 0x80)) break;
        // The last byte read still announced another one. Moving pos past the end stops the loop
        // and also marks the value as cut short.
        if (pos == size) pos = size + 1;
    }
    attr->set_value(flag);
    // The search is bounded by the bytes that remain. A flag that ends exactly at the end of the
    // data leaves no room for a string and is treated like a missing terminator.
    const void *nul = pos < size ? memchr(p + pos, 0, size - pos) : nullptr;
    if (!nul) {
        // The flag read so far is kept and no string is set. The cursor goes one past the size,
        // not to the size itself, so that a truncated value differs from one that ends exactly at
        // the end.
        bytes->seek(size + 1);
        return true;
    }
    attr->set_string(reinterpret_cast<const char *>(p + pos));
    // The cursor goes behind the terminator, where the next attribute begins.
    bytes->seek(static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - p) + 1);
    return true;
}

// Writes the form that read_build_attr_value expects, flag first and then string. A missing string
// is written as an empty one, because the reader needs the terminator to find the end of the
// value.
bool ARM_MACHINE_DB::write_build_attr_value(OFBA_ATTR *attr, DATA_MAP *bytes) {
    if (!is_compatibility(attr) || !bytes) return false;
    bytes->ULEB128_write(attr->value());
    bytes->string_write(attr->string() ? attr->string() : "");
    return true;
}

// The return value says that the question was answered; the answer itself is in *out. A null file
// gives false there.
bool ARM_MACHINE_DB::supports_build_attributes(OBJECT_FILE *f, bool *out) {
    if (out) *out = f && f->format() == OFF_ELF;
    return true;
}

// Only the value 64 has an ARM name here. False with a null name leaves any other value to the
// caller.
bool ARM_MACHINE_DB::get_osabi_name(OBJECT_FILE *, uint8_t value, uint8_t, const char **out) {
    if (value == 64) {
        if (out) *out = "ELFOSABI_ARM_AEABI";
        return true;
    }
    if (out) *out = nullptr;
    return false;
}

// Translates a generic section name into its ARM spelling, for example ".gnu.version_d" into
// ".ARM_verdef". The whole name has to match, so ".gnu.version" is not taken for the start of
// ".gnu.version_d". A null or unlisted name gives false and null.
bool ARM_MACHINE_DB::map_section_name(OF_SECTION_TABLE *, const char *name, const char **out) {
    static const char *const pairs[][2] = {{".gnu.version", ".ARM_versym"},
                                           {".gnu.version_d", ".ARM_verdef"},
                                           {".gnu.version_r", ".ARM_verneed"},
                                           {".build.attributes", ".ARM.attributes"}};
    if (name)
        for (const auto &p : pairs)
            if (strcmp(name, p[0]) == 0) {
                if (out) *out = p[1];
                return true;
            }
    if (out) *out = nullptr;
    return false;
}

bool ARM_MACHINE_DB::supports_symbol_versioning(ELF_FILE *, bool *out) {
    if (out) *out = true;
    return true;
}

// Turning the processor value off writes 0, so whatever OSABI the header held before is lost, not
// restored.
bool ARM_MACHINE_DB::set_processor_osabi(ELF_FILE *elf, bool value) {
    if (elf) elf->eh_set_osabi(value ? 64 : 0);
    return true;
}

// Names a single e_flags bit. The EABI version is a number inside the flags, so its bits have no
// names of their own and need the separate branch below.
bool ARM_MACHINE_DB::get_e_flag_name(OBJECT_FILE *f, uint32_t flag, uint8_t, const char **out) {
    if (flag & EF_ARM_EABIMASK) {
        // The EABI version field is named once, at its lowest set bit.
        uint32_t version = get_eabi_version();
        // Isolates the lowest set bit: for version 5 (binary 101) this is 1, so flag 0x01000000
        // gets the text "EF_ARM_EABI (0x05)" and flag 0x04000000 gets an empty string. A caller
        // that walks the bits thus prints the version once.
        uint32_t lowest = version & (~version + 1);
        if (version && flag == lowest << 24) {
            snprintf(eabi_name, sizeof eabi_name, "EF_ARM_EABI (0x%02x)", version);
            if (out) *out = eabi_name;
        } else if (out) {
            *out = "";
        }
        // True even with the empty name, so the caller does not report the remaining version bits
        // as unknown flags.
        return true;
    }
    (void)f;
    return lookup(e_flag_names, sizeof e_flag_names / sizeof e_flag_names[0], flag, out);
}

bool ARM_MACHINE_DB::get_p_flag_name(ELF_SEGMENT *, uint32_t flag, const char **out) {
    return lookup(p_flag_names, sizeof p_flag_names / sizeof p_flag_names[0], flag, out);
}

// Cuts per-function names back to their base, so ".ARM.exidx.text.main" becomes ".ARM.exidx". No
// prefix in the list is the start of another, so their order does not matter. The table must not
// be null.
int ARM_MACHINE_DB::canonicalize_section_names(OF_SECTION_TABLE *table) {
    static const char *const prefixes[] = {".rel.ARM.exidx",  ".rela.ARM.exidx", ".rel.ARM.extab",
                                           ".rela.ARM.extab", ".ARM.exidx",      ".ARM.extab"};
    for (uint32_t i = 0; i < table->get_count(); i++) {
        OF_SECTION *s = table->get_section(i);
        if (!s) continue;
        for (const char *p : prefixes)
            if (strncmp(s->name(), p, strlen(p)) == 0) {
                // A name that already equals the prefix is left alone, so a second run changes
                // nothing.
                if (strcmp(s->name(), p) != 0) s->set_name(p);
                break;
            }
    }
    return 0;
}

// Names both the ARM section types and the GNU version types, which are shown under ARM names. An
// unknown type returns false with a null name.
bool ARM_MACHINE_DB::get_sh_type_name(OF_SECTION *, uint32_t type, const char **out) {
    const char *n = nullptr;
    switch (type) {
    case SHT_ARM_EXIDX: n = "SHT_ARM_EXIDX"; break;
    case SHT_ARM_PREEMPTMAP: n = "SHT_ARM_PREEMPTMAP"; break;
    case SHT_ARM_ATTRIBUTES: n = "SHT_ARM_ATTRIBUTES"; break;
    // Every ARM ELF file uses symbol versioning under this database.
    case SHT_GNU_VERSYM: n = "SHT_ARM_versym"; break;
    case SHT_GNU_VERDEF: n = "SHT_ARM_verdef"; break;
    case SHT_GNU_VERNEED: n = "SHT_ARM_verneed"; break;
    default: break;
    }
    if (out) *out = n;
    return n != nullptr;
}

bool ARM_MACHINE_DB::get_sh_flag_name(OF_SECTION *, uint32_t flag, const char **out) {
    return lookup(sh_flag_names, sizeof sh_flag_names / sizeof sh_flag_names[0], flag, out);
}

int ARM_MACHINE_DB::register_special_sections(OF_SECTION_TABLE *table) {
    ELF_SECTION_TABLE *et = table ? table->as_elf() : nullptr;
    if (!et) return 0;
    // The unwinding index is registered with the link-order flag because its sh_link names the
    // code section it describes; update_section_indices keeps that link current.
    et->add_special_section(".ARM.exidx", SHT_ARM_EXIDX, 8, SHF_ALLOC | SHF_LINK_ORDER);
    et->add_special_section(".ARM.extab", SHT_PROGBITS, 0, SHF_ALLOC);
    et->add_special_section(".ARM.preemptmap", SHT_PROGBITS, 0, SHF_ALLOC);
    return 0;
}

// The version is the top byte of e_flags: 0x05000002 gives 5. A file that is not ELF gives 0, the
// same as an ELF file without a version.
uint8_t ARM_MACHINE_DB::get_eabi_version() {
    ELF_FILE *e = elf_of(file);
    return e ? static_cast<uint8_t>(e->eh_flags() >> 24) : 0;
}

void ARM_MACHINE_DB::set_eabi_version(uint8_t version) {
    ELF_FILE *e = elf_of(file);
    if (!e) return;
    // The old version has to be cleared first, since adding flags would merge the two: 5 combined
    // with 2 would read back as 7. The lower 24 bits keep their flags.
    e->eh_del_flags(0xFF000000u);
    e->eh_add_flags(static_cast<uint32_t>(version) << 24);
}

// Tests for one token in the symbol name in which older tool chains recorded their settings.
// "BuildAttributes$ARM_ISAv5$THUMB_ISAv2" yields the tokens "ARM_ISAv5" and "THUMB_ISAv2". The
// first call splits the name into a hash table and later calls just search it.
bool ARM_MACHINE_DB::has_legacy_isa_token(const char *token) {
    if (!elf_of(file) || !token) return false;
    if (!tokens_looked_up) {
        // Set before the search, so a file without such a symbol is not scanned again on each
        // call.
        tokens_looked_up = true;
        OF_SYMBOL_TABLE *st = file->get_symbol_table();
        const char *found = nullptr;
        const uint32_t n = st ? st->get_count() : 0;
        // The walk stops at the first matching symbol. If next_index does not move forward, i + 1
        // is used, so the loop always ends.
        for (uint32_t i = 0; i < n && !found; i = st->next_index(i) > i ? st->next_index(i) : i + 1)
            if (OF_SYMBOL *s = st->get_symbol(i))
                if (strncmp(s->name(), "BuildAttributes$", 16) == 0) found = s->name();
        if (found) {
            legacy_tokens = new (mzone()) SHASH(mzone(), SHASH::str_hash, SHASH::str_cmp, 521);
            // Starts at the dollar sign that ends the prefix, so the prefix itself does not become
            // a token. Each piece runs to the next dollar sign or to the end of the name.
            for (const char *p = strchr(found, '$'); p; p = strchr(p + 1, '$')) {
                const char *end = strchr(p + 1, '$');
                size_t len = end ? static_cast<size_t>(end - (p + 1)) : strlen(p + 1);
                // The extra byte is not written below; it ends the string because the allocation
                // is zero-filled.
                char *piece = static_cast<char *>(of_zalloc(mzone(), len + 1));
                memcpy(piece, p + 1, len);
                legacy_tokens->add(static_cast<const void *>(piece), piece);
            }
        }
    }
    // The table stays null when no symbol was found, and the answer is then false for any token.
    return legacy_tokens && legacy_tokens->find(static_cast<const void *>(token)) != nullptr;
}

// Decodes a two-bit field of the file header flags. A zero field and a file that is not VQ-COFF
// both give 0, so 0 means no known revision. The member file must be set.
int ARM_MACHINE_DB::get_coff_isa_revision() {
    VQCOFF_FILE *v = file->as_vqcoff();
    if (!v) return 0;
    switch (v->fh_flags() & 0x60) {
    case 0x20: return 2;
    case 0x40: return 4;
    case 0x60: return 6;
    default: return 0;
    }
}

// Several revisions share a code: 1 is stored like 2 and 8 like 6, so reading back gives 2 and 6.
void ARM_MACHINE_DB::set_coff_isa_revision(int revision) {
    VQCOFF_FILE *v = file->as_vqcoff();
    if (!v) return;
    // Both bits are cleared first. Otherwise 0x20 left from revision 2 and 0x40 added for revision
    // 4 would combine to 0x60, which reads as 6.
    v->fh_del_flags(0x60);
    if (revision == 1 || revision == 2) v->fh_add_flags(0x20);
    if (revision == 4) v->fh_add_flags(0x40);
    if (revision == 6 || revision == 8) v->fh_add_flags(0x60);
    if (revision > 9)
        file->set_error(OFE_WARNING, "cannot set ISA revisions v7 or later in VQCOFF CPU generation flags");
}

// False also stands for a file that is not VQ-COFF, so it does not prove that the flag is clear in
// a VQ-COFF header.
bool ARM_MACHINE_DB::has_f_vers4() {
    VQCOFF_FILE *v = file->as_vqcoff();
    return v && (v->fh_flags() & F_VERS4);
}

void ARM_MACHINE_DB::set_f_vers4(bool on) {
    VQCOFF_FILE *v = file->as_vqcoff();
    if (!v) return;
    v->fh_del_flags(F_VERS4);
    if (on) v->fh_add_flags(F_VERS4);
}

bool ARM_MACHINE_DB::has_f_vers1() {
    VQCOFF_FILE *v = file->as_vqcoff();
    return v && (v->fh_flags() & F_VERS1);
}

void ARM_MACHINE_DB::set_f_vers1() {
    if (VQCOFF_FILE *v = file->as_vqcoff()) v->fh_add_flags(F_VERS1);
}

void ARM_MACHINE_DB::clear_f_vers1() {
    if (VQCOFF_FILE *v = file->as_vqcoff()) v->fh_del_flags(F_VERS1);
}

// Collects the architecture from whichever source the file has. For ELF the result is on the
// Tag_CPU_arch scale, where 3 is ARM v5T and 6 is ARM v6; for VQ-COFF it is the header revision 2,
// 4 or 6. The two scales differ, so a caller must know the format before comparing results.
int ARM_MACHINE_DB::get_cpu_arch() {
    if (file->as_vqcoff()) return get_coff_isa_revision();
    if (!elf_of(file)) return 0;
    // Older EABI versions record the architecture only in the legacy tokens.
    if (get_eabi_version() > 4 && file->has_build_attributes())
        if (OF_BUILD_ATTR_TABLE *table = file->get_build_attr_table())
            if (OFBA_VENDOR_SCN *v = table->find_vendor_scn("aeabi"))
                if (OFBA_ATTR *a = v->find_file_attr(TAG_CPU_ARCH)) return static_cast<int>(a->value());
    // Also reached when a newer file has no build attributes or lacks the architecture tag. v5 is
    // tested before v6, so a file that carries tokens of both reports 3.
    if (has_legacy_isa_token("ARM_ISAv5") || has_legacy_isa_token("THUMB_ISAv2")) return 3;
    if (has_legacy_isa_token("ARM_ISAv6") || has_legacy_isa_token("THUMB_ISAv3")) return 6;
    return 0;
}
