// Writing .debug_abbrev and generating the one table that all written units share.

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

ABBREV_DECL *ABBREV_TABLE::get_decl_template() {
    decl_template.abbrev_code = 0;
    decl_template.attr_list.clear();
    return &decl_template;
}

uint32_t ABBREV_TABLE::add_decl_template(bool merge) {
    std::string key = decl_key(decl_template);
    if (merge) {
        auto it = decl_codes.find(key);
        if (it != decl_codes.end()) return it->second;
    }
    ABBREV_DECL d = decl_template;
    if (d.abbrev_code == 0) d.abbrev_code = next_abv_code++;
    decl_codes.emplace(std::move(key), d.abbrev_code);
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
