// VQ-COFF symbols: the record and its auxiliary entry, and the encoding of the table
// (grouping, scope links, names) when the file is locked.

#include "vqcoff_file.h"

#include "COFF/coff_format.h"

#include "CONTAINERS/user_msg.h"
#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "option_registry.h"
#include "of_support.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Marks an old index that has no new place. In a tag link it is turned into 0, meaning no tag,
// before it can reach the file.
constexpr uint32_t REMOVED = 0xFFFFFFFFu;

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

// When enabled, update_aux_entries() raises the message level for its own duration, so that its
// scope trace is printed.
DEBUG_OPTION debug_aux_entries("debug:update_aux_entries");

// Symbols of these classes open a structure, union or enumeration scope, which a later C_EOS
// symbol closes.
bool is_tag_class(uint8_t c) { return c == C_STRTAG || c == C_UNTAG || c == C_ENTAG; }
// Basic types for which a tag index has a meaning; the text and XML dumps show the index for these
// types.
bool tagged(uint32_t basic) { return basic == CT_STRUCT || basic == CT_UNION || basic == CT_ENUM; }

} // namespace

// ---- table ----

VQCOFF_SYMBOL_TABLE::VQCOFF_SYMBOL_TABLE(VQCOFF_FILE *f, DATA_MAP *bytes) : OF_SYMBOL_TABLE(f) {
    // The table works on the caller's byte map itself: symbols are decoded from it on demand, and
    // encode() later clears it and writes the new table into it.
    entry_data = bytes;
    entry_data->set_endian(f->get_control_data_endian());
    offset = bytes->file_offset();
    // A count the symbol bytes cannot hold is no count: the bytes were refused when read.
    const uint32_t held = bytes->size() / vq::SYMESZ;
    const uint32_t n = f->fh_nsyms();
    // The smaller of the two counts wins: a header that claims 100 entries over bytes for 60 gives
    // 60. A file without input starts out empty.
    set_count(f->has_input_file() ? (held < n ? held : n) : 0);
}

// May return null, for instance for an index inside an auxiliary span, so the walks in this code
// test the result.
VQCOFF_SYMBOL *VQCOFF_SYMBOL_TABLE::vqcoff_symbol(uint32_t index) {
    return static_cast<VQCOFF_SYMBOL *>(get_symbol(index));
}

// Locking is the one state change that does work here: it turns the symbols into their final
// bytes.
int VQCOFF_SYMBOL_TABLE::enter_state(OF_STATE s) { return s == OFS_LOCKED ? encode() : 0; }

// Auxiliary entries take up index positions too: a symbol at 5 with one auxiliary entry is
// followed by 7. A position without a symbol advances by one.
uint32_t VQCOFF_SYMBOL_TABLE::next_index(uint32_t index) {
    VQCOFF_SYMBOL *s = vqcoff_symbol(index);
    return index + 1 + (s ? s->get_numaux() : 0);
}

OF_SYMBOL *VQCOFF_SYMBOL_TABLE::alloc_symbol(uint32_t index) {
    return new (mzone()) VQCOFF_SYMBOL(this, index);
}

// Decodes one symbol on first use and stores it, so later calls return the same object. The result
// is null for an index past the end, inside an auxiliary span, or not stored once the table counts
// as decoded.
OF_SYMBOL *VQCOFF_SYMBOL_TABLE::load_symbol(uint32_t index) {
    if (index >= count) return nullptr;
    if (OF_SYMBOL *s = stored_symbol(index)) return s;
    // After a new layout, indexes no longer match positions in the input bytes, so decoding from
    // them would yield the wrong symbol. The decoded flag stops that.
    if (!file->has_input_file() || decoded) return nullptr;
    // Indices inside an auxiliary span hold no symbol: find the walk's position first.
    if (!starts) {
        // Built once, at the first symbol that has to be decoded, and kept for later calls.
        starts = new (of_zalloc(mzone(), sizeof(BIT_VECTOR))) BIT_VECTOR(mzone());
        const uint8_t *b = entry_data->data();
        for (uint32_t i = 0; b && i < count;) {
            (*starts)[i] = true;
            // Reads the auxiliary count straight from the raw bytes, since no symbol object exists
            // yet: a count of 2 at position 4 leads to 7. The 64-bit product keeps the byte offset
            // from overflowing.
            i += 1 + b[uint64_t{i} * vq::SYMESZ + vq::N_NUMAUX];
        }
    }
    // The vector reaches no further than the last start found, so the size test has to come before
    // the lookup. With no input bytes it is empty and nothing loads.
    if (index >= starts->size() || !starts->get(index)) return nullptr;
    auto *s = static_cast<VQCOFF_SYMBOL *>(alloc_symbol(index));
    // read_entry() decodes from the current position, so the map must be placed at the symbol's
    // own entry first.
    entry_data->seek(index * vq::SYMESZ);
    s->read_entry(*entry_data, file->is_byte_swapped());
    store_symbol(index, s);
    return s;
}

// Decodes what is still missing and then closes the input. The flag has to be set after the loop,
// because load_symbol() refuses to decode once it is set.
void VQCOFF_SYMBOL_TABLE::load_all() {
    if (file->has_input_file() && !decoded)
        for (uint32_t i = 0; i < count; i = step(i)) load_symbol(i);
    decoded = true;
}

OF_SECTION_TABLE *VQCOFF_SYMBOL_TABLE::get_section_table() { return vqcoff_file()->get_section_table(); }

// Carries the index map into whatever refers to symbols by index: relocations, line numbers and
// the tag links in auxiliary entries. End indexes are left alone, because update_aux_entries()
// works them out afresh from the scopes.
void VQCOFF_SYMBOL_TABLE::update_index_references() {
    require_at_most(OFS_LOCKED);
    VQCOFF_SECTION_TABLE *st = vqcoff_file()->section_table();
    for (uint32_t i = 0; i < st->get_count(); i++) {
        VQCOFF_SECTION *s = st->vqcoff_section(i);
        if (!s) continue;
        if (s->has_relocs()) s->reloc_table()->remap_symbol_indices(*index_map);
        if (s->has_lnnos()) s->lnno_table()->remap_symbol_indices(*index_map);
    }
    for (uint32_t i = 0; i < count; i = step(i)) {
        VQCOFF_SYMBOL *s = static_cast<VQCOFF_SYMBOL *>(stored_symbol(i));
        if (!s || !s->get_numaux()) continue;
        const vq::VQCOFF_AUX_KIND k = s->aux_kind();
        // Only these kinds hold a tag index; in the others the field has no such meaning, and
        // mapping it would damage their data.
        if (k != vq::AUX_EOS && k != vq::AUX_FUNC && k != vq::AUX_ARRAY && k != vq::AUX_SYM) continue;
        const uint32_t t = s->aux32(vq::X_TAGNDX);
        // Zero means that there is no tag, so it must not be looked up as symbol 0.
        if (t == 0) continue;
        // An index beyond the map is treated like a removed symbol, and the link becomes 0 instead
        // of pointing at an unrelated entry.
        const uint32_t to = t < index_map->size() ? index_map->get(t) : REMOVED;
        s->set_aux32(vq::X_TAGNDX, to == REMOVED ? 0 : to);
    }
    OF_SYMBOL_TABLE::update_index_references();
}

// Rebuilds the table with the given symbols in the given order, leaving out those not listed. With
// B (old index 3, one auxiliary entry) before A (old index 0), B moves to 0 and A to 2. The caller
// passes the total of positions, auxiliary entries included, and an empty map, which receives old
// index to new index.
void VQCOFF_SYMBOL_TABLE::relayout(VQCOFF_SYMBOL **order, uint32_t n, uint32_t positions,
                                   OF_PTR_ARRAY<uint32_t> &map) {
    auto *fresh =
        new (of_zalloc(mzone(), sizeof(OF_PTR_ARRAY<OF_SYMBOL *>))) OF_PTR_ARRAY<OF_SYMBOL *>(mzone(), 64);
    // Start with everything removed; the symbols in the order then overwrite their own slots.
    for (uint32_t i = 0; i < count; i++) map[i] = REMOVED;
    uint32_t at = 0;
    for (uint32_t k = 0; k < n; k++) {
        VQCOFF_SYMBOL *s = order[k];
        // The old index must be noted before set_index() replaces it, as the symbol keeps no other
        // record of it.
        map[s->index()] = at;
        (*fresh)[at] = s;
        s->set_index(at);
        at += 1 + s->get_numaux();
    }
    // A last symbol with an auxiliary entry leaves a slot after it that nothing has written, so
    // the size is set explicitly.
    fresh->resize(positions);
    symbols = fresh;
    // Every index of the file is translated; the generic walk would step through the new
    // array with the old indices.
    for (uint32_t i = 0; i < index_map->size(); i++) {
        const uint32_t e = index_map->get(i);
        // Chains the two moves: if file index 7 had become 5, and 5 now moves to 2, then 7 leads
        // to 2.
        if (e != REMOVED) (*index_map)[i] = e < map.size() ? map.get(e) : REMOVED;
    }
    count = positions;
    symbols->resize(positions);
    // Set even if the input was not fully read, because its positions no longer agree with the new
    // indexes.
    decoded = true;
    // Comes last, since it needs the combined map, the new array and the new count.
    update_index_references();
}

// Drops the symbols of class C_NULL. Compaction waits until the walk is over, so that positions do
// not move beneath it.
void VQCOFF_SYMBOL_TABLE::delete_null_symbols() {
    for (uint32_t i = 0; i < count; i = step(i))
        if (VQCOFF_SYMBOL *s = vqcoff_symbol(i))
            if (s->get_sclass() == C_NULL) delete_symbol(i);
    compact();
}

// Sorts the symbols into three groups and keeps the order within each: locals and defined
// functions, then the other symbols, then undefined globals. Undefined u, global data g, static s
// and function f, in that order, become s, f, g, u.
void VQCOFF_SYMBOL_TABLE::group_symbols() {
    require_at_most(OFS_LOCKED);
    load_all();
    std::vector<VQCOFF_SYMBOL *> all, order;
    for (uint32_t i = 0; i < count; i = step(i))
        if (VQCOFF_SYMBOL *s = vqcoff_symbol(i)) all.push_back(s);
    // Defined functions stay with the locals because their .bf, .ef and block symbols are local
    // and must still follow them; update_aux_entries() pairs scopes by that order.
    auto first = [](VQCOFF_SYMBOL *s) {
        const bool fn = s->get_derived_type(1) == DCT_FCN;
        return s->get_binding() == OFSB_LOCAL || (s->get_kind() == OFSK_DEFINED && fn);
    };
    auto last = [&](VQCOFF_SYMBOL *s) {
        return !first(s) && s->get_binding() == OFSB_GLOBAL && s->get_kind() == OFSK_UNDEFINED;
    };
    for (VQCOFF_SYMBOL *s : all)
        if (first(s)) order.push_back(s);
    // Everything that is neither first nor undefined goes in the middle, so that no symbol
    // is left without a place.
    for (VQCOFF_SYMBOL *s : all)
        if (!first(s) && !last(s)) order.push_back(s);
    for (VQCOFF_SYMBOL *s : all)
        if (last(s)) order.push_back(s);
    MZONE *scratch = of_new_zone(1024);
    {
        // The map lives in its own block so that it is destroyed before its zone is deleted.
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        relayout(order.data(), static_cast<uint32_t>(order.size()), count, map);
    }
    of_delete_zone(scratch);
}

// Works in two passes. The first matches scope openers and closers on a stack to fill in end
// indexes and tag links; the second fills in line, relocation and length data. Both store final
// indexes, so the symbols must already be in their final order.
void VQCOFF_SYMBOL_TABLE::update_aux_entries() {
    require_at_most(OFS_LOCKED);
    USER_MSG *um = USER_MSG::get_umsg_obj();
    const bool enabled = debug_aux_entries.enabled();
    const USER_MSG::ERROR_SEVERITY saved = um->get_sev_level();
    if (enabled) um->set_sev_level(USER_MSG::es_debug);
    um->debug("VQCOFF_SYMBOL_TABLE::update_aux_entries");
    um->debug("---------------------------------------");
    std::vector<VQCOFF_SYMBOL *> stack;
    bool unbalanced = false;
    for (uint32_t i = 0; i < count && !unbalanced; i = step(i)) {
        VQCOFF_SYMBOL *s = vqcoff_symbol(i);
        if (!s) continue;
        const uint8_t c = s->get_sclass();
        // The index just past this symbol and its auxiliary entry; a closing symbol gives it to
        // its openers as their end index.
        const uint32_t after = step(i);
        auto event = [&] {
            um->debug("Symbol %ld, name = %s, new scope = %ld", static_cast<long>(i), s->name(),
                      static_cast<long>(stack.size()));
        };
        if (is_tag_class(c)) {
            stack.push_back(s);
            continue;
        }
        if (c == C_FCN || c == C_BLOCK) {
            // The prefix covers both openers, .bf of a function and .bb of a block; other names in
            // these two classes count as closers.
            if (strncmp(s->name(), ".b", 2) == 0) {
                stack.push_back(s);
                event();
                continue;
            }
            // The end of a function closes two scopes, its .bf and the function symbol itself.
            // With f at 10, .bf at 12 and an .ef with one auxiliary entry at 20, both get end
            // index 22. A block end closes one.
            const size_t need = c == C_FCN ? 2 : 1;
            if (stack.size() < need) {
                unbalanced = true;
                break;
            }
            for (size_t k = 0; k < need; k++) {
                stack.back()->set_aux32(vq::X_ENDNDX, after);
                stack.pop_back();
            }
            event();
            continue;
        }
        // Closes the innermost tag: the tag learns where it ends, and the end symbol takes over
        // the tag's index, size and type.
        if (c == C_EOS) {
            if (stack.empty()) {
                unbalanced = true;
                break;
            }
            VQCOFF_SYMBOL *t = stack.back();
            stack.pop_back();
            t->set_aux32(vq::X_ENDNDX, after);
            s->set_aux32(vq::X_TAGNDX, t->index());
            s->set_aux32(vq::X_FSIZE, t->aux32(vq::X_FSIZE));
            s->record().set16(vq::N_TYPE, t->get_storage_type());
            event();
        }
        // Typedefs and external references may have a function type but bring no body, so no .ef
        // would ever close them.
        if (s->get_derived_type(1) == DCT_FCN && c != C_TPDEF && c != C_EXTREF) {
            stack.push_back(s);
            event();
        }
    }
    // Reports the error but goes on, so the second pass still fills in the entries that do not
    // depend on scopes.
    if (unbalanced || !stack.empty())
        file->set_error(OFE_CORRUPT,
                        "debug symbols that delimit function and lexical block scopes are not balanced");
    // Carries a function's line count forward to the .bf that follows it, which is why the pass
    // must run in table order.
    uint32_t lines = 0;
    for (uint32_t i = 0; i < count; i = step(i)) {
        VQCOFF_SYMBOL *s = vqcoff_symbol(i);
        if (!s) continue;
        VQCOFF_SECTION *sec = s->has_section() ? static_cast<VQCOFF_SECTION *>(s->get_section()) : nullptr;
        // Sorting comes before the function's line offset and count are asked for below.
        if (sec) sec->lnno_table()->sort();
        if (s->get_numaux()) {
            const vq::VQCOFF_AUX_KIND k = s->aux_kind();
            if (k == vq::AUX_BLOCK && strcmp(s->name(), ".bf") == 0)
                s->set_aux16(vq::X_LCNT, static_cast<uint16_t>(lines));
            if (k == vq::AUX_FUNC && sec) {
                s->set_aux32(vq::X_LNNOPTR, sec->lnno_table()->func_lnno_offset(s));
                lines = sec->lnno_table()->func_lnno_count(s);
            }
            if (k == vq::AUX_SCN && sec) {
                s->set_aux32(vq::X_SCNLEN, sec->get_size());
                // The section entry has 16 bits for each of the two counts, so larger ones lose
                // their high bits: 70000 would be kept as 4464.
                s->set_aux16(vq::X_NRELOC,
                             static_cast<uint16_t>(sec->has_relocs() ? sec->reloc_table()->get_count() : 0));
                s->set_aux16(vq::X_NLINNO, static_cast<uint16_t>(sec->lnno_table()->get_count()));
            }
        }
        // In an open table encode() writes the records itself, once the names are placed. In a
        // locked one the bytes already exist and have to be brought up to date here.
        if (state() == OFS_LOCKED) s->write_entry();
    }
    if (enabled) um->set_sev_level(saved);
}

void VQCOFF_SYMBOL_TABLE::update_line_pointers() {
    // Function line pointers are file offsets: they are known only once the file is laid out.
    for (uint32_t i = 0; i < count; i = step(i)) {
        VQCOFF_SYMBOL *s = vqcoff_symbol(i);
        // Only a defined function with an auxiliary entry has a line pointer to correct.
        if (!s || !s->get_numaux() || s->aux_kind() != vq::AUX_FUNC || !s->has_section()) continue;
        auto *sec = static_cast<VQCOFF_SECTION *>(s->get_section());
        if (!sec) continue;
        const uint32_t at = sec->lnno_table()->func_lnno_offset(s);
        if (at == s->aux32(vq::X_LNNOPTR)) continue;
        s->set_aux32(vq::X_LNNOPTR, at);
        // The bytes were encoded when the table was locked, so changing the symbol alone would
        // leave the old offset in the output.
        s->write_entry();
    }
}

// Deletes tag scopes, function scopes and typedefs, then strips type information from what is
// left. The function symbols themselves stay, since the deleted range starts at .bf and not at the
// function.
void VQCOFF_SYMBOL_TABLE::remove_debug_symbols() {
    require_at_most(OFS_OPEN);
    load_all();
    for (uint32_t i = 0; i < count;) {
        VQCOFF_SYMBOL *s = vqcoff_symbol(i);
        // Taken before a deletion, because the step depends on the auxiliary count of a symbol
        // that may be gone afterwards.
        const uint32_t next = step(i);
        if (!s) {
            i = next;
            continue;
        }
        const uint8_t c = s->get_sclass();
        if (is_tag_class(c) || c == C_FCN) {
            const uint32_t end = s->get_numaux() ? s->aux32(vq::X_ENDNDX) : 0;
            // Without an end index there is no range to delete and the walk stops here; the
            // compaction and type clearing below still run.
            if (end == 0) break;
            // The end index is exclusive: a .bf at 12 with end 22 removes 12 to 21, closing .ef
            // included.
            for (uint32_t k = i; k < end && k < count; k = step(k)) delete_symbol(k);
            // The walk only moves forward, whatever the end index says.
            i = end > next ? end : next;
            continue;
        }
        if (c == C_TPDEF) delete_symbol(i);
        i = next;
    }
    compact();
    std::vector<VQCOFF_SYMBOL *> order;
    uint32_t positions = 0;
    for (uint32_t i = 0; i < count; i = step(i)) {
        VQCOFF_SYMBOL *s = vqcoff_symbol(i);
        if (!s) continue;
        // Any type becomes plain int and not 0, because type 0 together with an auxiliary entry is
        // how aux_kind() recognizes a section symbol.
        if (s->get_storage_type()) s->record().set16(vq::N_TYPE, CT_INT);
        // Changes the count directly, as set_numaux() would lay out the table again for each
        // symbol. The emptied slot holds no symbol and is passed over by the test above, until the
        // single relayout() below closes the gaps.
        if (s->get_numaux() && s->aux_kind() != vq::AUX_SCN) s->put_numaux(0);
        order.push_back(s);
        positions += 1 + s->get_numaux();
    }
    MZONE *scratch = of_new_zone(1024);
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        relayout(order.data(), static_cast<uint32_t>(order.size()), positions, map);
    }
    of_delete_zone(scratch);
}

// Produces the final table bytes in a fixed order: load, delete, group, fill in auxiliary entries,
// then write. Auxiliary entries hold symbol indexes, so nothing may move after they are computed.
// Problems are reported through set_error(); the return value is 0 regardless.
int VQCOFF_SYMBOL_TABLE::encode() {
    require_at_most(OFS_OPEN);
    load_all();
    delete_null_symbols();
    group_symbols();
    update_aux_entries();
    // Must not come before load_all(), since unread symbols exist only in these bytes.
    entry_data->clear();
    entry_data->set_endian(file->get_control_data_endian());
    // Names go first, because encode_name() changes the record that write_entry() copies out.
    for (uint32_t i = 0; i < count; i = step(i))
        if (VQCOFF_SYMBOL *s = vqcoff_symbol(i)) s->encode_name();
    for (uint32_t i = 0; i < count; i = step(i))
        if (VQCOFF_SYMBOL *s = vqcoff_symbol(i)) s->write_entry();
    // Auxiliary entries beyond the one held are written as zeros.
    if (entry_data->size() < count * vq::SYMESZ) {
        entry_data->seek(entry_data->size());
        entry_data->write_bytes(nullptr, count * vq::SYMESZ - entry_data->size());
    }
    return 0;
}

// An empty table writes nothing, not even its enclosing tag.
int VQCOFF_SYMBOL_TABLE::dump_xml(XMLGEN &xml) {
    if (count == 0) return 0;
    xml.tag_begin(tag(XT_VQ_COFF_SYMBOL_TABLE));
    for (uint32_t i = 0; i < count; i = step(i))
        if (VQCOFF_SYMBOL *s = vqcoff_symbol(i)) s->dump_xml(xml);
    xml.tag_end(tag(XT_VQ_COFF_SYMBOL_TABLE));
    return 0;
}

// ---- symbols ----

void VQCOFF_SYMBOL::read_entry(DATA_MAP &bytes, bool swap) {
    // Moves the map past the main entry, so the auxiliary entry decoded at the end is read from
    // where this stops.
    vq::decode_syment(bytes, s, swap);
    VQCOFF_FILE *f = vtable()->vqcoff_file();
    if (!s.zero4()) {
        // A name of exactly eight characters has no terminator in the record; the ninth byte
        // supplies it.
        char nm[9] = {};
        memcpy(nm, s.b, 8);
        set_name(nm);
    } else {
        // Four zero bytes at the start mean that the name is in the string table, at the offset
        // held in the next four.
        const uint32_t at = s.u32(4);
        const char *nm = f->get_string_table()->get_string(at);
        if (!nm)
            f->set_error(OFE_CORRUPT,
                         "the name offset 0x%08x of symbol %ld lies beyond the string table of \"%s\"", at,
                         static_cast<long>(index()), f->get_file_name());
        // A bad offset still leaves the symbol with a name, the empty one, so later string calls
        // do not meet a null.
        set_name(nm ? nm : "");
    }
    // A section number past the header table (a lowered section count) would make the
    // symbol undefined without a word.
    if (scnum() > 0 && static_cast<uint32_t>(scnum()) > f->fh_nscns())
        f->set_error(OFE_CORRUPT,
                     "symbol %ld \"%s\" of \"%s\" names section %d, past the %u sections of the file",
                     static_cast<long>(index()), name(), f->get_file_name(), scnum(),
                     static_cast<unsigned>(f->fh_nscns()));
    if (get_numaux() == 0) return;
    // Reported as an error, yet the first auxiliary entry is still decoded.
    if (get_numaux() > 1)
        f->set_error(OFE_CORRUPT, "at most %d auxiliary entries per symbol are supported", 1);
    // The kind depends on the storage class and type, so the main entry must be decoded before
    // this point.
    const vq::VQCOFF_AUX_KIND k = aux_kind();
    if (k != vq::AUX_NONE) vq::decode_auxent(bytes, a, k, swap);
}

// Stores up to eight characters in the record itself and longer names in the string table.
// "_c_int00" just fits, while "_c_int000" becomes four zero bytes and an offset.
void VQCOFF_SYMBOL::encode_name() {
    const char *nm = name();
    const size_t n = strlen(nm);
    if (n > 8) {
        const uint32_t at = vtable()->vqcoff_file()->get_string_table()->add_string(nm);
        s.set32(0, 0);
        s.set32(4, at);
        return;
    }
    // Clears the field first, so that a shorter name leaves nothing of the old bytes behind it.
    memset(s.b, 0, 8);
    memcpy(s.b, nm, n);
}

// Tells which layout the auxiliary entry has. Storage class is tested before type, so a typedef of
// a function type gives AUX_SYM and not AUX_FUNC. Changing the class, type or auxiliary count can
// therefore change how the same bytes are read.
vq::VQCOFF_AUX_KIND VQCOFF_SYMBOL::aux_kind() {
    if (get_numaux() == 0) return vq::AUX_NONE;
    const uint8_t c = get_sclass();
    // In version 2 a file symbol has no layout of its own here and falls through to the type
    // tests.
    if (c == C_FILE && !vtable()->vqcoff_file()->is_v2()) return vq::AUX_FILE;
    if (c == C_TPDEF) return vq::AUX_SYM;
    if (c == C_LABEL) return vq::AUX_NONE;
    if (is_tag_class(c)) return vq::AUX_TAG;
    if (c == C_BLOCK || c == C_FCN) return vq::AUX_BLOCK;
    if (c == C_EOS) return vq::AUX_EOS;
    const uint32_t d = get_derived_type(1);
    if (d == DCT_FCN) return vq::AUX_FUNC;
    if (d == DCT_ARY) return vq::AUX_ARRAY;
    // No type at all, with an auxiliary entry present, marks a section symbol.
    if (get_storage_type() == 0) return vq::AUX_SCN;
    return vq::AUX_SYM;
}

// Writes the record at its index position and the auxiliary entry directly after it. One auxiliary
// entry is written at most, whatever the count says; encode() pads a short end of the table.
void VQCOFF_SYMBOL::write_entry() {
    require_at_most(OFS_LOCKED);
    VQCOFF_FILE *f = vtable()->vqcoff_file();
    DATA_MAP *m = vtable()->bytes();
    const bool swap = f->is_byte_swapped();
    m->seek(index() * vq::SYMESZ);
    vq::encode_syment(*m, s, swap);
    if (get_numaux() == 0) return;
    const vq::VQCOFF_AUX_KIND k = aux_kind();
    if (k == vq::AUX_NONE) {
        f->set_error(OFE_CORRUPT,
                     "unrecognized auxiliary entry for symbol \"%s\" (index = %ld, storage class = %s)",
                     name(), static_cast<long>(index()), storage_class_name(get_sclass()));
        // Blanks the contents, so that data of an unknown layout does not reach the file.
        a = vq::AUXENT{};
    }
    vq::encode_auxent(*m, a, k, swap);
}

void VQCOFF_SYMBOL::set_value(uint32_t v) {
    require_at_most(OFS_LOCKED);
    s.set32(vq::N_VALUE, v);
    through();
}

// The unit follows the kind: bits for tags, arrays and plain symbols, addresses for functions, and
// the section length for section symbols. Kinds without a size give 0.
uint32_t VQCOFF_SYMBOL::get_size() {
    switch (aux_kind()) {
    case vq::AUX_TAG:
    case vq::AUX_EOS:
    case vq::AUX_FUNC:
    case vq::AUX_ARRAY:
    case vq::AUX_SYM: return a.u32(vq::X_FSIZE);
    case vq::AUX_SCN: return a.u32(vq::X_SCNLEN);
    default: return 0;
    }
}

void VQCOFF_SYMBOL::set_size(uint32_t n) {
    require_at_most(OFS_LOCKED);
    switch (aux_kind()) {
    case vq::AUX_TAG:
    case vq::AUX_EOS:
    case vq::AUX_FUNC:
    case vq::AUX_ARRAY:
    case vq::AUX_SYM: a.set32(vq::X_FSIZE, n); break;
    case vq::AUX_SCN: a.set32(vq::X_SCNLEN, n); break;
    // The remaining kinds have no size field, so the call reports an error and changes nothing.
    default:
        object_file()->set_error(OFE_ILLEGAL, "Cannot set size of symbols with storage class %s",
                                 storage_class_name(get_sclass()));
        return;
    }
    through();
}

// The section is tested first; the reserved section numbers matter only without one. Any other
// number without a section gives 0, which is none of the kinds.
OF_SYMBOL_KIND VQCOFF_SYMBOL::get_kind() {
    if (has_section()) return OFSK_DEFINED;
    switch (scnum()) {
    case N_ABS: return OFSK_ABSOLUTE;
    case N_DEBUG: return OFSK_DEBUG;
    case N_UNDEF: return OFSK_UNDEFINED;
    default: return 0;
    }
}

void VQCOFF_SYMBOL::set_kind(OF_SYMBOL_KIND k) {
    require_at_most(OFS_LOCKED);
    int16_t n;
    switch (k) {
    case OFSK_UNDEFINED: n = N_UNDEF; break;
    case OFSK_ABSOLUTE: n = N_ABS; break;
    case OFSK_DEBUG: n = N_DEBUG; break;
    // Being defined means having a section number, and this call has none to store, so it refuses
    // and leaves the symbol as it was.
    case OFSK_DEFINED:
        object_file()->set_error(OFE_ILLEGAL,
                                 "To mark a symbol as being defined, you must use set_section() to set "
                                 "its section reference");
        return;
    default:
        object_file()->set_error(OFE_ILLEGAL, "Invalid symbol kind %x", static_cast<unsigned>(k));
        return;
    }
    s.set16(vq::N_SCNUM, static_cast<uint16_t>(n));
    through();
}

OF_SYMBOL_BINDING VQCOFF_SYMBOL::get_binding() {
    switch (get_sclass()) {
    case C_EXT:
    case C_EXTREF:
    case C_UEXT:
    case C_EXTLAB:
    case C_SYSTEM:
    case C_EXTREG:
    case C_EXTREFREG:
    case C_EXTDEF:
    case C_EMOG: return OFSB_GLOBAL;
    // A null symbol is neither local nor global, while classes not listed here count as local.
    case C_NULL: return 0;
    default: return OFSB_LOCAL;
    }
}

OF_SYMBOL_TYPE VQCOFF_SYMBOL::get_type() {
    if (get_sclass() == C_FILE) return OFST_FILE;
    if (aux_kind() == vq::AUX_SCN) return OFST_SECTION;
    if (!has_section() || get_sclass() == C_LABEL) return OFST_NONE;
    return OFST_OBJECT;
}

// Section ids count from 0 and the record counts from 1, so id 0 is stored as 1; a plain 0 would
// mean undefined.
void VQCOFF_SYMBOL::set_section_id(uint32_t id) {
    require_at_most(OFS_LOCKED);
    s.set16(vq::N_SCNUM, static_cast<uint16_t>(id + 1));
    through();
}

// aux_kind() sees a section entry only if the storage type is 0 as well, and this does not clear
// it. Adding the auxiliary entry can move the symbols that follow, so the table must still be
// open.
void VQCOFF_SYMBOL::make_section_symbol() {
    set_sclass(C_STAT);
    set_numaux(1);
}

// The auxiliary bytes are not converted, so a new class may cause them to be read in another
// layout.
void VQCOFF_SYMBOL::set_sclass(uint8_t c) {
    require_at_most(OFS_LOCKED);
    s.b[vq::N_SCLASS] = c;
    through();
}

void VQCOFF_SYMBOL::set_storage_type(uint16_t w) {
    require_at_most(OFS_LOCKED);
    s.set16(vq::N_TYPE, w);
    through();
}

void VQCOFF_SYMBOL::set_basic_type(uint32_t t) {
    require_at_most(OFS_LOCKED);
    // Type 17 is reported and then stored as 1, its low four bits; the derived types above are
    // kept.
    if (t > 15)
        object_file()->set_error(OFE_TRUNCATED, "Fundamental type %d truncated to four bits",
                                 static_cast<int>(t));
    s.set16(vq::N_TYPE, static_cast<uint16_t>((get_storage_type() & ~N_BCTMASK) | (t & N_BCTMASK)));
    through();
}

// Each level takes two bits above the four of the basic type. For 0x24 the basic type is 4 (int)
// and level 1 is 2 (function). Levels outside 1 to 6 give 0.
uint32_t VQCOFF_SYMBOL::get_derived_type(uint32_t level) const {
    if (level < 1 || level > 6) return 0;
    return (get_storage_type() >> (4 + 2 * (level - 1))) & 3;
}

void VQCOFF_SYMBOL::set_derived_type(uint32_t level, uint32_t d) {
    require_at_most(OFS_LOCKED);
    if (level < 1 || level > 6) return;
    const uint32_t shift = 4 + 2 * (level - 1);
    // Clears the level's two bits before setting them: level 2 set to pointer (1) has shift 6 and
    // turns 0x24 into 0x64.
    const uint32_t w = (get_storage_type() & ~(3u << shift)) | ((d & 3u) << shift);
    s.set16(vq::N_TYPE, static_cast<uint16_t>(w));
    through();
}

void VQCOFF_SYMBOL::set_numaux(uint32_t n) {
    // Comes before the state check, so asking for the present count is allowed even in a locked
    // table.
    if (n == get_numaux()) return;
    require_at_most(OFS_OPEN);
    if (n > 1) {
        object_file()->set_error(OFE_CORRUPT, "at most %d auxiliary entries per symbol are supported", 1);
        n = 1;
        // Tested again, because the reduced count may be the one the symbol already has.
        if (n == get_numaux()) return;
    }
    // The count is stored after the shift, since shift_after() works from the old one.
    vtable()->shift_after(index(), 1 + get_numaux(), static_cast<int32_t>(n) - get_numaux());
    put_numaux(static_cast<uint8_t>(n));
}

// Makes or closes room after a symbol whose span changes by delta, by laying out the whole table
// again unless it is the last one.
void VQCOFF_SYMBOL_TABLE::shift_after(uint32_t index, uint32_t old_span, int32_t delta) {
    // Nothing follows the last symbol, so only the count changes: symbol 7 of 8 gaining one entry
    // makes it 9.
    if (index + old_span == count) {
        set_count(static_cast<uint32_t>(static_cast<int64_t>(count) + delta));
        return;
    }
    load_all();
    std::vector<VQCOFF_SYMBOL *> order;
    uint32_t positions = 0;
    for (uint32_t i = 0; i < count; i = step(i))
        if (VQCOFF_SYMBOL *s = vqcoff_symbol(i)) {
            order.push_back(s);
            // The changed symbol counts with its new span: with an old span of 1 and a delta of 1
            // it takes 1 + 1 = 2 positions.
            positions += 1 + (i == index ? old_span - 1 + delta : s->get_numaux());
        }
    // The symbol's own count changes after the move; the layout uses the new span.
    VQCOFF_SYMBOL *self = vqcoff_symbol(index);
    const uint8_t before = self->get_numaux();
    // Holds the new count only while relayout() runs, which asks each symbol for its span. The old
    // one is restored below, and set_numaux() stores the final value.
    self->put_numaux(static_cast<uint8_t>(before + delta));
    MZONE *scratch = of_new_zone(1024);
    {
        OF_PTR_ARRAY<uint32_t> map(scratch, 64);
        relayout(order.data(), static_cast<uint32_t>(order.size()), positions, map);
    }
    of_delete_zone(scratch);
    self->put_numaux(before);
}

// The code is the position in the table, so the order of the names must not change.
const char *VQCOFF_SYMBOL::basic_type_name(uint32_t t) {
    static const char *const names[] = {"void",          "signed char",    "char",         "short",
                                        "int",           "long",           "float",        "double",
                                        "struct",        "union",          "enum",         "long double",
                                        "unsigned char", "unsigned short", "unsigned int", "unsigned long"};
    return t < 16 ? names[t] : "T_UNKNOWN";
}

const char *VQCOFF_SYMBOL::derived_type_name(uint32_t d) {
    static const char *const names[] = {"none", "pointer", "function", "array"};
    return d < 4 ? names[d] : "DT_UNKNOWN";
}

// The classes form two ranges, 0 to 29 and 100 to 110, each with its own table: 101 is high[1],
// "C_FCN". Codes between or beyond them are unknown.
const char *VQCOFF_SYMBOL::storage_class_name(uint32_t c) {
    static const char *const low[] = {"C_NULL",    "C_AUTO",      "C_EXT",     "C_STAT",   "C_REG",
                                      "C_EXTREF",  "C_LABEL",     "C_ULABEL",  "C_MOS",    "C_ARG",
                                      "C_STRTAG",  "C_MOU",       "C_UNTAG",   "C_TPDEF",  "C_USTATIC",
                                      "C_ENTAG",   "C_MOE",       "C_REGPARM", "C_FIELD",  "C_UEXT",
                                      "C_STATLAB", "C_EXTLAB",    "C_VREG",    "C_SYSTEM", "C_STATREG",
                                      "C_EXTREG",  "C_EXTREFREG", "C_VARARG",  "C_EXTDEF", "C_USTATREG"};
    static const char *const high[] = {"C_BLOCK", "C_FCN",    "C_EOS",  "C_FILE", "C_LINE", "C_ALIAS",
                                       "C_PREF",  "C_GRPTAG", "C_SMOG", "C_EMOG", "C_EOG"};
    if (c < 30) return low[c];
    if (c >= 100 && c <= 110) return high[c - 100];
    return "C_UNKNOWN";
}

void VQCOFF_SYMBOL::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    int r = 0, c = 0;
    // Fills label and value cells, two pairs to a row. The format must suit the type of the value
    // passed, because it goes straight to a formatted print.
    auto pair = [&](const char *label, const char *fmt, auto v) {
        t.set_cell(r, c, "%s", label);
        t.set_cell(r, c + 1, fmt, v);
        c += 2;
        if (c == 4) c = 0, r++;
    };
    pair("Storage Class:", "%s", storage_class_name(get_sclass()));
    pair("Basic Type:", "%s", basic_type_name(get_basic_type()));
    char label[32];
    for (uint32_t k = 1; k <= 6; k++)
        if (uint32_t d = get_derived_type(k)) {
            snprintf(label, sizeof label, "Derived Type %d:", static_cast<int>(k));
            pair(label, "%s", derived_type_name(d));
        }
    const bool tg = tagged(get_basic_type());
    // Read before the kind is known; the values mean something only in the cases below that print
    // them.
    const long fsize = static_cast<long>(a.u32(vq::X_FSIZE)), end = static_cast<long>(a.u32(vq::X_ENDNDX));
    const long tagi = static_cast<long>(a.u32(vq::X_TAGNDX));
    switch (aux_kind()) {
    case vq::AUX_TAG:
        pair("CSU Size:", "%ld bits", fsize);
        pair("Next Symbol:", "%ld", end);
        break;
    case vq::AUX_EOS:
        pair("CSU Size:", "%ld bits", fsize);
        pair("Tag Index:", "%ld", tagi);
        break;
    case vq::AUX_FUNC:
        if (tg) pair("Tag Index:", "%ld", tagi);
        pair("Size:", "%ld", fsize);
        pair("Line Offset:", "0x%lx", static_cast<unsigned long>(a.u32(vq::X_LNNOPTR)));
        pair("Next Symbol:", "%ld", end);
        break;
    case vq::AUX_BLOCK:
        pair("Line Number:", "%ld", static_cast<long>(a.u16(vq::X_LNNO)));
        // Closing symbols have no end index, so the row is limited to .bf and .bb.
        if (strncmp(name(), ".b", 2) == 0) pair("Next Symbol:", "%ld", end);
        if (strcmp(name(), ".bf") == 0) {
            pair("# Line Entries:", "%ld", static_cast<long>(a.u16(vq::X_LCNT)));
            pair("Register Mask:", "0x%08x", a.u32(vq::X_REGMASK));
            pair("Frame Size:", "%ld", static_cast<long>(a.u32(vq::X_FRAMESIZE)));
        }
        break;
    case vq::AUX_ARRAY: {
        if (tg) pair("Tag Index:", "%ld", tagi);
        pair("Size:", "%ld bits", fsize);
        char dims[64];
        // The four array bounds are 16-bit values at bytes 8, 10, 12 and 14 of the entry.
        snprintf(dims, sizeof dims, "[%d][%d][%d][%d]", a.u16(8), a.u16(10), a.u16(12), a.u16(14));
        pair("Dimensions:", "%s", static_cast<const char *>(dims));
        break;
    }
    case vq::AUX_SYM:
        pair("Size:", "%ld bits", fsize);
        if (tg) pair("Tag Index:", "%ld", tagi);
        break;
    case vq::AUX_FILE: {
        // One byte more than the 14 of the name field, so a name that fills it still ends in a
        // zero.
        char fname[15] = {};
        memcpy(fname, a.b, 14);
        pair("File Name:", "%s", static_cast<const char *>(fname));
        break;
    }
    case vq::AUX_SCN:
        pair("Section Length:", "%ld", static_cast<long>(a.u32(vq::X_SCNLEN)));
        pair("# Relocs:", "%ld", static_cast<long>(a.u16(vq::X_NRELOC)));
        pair("# Line Entries:", "%ld", static_cast<long>(a.u16(vq::X_NLINNO)));
        break;
    default: break;
    }
    // Puts the rows already in the caller's table after the ones built here, then hands the result
    // back for the base class to extend.
    t.append_rows(table);
    table = t;
    OF_SYMBOL::fill_info_table(table);
}

// Writes the same facts as fill_info_table() in XML form; what is written for the auxiliary entry
// depends on aux_kind().
int VQCOFF_SYMBOL::dump_xml(XMLGEN &xml) {
    auto val = [&](int id, uint32_t v) { xml.tag_value(tag(id), static_cast<unsigned long>(v)); };
    xml.tag_begin(tag(XT_SYMBOL_TABLE_SYMBOL));
    val(XT_SYMBOL_INDEX, index());
    xml.tag_value(tag(XT_SYMBOL_TABLE_SYMBOL_NAME), name());
    switch (get_kind()) {
    case OFSK_DEFINED: {
        xml.tag_value(tag(XT_KIND), "defined");
        OF_SECTION *sec = get_section();
        // A defined symbol whose section cannot be found gets an empty name, so the element is
        // still there.
        xml.tag_value(tag(XT_SYMBOL_SECTION), sec ? sec->name() : "");
        break;
    }
    case OFSK_UNDEFINED: xml.tag_value(tag(XT_KIND), "undefined"); break;
    case OFSK_ABSOLUTE: xml.tag_value(tag(XT_KIND), "absolute"); break;
    case OFSK_DEBUG: xml.tag_value(tag(XT_KIND), "symbolic debug"); break;
    default: break;
    }
    val(XT_STORAGE_TYPE, get_storage_type());
    xml.tag_value(tag(XT_STORAGE_CLASS), storage_class_name(get_sclass()));
    val(XT_AUX_COUNT, get_numaux());
    val(XT_SYMBOL_VALUE, get_value());
    const bool tg = tagged(get_basic_type());
    switch (aux_kind()) {
    case vq::AUX_TAG:
        val(XT_SIZE_IN_BITS, a.u32(vq::X_FSIZE));
        val(XT_NEXT_SYMBOL, a.u32(vq::X_ENDNDX));
        break;
    case vq::AUX_EOS:
        val(XT_SIZE_IN_BITS, a.u32(vq::X_FSIZE));
        // The link back to the tag is written only if the type, copied from the tag, is a
        // structure, union or enumeration.
        if (tg) val(XT_START_SYMBOL, a.u32(vq::X_TAGNDX));
        break;
    case vq::AUX_FUNC:
        if (tg) val(XT_TAG_INDEX, a.u32(vq::X_TAGNDX));
        val(XT_SIZE_IN_ADDRS, a.u32(vq::X_FSIZE));
        val(XT_SYMBOL_LINE_PTR, a.u32(vq::X_LNNOPTR));
        val(XT_NEXT_SYMBOL, a.u32(vq::X_ENDNDX));
        break;
    case vq::AUX_BLOCK:
        val(XT_SYMBOL_LINE, a.u16(vq::X_LNNO));
        if (strncmp(name(), ".b", 2) == 0) val(XT_NEXT_SYMBOL, a.u32(vq::X_ENDNDX));
        if (strcmp(name(), ".bf") == 0) {
            val(XT_VQ_COFF_SYMBOL_TABLE_SYMBOL_LINE_COUNT_108, a.u16(vq::X_LCNT));
            val(XT_REGISTER_MASK, a.u32(vq::X_REGMASK));
            val(XT_FRAME_SIZE, a.u32(vq::X_FRAMESIZE));
        }
        break;
    case vq::AUX_ARRAY:
        if (tg) val(XT_TAG_INDEX, a.u32(vq::X_TAGNDX));
        val(XT_SIZE_IN_BITS, a.u32(vq::X_FSIZE));
        // Dimensions are numbered from 1 and all four are written, including bounds of 0; number 4
        // comes from byte 8 + 2 * 3 = 14.
        for (uint32_t k = 0; k < 4; k++) {
            xml.tag_begin(tag(XT_DIMENSION));
            val(XT_DIM_NUM, k + 1);
            val(XT_DIM_BOUND, a.u16(8 + 2 * k));
            xml.tag_end(tag(XT_DIMENSION));
        }
        break;
    case vq::AUX_SYM:
        val(XT_SIZE_IN_BITS, a.u32(vq::X_FSIZE));
        if (tg) val(XT_TAG_INDEX, a.u32(vq::X_TAGNDX));
        break;
    case vq::AUX_FILE: {
        char fname[15] = {};
        memcpy(fname, a.b, 14);
        xml.tag_value(tag(XT_SYMBOL_FILE_NAME), fname);
        break;
    }
    case vq::AUX_SCN:
        val(XT_SYMBOL_LENGTH, a.u32(vq::X_SCNLEN));
        val(XT_SYMBOL_RELOC_COUNT, a.u16(vq::X_NRELOC));
        val(XT_VQ_COFF_SYMBOL_TABLE_SYMBOL_LINE_COUNT_120, a.u16(vq::X_NLINNO));
        break;
    default: break;
    }
    xml.tag_end(tag(XT_SYMBOL_TABLE_SYMBOL));
    return 0;
}
