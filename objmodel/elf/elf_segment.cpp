// ELF segments and the program header table: what each segment holds, layout and writing.

#include "elf_segment.h"
#include "of_xml_tags.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf_file.h"
#include "of_section.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "text_table.h"

#include <new>
#include <vector>

namespace {
const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }
// These static buffers back the text that the name functions return. The next call that formats
// into the same buffer overwrites it, for whichever segment, so a caller that keeps the text must
// copy it first.
char type_buffer[32];
char flag_buffer[32];
char flags_string[4];
} // namespace

// A segment starts as neither contents nor bytes. Later it either lists what it spans (file
// header, sections, other segments) while contents_set is true, or carries plain bytes in a
// DATA_MAP. Sizing, placing and writing branch on that choice.
ELF_SEGMENT::ELF_SEGMENT(ELF_SEGMENT_TABLE *t, uint16_t i)
    : OF_STATE_MACHINE(t->elf_file()), table(t), index_(i) {}

// Types 0 to 6 index the name array directly, so its order must follow the PT_ values. Anything
// higher is formatted: 7 gives "PT_UNKNOWN (0x7)".
const char *ELF_SEGMENT::get_type_name(uint32_t type) {
    static const char *const names[] = {"PT_NULL", "PT_LOAD",  "PT_DYNAMIC", "PT_INTERP",
                                        "PT_NOTE", "PT_SHLIB", "PT_PHDR"};
    if (type <= PT_PHDR) return names[type];
    snprintf(type_buffer, sizeof type_buffer, "PT_UNKNOWN (0x%lx)", static_cast<unsigned long>(type));
    return type_buffer;
}

// The machine database is asked first, so a processor can name its own bits. The generic names
// come next, then a hex form: bit 0x10 with no name becomes "PF_0x10".
const char *ELF_SEGMENT::get_flag_name(uint32_t bit) {
    const char *text = nullptr;
    if (OF_MACHINE_DB *db = table->elf_file()->get_machine_db())
        if (db->get_p_flag_name(this, bit, &text) && text) return text;
    switch (bit) {
    case PF_X: return "PF_X";
    case PF_W: return "PF_W";
    case PF_R: return "PF_R";
    default: break;
    }
    snprintf(flag_buffer, sizeof flag_buffer, "PF_0x%lx", static_cast<unsigned long>(bit));
    return flag_buffer;
}

// Flags 5 (4 + 1) read as "r-x". The result is one shared buffer, valid until the next call on any
// segment.
const char *ELF_SEGMENT::get_flags_string() {
    flags_string[0] = ph.p_flags & 4 ? 'r' : '-';
    flags_string[1] = ph.p_flags & 2 ? 'w' : '-';
    flags_string[2] = ph.p_flags & 1 ? 'x' : '-';
    flags_string[3] = '\0';
    return flags_string;
}

ELF_FILE *ELF_SEGMENT::elf_file() const { return table->elf_file(); }

// An index past the section table gives null. Content entries can hold such an index, so callers
// test the result.
ELF_SECTION *ELF_SEGMENT::section_of(uint32_t i) const {
    ELF_SECTION_TABLE *st = elf_file()->section_table();
    return i < st->get_count() ? st->elf_section(i) : nullptr;
}

// The lookup loads the segment if it has not been made yet, which can in turn work out that
// segment's own contents. The index is cut to 16 bits first.
ELF_SEGMENT *ELF_SEGMENT::segment_of(uint32_t i) const { return table->get_segment(i & 0xFFFF); }

// Header fields may still change in the locked state, because layout works there. The content list
// is stricter and changes only up to the open state.
void ELF_SEGMENT::set_ph_type(uint32_t v) {
    require_at_most(OFS_LOCKED);
    ph.p_type = v;
}
void ELF_SEGMENT::set_ph_vaddr(uint32_t v) {
    require_at_most(OFS_LOCKED);
    ph.p_vaddr = v;
}
void ELF_SEGMENT::set_ph_paddr(uint32_t v) {
    require_at_most(OFS_LOCKED);
    ph.p_paddr = v;
}
void ELF_SEGMENT::set_ph_memsz(uint32_t v) {
    require_at_most(OFS_LOCKED);
    ph.p_memsz = v;
}
void ELF_SEGMENT::set_ph_flags(uint32_t v) {
    require_at_most(OFS_LOCKED);
    ph.p_flags = v;
}
void ELF_SEGMENT::set_ph_align(uint32_t v) {
    require_at_most(OFS_LOCKED);
    ph.p_align = v;
}

// Gives the segment its plain bytes. With an input file the map covers p_filesz bytes at p_offset,
// or is empty if that range fails the check; without one, an existing map keeps what it holds.
void ELF_SEGMENT::assign_file_bytes() {
    ELF_FILE *f = elf_file();
    if (!bytes) bytes = new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256);
    if (f->has_input_file()) {
        if (bytes_in_file())
            f->get_file_data(bytes, ph.p_offset, ph.p_filesz);
        else
            bytes->assign(nullptr, 0);
    }
    bytes->set_endian(f->get_endian());
}

// The label passed to the range check carries the index and type, for example "segment 2
// (PT_DYNAMIC)", so that a message can tell the segments apart.
bool ELF_SEGMENT::bytes_in_file() {
    const std::string what = "segment " + std::to_string(index_) + " (" + get_type_name(ph.p_type) + ")";
    return elf_check_range(elf_file(), what, ph.p_offset, ph.p_filesz);
}

// Asking for the data turns a segment with contents into one of plain bytes: content_count() is 0
// afterwards, and compute_sizes() and write_data() use the map. Code that only wants to look at
// the contents must not call this.
DATA_MAP *ELF_SEGMENT::data() {
    ELF_FILE *f = elf_file();
    // A segment with contents may have no bytes loaded, since load_segment() skips them, so they
    // are fetched from the input file before the contents are given up.
    if (contents_set && f->has_input_file()) assign_file_bytes();
    contents_set = false;
    if (!bytes) {
        bytes = new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256);
        bytes->set_endian(f->get_endian());
    }
    return bytes;
}

// Removed entries still count here until compact_contents() runs, so loops over the contents also
// test content_removed(). The array may exist while contents_set is false, and then the count is
// 0.
uint32_t ELF_SEGMENT::content_count() const { return contents_set && contents ? contents->size() : 0; }

ELF_SEGMENT_CONTENT *ELF_SEGMENT::content(uint32_t position) const {
    return position < content_count() ? contents->get(position) : nullptr;
}

// The bit vector is made at the first removal and can be shorter than the content list. A position
// beyond its end counts as present.
bool ELF_SEGMENT::content_removed(uint32_t position) const {
    return removed && position < removed->size() && removed->get(position);
}

bool ELF_SEGMENT::holds_file_header() const {
    for (uint32_t i = 0; i < content_count(); i++)
        if (!content_removed(i) && contents->get(i)->kind == ESC_FILE_HEADER) return true;
    return false;
}

// Besides listing the item, this marks the item itself as held: a flag on the file, the section or
// the child segment. Discovery and layout read those marks, so contents must be changed through
// this method and remove_content().
void ELF_SEGMENT::add_content(uint32_t kind, uint32_t index) {
    require_at_most(OFS_OPEN);
    ELF_FILE *f = elf_file();
    if (kind == ESC_FILE_HEADER) {
        f->set_header_in_segment(true);
    } else if (kind == ESC_SECTION) {
        // An unknown section index sets no mark but is still listed, and later passes skip it when
        // the lookup gives null.
        if (ELF_SECTION *s = section_of(index)) s->set_in_segment(true);
    } else if (kind == ESC_SEGMENT) {
        // This refusal returns before the list is touched, so the content count stays the same.
        // discover_contents() compares the counts to notice it.
        if (!is_load()) {
            f->set_error(OFE_ILLEGAL, "illegal attempt to add a segment to a non-PT_LOAD segment");
            return;
        }
        // The lookup may load the child, which then claims its own sections before the parent
        // looks for sections.
        if (ELF_SEGMENT *child = segment_of(index)) {
            child->nested = true;
            // layout() warns about a PT_PHDR segment unless this table flag is set.
            if (child->is_phdr()) table->set_phdr_in_load(true);
        }
    }
    // From here on the sizes come from the contents and no longer from a byte map.
    contents_set = true;
    if (!contents)
        contents = new (of_zalloc(f->mzone(), sizeof(OF_PTR_ARRAY<ELF_SEGMENT_CONTENT *>)))
            OF_PTR_ARRAY<ELF_SEGMENT_CONTENT *>(f->mzone(), 64);
    auto *c = new (of_zalloc(f->mzone(), sizeof(ELF_SEGMENT_CONTENT))) ELF_SEGMENT_CONTENT{kind, index};
    (*contents)[contents->size()] = c;
}

// Marks the entry and undoes the marks that add_content() set. The list itself does not shrink, so
// positions stay valid in a loop that removes while it walks; compact_contents() closes the gaps
// later.
void ELF_SEGMENT::remove_content(uint32_t position) {
    require_at_most(OFS_OPEN);
    // A position out of range or already removed is ignored, so that a second removal cannot clear
    // a mark set by someone else in the meantime.
    if (!contents_set || position >= content_count() || content_removed(position)) return;
    ELF_SEGMENT_CONTENT *c = contents->get(position);
    if (c->kind == ESC_SECTION) {
        if (ELF_SECTION *s = section_of(c->index)) s->set_in_segment(false);
    } else if (c->kind == ESC_SEGMENT) {
        if (ELF_SEGMENT *child = segment_of(c->index)) {
            child->nested = false;
            if (child->is_phdr()) table->set_phdr_in_load(false);
        }
    } else if (c->kind == ESC_FILE_HEADER) {
        elf_file()->set_header_in_segment(false);
    }
    ELF_FILE *f = elf_file();
    if (!removed) removed = new (of_zalloc(f->mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(f->mzone());
    (*removed)[position] = true;
    any_removed = true;
}

// Slides the kept entries down in their old order. With position 1 of four removed, entries 0, 2
// and 3 move to 0, 1 and 2 and the size becomes 3. The write position never passes the read
// position, so no entry is lost.
void ELF_SEGMENT::compact_contents() {
    require_at_most(OFS_OPEN);
    if (!contents_set || !any_removed) return;
    uint32_t n = 0;
    for (uint32_t i = 0; i < contents->size(); i++)
        if (!content_removed(i)) (*contents)[n++] = contents->get(i);
    contents->resize(n);
    // The bits refer to old positions and would hide the wrong entries after the move.
    removed->set_size(0);
    any_removed = false;
}

namespace {
// Sums are made in 64 bits and held at the 32-bit maximum: 0x100000010 becomes 0xFFFFFFFF, where a
// plain cast would give 0x10.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }
} // namespace

// Sets p_filesz and p_memsz from what the segment holds. By address, each size is the farthest end
// of any content. With p_vaddr 0x1000, a section of 0x200 bytes at 0x1000 and a bss of 0x100 at
// 0x1200, the file size is 0x200 and the memory size 0x300. Child segments must have their sizes
// already.
void ELF_SEGMENT::compute_sizes() {
    require_at_most(OFS_LOCKED);
    ELF_FILE *f = elf_file();
    // F gathers the file size and M the memory size, as a farthest end or as a running sum.
    uint64_t F = 0, M = 0;
    const uint32_t ehsize = f->ehdr().e_ehsize;
    if (contents_set) {
        for (uint32_t i = 0; i < content_count(); i++) {
            if (content_removed(i)) continue;
            ELF_SEGMENT_CONTENT *c = contents->get(i);
            if (by_address()) {
                if (c->kind == ESC_FILE_HEADER) {
                    if (ehsize > F) F = ehsize;
                    if (ehsize > M) M = ehsize;
                } else if (c->kind == ESC_SECTION) {
                    ELF_SECTION *s = section_of(c->index);
                    if (!s) continue;
                    // An address below the segment's start would make the unsigned difference
                    // further down wrap to a huge size. The error is recorded and the section is
                    // moved up to the start, so sizing can go on.
                    if (s->get_run_address() < ph.p_vaddr) {
                        f->set_error(
                            OFE_CORRUPT,
                            "program segment contains a section whose vaddr (0x%08lx) is less than the "
                            "program segments (0x%08lx)",
                            static_cast<unsigned long>(s->get_run_address()),
                            static_cast<unsigned long>(ph.p_vaddr));
                        s->set_run_address(ph.p_vaddr);
                    }
                    uint64_t end = uint64_t(s->get_run_address() - ph.p_vaddr) + s->get_size();
                    // A bss or empty section adds nothing to the file size by itself. A bss that
                    // lies before a section with bytes is still spanned, because file offsets
                    // follow addresses.
                    if (s->has_raw_data() && s->get_size() != 0 && end > F) F = end;
                    if (end > M) M = end;
                } else if (ELF_SEGMENT *child = segment_of(c->index)) {
                    // The same repair as for sections, made on the child's header so that the
                    // offset below stays non-negative.
                    if (child->ph.p_vaddr < ph.p_vaddr) {
                        f->set_error(
                            OFE_CORRUPT,
                            "program segment contains a segment whose vaddr (0x%08lx) is less than the "
                            "program segments (0x%08lx)",
                            static_cast<unsigned long>(child->ph.p_vaddr),
                            static_cast<unsigned long>(ph.p_vaddr));
                        child->ph.p_vaddr = ph.p_vaddr;
                    }
                    uint64_t off = child->ph.p_vaddr - ph.p_vaddr;
                    if (off + child->ph.p_filesz > F) F = off + child->ph.p_filesz;
                    if (off + child->ph.p_memsz > M) M = off + child->ph.p_memsz;
                }
            } else {
                // Sums in content order, for a segment that no PT_LOAD holds. The memory size
                // counts what the contents occupy in memory (allocated sections, bss
                // included), not zero.
                if (c->kind == ESC_FILE_HEADER) {
                    F += ehsize;
                } else if (c->kind == ESC_SECTION) {
                    ELF_SECTION *s = section_of(c->index);
                    if (!s) continue;
                    // File size and memory size are judged apart: a section with bytes that is not
                    // allocated counts only in the file, an allocated bss only in memory.
                    if (s->has_raw_data()) F += s->get_size();
                    if (s->is_alloc()) M += s->get_size();
                } else if (ELF_SEGMENT *child = segment_of(c->index)) {
                    F += child->ph.p_filesz;
                    M += child->ph.p_memsz;
                }
            }
        }
        ph.p_filesz = clamp32(F);
        ph.p_memsz = clamp32(M);
    } else if (is_phdr()) {
        // A PT_PHDR without contents spans the header table itself: 5 headers of 32 bytes give
        // 160. The count must be final by then, so deleted segments are dropped earlier, at the
        // lock.
        ph.p_filesz = clamp32(uint64_t(table->get_count()) * table->get_entry_size());
        // The header table takes up memory only when a PT_LOAD brings it in.
        ph.p_memsz = nested ? ph.p_filesz : 0;
    } else {
        // Plain bytes settle the file size alone; p_memsz stays as it was set.
        ph.p_filesz = bytes ? bytes->size() : 0;
    }
}

// Fixes the segment's file offset, passes offsets on to its contents and returns the offset just
// past its file bytes. Sizes must be computed first, both for that return value and because
// compute_sizes() lifts addresses that lie below the segment.
uint32_t ELF_SEGMENT::place(uint32_t off) {
    require_at_most(OFS_LOCKED);
    // The address takes part because a loadable segment's offset and address must agree modulo the
    // alignment for the file to be mapped.
    ph.p_offset = ELF_FILE::align_offset(off, ph.p_vaddr, ph.p_align);
    uint64_t at = ph.p_offset;
    for (uint32_t i = 0; i < content_count(); i++) {
        if (content_removed(i)) continue;
        ELF_SEGMENT_CONTENT *c = contents->get(i);
        if (by_address()) {
            if (c->kind == ESC_SECTION) {
                // By address, an item keeps the same distance from the segment's start in the file
                // as in memory: p_offset 0x1000, p_vaddr 0x8000 and a section at 0x8200 give
                // offset 0x1200.
                if (ELF_SECTION *s = section_of(c->index))
                    s->shdr()->sh_offset =
                        clamp32(uint64_t(ph.p_offset) + (s->get_run_address() - ph.p_vaddr));
            } else if (c->kind == ESC_SEGMENT) {
                if (ELF_SEGMENT *child = segment_of(c->index))
                    child->ph.p_offset = clamp32(uint64_t(ph.p_offset) + (child->ph.p_vaddr - ph.p_vaddr));
            }
        } else if (c->kind == ESC_FILE_HEADER) {
            at += elf_file()->ehdr().e_ehsize;
        } else if (c->kind == ESC_SECTION) {
            if (ELF_SECTION *s = section_of(c->index)) {
                s->shdr()->sh_offset = clamp32(at);
                // A bss section gets an offset but takes no room, so the next item starts at the
                // same place.
                if (s->has_raw_data()) at += s->get_size();
            }
        } else if (ELF_SEGMENT *child = segment_of(c->index)) {
            child->ph.p_offset = clamp32(at);
            at += child->ph.p_filesz;
        }
    }
    // The table is written at its own offset, so it has to follow the PT_PHDR segment that
    // describes it.
    if (is_phdr() && !contents_set) table->set_file_offset(ph.p_offset);
    return clamp32(uint64_t(ph.p_offset) + ph.p_filesz);
}

int ELF_SEGMENT::write_data() {
    // Only plain bytes are written here. With contents, the bytes belong to the sections and child
    // segments, and those of a PT_PHDR are the headers that write_table() puts out.
    if (contents_set || is_phdr() || !bytes || bytes->size() == 0) return 0;
    elf_file()->put_file_data(bytes, ph.p_offset);
    return 0;
}

void ELF_SEGMENT::fill_info_table(TEXT_TABLE &tbl) {
    TEXT_TABLE t;
    t.set_cell(0, 0, "Segment Type:");
    t.set_cell(0, 1, "%s", get_type_name(ph.p_type));
    t.set_cell(0, 2, "File Offset:");
    t.set_cell(0, 3, "0x%08lx", static_cast<unsigned long>(ph.p_offset));
    t.set_cell(1, 0, "Run Address:");
    t.set_cell(1, 1, "0x%08lx", static_cast<unsigned long>(ph.p_vaddr));
    t.set_cell(1, 2, "Load Address:");
    t.set_cell(1, 3, "0x%08lx", static_cast<unsigned long>(ph.p_paddr));
    t.set_cell(2, 0, "File Size:");
    t.set_cell(2, 1, "0x%lx", static_cast<unsigned long>(ph.p_filesz));
    t.set_cell(2, 2, "Memory Size:");
    t.set_cell(2, 3, "0x%lx", static_cast<unsigned long>(ph.p_memsz));
    t.set_cell(3, 0, "Flags:");
    t.set_cell(3, 1, "%s", get_flags_string());
    t.set_cell(3, 2, "Alignment:");
    t.set_cell(3, 3, "%ld", static_cast<long>(ph.p_align));
    // Contents go below the four fixed rows. The row number advances only for entries that are
    // shown, so removed ones leave no blank rows.
    int r = 4;
    for (uint32_t i = 0; i < content_count(); i++) {
        if (content_removed(i)) continue;
        ELF_SEGMENT_CONTENT *c = contents->get(i);
        t.set_cell(r, 2, "Contains:");
        if (c->kind == ESC_FILE_HEADER) {
            t.set_cell(r, 3, "Elf File Header");
        } else if (c->kind == ESC_SECTION) {
            ELF_SECTION *s = section_of(c->index);
            t.set_cell(r, 3, "Section %ld (%s)", static_cast<long>(c->index), s ? s->name() : "");
        } else if (c->kind == ESC_SEGMENT) {
            ELF_SEGMENT *g = segment_of(c->index);
            t.set_cell(r, 3, "Segment %ld (%s)", static_cast<long>(c->index),
                       g ? get_type_name(g->ph_type()) : "");
        } else {
            t.set_cell(r, 3, "%s", "");
        }
        r++;
    }
    // The assignment replaces the caller's table, so joining the two has to come first.
    t.append_rows(tbl);
    tbl = t;
}

int ELF_SEGMENT::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(XT_ELF32_PHDR));
    xml.tag_value(tag(XT_P_TYPE), get_type_name(ph.p_type));
    xml.tag_value(tag(XT_P_OFFSET), static_cast<unsigned long>(ph.p_offset));
    xml.tag_value(tag(XT_P_VADDR), static_cast<unsigned long>(ph.p_vaddr));
    xml.tag_value(tag(XT_P_PADDR), static_cast<unsigned long>(ph.p_paddr));
    xml.tag_value(tag(XT_P_FILESZ), static_cast<unsigned long>(ph.p_filesz));
    xml.tag_value(tag(XT_P_MEMSZ), static_cast<unsigned long>(ph.p_memsz));
    xml.tag_begin(tag(XT_P_FLAGS));
    // Each set bit gets its own element, lowest first: flags 5 give PF_X, then PF_R. No flags
    // leave an empty p_flags element.
    for (uint32_t bit = 0; bit < 32; bit++) {
        uint32_t b = 1u << bit;
        if (!(ph.p_flags & b)) continue;
        const char *n = get_flag_name(b);
        if (n && *n) xml.tag_value(tag(XT_P_FLAGS_FLAG), n);
    }
    xml.tag_end(tag(XT_P_FLAGS));
    xml.tag_value(tag(XT_P_ALIGN), static_cast<unsigned long>(ph.p_align));
    xml.tag_end(tag(XT_ELF32_PHDR));
    return 0;
}

// The table keeps the header bytes as read in raw and makes a segment object from them when one is
// first asked for. The containers live in the file's memory zone.
ELF_SEGMENT_TABLE::ELF_SEGMENT_TABLE(ELF_FILE *f)
    : OF_STATE_MACHINE(f), file(f),
      raw(new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256)),
      segments(new (of_zalloc(f->mzone(), sizeof(OF_PTR_ARRAY<ELF_SEGMENT *>)))
                   OF_PTR_ARRAY<ELF_SEGMENT *>(f->mzone(), 64)),
      removed(new (of_zalloc(f->mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(f->mzone())) {}

// Locking settles which segments exist and in what order, before layout gives them offsets.
int ELF_SEGMENT_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) {
        // Loading comes first: reorder() drops empty slots, so a header not yet turned into a
        // segment would vanish from the output.
        load_all();
        compact();
        reorder();
        // This waits until everything is loaded, because read_header() steps through the input's
        // headers by entry_size, which may differ from the standard size.
        entry_size = ELF32_PHDR_SIZE; // headers are written with their standard size
        for (uint32_t i = 0; i < count; i++)
            if (ELF_SEGMENT *g = segments->get(i)) {
                // Contents can be compacted only while the segment is open, so this comes before
                // its state changes.
                g->compact_contents();
                g->set_state(OFS_LOCKED);
            }
    } else if (s == OFS_FORMATTED) {
        for (uint32_t i = 0; i < count; i++)
            if (ELF_SEGMENT *g = segments->get(i)) g->set_state(OFS_FORMATTED);
    }
    return 0;
}

void ELF_SEGMENT_TABLE::clear() {
    require_at_most(OFS_OPEN);
    raw->clear();
    segments->resize(0);
    removed->set_size(0);
    count = 0;
    entry_size = ELF32_PHDR_SIZE;
}

ELF_SEGMENT *ELF_SEGMENT_TABLE::alloc_segment(uint16_t index) {
    return new (file->mzone()) ELF_SEGMENT(this, index);
}

// Reads the header bytes but makes no segments yet. On failure, or for an empty table, the table
// stays cleared. The values kept are those the header check returns, not the arguments.
int ELF_SEGMENT_TABLE::read_table(uint32_t off, uint32_t esize, uint16_t n) {
    clear();
    ELF_TABLE_EXTENT table;
    if (elf_read_header_table(file, elf_program_header_rule, off, esize, n, raw, table) < 0) return -1;
    if (table.count == 0) return 0;
    entry_size = table.entry_size;
    offset = table.offset;
    count = table.count;
    // The new slots are null, and load_segment() fills them on demand.
    segments->resize(count);
    return 0;
}

// Decodes one header without making a segment. With 32-byte entries and 100 bytes read, index 2
// ends at 96 and is decoded, while index 3 would end at 128 and yields zeros and false.
bool ELF_SEGMENT_TABLE::read_header(uint32_t index, Elf32_Phdr &ph) {
    ph = Elf32_Phdr{};
    const uint64_t at = static_cast<uint64_t>(index) * entry_size;
    // A table cut off by a damaged file reads as null headers.
    if (at + sizeof(Elf32_Phdr) > raw->size()) return false;
    raw->seek(static_cast<uint32_t>(at));
    elf_read(*raw, ph, file->is_byte_swapped());
    return true;
}

// Makes a segment on first use and returns the same object afterwards. With an input file it also
// decodes the header and looks for contents, which can load further segments through this same
// method.
ELF_SEGMENT *ELF_SEGMENT_TABLE::load_segment(uint32_t index) {
    if (index >= count) return nullptr;
    if (ELF_SEGMENT *s = segments->get(index)) return s;
    // The new segment goes into its slot before its contents are sought. Discovery may ask for
    // this index again, and an empty slot would start the load over without end.
    ELF_SEGMENT *s = alloc_segment(static_cast<uint16_t>(index));
    (*segments)[index] = s;
    if (file->has_input_file()) {
        // The result can be ignored, since a header that cannot be read leaves zeros, which is a
        // PT_NULL segment.
        read_header(index, s->phdr());
        // Checked here for every segment, because one with contents never reaches the check in
        // assign_file_bytes().
        s->bytes_in_file();
        discover_contents(s);
        if (!s->has_contents()) s->assign_file_bytes();
    }
    return s;
}

// Works out from file offsets and addresses what a segment read from a file holds. Child segments
// come before sections: a child claims its sections while it loads, so the parent lists the child
// and not those sections a second time.
void ELF_SEGMENT_TABLE::discover_contents(ELF_SEGMENT *S) {
    // Each segment looks at every other segment and section; a crafted table large
    // enough to make that endless keeps its segments as plain bytes.
    const uint64_t work = uint64_t(count) * (count + file->section_table()->get_count());
    // As an example, 1000 headers and 2000 sections make 3,000,000 steps, far below the limit of
    // 67,108,864.
    if (work > 64u * 1024 * 1024) {
        // Every segment meets the same limit, so the error is tied to index 0 to be recorded once.
        if (S->index() == 0)
            file->set_error(OFE_CORRUPT,
                            "\"%s\" has too many program headers (%lu) to work out their contents",
                            file->get_file_name(), static_cast<unsigned long>(count));
        return;
    }
    const Elf32_Phdr &me = S->phdr();
    // The ends are kept in 64 bits, so a range that reaches the top of the 32-bit space does not
    // wrap to a small number.
    const uint64_t off0 = me.p_offset, off1 = off0 + me.p_filesz;
    const uint64_t va0 = me.p_vaddr, va1 = va0 + me.p_memsz;
    // A segment without file bytes at offset 0 does not hold the header.
    if (off0 == 0 && me.p_filesz >= file->ehdr().e_ehsize) S->add_content(ESC_FILE_HEADER, 0);
    // Only a PT_LOAD holds segments: a RELRO or unwind segment that spans the same bytes
    // as a dynamic one is its peer, not an illegal content.
    for (uint32_t j = 0; j < count && S->is_load(); j++) {
        if (j == S->index()) continue;
        // The candidate is decoded from the raw bytes, so segments that turn out not to be inside
        // are not loaded by this test.
        Elf32_Phdr o;
        if (!read_header(j, o) || o.p_type == PT_LOAD) continue;
        // Containment by memory range is preferred. The file range is tried only when the
        // addresses do not fit.
        bool by_address = S->is_load() && va0 <= o.p_vaddr && uint64_t(o.p_vaddr) + o.p_memsz <= va1;
        bool by_offset = !by_address && off0 <= o.p_offset && uint64_t(o.p_offset) + o.p_filesz <= off1;
        if (!by_address && !by_offset) continue;
        ELF_SEGMENT *child = segments->get(j);
        if (child && child->is_nested()) continue; // a segment belongs to one parent
        // An unchanged count means add_content() refused the segment.
        uint32_t before = S->content_count();
        S->add_content(ESC_SEGMENT, j);
        if (S->content_count() == before) continue;
        child = load_segment(j);
        // A child found by file range has an address outside its parent, while sizing and placing
        // go by address. It gets the address that matches its file position: parent at offset
        // 0x1000 and address 0x8000, child at offset 0x1100, gives 0x8100.
        if (child && by_offset && S->is_load())
            child->phdr().p_vaddr = static_cast<uint32_t>(va0 + (o.p_offset - off0));
    }
    ELF_SECTION_TABLE *st = file->section_table();
    const uint32_t n = st->get_count();
    for (uint32_t j = 0; j < n; j++) {
        ELF_SECTION *s = st->elf_section(j);
        // Empty sections and those some segment already holds are passed over, so the first
        // segment to claim a section keeps it.
        if (!s || s->sh_type() == SHT_NULL || s->get_size() == 0 || s->in_segment()) continue;
        bool inside;
        // Sections with bytes are tested by file offset. A bss has no bytes in the file, so only
        // its address range can tell.
        if (s->has_raw_data())
            inside = off0 <= s->shdr()->sh_offset && uint64_t(s->shdr()->sh_offset) + s->get_size() <= off1;
        else
            inside = va0 <= s->get_run_address() && uint64_t(s->get_run_address()) + s->get_size() <= va1;
        if (inside) S->add_content(ESC_SECTION, j);
    }
}

ELF_SEGMENT *ELF_SEGMENT_TABLE::get_segment(uint32_t index) { return load_segment(index); }

// Without an input file, segments are made by new_segment() and there are no headers to decode.
void ELF_SEGMENT_TABLE::load_all() {
    if (!file->has_input_file()) return;
    for (uint32_t i = 0; i < count; i++) load_segment(i);
}

// Slots not yet made are skipped. It avoids data(), which would turn a segment with contents into
// plain bytes.
void ELF_SEGMENT_TABLE::load_bytes() {
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SEGMENT *s = segments->get(i))
            if (DATA_MAP *d = s->data_map()) d->load();
}

// The range is half open and its end is computed in 64 bits: a segment at 0xFFFFF000 of size
// 0x1000 still matches 0xFFFFFFFF. To continue a search, pass the index after the last hit as
// start.
ELF_SEGMENT *ELF_SEGMENT_TABLE::find_load_segment(uint32_t address, uint16_t start) {
    for (uint32_t i = start; i < count; i++) {
        ELF_SEGMENT *s = get_segment(i);
        if (s && s->ph_type() == PT_LOAD && s->ph_vaddr() <= address &&
            address < static_cast<uint64_t>(s->ph_vaddr()) + s->ph_memsz())
            return s;
    }
    return nullptr;
}

ELF_SEGMENT *ELF_SEGMENT_TABLE::find_segment(uint32_t type, uint16_t start) {
    for (uint32_t i = start; i < count; i++)
        if (ELF_SEGMENT *s = get_segment(i))
            if (s->ph_type() == type) return s;
    return nullptr;
}

// PT_NULL as the type accepts any segment. The range is the file size, so the bss tail of a
// segment never matches.
ELF_SEGMENT *ELF_SEGMENT_TABLE::find_segment_by_offset(uint32_t off, uint32_t type, uint16_t start) {
    for (uint32_t i = start; i < count; i++) {
        ELF_SEGMENT *s = get_segment(i);
        if (s && (type == PT_NULL || s->ph_type() == type) && s->ph_offset() <= off &&
            off < uint64_t(s->ph_offset()) + s->ph_filesz())
            return s;
    }
    return nullptr;
}

ELF_SEGMENT *ELF_SEGMENT_TABLE::new_segment() {
    require_at_most(OFS_OPEN);
    // Indices stop at 0xFFFE because 0xFFFF marks a dropped segment in the renumbering maps. A
    // full table returns null, which the caller must test.
    if (count >= 0xFFFF) return nullptr;
    ELF_SEGMENT *s = alloc_segment(static_cast<uint16_t>(count));
    (*segments)[count] = s;
    count++;
    return s;
}

// Only marks the segment. Indices, count and lookups stay as they are until compact() runs at the
// lock, so indices held elsewhere remain good until then.
void ELF_SEGMENT_TABLE::delete_segment(uint16_t index) {
    require_at_most(OFS_OPEN);
    (*removed)[index] = true;
    has_removed = true;
}

// Installs a new sequence of segments. The map leads from old index to new, with 0xFFFF for a
// dropped one, and the child entries in each segment's contents are rewritten through it.
void ELF_SEGMENT_TABLE::renumber(ELF_SEGMENT **order, uint32_t n, OF_PTR_ARRAY<uint32_t> &map) {
    auto *fresh = new (of_zalloc(file->mzone(), sizeof(OF_PTR_ARRAY<ELF_SEGMENT *>)))
        OF_PTR_ARRAY<ELF_SEGMENT *>(file->mzone(), 64);
    for (uint32_t i = 0; i < n; i++) {
        order[i]->set_index(static_cast<uint16_t>(i));
        (*fresh)[i] = order[i];
    }
    fresh->resize(n);
    segments = fresh;
    count = n;
    for (uint32_t i = 0; i < n; i++) {
        ELF_SEGMENT *g = order[i];
        for (uint32_t k = 0; k < g->content_count(); k++) {
            ELF_SEGMENT_CONTENT *c = g->content(k);
            if (c->kind != ESC_SEGMENT || g->content_removed(k)) continue;
            // An index beyond the map is treated like a dropped segment.
            uint32_t to = (c->index & 0xFFFF) < map.size() ? map.get(c->index & 0xFFFF) : 0xFFFF;
            if (to <= 0xFFFE)
                c->index = to;
            else
                g->remove_content(k);
        }
        // The contents can be compacted only while open.
        if (state() == OFS_OPEN) g->compact_contents();
    }
}

// Takes out the segments marked by delete_segment() and renumbers the rest.
void ELF_SEGMENT_TABLE::compact() {
    require_at_most(OFS_OPEN);
    // The guard is static and so shared by all tables: while one is compacting, a call on any
    // other also records the error and returns.
    static bool compacting = false;
    if (compacting) {
        file->set_error(OFE_INTERNAL,
                        "recursive call detected to a method that does not support recursive calls");
        return;
    }
    if (!has_removed) return;
    compacting = true;
    // Segments are loaded under their old indices, since those locate their headers in the raw
    // bytes.
    load_all();
    std::vector<ELF_SEGMENT *> keep;
    MZONE *scratch = of_new_zone(1024);
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        for (uint32_t i = 0; i < count; i++) {
            bool gone = i < removed->size() && removed->get(i);
            // The new index is the number kept so far, read before the segment is added. With
            // segment 1 of four deleted, the map is 0, 0xFFFF, 1, 2.
            map[i] = gone ? 0xFFFFu : static_cast<uint32_t>(keep.size());
            if (!gone)
                if (ELF_SEGMENT *g = segments->get(i)) keep.push_back(g);
        }
        removed->set_size(0);
        has_removed = false;
        renumber(keep.data(), static_cast<uint32_t>(keep.size()), map);
    }
    // The map was allocated in this zone, so its block has to close before the zone goes.
    of_delete_zone(scratch);
    compacting = false;
}

void ELF_SEGMENT_TABLE::reorder() {
    require_at_most(OFS_OPEN);
    // PT_PHDR, then PT_INTERP, before any PT_LOAD: a dynamic loader looks for both there.
    std::vector<ELF_SEGMENT *> order;
    // One pass per kind keeps the old order within each kind. LOAD, PHDR, DYNAMIC, LOAD becomes
    // PHDR, LOAD, LOAD, DYNAMIC, and the map is 1, 0, 3, 2.
    for (int pass = 0; pass < 4; pass++)
        for (uint32_t i = 0; i < count; i++) {
            ELF_SEGMENT *g = segments->get(i);
            if (!g) continue;
            int kind = g->is_phdr() ? 0 : g->is_interp() ? 1 : g->is_load() ? 2 : 3;
            if (kind == pass) order.push_back(g);
        }
    bool same = true;
    for (uint32_t i = 0; i < order.size() && same; i++) same = order[i]->index() == i;
    // An order that already fits needs no work, unless empty slots made it shorter than the table.
    if (same && order.size() == count) return;
    MZONE *scratch = of_new_zone(1024);
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        // Empty slots keep this mark, so entries that refer to them are dropped and not
        // redirected.
        for (uint32_t i = 0; i < count; i++) map[i] = 0xFFFFu;
        for (uint32_t i = 0; i < order.size(); i++) map[order[i]->index()] = i;
        renumber(order.data(), static_cast<uint32_t>(order.size()), map);
    }
    of_delete_zone(scratch);
}

// Call this after the sections have been renumbered. Contents name sections by index and would
// otherwise point at different sections.
void ELF_SEGMENT_TABLE::remap_section_indices(OF_SECTION_TABLE *sections) {
    require_at_most(OFS_LOCKED);
    for (uint32_t i = 0; i < count; i++) {
        ELF_SEGMENT *g = segments->get(i);
        if (!g) continue;
        for (uint32_t k = 0; k < g->content_count(); k++) {
            ELF_SEGMENT_CONTENT *c = g->content(k);
            if (c->kind != ESC_SECTION || g->content_removed(k)) continue;
            uint32_t to = sections->current_index(c->index);
            if (to != ELF_INDEX_GONE)
                c->index = to;
            else
                g->remove_content(k);
        }
        if (state() == OFS_OPEN) g->compact_contents();
    }
}

// Returns the offset just past the table: 3 headers of 32 bytes at offset 52 end at 148. An end
// beyond 32 bits is held at the maximum.
uint32_t ELF_SEGMENT_TABLE::set_file_offset(uint32_t off) {
    require_at_most(OFS_LOCKED);
    offset = off;
    uint64_t end = off + uint64_t(count) * entry_size;
    return end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
}

bool ELF_SEGMENT_TABLE::header_in_load() {
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SEGMENT *g = segments->get(i))
            if (g->is_load() && g->holds_file_header()) return true;
    return false;
}

// Nested segments go first because a parent reads the sizes of its children. Two passes are
// enough, since only a PT_LOAD may hold segments and discovery never nests one PT_LOAD in another.
void ELF_SEGMENT_TABLE::compute_sizes() {
    require_at_most(OFS_LOCKED);
    for (int pass = 0; pass < 2; pass++)
        for (uint32_t i = 0; i < count; i++)
            if (ELF_SEGMENT *g = segments->get(i))
                if (g->is_nested() == (pass == 0)) g->compute_sizes();
}

// Gives every segment its file offset, starting at start, and returns the first offset after them.
// It expects the order and contents that the locked state has settled.
uint32_t ELF_SEGMENT_TABLE::layout(uint32_t start) {
    require_at_most(OFS_LOCKED);
    if (count == 0) return start;
    // Type 6 is PT_PHDR. This is a warning, and layout goes on.
    if (find_segment(6) && !phdr_nested)
        file->set_error(OFE_WARNING,
                        "a PT_PHDR segment exists, but it is not contained by a PT_LOAD segment; PT_PHDR "
                        "segments are required to be allocated to memory ");
    compute_sizes();
    ELF_SEGMENT *header = nullptr;
    for (uint32_t i = 0; i < count && !header; i++)
        if (ELF_SEGMENT *g = segments->get(i))
            if (g->is_load() && g->holds_file_header()) header = g;
    uint32_t off = start;
    // The file header opens the file, so the PT_LOAD that holds it takes the first offset whatever
    // its index.
    if (header) off = header->place(off);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SEGMENT *g = segments->get(i))
            if (g->is_load() && g != header) off = g->place(off);
    for (uint32_t i = 0; i < count; i++) {
        ELF_SEGMENT *g = segments->get(i);
        if (!g || g->is_load()) continue;
        // The parent has already given a nested segment its offset. Placing it again there passes
        // the offset on to its own contents, or to the header table for a PT_PHDR. The running
        // offset does not move, as the parent's size covers these bytes.
        if (g->is_nested())
            g->place(g->ph_offset());
        else
            off = g->place(off);
    }
    return off;
}

// Writes the headers in one piece and then the segments' plain bytes. Both use offsets from
// layout(), which must have run before.
int ELF_SEGMENT_TABLE::write_table() {
    if (count == 0) return 0;
    int rc = 0;
    MZONE *scratch = of_new_zone(1024);
    {
        DATA_MAP map(scratch, 256);
        const bool swap = file->is_byte_swapped();
        for (uint32_t i = 0; i < count; i++) {
            ELF_SEGMENT *g = segments->get(i);
            Elf32_Phdr none{};
            // An empty slot is written as a null header, so the headers after it keep their
            // positions.
            elf_write(map, g ? g->phdr() : none, swap);
        }
        if (file->put_file_data(&map, offset) < 0) rc = -1;
    }
    of_delete_zone(scratch);
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SEGMENT *g = segments->get(i)) rc |= g->write_data();
    return rc;
}

void ELF_SEGMENT_TABLE::fill_info_table(TEXT_TABLE &tbl) {
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(1);
    const char *head[] = {"id", "type", "load addr", "run addr", "file size", "mem size", "flags", "align"};
    const char *rule[] = {"--", "----", "---------", "--------", "---------", "--------", "-----", "-----"};
    for (int c = 0; c < 8; c++) {
        t.set_cell(0, c, "%s", head[c]);
        t.set_cell(1, c, "%s", rule[c]);
    }
    // Rows 0 and 1 hold the heading and its rule. The row number skips missing segments, while the
    // id column still shows the real table index.
    int r = 2;
    for (uint32_t i = 0; i < count; i++) {
        ELF_SEGMENT *s = get_segment(i);
        if (!s) continue;
        t.set_cell(r, 0, "%lu", static_cast<unsigned long>(i));
        t.set_cell(r, 1, "%s", s->get_type_name(s->ph_type()));
        t.set_cell(r, 2, "0x%08lx", static_cast<unsigned long>(s->ph_paddr()));
        t.set_cell(r, 3, "0x%08lx", static_cast<unsigned long>(s->ph_vaddr()));
        t.set_cell(r, 4, "0x%lx", static_cast<unsigned long>(s->ph_filesz()));
        t.set_cell(r, 5, "0x%lx", static_cast<unsigned long>(s->ph_memsz()));
        t.set_cell(r, 6, "%s", s->get_flags_string());
        t.set_cell(r, 7, "%lu", static_cast<unsigned long>(s->ph_align()));
        r++;
    }
    t.append_columns(tbl);
    tbl = t;
}

// A verbose dump prints one block per segment with its contents, otherwise a single summary table.
// Both fetch segments through get_segment(), so a dump may load them.
int ELF_SEGMENT_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp || count == 0) return 0;
    fprintf(fp, "\n Program Segment Table\n\n");
    if (file->verbose_dump()) {
        for (uint32_t i = 0; i < count; i++) {
            ELF_SEGMENT *s = get_segment(i);
            if (!s) continue;
            fprintf(fp, "    <%d>\n", static_cast<int>(i));
            TEXT_TABLE t;
            s->fill_info_table(t);
            t.set_indent(7);
            t.set_column_gap(2);
            t.set_column_align(3, TT_VERBATIM);
            t.print(fp);
            fprintf(fp, "\n");
        }
        return 0;
    }
    TEXT_TABLE t;
    fill_info_table(t);
    t.print(fp);
    return 0;
}

int ELF_SEGMENT_TABLE::dump_xml(XMLGEN &xml) {
    // An empty table produces no element at all.
    if (count == 0) return 0;
    xml.tag_begin(tag(XT_PROGRAM_TABLE));
    for (uint32_t i = 0; i < count; i++)
        if (ELF_SEGMENT *s = get_segment(i)) s->dump_xml(xml);
    xml.tag_end(tag(XT_PROGRAM_TABLE));
    return 0;
}
