// elf2vqcoff_of [--cpu arm7|arm9e|thumb2] [--version 0|1|2] [--timestamp N] IN.elf OUT.coff
//
// Converts a linked ARM ELF program into a VQ-COFF executable through the object-file
// model alone: the allocated sections of non-zero size (NOBITS as .bss-like sections without
// raw data), the global symbols as C_EXT with the C names' leading '_', mapping symbols as
// $CODE32/$CODE16 labels, the entry point, the byte order and the CPU generation. The same
// choices as elf2vqcoff.py, so that the two writers can be compared file by file.

#include "CONTAINERS/user_msg.h"
#include "COFF/coff_format.h"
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

namespace {

int fail(const char *what, OBJECT_FILE *f) {
    fprintf(stderr, "elf2vqcoff_of: %s%s%s\n", what, f && f->has_error() ? ": " : "",
            f && f->has_error() ? f->get_error_message() : "");
    return 1;
}

bool real_error(OBJECT_FILE *f) { return f->has_error() && f->get_error() != OFE_WARNING; }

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
    VQCOFF_FILE *out = OBJECT_FILE::create(OFF_VQCOFF, version, OFM_ARM)->as_vqcoff();
    out->set_file_type(OFT_EXECUTABLE);
    out->fh_add_flags(F_RELFLG | F_LNNO | F_LSYMS);
    out->set_endian(in->get_endian());
    out->get_machine_db()->arm_db()->set_coff_isa_revision(revision_of(core));
    out->set_entry_point(in->get_entry_point());
    out->set_time_stamp(stamp);

    OF_SECTION_TABLE *ist = in->get_section_table();
    OF_SECTION_TABLE *ost = out->get_section_table();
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
    };
    std::vector<Mapping> mapping;
    if (OF_SYMBOL_TABLE *ist_syms = in->get_symbol_table())
        for (uint32_t k = 0; k < ist_syms->get_count(); k = std::max(ist_syms->next_index(k), k + 1)) {
            OF_SYMBOL *s = ist_syms->get_symbol(k);
            if (!s) continue;
            const OF_SYMBOL_KIND kind = s->get_kind();
            if (kind != OFSK_DEFINED && kind != OFSK_ABSOLUTE) continue;
            const uint32_t id = kind == OFSK_DEFINED ? s->get_section_id() : 0;
            const char *nm = s->name();
            if ((!strncmp(nm, "$a", 2) || !strncmp(nm, "$t", 2)) && (nm[2] == 0 || nm[2] == '.')) {
                if (kind == OFSK_DEFINED && id < placed.size() && placed[id])
                    mapping.push_back(
                        {nm[1] == 'a' ? "$CODE32" : "$CODE16", s->get_value() & ~1u, placed[id]});
                continue;
            }
            const OF_SYMBOL_BINDING b = s->get_binding();
            const OF_SYMBOL_TYPE t = s->get_type();
            if ((b != OFSB_GLOBAL && b != OFSB_WEAK) || t == OFST_SECTION || t == OFST_FILE) continue;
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
            add(coff_name(nm), value, scnum, C_EXT);
        }
    std::stable_sort(mapping.begin(), mapping.end(),
                     [](const Mapping &a, const Mapping &b) { return a.value < b.value; });
    for (const Mapping &m : mapping) add(m.name, m.value, static_cast<int16_t>(m.section), C_LABEL);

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
