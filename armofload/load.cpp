#include "load.h"

#include "cio.h"
#include "elf/elf_file.h"
#include "elf/elf_segment.h"
#include "fn.h"
#include "loader.h"
#include "msg.h"
#include "object_file.h"
#include "of_section.h"
#include "of_symbol.h"
#include "target.h"

#include <cstdio>

using armofload::load_msg;

OBJECT_FILE *the_object = nullptr;

namespace {

// Errors of these codes mean the model could not read what the file claims to hold: the
// program would run on zeros, so they end the load.
bool fatal_model_error(OBJECT_FILE *f) {
    switch (f->get_error()) {
    case OFE_FORMAT:
    case OFE_ACCESS:
    case OFE_CORRUPT:
    case OFE_INTERNAL: return true;
    default: return false;
    }
}

int report_model_error(OBJECT_FILE *f) {
    lprintf("\n>> %s: %s\n", OBJECT_FILE::error_name(f->get_error()), f->get_error_message());
    load_err = 0; // the text is printed; the exit only sets the status
    return 0;
}

bool lookup_symbol(const char *name, uint32_t *value) {
    OF_SYMBOL_TABLE *symbols = the_object ? the_object->get_symbol_table() : nullptr;
    if (!symbols) return false;
    OF_SYMBOL *s = symbols->find_symbol(name);
    if (!s) return false;
    *value = s->get_value();
    return true;
}

} // namespace

int load_obj(const std::string &name) {
    if (fn_hasext(name))
        load_msg("Loading %s", name.c_str());
    else
        load_msg("Loading %s[.out]", name.c_str());

    std::string copy = name;
    const bool had_ext = fn_hasext(copy);
    if (!had_ext) fn_addext(copy, ".out", false);
    std::string path = fn_expand(copy);

    ELF_FILE::install();
    the_object = OBJECT_FILE::open(path.c_str());
    if (!the_object) {
        if (had_ext) {
            load_msg("File not found: \"%s\"", copy.c_str());
            load_err = 0;
            return 0;
        }
        fn_delext(path);
        the_object = OBJECT_FILE::open(path.c_str());
        if (!the_object) {
            load_msg("File not found: \"%s\"", name.c_str());
            load_err = 0;
            return 0;
        }
    }
    if (fatal_model_error(the_object)) return report_model_error(the_object);

    load_msg("(%sv%s)", OBJECT_FILE::format_name(the_object->format()),
             OBJECT_FILE::format_version_name(the_object->get_format_version()));
    load_msg("Done");

    set_reloc_amount();
    if (!load_obj_data()) return 0;
    if (!put_reg(15, the_object->get_entry_point())) {
        load_err = 7;
        return 0;
    }
    cio_init(lookup_symbol);
    return 1;
}

int set_reloc_amount() {
    const bool big = the_object->get_endian() == OF_ENDIAN_BIG;
    set_target_byte_order(big);

    TargetImage image;
    image.big_endian = big;
    if (ELF_FILE *elf = the_object->as_elf()) {
        image.format = TargetImage::elf;
        if (ELF_SEGMENT_TABLE *segs = elf->segment_table())
            for (uint32_t i = 0; i < segs->get_count(); ++i)
                if (ELF_SEGMENT *s = segs->get_segment(i))
                    image.segments.push_back({s->ph_type(), s->ph_paddr(), s->ph_vaddr(), s->ph_memsz(), s->ph_flags()});
    } else {
        image.format = TargetImage::other;
    }
    target_init(image);

    if (OF_SECTION_TABLE *sections = the_object->get_section_table())
        if (OF_SECTION *args = sections->find_section(".args")) {
            arguments_address = args->get_run_address();
            arguments_page = 0;
            arguments_size = args->get_size();
        }
    arguments_pointer_size = 32;
    return 1;
}

int load_obj_data() {
    if (the_object->as_elf()) return load_elf_data();
    return 0;
}

int load_elf_data() {
    ELF_SEGMENT_TABLE *segs = the_object->as_elf()->segment_table();
    if (!segs) return 1;
    for (uint32_t i = 0; i < segs->get_count(); ++i) {
        ELF_SEGMENT *s = segs->get_segment(i);
        if (!s) {
            if (fatal_model_error(the_object)) return report_model_error(the_object);
            continue;
        }
        if (s->ph_type() == 1 && !load_elf_segment(s)) return 0;
    }
    return 1;
}

int load_elf_segment(ELF_SEGMENT *s) {
    const uint32_t addr = s->ph_paddr() != 0 ? s->ph_paddr() : s->ph_vaddr();
    const uint32_t filesz = s->ph_filesz();
    if (filesz != 0) {
        DATA_MAP *data = s->data();
        if (fatal_model_error(the_object)) return report_model_error(the_object);
        // Only bytes the file really holds are written.
        if (!data || data->size() != filesz) {
            load_err = 1;
            return 0;
        }
        const uint8_t *bytes = data->data();
        if (!bytes || !mem_write(bytes, filesz, addr, 0, (s->ph_flags() & 1u) != 0)) {
            load_err = 7;
            return 0;
        }
    }
    if (s->ph_memsz() > filesz) {
        const uint32_t rest = s->ph_memsz() - filesz;
        if (!mem_fill(static_cast<uint32_t>(fill_bss_value), rest, addr + filesz, 0)) {
            load_err = 7;
            return 0;
        }
    }
    return 1;
}
