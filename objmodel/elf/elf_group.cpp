// ELF section groups: reading the flags and members of a SHT_GROUP section, editing and
// renumbering them, writing them back at lock time, and the dumps.

#include "elf_group.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf_file.h"
#include "elf_symbol.h"
#include "file_manager.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <new>
#include <string>

namespace {

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

} // namespace

// The list and the removal marks live in the section's zone. A zero sh_entsize falls back to 4
// bytes, so entry_size is never zero. The body calls read() last because it uses entry_size and
// fills the list.
ELF_GROUP_TABLE::ELF_GROUP_TABLE(ELF_SECTION *s)
    : OF_STATE_MACHINE(s->object_file()), section_(s),
      members(new (of_zalloc(s->mzone(), sizeof(OF_PTR_ARRAY<uint32_t>)))
                  OF_PTR_ARRAY<uint32_t>(s->mzone(), 64)),
      removed(new (of_zalloc(s->mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(s->mzone())),
      entry_size(s->shdr()->sh_entsize ? s->shdr()->sh_entsize : ELF32_WORD_SIZE) {
    read();
}

ELF_FILE *ELF_GROUP_TABLE::file() const { return section_->elf_file(); }

// Loads the flag word and the member indexes, then resolves the signature symbol. Bad entries are
// reported through set_error and left out, and reading goes on, so one damaged index does not cost
// the rest of the group. A section too small for one entry leaves the group empty, without an
// error.
void ELF_GROUP_TABLE::read() {
    ELF_TABLE_EXTENT words;
    if (section_->get_size() < entry_size || !section_->table_extent(words) || words.count == 0) return;
    DATA_MAP *raw = section_->raw_data();
    raw->seek(0);
    flags = raw->UINT32_read();
    OF_SECTION_TABLE *st = section_->section_table();
    const uint32_t sections = st->get_count();
    // The member indexes follow the flag word, one 32-bit word each.
    for (uint32_t i = 1; i < words.count; i++) {
        // The word is consumed before it is checked, so skipping a bad entry still leaves the
        // reader at the next one. Index 0 is the reserved null section and counts as missing.
        const uint32_t index = raw->UINT32_read();
        ELF_SECTION *member =
            index != 0 && index < sections ? static_cast<ELF_SECTION *>(st->get_section(index)) : nullptr;
        if (!member) {
            file()->set_error(
                OFE_CORRUPT, "\"%s\": %s lists member section %u, which does not exist (%u sections)",
                file()->get_file_name(), elf_section_label(section_->index(), section_->name()).c_str(),
                index, sections);
            continue;
        }
        // A section belongs to one group at most: a second listing is dropped.
        if (ELF_GROUP_TABLE *other = member->listed_in_group()) {
            file()->set_error(
                OFE_CORRUPT, "\"%s\": %s lists member section %u, which is already in group section %u",
                file()->get_file_name(), elf_section_label(section_->index(), section_->name()).c_str(),
                index, other->section()->index());
            continue;
        }
        (*members)[members->size()] = index;
        // Later reads see this mark through the section, which is how a second listing is found.
        member->set_group_table(this);
    }
    const Elf32_Shdr &h = *section_->shdr();
    // sh_link gives the symbol table section and sh_info the symbol's index in it. A zero in
    // either means no signature was named, which is not reported here; lock() does report it.
    if (h.sh_link == 0 || h.sh_info == 0) return;
    ELF_SECTION *symbols =
        h.sh_link < sections ? static_cast<ELF_SECTION *>(st->get_section(h.sh_link)) : nullptr;
    ELF_SYMBOL_TABLE *table = symbols ? symbols->symbol_table() : nullptr;
    signature = table && h.sh_info < table->get_count() ? table->get_symbol(h.sh_info) : nullptr;
    if (!signature)
        file()->set_error(
            OFE_CORRUPT, "\"%s\": %s names signature symbol %u of section %u, which does not exist",
            file()->get_file_name(), elf_section_label(section_->index(), section_->name()).c_str(),
            h.sh_info, h.sh_link);
}

// The result is 0 even when lock() finds no usable signature; that failure shows only through
// set_error.
int ELF_GROUP_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) lock();
    return 0;
}

// Takes a position in the member list, not a section index. Returns null past the end.
ELF_SECTION *ELF_GROUP_TABLE::member_section(uint32_t position) {
    if (position >= members->size()) return nullptr;
    return static_cast<ELF_SECTION *>(section_->section_table()->get_section(members->get(position)));
}

// Returns the new member's position. The list keeps the section's index, not its pointer, so later
// renumbering has to reach it through remap_sections(). Duplicates are not filtered.
uint32_t ELF_GROUP_TABLE::add_member(ELF_SECTION *s) {
    require_at_most(OFS_OPEN);
    if (!s) return get_count();
    const uint32_t at = members->size();
    (*members)[at] = s->index();
    s->set_group_table(this);
    s->sh_add_flags(SHF_GROUP);
    return at;
}

// Only marks the matching positions; the list keeps its length and order until compact() runs, so
// positions held by a caller stay valid until then.
uint32_t ELF_GROUP_TABLE::remove_member(ELF_SECTION *s) {
    require_at_most(OFS_OPEN);
    if (!s) return get_count();
    removed->ensure_size(members->size());
    for (uint32_t i = 0; i < members->size(); i++)
        if (members->get(i) == s->index()) removed->set(i, true);
    // The back pointer is cleared only if it names this group, so another group's claim on the
    // section survives.
    if (s->owning_group() == this) s->set_group_table(nullptr);
    s->sh_del_flags(SHF_GROUP);
    return get_count();
}

void ELF_GROUP_TABLE::add_flags(uint32_t bits) {
    require_at_most(OFS_OPEN);
    flags |= bits;
}

void ELF_GROUP_TABLE::del_flags(uint32_t bits) {
    require_at_most(OFS_OPEN);
    flags &= ~bits;
}

// Stores the pointer unchecked; lock() tests whether the symbol is still in its table.
void ELF_GROUP_TABLE::set_signature(OF_SYMBOL *symbol) {
    require_at_most(OFS_OPEN);
    signature = symbol;
}

// Chains the members' checksums in list order, so reordering members can change the result. The
// flags and the signature do not enter it.
uint32_t ELF_GROUP_TABLE::compute_crc() {
    uint32_t crc = 0;
    for (uint32_t i = 0; i < members->size(); i++)
        if (ELF_SECTION *m = member_section(i)) crc = i == 0 ? m->compute_crc() : m->continue_crc(crc);
    return crc;
}

// Expects a single bit; a mask of several bits yields the unknown name.
const char *ELF_GROUP_TABLE::flag_name(uint32_t bit) {
    return bit == GRP_COMDAT ? "GRP_COMDAT" : "GRP_UNKNOWN";
}

// The map goes from old section index to new. With members 3, 5, 7 and a map of 3 to 3, 5 to gone
// and 7 to 6, the list becomes 3, 6. An index beyond the map's end counts as gone.
void ELF_GROUP_TABLE::remap_sections(OF_PTR_ARRAY<uint32_t> &map) {
    require_at_most(OFS_OPEN);
    removed->ensure_size(members->size());
    for (uint32_t i = 0; i < members->size(); i++) {
        const uint32_t from = members->get(i);
        const uint32_t to = from < map.size() ? map.get(from) : ELF_INDEX_GONE;
        if (to == ELF_INDEX_GONE) removed->set(i, true);
        (*members)[i] = to;
    }
    // This also drops members that remove_member() marked earlier, since their bits are still set.
    compact();
}

// Moves the kept members down in place; kept never passes i, so no unread entry is overwritten.
// With members 4, 5, 6 and bit 1 set, the result is 4, 6.
void ELF_GROUP_TABLE::compact() {
    require_at_most(OFS_OPEN);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < members->size(); i++)
        if (i >= removed->size() || !removed->get(i)) (*members)[kept++] = members->get(i);
    members->resize(kept);
    // The marks are positions in the old list, so they must go once entries have shifted.
    removed->set_size(0);
}

int ELF_GROUP_TABLE::lock() {
    require_at_most(OFS_OPEN);
    // A signature whose symbol has left its table names nothing any more.
    OF_SYMBOL_TABLE *symbols = signature ? signature->symbol_table() : nullptr;
    ELF_SYMBOL_TABLE *table = symbols ? symbols->as_elf() : nullptr;
    // Looking the symbol up by its own index and comparing pointers catches one that was removed
    // or replaced. On failure the section's header and contents stay as they were.
    if (!table || table->get_symbol(signature->index()) != signature) {
        file()->set_error(OFE_CORRUPT, "a symbol has not been specified for the ELF group section %s",
                          section_->name());
        return 0;
    }
    section_->set_sh_link(table->section()->index());
    section_->set_sh_info(signature->index());
    // The members are written as 32-bit words, so that is the entry size written.
    entry_size = ELF32_WORD_SIZE;
    section_->shdr()->sh_entsize = entry_size;
    DATA_MAP *raw = section_->raw_data();
    // Old contents are dropped first, so a shorter list leaves no stale words behind. Two members
    // give 12 bytes: the flags, then two indexes.
    raw->clear();
    raw->seek(0);
    raw->UINT32_write(flags);
    for (uint32_t i = 0; i < members->size(); i++) raw->UINT32_write(members->get(i));
    return 0;
}

void ELF_GROUP_TABLE::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(1);
    t.set_column_align(0, TT_RIGHT);
    t.set_cell(0, 0, "id");
    t.set_cell(0, 1, "section name");
    t.set_cell(1, 0, "--");
    t.set_cell(1, 1, "------------");
    for (uint32_t i = 0; i < members->size(); i++) {
        ELF_SECTION *m = member_section(i);
        // Rows 0 and 1 hold the headings, so member i goes to row i + 2.
        t.set_cell(static_cast<int>(i) + 2, 0, "%ld", static_cast<long>(i));
        t.set_cell(static_cast<int>(i) + 2, 1, "%s", m ? m->name() : "");
    }
    // The caller's columns are appended to the new table, which then replaces the caller's, so the
    // group's columns come first.
    t.append_columns(table);
    table = t;
}

int ELF_GROUP_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp || members->size() == 0) return 0;
    fprintf(fp, "\n Group Table for Section \"%s\"\n\n", section_->name());
    fprintf(fp, "   Flags  :  ");
    if (flags == 0) {
        fprintf(fp, "none\n");
    } else {
        const char *sep = "";
        // Walks from the lowest bit up, so flags of 0x3 print as GRP_COMDAT | GRP_UNKNOWN.
        for (uint32_t bit = 0; bit < 32; bit++)
            if (flags & (1u << bit)) {
                fprintf(fp, "%s%s", sep, flag_name(1u << bit));
                sep = " | ";
            }
        fprintf(fp, "\n");
    }
    fprintf(fp, "   Symbol :  %s\n", signature ? signature->name() : "(none)");
    fprintf(fp, "\n");
    TEXT_TABLE t;
    fill_info_table(t);
    t.print(fp);
    return 0;
}

int ELF_GROUP_TABLE::dump_xml(XMLGEN &xml) {
    if (members->size() == 0) return 0;
    xml.tag_begin(tag(XT_GROUP));
    xml.tag_begin(tag(XT_FLAGS));
    for (uint32_t bit = 0; bit < 32; bit++)
        if (flags & (1u << bit)) xml.tag_value(tag(XT_FLAGS_FLAG), flag_name(1u << bit));
    xml.tag_end(tag(XT_FLAGS));
    xml.tag_begin(tag(XT_MEMBERS));
    for (uint32_t i = 0; i < members->size(); i++) {
        ELF_SECTION *m = member_section(i);
        xml.tag_begin(tag(XT_MEMBERS_SECTION));
        // The stored index is written even if no section is found for it; the name is then empty.
        xml.tag_value(tag(XT_MEMBERS_SECTION_INDEX), static_cast<unsigned long>(members->get(i)));
        xml.tag_value(tag(XT_SECTION_SH_NAME_STRING), m ? m->name() : "");
        xml.tag_end(tag(XT_MEMBERS_SECTION));
    }
    xml.tag_end(tag(XT_MEMBERS));
    xml.tag_end(tag(XT_GROUP));
    return 0;
}
