// Time-interval profile writer. Events of an interval are gathered per block in an ordered
// map (the in-order walk gives the records in ascending block order) and encoded at the end of
// the interval into short, long and repeat records.
#include "tip.h"

#include "cload.h"
#include "utils.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Marks "no previous block" in the encoder and an unplaced run in the views. It is also the
// starting minimum, so that a smaller block replaces it.
constexpr u32 NONE = 0xFFFFFFFFu;
// Room kept at the start of the file for the header, which is written last: an 8-byte signature
// and ten 32-bit words make 48 bytes.
constexpr u32 HEADER_SIZE = 48;
constexpr u32 BUFFER_SIZE = 8192;
// Flushing happens only after a record or marker is complete, so the 1024 bytes above this limit
// must hold whatever is added before the next check. A record takes at most 6 bytes and the
// interval marker 4.
constexpr u32 FLUSH_LIMIT = 7168;
constexpr u32 INDEX_GROWTH = 1000;
constexpr u32 INDEX_STEP = 10;
constexpr u32 MAX_VIEW_BITS = 16; // maps hold 2^num_bits colours

struct tip_legend_t {
    u32 text = 0;
    u32 color = 0;
};

struct tip_color_map_t {
    u32 name = 0;
    // Borrowed, not copied: the caller's array must stay alive until tip_close and hold 2^num_bits
    // entries.
    const u32 *map = nullptr;
    std::vector<tip_legend_t> legends;
    u32 legends_placed = 0; // a count was set: the run has a start
};

struct tip_select_t {
    u32 name = 0;
    u32 mask = 0;
    u32 default_on = 0;
};

struct tip_view_t {
    u32 num_bits = 0;
    std::vector<tip_select_t> selects;
    std::vector<tip_color_map_t> color_maps;
    u32 selects_placed = 0;
    u32 color_maps_placed = 0;
};

[[noreturn]] void fatal(const char *text) {
    std::fputs(text, stderr);
    std::exit(1);
}

} // namespace

struct time_prof_t {
    FILE *fp = nullptr;
    exec_file_t *exec = nullptr;
    std::map<u32, u32> root; // block -> event bits of the current interval
    u32 relocatable_default = 0;
    u32 interference_size = 0;
    std::string src_file_name, trace_text, sim_text;
    bool has_src = false, has_trace = false, has_sim = false;
    u32 created = 0;
    std::vector<u32> index;
    // Also fixes the size of the index area in the file: tip_close reserves four bytes for each
    // slot of capacity, used or not.
    u32 index_capacity = INDEX_GROWTH;
    std::vector<char> strtab;
    u32 shift = 0;
    u32 last_block = NONE, last_bits = 0;
    u8 buffer[BUFFER_SIZE];
    // fill counts the finished bytes in buffer. The record still open lies just behind them,
    // rec_len bytes long, and joins fill only in commit_record; repeat mirrors its repeat byte.
    u32 rec_len = 0, fill = 0, repeat = 0;
    u32 min_block = NONE, max_block = 0;
    u32 total_time = 0;
    u32 interval_count = 0;
    u32 interval_length = 0;
    // Bytes already written to the file; data_bytes + fill is thus the current position within the
    // event data.
    u32 data_bytes = 0;
    u32 relocatable = 0;
    std::vector<tip_view_t> views;
};

namespace {

// Returns the string's offset in the string table. Null gives offset 0, where tip_new has put a
// lone terminator. Equal strings are not merged, so adding one twice stores it twice.
u32 add_string(time_prof_t *tp, const char *s) {
    if (!s) return 0;
    const u32 at = static_cast<u32>(tp->strtab.size());
    try {
        tp->strtab.insert(tp->strtab.end(), s, s + std::strlen(s) + 1);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "Internal memory allocation error file: %s\n", "tip");
        std::exit(1);
    }
    return at;
}

// Writes the high byte first whatever the host's byte order: 0x01020304 becomes 01 02 03 04.
void put32(std::vector<u8> &out, u32 v) {
    out.push_back(static_cast<u8>(v >> 24));
    out.push_back(static_cast<u8>(v >> 16));
    out.push_back(static_cast<u8>(v >> 8));
    out.push_back(static_cast<u8>(v));
}

void put16(std::vector<u8> &out, u32 v) {
    out.push_back(static_cast<u8>(v >> 8));
    out.push_back(static_cast<u8>(v));
}

void write_bytes(time_prof_t *tp, const std::vector<u8> &out) {
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), tp->fp);
}

void flush_buffer(time_prof_t *tp) {
    if (tp->fill) {
        std::fwrite(tp->buffer, 1, tp->fill, tp->fp);
        tp->data_bytes += tp->fill;
    }
    tp->fill = 0;
}

// Closes the open record, if there is one; with rec_len 0 nothing is added. Flushing here, and not
// in the middle of a record, lets encode go on changing the open record in place.
void commit_record(time_prof_t *tp) {
    tp->fill += tp->rec_len;
    tp->rec_len = 0;
    if (tp->fill > FLUSH_LIMIT) flush_buffer(tp);
}

// Adds one block to the stream, by extending the open record when it can and by starting a new one
// otherwise. Blocks must come in ascending order within an interval, as the map walk delivers
// them.
void encode(time_prof_t *tp, u32 block, u32 bits) {
    u8 *p = tp->buffer + tp->fill;
    const bool has_prev = tp->last_block != NONE;
    const u32 d = block - tp->last_block;
    // Only the directly following block with the same bits extends a record. At 255 the repeat
    // byte is full, and the next block opens a short record with distance 1.
    if (has_prev && tp->rec_len && bits == tp->last_bits && d == 1 && tp->repeat < 255) {
        p[0] |= 0x40;
        // Lengths 2 and 5 are a short and a long record without a repeat byte, so one is appended;
        // at 3 or 6 it exists and is counted up. Blocks 10, 11 and 12 with bits 5 end as 40 00 00
        // 0A 05 02.
        if (tp->rec_len == 2 || tp->rec_len == 5)
            p[tp->rec_len++] = 1;
        else
            p[tp->rec_len - 1]++;
        tp->repeat = p[tp->rec_len - 1];
    } else {
        // This moves fill and may flush the buffer, so the write pointer has to be computed again
        // afterwards.
        commit_record(tp);
        p = tp->buffer + tp->fill;
        // The distance has six bits, since 0x80 marks a short record and 0x40 a repeat. Going from
        // block 12 to block 20 gives 88 as the first byte.
        if (has_prev && d >= 1 && d <= 63) {
            p[0] = static_cast<u8>(0x80 | d);
            p[1] = static_cast<u8>(bits);
            tp->rec_len = 2;
        } else {
            // The long form stores the block itself. Its top two bits are masked off to keep the
            // flag positions clear.
            p[0] = static_cast<u8>((block >> 24) & 0x3F);
            p[1] = static_cast<u8>(block >> 16);
            p[2] = static_cast<u8>(block >> 8);
            p[3] = static_cast<u8>(block);
            p[4] = static_cast<u8>(bits);
            tp->rec_len = 5;
        }
        tp->repeat = 0;
    }
    // Updated for repeats too, so a later distance is measured from the last block covered, not
    // from the one that opened the record.
    tp->last_block = block;
    tp->last_bits = bits;
}

// Parses "[N]." at key; N in C notation, below count. Returns the text after "." or null.
const char *parse_index(const char *key, u32 count, u32 *out) {
    // strtoul would also accept leading spaces or a sign, so the first character must be a digit.
    if (*key < '0' || *key > '9') return nullptr;
    char *end = nullptr;
    const unsigned long n = std::strtoul(key, &end, 0);
    if (end[0] != ']' || end[1] != '.' || n >= count) return nullptr;
    *out = static_cast<u32>(n);
    // Steps over "]." to the field name: for "2].name" the result points at "name".
    return end + 2;
}

// Tests only the beginning of key, so anything may follow the word and still match.
bool prefix(const char *key, const char *word) { return std::strncmp(key, word, std::strlen(word)) == 0; }

u32 num(const void *value) { return *static_cast<const u32 *>(value); }

u32 set_legend(time_prof_t *tp, tip_color_map_t &cm, const char *key, const void *value) {
    u32 l = 0;
    const char *field = parse_index(key, static_cast<u32>(cm.legends.size()), &l);
    if (!field) return 0;
    if (prefix(field, "text"))
        cm.legends[l].text = add_string(tp, static_cast<const char *>(value));
    else if (prefix(field, "color"))
        cm.legends[l].color = num(value);
    else
        return 0;
    return 1;
}

u32 set_color_map(time_prof_t *tp, tip_view_t &view, const char *key, const void *value) {
    u32 c = 0;
    const char *field = parse_index(key, static_cast<u32>(view.color_maps.size()), &c);
    if (!field) return 0;
    tip_color_map_t &cm = view.color_maps[c];
    if (prefix(field, "name")) {
        cm.name = add_string(tp, static_cast<const char *>(value));
    } else if (prefix(field, "map")) {
        cm.map = static_cast<const u32 *>(value);
    } else if (prefix(field, "num_legend_entries")) {
        // Sets how many entries set_legend will accept, so this key has to come before the legend
        // keys. Setting it again keeps the entries that still fit.
        cm.legends.resize(num(value));
        cm.legends_placed = 1;
    } else if (prefix(field, "legend[")) {
        return set_legend(tp, cm, field + 7, value);
    } else {
        return 0;
    }
    return 1;
}

// Handles the part of a key after "view[". Counts must be set before the elements they make room
// for, because an index at or beyond the current size is refused with 0.
u32 set_view(time_prof_t *tp, const char *key, const void *value) {
    u32 v = 0;
    const char *field = parse_index(key, static_cast<u32>(tp->views.size()), &v);
    if (!field) return 0;
    tip_view_t &view = tp->views[v];
    if (prefix(field, "num_bits")) {
        // A larger value is refused, because write_views puts out 2^num_bits words for each colour
        // map: 16 bits already mean 65536 words.
        if (num(value) > MAX_VIEW_BITS) return 0;
        view.num_bits = num(value);
    } else if (prefix(field, "num_selects")) {
        view.selects.resize(num(value));
        view.selects_placed = 1;
    } else if (prefix(field, "num_color_maps")) {
        view.color_maps.resize(num(value));
        view.color_maps_placed = 1;
    } else if (prefix(field, "select[")) {
        u32 s = 0;
        const char *sf = parse_index(field + 7, static_cast<u32>(view.selects.size()), &s);
        if (!sf) return 0;
        if (prefix(sf, "name"))
            view.selects[s].name = add_string(tp, static_cast<const char *>(value));
        else if (prefix(sf, "default_on"))
            view.selects[s].default_on = num(value);
        else if (prefix(sf, "mask"))
            view.selects[s].mask = num(value);
        else
            return 0;
    } else if (prefix(field, "color_map[")) {
        return set_color_map(tp, view, field + 10, value);
    } else {
        return 0;
    }
    return 1;
}

// Copies the text, so the caller need not keep it. Null marks it as absent, and tip_close then
// writes offset 0.
void set_text(std::string &dst, bool &has, const void *value) {
    has = value != nullptr;
    dst = has ? static_cast<const char *>(value) : "";
}

// Default description when the start-up described no view.
struct default_view_t {
    u32 selects, color_maps;
};

constexpr u32 G = 0x0000CD00, Y = 0x00FFFF00, R = 0x00FF0000, E = 0xFF000000;
// Indexed by the four event bits. By the select masks, bits 0 and 1 are hits, 2 and 3 misses, 0
// and 2 loads, 1 and 3 stores. Index 8, a store miss, is therefore red in both maps, and index 6,
// a store hit with a load miss, is yellow in both.
constexpr u32 default_maps[2][16] = {
    {E, G, G, G, R, Y, Y, Y, R, Y, Y, Y, R, Y, Y, Y},
    {E, G, R, Y, G, G, Y, Y, R, Y, R, Y, Y, Y, Y, Y},
};

void write_default_view(time_prof_t *tp, u32 view_at, std::vector<u8> &out) {
    static const char *const select_names[4] = {"cache hits", "cache misses", "loads", "stores"};
    static const u32 select_masks[4] = {3, 12, 5, 10};
    static const char *const map_names[2] = {"hits/misses", "loads/stores"};
    static const char *const legend_texts[6] = {"cache hits", "cache hits+misses", "cache misses",
                                                "loads",      "loads+stores",      "stores"};
    static const u32 legend_colors[6] = {G, Y, R, G, Y, R};
    u32 sel_str[4], map_str[2], leg_str[6];
    for (u32 i = 0; i < 4; i++) sel_str[i] = add_string(tp, select_names[i]);
    for (u32 i = 0; i < 2; i++) map_str[i] = add_string(tp, map_names[i]);
    for (u32 i = 0; i < 6; i++) leg_str[i] = add_string(tp, legend_texts[i]);

    // The relocatable form keeps only the hit and miss selects and the first map; the names of the
    // others are still added to the string table.
    const u32 nsel = tp->relocatable_default ? 2 : 4;
    const u32 ncm = tp->relocatable_default ? 1 : 2;
    // Offsets follow from the entry sizes: 16 bytes for the view, 12 per select, 16 per map and 8
    // per legend. In the full form the selects start at view_at + 16, the maps at + 64, the
    // legends at + 96 and the colours at + 144. The output below must keep this order.
    const u32 sel_at = view_at + 16;
    const u32 cm_at = sel_at + 12 * nsel;
    const u32 leg_at = cm_at + 16 * ncm;
    const u32 map_at = leg_at + 8 * 3 * ncm;
    put16(out, 4);
    put16(out, nsel);
    put32(out, sel_at);
    put32(out, ncm);
    put32(out, cm_at);
    for (u32 i = 0; i < nsel; i++) {
        put32(out, sel_str[i]);
        put32(out, select_masks[i]);
        put32(out, 1);
    }
    for (u32 c = 0; c < ncm; c++) {
        put32(out, map_str[c]);
        put32(out, map_at + 64 * c);
        put32(out, 3);
        put32(out, leg_at + 24 * c);
    }
    for (u32 l = 0; l < 3 * ncm; l++) {
        put32(out, leg_str[l]);
        put32(out, legend_colors[l]);
    }
    for (u32 c = 0; c < ncm; c++)
        for (u32 v : default_maps[c]) put32(out, v);
}

// Writes five tables one after another: views, selects, colour maps, legends and colours. The
// first pass only counts, since offsets to later tables are needed before those tables are
// written; the later loops must visit elements in the same order.
void write_views(time_prof_t *tp, u32 view_at, std::vector<u8> &out) {
    u32 nsel = 0, ncm = 0, nleg = 0;
    for (const tip_view_t &v : tp->views) {
        nsel += static_cast<u32>(v.selects.size());
        ncm += static_cast<u32>(v.color_maps.size());
        for (const tip_color_map_t &c : v.color_maps) nleg += static_cast<u32>(c.legends.size());
    }
    const u32 sel_at = view_at + 16 * static_cast<u32>(tp->views.size());
    const u32 cm_at = sel_at + 12 * nsel;
    const u32 leg_at = cm_at + 16 * ncm;
    const u32 map_at = leg_at + 8 * nleg;

    // Unplaced runs keep the all-ones first index of a new view or colour map.
    u32 first_sel = 0, first_cm = 0;
    for (const tip_view_t &v : tp->views) {
        put16(out, v.num_bits);
        put16(out, static_cast<u32>(v.selects.size()));
        // For an unplaced run the multiplication wraps, and the stored offset comes out as sel_at
        // - 12.
        put32(out, sel_at + 12 * (v.selects_placed ? first_sel : NONE));
        put32(out, static_cast<u32>(v.color_maps.size()));
        put32(out, cm_at + 16 * (v.color_maps_placed ? first_cm : NONE));
        first_sel += static_cast<u32>(v.selects.size());
        first_cm += static_cast<u32>(v.color_maps.size());
    }
    for (const tip_view_t &v : tp->views)
        for (const tip_select_t &s : v.selects) {
            put32(out, s.name);
            put32(out, s.mask);
            put32(out, s.default_on);
        }
    u32 first_leg = 0, map_offset = 0;
    for (const tip_view_t &v : tp->views)
        for (const tip_color_map_t &c : v.color_maps) {
            put32(out, c.name);
            put32(out, map_at + map_offset);
            put32(out, static_cast<u32>(c.legends.size()));
            put32(out, leg_at + 8 * (c.legends_placed ? first_leg : NONE));
            first_leg += static_cast<u32>(c.legends.size());
            // One 32-bit word per colour: with num_bits 4 a map takes 64 bytes.
            map_offset += 4u << v.num_bits;
        }
    for (const tip_view_t &v : tp->views)
        for (const tip_color_map_t &c : v.color_maps)
            for (const tip_legend_t &l : c.legends) {
                put32(out, l.text);
                put32(out, l.color);
            }
    for (const tip_view_t &v : tp->views)
        for (const tip_color_map_t &c : v.color_maps)
            for (u32 i = 0; i < (1u << v.num_bits); i++) put32(out, c.map ? c.map[i] : 0);
}

} // namespace

// The returned pointer belongs to the list inside and must not be deleted by the caller. The
// stream must be seekable, since tip_close goes back to fill in the index and header.
time_prof_t *tip_new(FILE *fp, void *exec, u32 shift, double interval, u32 relocatable_default) {
    time_prof_t *tp = nullptr;
    try {
        // Profiles live to the end of the run; the list keeps them owned.
        static std::vector<std::unique_ptr<time_prof_t>> profiles;
        profiles.push_back(std::make_unique<time_prof_t>());
        tp = profiles.back().get();
        tp->index.reserve(INDEX_GROWTH);
        tp->strtab.reserve(BUFFER_SIZE);
    } catch (const std::bad_alloc &) {
        fatal("Fatal error: failed to allocate internal data structure ref_t\n");
    }
    tp->fp = fp;
    tp->exec = static_cast<exec_file_t *>(exec);
    tp->created = static_cast<u32>(host_time());
    // Shifting a 32-bit value by 32 or more is undefined, so larger shifts are cut to 31.
    tp->shift = shift < 32 ? shift : 31;
    // Values that are not positive or do not fit in 32 bits, NaN included, become 0; fractions are
    // cut off.
    tp->interval_length = interval > 0 && interval < 4294967296.0 ? static_cast<u32>(interval) : 0;
    tp->relocatable_default = relocatable_default;
    tp->index.push_back(0);
    tp->strtab.push_back('\0');
    std::fseek(fp, HEADER_SIZE, SEEK_SET);
    return tp;
}

// Returns 1 when the key was accepted and 0 when it is unknown or its index is out of range.
// Depending on the key, value points to a u32, to a C string or to a colour array; num reads it
// without a null check.
u32 tip_set(time_prof_t *tp, const char *key, const void *value) {
    if (!std::strcmp(key, "relocatable")) {
        tp->relocatable = num(value) != 0;
    } else if (!std::strcmp(key, "trace_text")) {
        set_text(tp->trace_text, tp->has_trace, value);
    } else if (!std::strcmp(key, "sim_text")) {
        set_text(tp->sim_text, tp->has_sim, value);
    } else if (!std::strcmp(key, "src_file_name")) {
        set_text(tp->src_file_name, tp->has_src, value);
    } else if (!std::strcmp(key, "interference_size")) {
        tp->interference_size = num(value);
    } else if (!std::strcmp(key, "num_views")) {
        tp->views.resize(num(value));
    } else if (prefix(key, "view[")) {
        return set_view(tp, key + 5, value);
    } else {
        return 0;
    }
    return 1;
}

// Events on the same block are merged by OR, so an interval records which kinds occurred, not how
// often. With shift 5, address 0x1234 falls in block 0x91.
void tip_event(time_prof_t *tp, u32 address, u32 kind) { tp->root[address >> tp->shift] |= kind & 0xFF; }

void tip_interval(time_prof_t *tp) {
    // Forgetting the previous block makes the first record of the interval a long one, so its data
    // can be read without what came before.
    tp->last_block = NONE;
    tp->last_bits = 0;
    tp->rec_len = 0;
    tp->total_time += tp->interval_length;
    // Calls 10, 20, 30 and so on add an index entry. It is taken before this call's records are
    // encoded and so points at their start.
    if (++tp->interval_count == INDEX_STEP) {
        tp->interval_count = 0;
        if (tp->index.size() == tp->index_capacity) {
            tp->index_capacity += INDEX_GROWTH;
            try {
                tp->index.reserve(tp->index_capacity);
            } catch (const std::bad_alloc &) {
                fatal("Internal memory allocation error - interval profiling\n");
            }
        }
        tp->index.push_back(tp->data_bytes + tp->fill);
    }
    for (const auto &[block, bits] : tp->root) {
        if (block < tp->min_block) tp->min_block = block;
        if (block > tp->max_block) tp->max_block = block;
        encode(tp, block, bits);
    }
    // The open record must be committed first, or the marker would overwrite it. An interval
    // without events consists of the marker alone.
    commit_record(tp);
    std::memset(tp->buffer + tp->fill, 0xFF, 4);
    tp->fill += 4;
    if (tp->fill > FLUSH_LIMIT) flush_buffer(tp);
    tp->root.clear();
}

// Writes everything but the event data, which is already in the file or still in the buffer.
// Events gathered since the last tip_interval call are not written.
void tip_close(time_prof_t *tp) {
    flush_buffer(tp);
    // Without data the minimum is still NONE, so a range is made up from address 0 to 0x100000.
    if (tp->data_bytes == 0) {
        tp->min_block = 0;
        tp->max_block = 0x100000u >> tp->shift;
    }
    // The file order is header, event data, index area, then the directory with views, symbols,
    // sections and strings. The 28 is the seven words of the first block, and 104 adds the 76
    // bytes of the second.
    const u32 dir_at = HEADER_SIZE + tp->data_bytes + 4 * tp->index_capacity;
    const u32 info_at = dir_at + 28;
    const u32 view_at = dir_at + 104;
    const u32 src = tp->has_src ? add_string(tp, tp->src_file_name.c_str()) : 0;
    const u32 trace = tp->has_trace ? add_string(tp, tp->trace_text.c_str()) : 0;
    const u32 sim = tp->has_sim ? add_string(tp, tp->sim_text.c_str()) : 0;
    const bool described = !tp->views.empty();

    std::vector<u8> out;
    for (u32 v : {0u, 0u, 0u, HEADER_SIZE, tp->data_bytes, info_at, 76u}) put32(out, v);
    put16(out, (described ? tp->relocatable : tp->relocatable_default) ? 1 : 2);
    put16(out, 0);
    put32(out, src);
    put32(out, tp->exec ? coff_get_time_date(tp->exec) : 0);
    for (u32 v : {1u << tp->shift, tp->min_block, tp->max_block, tp->interval_length, 0u, tp->total_time, 1u,
                  0u, tp->interference_size, described ? static_cast<u32>(tp->views.size()) : 1u, view_at,
                  INDEX_STEP, HEADER_SIZE + tp->data_bytes, tp->index_capacity, trace, sim})
        put32(out, v);
    if (described)
        write_views(tp, view_at, out);
    else
        write_default_view(tp, view_at, out);

    // Taken from the actual length so far, because the size of the view tables varies.
    const u32 sym_at = dir_at + static_cast<u32>(out.size());
    const u32 nsym = tp->exec ? coff_get_num_sym(tp->exec) : 0;
    const u32 nsec = tp->exec ? coff_get_num_sec(tp->exec) : 0;
    for (u32 i = 0; i < nsym; i++) {
        coff_sym_t s{};
        coff_get_sym(tp->exec, i, &s);
        // Five words make the 20 bytes per symbol that sec_at counts on. The name goes into the
        // string table at once.
        put32(out, add_string(tp, s.name));
        put32(out, s.address);
        put32(out, s.size);
        put32(out, static_cast<u32>(s.section));
        put32(out, s.is_function);
    }
    const u32 sec_at = sym_at + 20 * nsym;
    for (u32 i = 0; i < nsec; i++) {
        coff_sec_t s{};
        coff_get_sec(tp->exec, i, &s);
        put32(out, add_string(tp, s.name));
        put32(out, s.address);
        put32(out, s.size);
        put32(out, s.is_text);
    }
    const u32 str_at = dir_at + static_cast<u32>(out.size());
    // Must follow the last add_string; a string added later would have an offset but no text in
    // the file.
    out.insert(out.end(), tp->strtab.begin(), tp->strtab.end());
    std::fseek(tp->fp, dir_at, SEEK_SET);
    write_bytes(tp, out);

    out.clear();
    // Entries were kept relative to the event data; adding the header size turns them into file
    // offsets. Slots up to index_capacity that hold no entry are not written.
    for (u32 v : tp->index) put32(out, v + HEADER_SIZE);
    std::fseek(tp->fp, HEADER_SIZE + tp->data_bytes, SEEK_SET);
    write_bytes(tp, out);

    // Comes last because it holds offsets and counts known only now. Signature and words must fill
    // exactly HEADER_SIZE bytes, or they would run into the event data.
    out.assign({'B', 'L', 'O', 'K', 'V', 'I', 'E', 'W'});
    for (u32 v : {3u, tp->created, 1u, dir_at, str_at, static_cast<u32>(tp->strtab.size()),
                  tp->exec ? sym_at : 0u, nsym, tp->exec ? sec_at : 0u, nsec})
        put32(out, v);
    std::fseek(tp->fp, 0, SEEK_SET);
    write_bytes(tp, out);
    // Closes the stream the caller gave to tip_new, so the caller must not close it again. The
    // profile object itself stays in the list.
    std::fclose(tp->fp);
    tp->fp = nullptr;
}
