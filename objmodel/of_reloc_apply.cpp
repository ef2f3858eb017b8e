// The relocation engine of sections: relocation values by formula and format, overflow
// checks and their report, and reading and writing relocated fields.

#include "of_reloc.h"

#include "of_machine_db.h"
#include "of_section.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Appends formatted text of any length (names come from files).
void append(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: the first pass only measures, the second writes into the grown string. A negative
// result from the first pass leaves the string as it was.
void append(std::string &out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring call uses up ap, so the writing call needs its own copy of the arguments.
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        size_t at = out.size();
        // vsnprintf also writes a terminating zero, so one extra byte is reserved here and cut off
        // again after the write. Without that cut the zero would stay inside the text, ahead of
        // whatever is appended next.
        out.resize(at + static_cast<size_t>(n) + 1);
        vsnprintf(&out[at], static_cast<size_t>(n) + 1, fmt, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

// The value is signed, so the shift keeps its sign: with a shift of 2, -8 becomes -2 and 0x40
// becomes 0x10. The bits shifted out are dropped without a check.
int64_t shifted(const OF_RELOC_TYPE *t, int64_t v) { return v >> t->shift(); }

// The patched section's data holds the whole container at the entry's place; a place
// read from a file may lie anywhere.
bool place_in_data(OF_SECTION *s, OF_RELOC *entry, uint32_t bytes) {
    // The sum is made in 64 bits so that a large offset cannot wrap: 0xFFFFFFFE plus 4 bytes gives
    // 0x100000002, which fails the size test, where 32 bits would give 2 and pass.
    uint64_t end = static_cast<uint64_t>(entry->field_byte_offset()) + bytes;
    DATA_MAP *d = s->raw_data_map();
    if (end <= d->size()) return true;
    s->object_file()->set_error(OFE_CORRUPT,
                                "relocation at address 0x%08x in section \"%s\" lies outside the section's "
                                "%lu bytes of data",
                                entry->get_offset(), s->name(), static_cast<unsigned long>(d->size()));
    return false;
}

bool field_fits_units(OF_SECTION *s, OF_RELOC *entry, uint32_t container) {
    uint32_t u = s->get_address_unit_size();
    // The zero test must come first, as it keeps the remainder from dividing by zero. With 16-bit
    // units a 32-bit container passes and an 8-bit one is refused. A container of 0 passes here,
    // and the callers reject it afterwards.
    if (u == 0 || container % u != 0) {
        s->object_file()->set_error(
            OFE_CORRUPT,
            "relocation type \"%s\" has a data size of %ld which is not a multiple of %ld, the "
            "addressable unit size of section \"%s\"",
            entry->type_name(), static_cast<long>(container), static_cast<long>(u), s->name());
        return false;
    }
    return true;
}

} // namespace

// Sets the section's relocation address before the first entry is applied, then goes through the
// tables and their entries in index order. Missing tables and entries are skipped.
void OF_SECTION::relocate(uint32_t address) {
    set_relocation_address(address);
    for (uint32_t k = 0; k < get_reloc_table_count(); k++) {
        OF_RELOC_TABLE *rt = get_reloc_table(k);
        if (!rt) continue;
        for (uint32_t i = 0; i < rt->get_count(); i++)
            if (OF_RELOC *r = rt->get_reloc(i)) apply_reloc(r);
    }
}

// Runs one entry through three steps: compute the value, check that it fits, write the field. A
// null entry or one without a type is ignored.
void OF_SECTION::apply_reloc(OF_RELOC *entry) {
    const OF_RELOC_TYPE *t = entry ? entry->get_type() : nullptr;
    if (!t) return;
    // These types patch nothing, so they must leave before compute_reloc_value, which could
    // otherwise report them as unsupported.
    if (t->template_id == OFR_ABS || t->template_id == OFR_NONE || t->is_marker()) return;
    int64_t value = compute_reloc_value(entry);
    // The result of the check is not used, because an overflow is reported but does not stop the
    // write. The value has already been shifted by now, so it is compared with the field size
    // directly.
    if (!t->no_overflow_check()) check_overflow(entry, value, t->field_size());
    // The low bits go into the field even after an overflow was reported.
    write_reloc_field(static_cast<uint64_t>(value), entry, t->field_lsb(), t->field_size(),
                      t->container_size());
}

// The arithmetic belongs to the machine database; this method picks no formula itself. If there is
// no database, or it declines the entry, the type is reported and the value is 0.
int64_t OF_SECTION::compute_reloc_value(OF_RELOC *entry) {
    const OF_RELOC_TYPE *t = entry->get_type();
    OBJECT_FILE *f = object_file();
    auto unsupported = [&](const char *why) {
        f->set_error(OFE_ILLEGAL,
                     "relocation type %s (%ld) in file \"%s\" at offset 0x%08lx in section '%s' %s",
                     entry->type_name(), static_cast<long>(t ? t->number : 0), f->get_file_name(),
                     static_cast<unsigned long>(entry->get_offset()), name(), why);
    };
    // There is no return after this report, so the machine database is still asked for a value.
    if (!t || !t->tmpl)
        unsupported(t && t->template_id == OFR_OBSOLETE ? "is obsolete, and no longer supported"
                                                        : "is not supported");
    int64_t value = 0;
    OF_MACHINE_DB *db = f->get_machine_db();
    if (db && db->compute_reloc(this, entry, &value)) return value;
    unsupported("is not supported");
    return 0;
}

// In VQ-COFF the addend already holds the distance as it was, so only the movements count: A 0x10,
// symbol moved by 0x100 and place by 0x40 give 0xD0. ELF starts afresh from addresses: S 0x2000, A
// -4 and P 0x1000 give 0xFFC, or 0x3FF after a shift of 2.
int64_t OF_SECTION::reloc_value_pcrel(OF_RELOC *entry) {
    const OF_RELOC_TYPE *t = entry->get_type();
    int64_t v = 0;
    switch (object_file()->format()) {
    case OFF_VQCOFF:
        v = entry->operand_A();
        // An internal entry, or one whose type is not symbol-relative, keeps its addend as the
        // whole result, however far the section moves.
        if (t->is_sym_rel() && !entry->is_internal()) {
            v += entry->operand_DS();
            v -= entry->operand_DP();
        }
        break;
    case OFF_ELF:
        v = entry->operand_S();
        v += entry->operand_A();
        v -= entry->operand_P();
        break;
    default: return 0;
    }
    return shifted(t, v);
}

// Gives the distance from the static base. For VQ-COFF the section's run address stands where ELF
// uses the symbol value: run address 0x8100 with A 0x24 and B 0x8000 gives 0x124. Other formats
// fall back to the bare addend.
int64_t OF_SECTION::reloc_value_sbrel(OF_RELOC *entry) {
    const OF_RELOC_TYPE *t = entry->get_type();
    int64_t v;
    switch (object_file()->format()) {
    case OFF_VQCOFF:
        v = entry->get_section_run_address();
        v += entry->operand_A();
        v -= entry->operand_B();
        break;
    case OFF_ELF:
        v = entry->operand_S();
        v += entry->operand_A();
        v -= entry->operand_B();
        break;
    default: v = entry->operand_A(); break;
    }
    return shifted(t, v);
}

// Measures from the static base to the place being patched. VQ-COFF subtracts just the movement of
// the place, while ELF subtracts its full address.
int64_t OF_SECTION::reloc_value_base_pcrel(OF_RELOC *entry) {
    const OF_RELOC_TYPE *t = entry->get_type();
    int64_t v;
    switch (object_file()->format()) {
    case OFF_VQCOFF:
        v = entry->operand_B();
        v += entry->operand_A();
        v -= entry->operand_DP();
        break;
    case OFF_ELF:
        v = entry->operand_B();
        v += entry->operand_A();
        v -= entry->operand_P();
        break;
    default: v = entry->operand_A(); break;
    }
    return shifted(t, v);
}

// Needs no switch on the format, since the base is taken as a full address in both.
int64_t OF_SECTION::reloc_value_base_abs(OF_RELOC *entry) {
    int64_t v = entry->operand_B();
    v += entry->operand_A();
    return shifted(entry->get_type(), v);
}

// A VQ-COFF addend includes the old symbol value, so adding the symbol's movement is enough:
// 0x1000 moved by 0x200 gives 0x1200. ELF adds the addend to the full symbol value.
int64_t OF_SECTION::reloc_value_abs(OF_RELOC *entry) {
    const OF_RELOC_TYPE *t = entry->get_type();
    int64_t v;
    switch (object_file()->format()) {
    case OFF_VQCOFF:
        v = entry->operand_DS();
        v += entry->operand_A();
        break;
    case OFF_ELF:
        v = entry->operand_S();
        v += entry->operand_A();
        break;
    default: v = entry->operand_A(); break;
    }
    return shifted(t, v);
}

bool OF_SECTION::check_overflow(OF_RELOC *entry, int64_t value, uint32_t size) {
    const OF_RELOC_TYPE *t = entry->get_type();
    OF_OVERFLOW kind = t ? t->overflow_kind() : OFO_NONE;
    // Sizes 0 and 64 or more are left out because the shifts below would be undefined for them,
    // and a 64-bit field holds any value anyway.
    if (kind == OFO_NONE || size == 0 || size >= 64) return false;
    // A value fits as signed when the bits from the sign bit upwards are equal, which leaves 0 or
    // -1 here. For 8 bits, -128 gives -1 and fits, while 200 gives 1 and does not, though 200
    // still passes the unsigned test. A negative value fails the unsigned test.
    int64_t high = value >> (size - 1);
    bool signed_fails = high != 0 && high != -1;
    bool unsigned_fails = (static_cast<uint64_t>(value) >> size) != 0;
    bool overflow = kind == OFO_SIGNED     ? signed_fails
                    : kind == OFO_UNSIGNED ? unsigned_fails
                    : kind == OFO_EITHER   ? signed_fails && unsigned_fails
                                           : false;
    if (overflow) report_overflow(entry, value, size);
    return overflow;
}

void OF_SECTION::report_overflow(OF_RELOC *entry, int64_t value, uint32_t size) {
    const OF_RELOC_TYPE *t = entry->get_type();
    OF_OVERFLOW kind = t ? t->overflow_kind() : OFO_NONE;
    std::string qualifier = kind == OFO_SIGNED ? "signed " : kind == OFO_UNSIGNED ? "unsigned " : "";
    if (t && t->is_pcrel()) qualifier += "PC-Relative ";
    int bits = 0;
    int64_t v = value;
    // Counts the significant bits. The shift keeps the sign, so the loop ends at 0 or at -1; a
    // negative value, or a signed field, then needs one more bit for the sign.
    while (v != 0 && v != -1) {
        bits++;
        v >>= 1;
    }
    if (kind == OFO_SIGNED || v == -1) bits++;
    // Rounds up to whole hex digits so that a negative value prints short. For -129 the count is 9
    // bits, rounded to 12, and the masked value prints as 0xf7f instead of sixteen digits.
    uint32_t rounded = (static_cast<uint32_t>(bits) + 3) / 4 * 4;
    // Shifting a 64-bit one by 64 is undefined, so the full mask is chosen separately.
    uint64_t mask = rounded >= 64 ? ~uint64_t(0) : (uint64_t(1) << rounded) - 1;

    std::string m;
    append(m, "%s relocation overflowed at address 0x%08lx in section '%s' of input file '%s'.  ",
           entry->type_name(), static_cast<unsigned long>(entry->get_offset()), name(),
           object_file()->get_file_name());
    append(m, "The %d-bit relocated address 0x%llx is too large to encode in the %lu-bit %sfield. ", bits,
           static_cast<unsigned long long>(static_cast<uint64_t>(value) & mask),
           static_cast<unsigned long>(size), qualifier.c_str());
    auto operand = [&](const char *label, int64_t x) {
        // A is listed first and therefore gets no separator in front of it.
        append(m, "%s%s = 0x%llx", label[0] == 'A' ? "" : "; ", label,
               static_cast<unsigned long long>(static_cast<uint64_t>(x)));
    };
    m += "(relocation operands: ";
    operand("A", entry->operand_A());
    operand("S", entry->operand_S());
    operand("DS", entry->operand_DS());
    operand("P", entry->operand_P());
    operand("DP", entry->operand_DP());
    // The static base is listed just for types that use it, and only when the output section has a
    // symbol for it.
    if (t && t->is_sbrel() && output_section()->get_static_base_symbol()) operand("B", entry->operand_B());
    m += ")";
    // The finished text is passed as an argument, not as the format, since a percent sign in a
    // section or file name would otherwise be taken for a conversion.
    object_file()->set_error(OFE_TRUNCATED, "%s", m.c_str());
}

// The machine database may read the field in its own way; the generic path runs when it declines.
// Failures return 0, which the caller cannot tell from a field that holds zero.
uint64_t OF_SECTION::read_reloc_field(OF_RELOC *entry, uint32_t lsb, uint32_t size, uint32_t container) {
    int64_t v = 0;
    OF_MACHINE_DB *db = object_file()->get_machine_db();
    if (db && db->read_reloc_field(this, entry, lsb, size, container, &v)) return static_cast<uint64_t>(v);
    // The data comes from the section that the entry's table belongs to, not from this object.
    OF_SECTION *s = entry->reloc_table()->get_section();
    if (!s || !field_fits_units(s, entry, container)) return 0;
    if (size == 0 || container == 0 || !place_in_data(s, entry, container / 8)) return 0;
    DATA_MAP *d = s->raw_data_map();
    // The data map works from a current position, so the seek must come right before the unpack.
    d->seek(entry->field_byte_offset());
    return d->unpack(container / 8, lsb, size);
}

// Mirrors read_reloc_field step by step, with the same hook first and the same tests, so a place
// that cannot be read is not written either. A refused write leaves the data unchanged.
void OF_SECTION::write_reloc_field(uint64_t value, OF_RELOC *entry, uint32_t lsb, uint32_t size,
                                   uint32_t container) {
    OF_MACHINE_DB *db = object_file()->get_machine_db();
    if (db && db->write_reloc_field(this, static_cast<int64_t>(value), entry, lsb, size, container)) return;
    OF_SECTION *s = entry->reloc_table()->get_section();
    if (!s || !field_fits_units(s, entry, container)) return;
    if (size == 0 || container == 0 || !place_in_data(s, entry, container / 8)) return;
    DATA_MAP *d = s->raw_data_map();
    d->seek(entry->field_byte_offset());
    d->pack(value, container / 8, lsb, size);
}
