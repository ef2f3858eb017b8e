#include "load.h"

#include "cio.h"
#include "elf/elf_file.h"
#include "elf/elf_segment.h"
#include "file_manager.h"
#include "fn.h"
#include "loader.h"
#include "msg.h"
#include "object_file.h"
#include "of_section.h"
#include "of_symbol.h"
#include "target.h"
#include "vqcoff/vqcoff_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using armofload::debug_msg;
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

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A program file that could not be opened as an object file. A missing one is the usual
// "File not found" (silent under -q); one that exists but cannot be loaded says why, on
// standard error whatever -q says, since nothing else would.
int refuse_file(const std::string &path, const std::string &shown) {
    load_err = 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        load_msg("File not found: \"%s\"", shown.c_str());
        return 0;
    }
    const char *why = "is not an ELF or VQ-COFF file";
    std::string reason;
    if (S_ISDIR(st.st_mode)) {
        why = "is a directory";
    } else if (FILE *f = fopen(path.c_str(), "rb")) {
        fclose(f);
    } else {
        reason = std::string("cannot be read (") + strerror(errno) + ")";
        why = reason.c_str();
    }
    fflush(stdout);
    fprintf(stderr, "Cannot load \"%s\": %s\n", shown.c_str(), why);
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

// The bytes of a model container, read in order. A container already in memory is read
// where it is; a region of the program file still on disk is read straight from the file
// through a window, so a large section is never held whole on the host besides the copy
// in target memory.
class MapReader {
public:
    static constexpr uint32_t WINDOW = 1u << 20;

    explicit MapReader(DATA_MAP *map) : map(map) {
        if (map && (map->is_loaded() || !map->source_file())) mem = map->size() ? map->data() : nullptr;
    }

    // n bytes at pos (n at most WINDOW), or null when the file no longer holds them.
    const uint8_t *view(uint32_t pos, uint32_t n) {
        if (mem || !map || !map->source_file()) return mem ? mem + pos : nullptr;
        if (pos < at || uint64_t{pos} + n > uint64_t{at} + held) {
            if (window.size() < WINDOW) window.resize(WINDOW);
            const uint32_t want = std::min(map->size() - pos, WINDOW);
            FILE *fp = map->source_file()->fp();
            const ssize_t got =
                fp ? pread(fileno(fp), window.data(), want, off_t{map->file_offset()} + pos) : -1;
            at = pos;
            held = got > 0 ? static_cast<uint32_t>(got) : 0;
            if (held < n) return nullptr;
        }
        return window.data() + (pos - at);
    }

private:
    DATA_MAP *map;
    const uint8_t *mem = nullptr;
    std::vector<uint8_t> window;
    uint32_t at = 0, held = 0;
};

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
    VQCOFF_FILE::install();
    the_object = OBJECT_FILE::open(path.c_str());
    if (!the_object) {
        if (had_ext) return refuse_file(path, copy);
        const std::string with_ext = path;
        fn_delext(path);
        the_object = OBJECT_FILE::open(path.c_str());
        // The name as given when it exists, else the one with ".out".
        if (!the_object)
            return exists(path) || !exists(with_ext) ? refuse_file(path, name) : refuse_file(with_ext, copy);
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
                    image.segments.push_back(
                        {s->ph_type(), s->ph_paddr(), s->ph_vaddr(), s->ph_memsz(), s->ph_flags()});
    } else if (VQCOFF_FILE *coff = the_object->as_vqcoff()) {
        image.format = TargetImage::coff;
        image.f_flags = coff->fh_flags();
        VQCOFF_SECTION_TABLE *table = coff->section_table();
        for (uint32_t i = 0; i < table->get_count(); ++i)
            if (VQCOFF_SECTION *s = table->vqcoff_section(i)) {
                TargetSection t;
                t.s_vaddr = s->get_load_address();
                t.s_paddr = s->get_run_address();
                t.size = s->size_in_octets();
                t.page = static_cast<int>(s->sh_page());
                t.has_raw = s->has_raw_data();
                t.is_bss = s->is_bss();
                t.is_text = s->is_text();
                t.loads = section_loads(s);
                image.sections.push_back(t);
            }
    } else {
        image.format = TargetImage::other;
    }
    target_init(image);

    if (OF_SECTION_TABLE *sections = the_object->get_section_table())
        if (OF_SECTION *args = sections->find_section(".args")) {
            arguments_address = args->get_run_address();
            arguments_page = args->as_vqcoff() ? static_cast<int>(args->as_vqcoff()->sh_page()) : 0;
            arguments_size = args->get_size();
        }
    arguments_pointer_size = 32;
    return 1;
}

int load_obj_data() {
    if (the_object->as_elf()) return load_elf_data();
    if (the_object->as_vqcoff()) return cload_data();
    return 0;
}

int cload_data() {
    VQCOFF_SECTION_TABLE *table = the_object->as_vqcoff()->section_table();
    for (uint32_t i = 0; i < table->get_count(); ++i) {
        VQCOFF_SECTION *s = table->vqcoff_section(i);
        if (!s) {
            if (fatal_model_error(the_object)) return report_model_error(the_object);
            continue;
        }
        if (section_loads(s) && !cload_sect_data(s)) return 0;
    }
    for (uint32_t i = 0; i < table->get_count(); ++i) {
        VQCOFF_SECTION *s = table->vqcoff_section(i);
        if (!s || s->is_loaded() || strcmp(s->name(), ".cinit") != 0) continue;
        if (verbose) debug_msg("   Autoinitialization from <%s>", s->name());
        if (!cload_sect_data(s)) return 0;
        if (verbose) debug_msg("\n");
    }
    return 1;
}

namespace {

// The .cinit record in progress; it carries over between the chunks of one section.
struct CinitWalk {
    uint32_t left = 0, addr = 0;
    int page = 0;
    bool ended = false;
} cinit;

} // namespace

bool section_loads(VQCOFF_SECTION *s) {
    if (!s->is_loaded()) return false;
    if (strcmp(s->name(), ".bss") == 0) return clear_bss || fill_bss || s->has_raw_data();
    return s->has_raw_data();
}

int cload_cinit(unsigned char *buf, uint32_t *length, uint32_t *carry) {
    const uint32_t len = *length;
    uint32_t pos = 0;
    while (pos < len && !cinit.ended) {
        if (cinit.left == 0) {
            pos = (pos + 3u) & ~3u;
            if (pos >= len) break;
            const uint32_t rest = len - pos;
            const uint32_t size = rest >= 4 ? unpack(buf + pos, 32, 32, 0) : 0;
            if (rest < 4 || (size != 0 && rest < 8)) {
                *carry += rest;
                *length = pos;
                return 1;
            }
            if (size == 0) {
                cinit.ended = true;
                return 1;
            }
            cinit.addr = unpack(buf + pos + 4, 32, 32, 0);
            cinit.left = size;
            pos += 8;
            continue;
        }
        const uint32_t n = std::min(cinit.left, len - pos);
        if (verbose)
            debug_msg("\n\tLoading <.cinit>,\taddr=0x%lx, size=0x%04lx",
                      static_cast<unsigned long>(cinit.addr), static_cast<unsigned long>(cinit.left));
        if (!mem_write(buf + pos, n, cinit.addr, cinit.page, false)) return 0;
        cinit.addr += n;
        cinit.left -= n;
        pos += n;
    }
    return 1;
}

int cload_sect_data(VQCOFF_SECTION *s) {
    constexpr uint32_t LOADBUFSIZE = 512;
    uint32_t addr = s->get_load_address();
    const uint32_t total = s->size_in_octets();
    const int page = static_cast<int>(s->sh_page());
    if (strcmp(s->name(), ".bss") == 0) {
        if (!mem_fill(static_cast<uint32_t>(fill_bss_value), total, addr, page)) {
            load_err = 7;
            return 0;
        }
        return 1;
    }
    const bool is_cinit = !s->is_loaded() && strcmp(s->name(), ".cinit") == 0;
    if (is_cinit) {
        cinit = CinitWalk{};
        if (OF_SECTION *bss = the_object->get_section_table()->find_section(".bss"))
            if (bss->as_vqcoff()) cinit.page = static_cast<int>(bss->as_vqcoff()->sh_page());
    }
    DATA_MAP *raw = s->has_raw_data() ? s->raw_data_map() : nullptr;
    if (fatal_model_error(the_object)) return report_model_error(the_object);
    // Only bytes the file really holds are written.
    if (raw && raw->size() < total) {
        load_err = 1;
        return 0;
    }
    MapReader bytes(raw && raw->size() ? raw : nullptr);
    // The chunks would grow the simulator's map one at a time: map a large data section
    // whole first (a zero fill of fresh memory touches nothing).
    if (!is_cinit && !s->is_text() && total > MapReader::WINDOW && !mem_fill(0, total, addr, page, false)) {
        load_err = 7;
        return 0;
    }
    unsigned char buf[LOADBUFSIZE];
    uint32_t done = 0, carry = 0, length = 0;
    while (done < total) {
        if (carry) memmove(buf, buf + length, carry);
        length = std::min(total - done, LOADBUFSIZE);
        if (raw && raw->size() && length > carry) {
            const uint8_t *from = bytes.view(done + carry, length - carry);
            if (!from) {
                load_err = 1;
                return 0;
            }
            memcpy(buf + carry, from, length - carry);
        }
        carry = 0;
        memset(buf + length, 0, LOADBUFSIZE - length);
        if (is_cinit) {
            if (cinit.ended) break;
            if (!cload_cinit(buf, &length, &carry)) {
                load_err = 7;
                return 0;
            }
            // A record header cut off by the end of the section can never complete.
            if (length == 0) break;
        } else if (!mem_write(buf, length, addr, page, s->is_text())) {
            load_err = 7;
            return 0;
        }
        addr += length;
        done += length;
        if (verbose) debug_msg(".");
    }
    return 1;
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
        // One block write (one trace line), made in pieces of the reader's window.
        const bool code = (s->ph_flags() & 1u) != 0;
        if (verbose)
            lprintf("BLOCK WRITE [%08lx:%d],%d\n", static_cast<unsigned long>(addr), 0,
                    static_cast<int>(filesz));
        if (filesz > TARGET_RANGE_MAX) {
            load_err = 7;
            return 0;
        }
        // Data written in pieces, and the fill after them, would grow the simulator's map
        // piece by piece: map the whole range first (a zero fill of fresh memory touches
        // nothing; bytes it clears are written again below).
        const uint32_t whole =
            s->ph_memsz() > filesz && s->ph_memsz() <= TARGET_RANGE_MAX ? s->ph_memsz() : filesz;
        if (!code && filesz > MapReader::WINDOW && !mem_fill(0, whole, addr, 0, false)) {
            load_err = 7;
            return 0;
        }
        MapReader bytes(data);
        for (uint32_t done = 0; done < filesz;) {
            const uint32_t n = std::min(filesz - done, MapReader::WINDOW);
            const uint8_t *from = bytes.view(done, n);
            if (!from) {
                load_err = 1;
                return 0;
            }
            if (!mem_write(from, n, addr + done, 0, code, false)) {
                load_err = 7;
                return 0;
            }
            done += n;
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
