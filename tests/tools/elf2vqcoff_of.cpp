// elf2vqcoff_of [--cpu arm7|arm9e|thumb2] [--version 0|1|2] [--timestamp N] IN.elf OUT.coff
//
// Converts a linked ARM ELF program into a VQ-COFF executable through the object-file
// model alone: the allocated sections of non-zero size (NOBITS as .bss-like sections without
// raw data), the global symbols as C_EXT with the C names' leading '_', mapping symbols as
// $CODE32/$CODE16 labels, the entry point, the byte order and the CPU generation. The same
// choices as elf2vqcoff.py, so that the two writers can be compared file by file.
//
// A relocatable ELF object becomes a relocatable VQ-COFF object: the local symbols too (C_STAT),
// the section symbols, the undefined ones, and each relocation whose type VQ-COFF has. A
// VQ-COFF field holds its value at the object's own addresses, so the object's relocations are
// first applied in place; a relocation against the patched section itself becomes internal.

#include "CONTAINERS/user_msg.h"
#include "COFF/coff_format.h"
#include "arm_reloc.h"
#include "elf/elf_file.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "vqcoff/vqcoff_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

int fail(const char *what, OBJECT_FILE *f) {
    fprintf(stderr, "elf2vqcoff_of: %s%s%s\n", what, f && f->has_error() ? ": " : "",
            f && f->has_error() ? f->get_error_message() : "");
    return 1;
}

bool real_error(OBJECT_FILE *f) { return f->has_error() && f->get_error() != OFE_WARNING; }

// Device and inode: the same file through a symbolic or hard link too.
bool same_file(const char *a, const char *b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Tag_CPU_arch to the simulator's core, as the kit's own converter has it.
const char *core_of(int arch) {
    if (arch >= 1 && arch <= 3) return "arm7";
    if (arch == 4 || arch == 5) return "arm9e";
    if (arch >= 6 && arch <= 10) return "thumb2";
    return nullptr;
}

int revision_of(const std::string &core) { return core == "arm7" ? 2 : core == "arm9e" ? 4 : 6; }

std::string coff_name(const char *name) {
    if (!strcmp(name, "C$$IO$$") || !strcmp(name, "C$$EXIT") || !strcmp(name, "__CIOBUF_") ||
        strchr(name, '$'))
        return name;
    return std::string("_") + name;
}

// The VQ-COFF type that carries the same computation as an ELF relocation template, or 0.
// TARGET1 and TARGET2 are absolute, as linking with --target2=abs makes them.
uint32_t vqcoff_type_of(uint32_t tmpl) {
    switch (tmpl) {
    case OFR_RELWORD: return 16;
    case OFR_RELLONG:
    case OFR_ARM_TARGET1:
    case OFR_ARM_TARGET2: return 17;
    case OFR_PCRLONG: return 20;
    case OFR_ARM_THM_CALL: return 22;
    case OFR_ARM_PC24:
    case OFR_ARM_PLT32:
    case OFR_ARM_CALL:
    case OFR_ARM_JUMP24: return 23;
    case OFR_ARM_THM_JUMP24: return 0xA2;
    case OFR_ARM_THM_JUMP19: return 0xA3;
    default: return 0;
    }
}

struct Mapping {
    std::string name;
    uint32_t value;
    uint32_t section;
};

} // namespace

int main(int argc, char **argv) {
    std::string core;
    OF_FORMAT_VERSION version = OFV_VQCOFF_2;
    uint32_t stamp = 1;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (!strcmp(argv[i], "--cpu"))
            core = argv[i + 1];
        else if (!strcmp(argv[i], "--version"))
            version = OFV_VQCOFF_0 + atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--timestamp"))
            stamp = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 0));
        else
            break;
    }
    if (argc - i != 2 || version < OFV_VQCOFF_0 || version > OFV_VQCOFF_2 ||
        (!core.empty() && core != "arm7" && core != "arm9e" && core != "thumb2")) {
        fprintf(stderr,
                "usage: elf2vqcoff_of [--cpu arm7|arm9e|thumb2] [--version 0|1|2] [--timestamp N] IN OUT\n");
        return 2;
    }
    // The output is opened after the input is read: the same file under either name (a
    // link, or the name itself) would be replaced, and removed when writing fails.
    if (same_file(argv[i], argv[i + 1])) {
        fprintf(stderr, "elf2vqcoff_of: cannot write \"%s\" over the file it was read from\n", argv[i + 1]);
        return 1;
    }
    ELF_FILE::install();
    VQCOFF_FILE::install();
    OBJECT_FILE *in = OBJECT_FILE::open(argv[i]);
    if (!in || !in->as_elf()) return fail("input is not an ELF file", in);
    if (real_error(in)) return fail("cannot read the input", in);
    if (core.empty()) {
        ARM_MACHINE_DB *db = in->get_machine_db() ? in->get_machine_db()->arm_db() : nullptr;
        const char *c = db ? core_of(db->get_cpu_arch()) : nullptr;
        if (!c) return fail("cannot tell the CPU generation from the build attributes; give --cpu", nullptr);
        core = c;
    }
    const bool relocatable = in->get_file_type() == OFT_RELOCATABLE;
    VQCOFF_FILE *out = OBJECT_FILE::create(OFF_VQCOFF, version, OFM_ARM)->as_vqcoff();
    out->set_file_type(relocatable ? OFT_RELOCATABLE : OFT_EXECUTABLE);
    out->fh_add_flags(relocatable ? F_LNNO : F_RELFLG | F_LNNO | F_LSYMS);
    out->set_endian(in->get_endian());
    out->get_machine_db()->arm_db()->set_coff_isa_revision(revision_of(core));
    if (!relocatable) out->set_entry_point(in->get_entry_point());
    out->set_time_stamp(stamp);

    OF_SECTION_TABLE *ist = in->get_section_table();
    OF_SECTION_TABLE *ost = out->get_section_table();
    if (relocatable) {
        // The fields as they stand at the object's own addresses.
        in->clear_error();
        for (uint32_t k = 0; k < ist->get_count(); k++) {
            OF_SECTION *s = ist->get_section(k);
            if (s && s->get_reloc_table_count()) s->relocate(s->get_run_address());
        }
        if (real_error(in)) return fail("cannot apply the object's relocations", in);
    }
    std::vector<uint32_t> placed(ist->get_count(), 0); // ELF index -> VQ-COFF section number
    for (uint32_t k = 0; k < ist->get_count(); k++) {
        ELF_SECTION *s = static_cast<ELF_SECTION *>(ist->get_section(k));
        if (!s || !s->is_alloc() || s->get_size() == 0) continue;
        OF_SECTION *o = ost->new_section(s->name());
        if (s->sh_type() == SHT_NOBITS) {
            o->make_bss();
            o->set_size(s->get_size());
        } else {
            if (s->is_text())
                o->make_text();
            else
                o->make_data();
            DATA_MAP *raw = s->raw_data();
            o->raw_data()->assign(raw->data(), raw->size());
        }
        o->set_run_address(s->get_run_address());
        o->set_load_address(s->get_run_address());
        uint32_t align = s->get_align();
        while (align & (align - 1)) align &= align - 1;
        o->set_align(std::min<uint32_t>(align, 1u << 15));
        placed[k] = ost->get_count();
    }

    auto *syms = static_cast<VQCOFF_SYMBOL_TABLE *>(out->get_symbol_table());
    auto add = [&](const std::string &name, uint32_t value, int16_t scnum, uint8_t sclass) {
        auto *s = static_cast<VQCOFF_SYMBOL *>(syms->new_symbol());
        s->set_name(name.c_str());
        s->set_value(value);
        s->set_sclass(sclass);
        s->record().set16(vq::N_SCNUM, static_cast<uint16_t>(scnum));
        return s;
    };
    std::vector<Mapping> mapping;
    std::vector<VQCOFF_SYMBOL *> made; // ELF symbol index -> its VQ-COFF symbol
    OF_SYMBOL_TABLE *ist_syms = in->get_symbol_table();
    if (ist_syms) made.assign(ist_syms->get_count(), nullptr);
    if (ist_syms)
        for (uint32_t k = 0; k < ist_syms->get_count(); k = std::max(ist_syms->next_index(k), k + 1)) {
            OF_SYMBOL *s = ist_syms->get_symbol(k);
            if (!s) continue;
            const OF_SYMBOL_KIND kind = s->get_kind();
            if (relocatable && kind == OFSK_UNDEFINED && k > 0 && s->name()[0]) {
                made[k] = add(coff_name(s->name()), 0, N_UNDEF, C_EXT);
                continue;
            }
            if (kind != OFSK_DEFINED && kind != OFSK_ABSOLUTE) continue;
            const uint32_t id = kind == OFSK_DEFINED ? s->get_section_id() : 0;
            if (relocatable && s->get_type() == OFST_SECTION) {
                if (kind == OFSK_DEFINED && id < placed.size() && placed[id]) {
                    OF_SECTION *o = ost->get_section(placed[id] - 1);
                    made[k] = add(o->name(), o->get_run_address(), static_cast<int16_t>(placed[id]), C_STAT);
                    made[k]->make_section_symbol();
                }
                continue;
            }
            const char *nm = s->name();
            if ((!strncmp(nm, "$a", 2) || !strncmp(nm, "$t", 2)) && (nm[2] == 0 || nm[2] == '.')) {
                if (kind == OFSK_DEFINED && id < placed.size() && placed[id])
                    mapping.push_back(
                        {nm[1] == 'a' ? "$CODE32" : "$CODE16", s->get_value() & ~1u, placed[id]});
                continue;
            }
            if (!strncmp(nm, "$d", 2) && (nm[2] == 0 || nm[2] == '.')) continue;
            const OF_SYMBOL_BINDING b = s->get_binding();
            const OF_SYMBOL_TYPE t = s->get_type();
            const bool local = b != OFSB_GLOBAL && b != OFSB_WEAK;
            if ((local && !relocatable) || t == OFST_SECTION || t == OFST_FILE) continue;
            uint32_t value = s->get_value();
            if (t == OFST_FUNCTION) value &= ~1u;
            int16_t scnum = N_ABS;
            if (kind == OFSK_DEFINED && id < placed.size() && placed[id]) {
                scnum = static_cast<int16_t>(placed[id]);
            } else if (kind == OFSK_DEFINED) {
                // A symbol of a dropped (empty) section: the section holding its address.
                for (uint32_t n = 0; n < ost->get_count(); n++) {
                    OF_SECTION *o = ost->get_section(n);
                    if (o->is_loaded() && value >= o->get_run_address() &&
                        value - o->get_run_address() < o->get_size()) {
                        scnum = static_cast<int16_t>(n + 1);
                        break;
                    }
                }
            }
            made[k] = add(coff_name(nm), value, scnum, local ? C_STAT : C_EXT);
        }
    std::stable_sort(mapping.begin(), mapping.end(),
                     [](const Mapping &a, const Mapping &b) { return a.value < b.value; });
    for (const Mapping &m : mapping) add(m.name, m.value, static_cast<int16_t>(m.section), C_LABEL);

    uint32_t left_out = 0;
    for (uint32_t k = 0; relocatable && k < ist->get_count(); k++) {
        OF_SECTION *s = ist->get_section(k);
        if (!s || !placed[k]) continue;
        OF_SECTION *o = ost->get_section(placed[k] - 1);
        for (uint32_t t = 0; t < s->get_reloc_table_count(); t++) {
            OF_RELOC_TABLE *rt = s->get_reloc_table(t);
            for (uint32_t j = 0; rt && j < rt->get_count(); j++) {
                OF_RELOC *r = rt->get_reloc(j);
                const OF_RELOC_TYPE *type = r ? r->get_type() : nullptr;
                const uint32_t vt = type ? vqcoff_type_of(type->template_id) : 0;
                const uint32_t si = r ? r->get_symbol_index() : 0;
                OF_SYMBOL *es = r ? r->get_symbol() : nullptr;
                VQCOFF_SYMBOL *vs = si < made.size() ? made[si] : nullptr;
                const bool own_section = es && es->get_type() == OFST_SECTION && es->get_section_id() == k;
                if (!vt || (!vs && !own_section)) {
                    left_out++;
                    continue;
                }
                OF_RELOC *v = o->new_reloc(false);
                v->set_type(out->find_reloc_type(vt));
                v->set_offset(o->get_load_address() + r->get_section_offset());
                if (own_section)
                    v->make_internal();
                else
                    v->set_symbol_index(vs->index());
            }
        }
    }
    if (left_out)
        fprintf(stderr, "elf2vqcoff_of: %lu relocations of types VQ-COFF has no type for are left out\n",
                static_cast<unsigned long>(left_out));

    if (real_error(out)) return fail("cannot build the output", out);
    if (out->write(argv[i + 1]) < 0 || real_error(out)) {
        std::remove(argv[i + 1]);
        return fail("cannot write the output", out);
    }
    if (USER_MSG::get_umsg_obj()->get_error_count() > 0) return 1;
    delete out;
    delete in;
    return 0;
}
