// Abbreviation declarations and their shared pairs, the text dump of a table, writing
// .debug_abbrev and generating the one table that all written units share.

#include "coff_scn.h"
#include "dw_info.h"

namespace {

// The bytes of a declaration without its code: equal keys mean equal declarations.
std::string decl_key(const ABBREV_DECL &d) {
    std::string k;
    auto put = [&k](uint32_t v) {
        for (int i = 0; i < 4; ++i) k.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(d.tag);
    k.push_back(d.has_children ? 1 : 0);
    for (const ABBREV_ATTR &a : d.attr_list) {
        put(a.type);
        k.push_back(static_cast<char>(a.form));
    }
    return k;
}

} // namespace

// ---- pairs and declarations ----

int ABBREV_ATTR::cmp(const void *pa, const void *pb) {
    const auto *a = static_cast<const ABBREV_ATTR *>(pa);
    const auto *b = static_cast<const ABBREV_ATTR *>(pb);
    if (a->type != b->type) return a->type < b->type ? -1 : 1;
    if (a->form != b->form) return a->form < b->form ? -1 : 1;
    return 0;
}

void ABBREV_ATTR::dump(FILE *fp) const {
    const char *an = dw_attr_name(type); // each name function has its own buffer
    std::fprintf(fp, "   %-28s  %s\n", an, dw_form_name(form));
}

bool ABBREV_ATTR_LIST::operator==(const ABBREV_ATTR_LIST &o) const {
    if (refs.size() != o.refs.size()) return false;
    for (size_t i = 0; i < refs.size(); ++i)
        if (*refs[i] != *o.refs[i]) return false;
    return true;
}

void ABBREV_DECL::add_attribute(uint16_t type, uint8_t form) {
    attr_list.push_back(abv_table->add_db_attribute(type, form));
}

uint32_t ABBREV_DECL::size() const {
    uint32_t n = uleb_size(abbrev_code) + uleb_size(tag) + 1 + 2;
    for (const ABBREV_ATTR &a : attr_list) n += a.size();
    return n;
}

void ABBREV_DECL::dump(FILE *fp) const {
    const char *tn = dw_tag_name(tag);
    std::fprintf(fp, "\nAbbreviation Code  :  0x%04x\n", abbrev_code);
    std::fprintf(fp, "Tag                :  0x%04x (%s)\n", tag, tn ? tn : "");
    std::fprintf(fp, "Has Children       :  0x%04x\n", has_children ? 1u : 0u);
    for (const ABBREV_ATTR &a : attr_list) a.dump(fp);
}

bool ABBREV_DECL::operator==(const ABBREV_DECL &o) const {
    return tag == o.tag && has_children == o.has_children && attr_list == o.attr_list;
}

// ---- the table ----

const ABBREV_ATTR *ABBREV_TABLE::add_db_attribute(uint16_t type, uint8_t form) {
    return &*attr_db.insert(ABBREV_ATTR{type, form}).first;
}

const ABBREV_ATTR *ABBREV_TABLE::find_db_attribute(uint16_t type, uint8_t form) const {
    auto it = attr_db.find(ABBREV_ATTR{type, form});
    return it == attr_db.end() ? nullptr : &*it;
}

void ABBREV_TABLE::dump(FILE *fp) const {
    for (const ABBREV_DECL &d : dlist) d.dump(fp);
}

ABBREV_DECL *ABBREV_TABLE::get_decl_template() {
    decl_template.abbrev_code = 0;
    decl_template.attr_list.clear();
    return &decl_template;
}

uint32_t ABBREV_TABLE::add_decl_template(bool merge) {
    if (merge) {
        // The first declaration of equal bytes wins, as a search in order would find it.
        for (; keyed < dlist.size(); ++keyed)
            decl_codes.emplace(decl_key(dlist[keyed]), dlist[keyed].abbrev_code);
        auto it = decl_codes.find(decl_key(decl_template));
        if (it != decl_codes.end()) return it->second;
    }
    ABBREV_DECL d = decl_template;
    if (d.abbrev_code == 0) d.abbrev_code = next_abv_code++;
    dlist.push_back(std::move(d));
    has_map = false; // the map points into dlist: built again once generation is done
    return dlist.back().abbrev_code;
}

void ABBREV_TABLE::write(COFF_SECTION *s) {
    scn_offset = static_cast<uint32_t>(s->tell());
    for (const ABBREV_DECL &d : dlist) {
        s->ULEB128_write(d.abbrev_code);
        s->ULEB128_write(d.tag);
        s->UINT8_write(d.has_children ? 1 : 0);
        for (const ABBREV_ATTR &a : d.attr_list) {
            s->ULEB128_write(a.type);
            s->ULEB128_write(a.form);
        }
        s->ULEB128_write(0);
        s->ULEB128_write(0);
    }
    s->ULEB128_write(0);
}
