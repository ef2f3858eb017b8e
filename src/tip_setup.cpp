// Creation of the time-interval profile files at start-up: their header texts and the view
// descriptions (selections, colour maps, legends) the viewer reads.
#include "tip.h"

#include "dma.h"
#include "profile.h"
#include "utils.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stored for code 0, which has no bit set and therefore no legend entry in the views below.
constexpr u32 NO_EVENT = 0xFF000000;
constexpr u32 GREEN = 0x00CD00;
constexpr u32 RED = 0xFF0000;
constexpr u32 YELLOW = 0xFFFF00;
constexpr u32 BLUE = 0x0000CD;

// A named subset of the event code's bits. Masks within a view may overlap: load instructions (5)
// and data cache hits (3) share bit 0.
struct select_desc {
    const char *name;
    u32 mask;
};

struct legend_desc {
    u32 color;
    const char *text;
};

// Picks the rule color_of applies to a code. Only dma takes its colours from the legends; the
// other two kinds use the constants above, so their legend colours must be kept equal to those
// constants by hand.
enum class map_kind { dma, hit_miss, load_store };

struct color_map_desc {
    const char *name;
    std::vector<legend_desc> legends;
    map_kind kind;
};

// Everything describe_view writes for one view. num_bits is the width of an event code and fixes
// the length of each colour map: 16 entries for 4 bits, 32 for 5.
struct view_desc {
    u32 num_bits;
    std::vector<select_desc> selects;
    std::vector<color_map_desc> maps;
};

// Colour arrays are kept until the profiles are closed at the end of the run.
std::vector<std::unique_ptr<u32[]>> map_arrays;

// Colour of an event code of 4 bits: green for bits of mask a only, red for mask b only,
// yellow for both.
u32 two_way_color(u32 code, u32 a, u32 b) {
    // With masks 3 and 12, code 6 has bit 1 in a and bit 2 in b, so it is yellow; code 8 meets
    // only b and is red. A code meeting neither would also be red, but color_of drops 0 first and
    // its mask pairs each cover all four bits.
    const bool in_a = code & a, in_b = code & b;
    return in_a && in_b ? YELLOW : in_a ? GREEN : RED;
}

u32 color_of(map_kind kind, u32 code, const std::vector<legend_desc> &legends) {
    if (code == 0) return NO_EVENT;
    switch (kind) {
    case map_kind::dma:
        // The legends must stand in bit order with the mixed entry fifth: code 4 is bit 2 and
        // takes legends[2], while code 5 has two bits set and falls through to legends[4]. A
        // shorter list would be read past its end.
        for (u32 b = 0; b < 4; b++)
            if (code == (1u << b)) return legends[b].color;
        return legends[4].color;
    case map_kind::hit_miss: return two_way_color(code, 3, 12);
    case map_kind::load_store: break;
    }
    // Loads are bits 0 and 2, stores bits 1 and 3, whereas the hit/miss masks pair bits 0 and 1
    // against 2 and 3. Code 5 is thus green here but yellow in a hit/miss map.
    return two_way_color(code, 5, 10);
}

u32 *make_map(const color_map_desc &m, u32 num_bits) {
    const u32 n = 1u << num_bits;
    // When the vector grows it moves only the owning pointers, so array addresses already handed
    // to a profile stay valid.
    map_arrays.push_back(std::make_unique<u32[]>(n));
    u32 *map = map_arrays.back().get();
    for (u32 code = 0; code < n; code++) {
        // Codes from 16 on (the cross profile) mark instructions: alone a non-memory one.
        const u32 low = code & 15;
        // Code 16 is tested before its masked value is used, because its low bits are 0 and would
        // give NO_EVENT. Code 18 is coloured as code 2: green for hits, red for stores. A 4-bit
        // map ends at 15 and never gets BLUE.
        map[code] = code == 16 ? BLUE : color_of(m.kind, low, m.legends);
    }
    return map;
}

// The value travels by address, and that address is the by-value parameter's, so it is valid only
// during the call.
void set_number(time_prof_t *tp, const std::string &key, u32 value) { tip_set(tp, key.c_str(), &value); }
void set_string(time_prof_t *tp, const std::string &key, const char *value) {
    tip_set(tp, key.c_str(), value);
}

// Writes the view under keys such as "view[0].color_map[1].legend[2].color". The view index is
// fixed at 0, so a second call on the same profile would reuse the same keys.
void describe_view(time_prof_t *tp, const view_desc &v) {
    set_number(tp, "num_views", 1);
    set_number(tp, "view[0].num_bits", v.num_bits);
    set_number(tp, "view[0].num_selects", static_cast<u32>(v.selects.size()));
    set_number(tp, "view[0].num_color_maps", static_cast<u32>(v.maps.size()));
    for (std::size_t k = 0; k < v.selects.size(); k++) {
        const std::string base = "view[0].select[" + std::to_string(k) + "].";
        set_string(tp, base + "name", v.selects[k].name);
        set_number(tp, base + "default_on", 1);
        set_number(tp, base + "mask", v.selects[k].mask);
    }
    for (std::size_t m = 0; m < v.maps.size(); m++) {
        const color_map_desc &cm = v.maps[m];
        const std::string base = "view[0].color_map[" + std::to_string(m) + "].";
        set_string(tp, base + "name", cm.name);
        set_number(tp, base + "num_legend_entries", static_cast<u32>(cm.legends.size()));
        for (std::size_t j = 0; j < cm.legends.size(); j++) {
            const std::string leg = base + "legend[" + std::to_string(j) + "].";
            set_number(tp, leg + "color", cm.legends[j].color);
            set_string(tp, leg + "text", cm.legends[j].text);
        }
        // No length goes with the array; it is sized from the same num_bits that was set above,
        // and the two must agree.
        tip_set(tp, (base + "map").c_str(), make_map(cm, v.num_bits));
    }
}

// A file that cannot be opened ends the run with status 1, so callers need no test for a failed
// open.
time_prof_t *open_profile(const char *suffix, u32 shift, u32 relocatable_default) {
    const std::string name = output_base() + suffix;
    FILE *fp = std::fopen(name.c_str(), "wb+");
    if (!fp) {
        std::fprintf(stderr, "Error opening %s\n", name.c_str());
        std::exit(1);
    }
    return tip_new(fp, global.exec_file, shift, global.time_prof_interval, relocatable_default);
}

// The text from asctime_r ends in a newline, which is why some headers below put "interval"
// straight after the %s.
std::string time_text() {
    const std::time_t now = static_cast<std::time_t>(host_time());
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    return asctime_r(&tm, buf);
}

// Measures the text with a first snprintf, then prints into a string of that length. Arguments go
// through C varargs, so strings must be passed as c_str() and each type must match its conversion.
std::string format(const char *fmt, auto... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    // A negative result means a formatting error and yields an empty string instead of a huge
    // size.
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    // The extra byte is for snprintf's terminating null, which lands on the string's own
    // terminator.
    std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

// The defaults describe an absent cache: zeros in the header text and an interference size of 1.
struct cache_geometry {
    u32 size = 0, block = 0, assoc = 0, write_allocate = 0;
    u32 interference = 1;
};

cache_geometry geometry(const cache_st *c) {
    cache_geometry g;
    if (!c) return g;
    g.size = c->size;
    g.block = c->block_size;
    g.assoc = c->assoc;
    g.write_allocate = c->write_allocate ? 1 : 0;
    // Bytes per way: 32768 bytes with associativity 4 give 8192. With associativity 0 the default
    // 1 stays, avoiding a division by zero.
    if (c->assoc) g.interference = c->size / c->assoc;
    return g;
}

const std::vector<legend_desc> conflict_legends = {{GREEN, "hits + non-conflict misses"},
                                                   {RED, "conflict misses"},
                                                   {YELLOW, "hits + non-conlict + conflict misses"}};
const char *const conflict_map_name = "hit+non-conflict misses/conflict misses";

} // namespace

void setup_timeprof(const char *echo) {
    const double interval = global.time_prof_interval;
    // The DMA profile exists only when its viewer is on; the other three are opened on every call.
    if (global.dma_viewer) {
        time_prof_t *tp = open_profile(".dma.tip", 2, 0);
        const std::string text =
            format("Dorado DMA access time interval trace\nplotting DMA memory accesses vs. "
                   "time\ncolor coded according to access type\n  collected %s  interval:      "
                   "%10.0f cycles\n",
                   time_text().c_str(), interval);
        set_string(tp, "trace_text", text.c_str());
        set_string(tp, "sim_text", echo);
        set_number(tp, "interference_size", 1);
        describe_view(tp, {4,
                           {{"wdma loads", 1}, {"wdma stores", 2}, {"kdma loads", 4}, {"kdma stores", 8}},
                           {{"DMA accesses",
                             {{0xFFFFFF, "wdma reads"},
                              {0xFFA0A0, "wdma writes"},
                              {0xA0FFFF, "kdma reads"},
                              {0xFFA0FF, "kdma writes"},
                              {0xA0A0FF, "multiple dma access types"}},
                             map_kind::dma}}});
        global.tip_dma = tp;
        set_dma_viewer(tp);
    }

    // Taken once so that the three cache profiles carry the same collection time.
    const std::string when = time_text();
    const cache_geometry p = geometry(global.l1p_cache);
    const cache_geometry d = geometry(global.l1d_cache);

    global.tip_inst = open_profile(".i.tip", 5, 1);
    const std::string itext = format(
        "Dorado Instruction time interval trace\nplotting instruction memory accesses vs. time\ncolor coded "
        "according to L1I hit/miss\n  collected %s  interval:      %10.0f cycles\n  cache size:    %10u "
        "bytes\n"
        "  block size:    %10u bytes\n  associativity: %10u\n",
        when.c_str(), interval, p.size, p.block, p.assoc);
    set_string(global.tip_inst, "trace_text", itext.c_str());
    set_string(global.tip_inst, "sim_text", echo);
    set_number(global.tip_inst, "interference_size", p.interference);
    // The bits of this view separate conflict misses from other accesses, so it is described only
    // when conflict misses are tracked. Otherwise the profile gets just its texts and interference
    // size.
    if (global.conflict_miss_on)
        describe_view(global.tip_inst, {4,
                                        {{"hits+non-conflict misses", 3}, {"conflict misses", 12}},
                                        {{conflict_map_name, conflict_legends, map_kind::hit_miss}}});

    global.tip_data = open_profile(".d.tip", 2, 0);
    const std::string dtext =
        format("Dorado Data time interval trace\nplotting data memory access vs. time\ncolor "
               "coded according to L1D hit/miss\n  collected %s\n  interval:      %10.0f\n  "
               "cache size:    %10u\n  block size:    %10u\n  associativity: %10u\n  write "
               "allocate:%10u\n",
               when.c_str(), interval, d.size, d.block, d.assoc, d.write_allocate);
    set_string(global.tip_data, "trace_text", dtext.c_str());
    set_string(global.tip_data, "sim_text", echo);
    set_number(global.tip_data, "interference_size", d.interference);
    const std::vector<legend_desc> load_store = {{GREEN, "loads"}, {RED, "stores"}, {YELLOW, "loads+stores"}};
    if (global.conflict_miss_on)
        describe_view(global.tip_data, {4,
                                        {{"hits+non-conflict misses", 3},
                                         {"conflict misses", 12},
                                         {"load instructions", 5},
                                         {"store instructions", 10}},
                                        {{conflict_map_name, conflict_legends, map_kind::hit_miss},
                                         {"data cache loads/stores", load_store, map_kind::load_store}}});

    // Plots instruction accesses but colours them by L1D outcome, hence the instruction profile's
    // shift of 5 together with the data cache's geometry.
    global.tip_cross = open_profile(".x.tip", 5, 0);
    const std::string xtext = format("Dorado Data time interval trace\nplotting instruction memory access "
                                     "vs. time\ncolor coded according to "
                                     "L1D hit/miss\n  collected %s\n  interval:                 %10.0f\n  "
                                     "data cache size:          %10u\n  "
                                     "data cache block size:    %10u\n  data cache associativity: %10u\n  "
                                     "data cache write allocate:%10u\n",
                                     when.c_str(), interval, d.size, d.block, d.assoc, d.write_allocate);
    set_number(global.tip_cross, "interference_size", d.interference);
    set_string(global.tip_cross, "trace_text", xtext.c_str());
    set_string(global.tip_cross, "sim_text", echo);
    // Described whatever conflict_miss_on says. The fifth bit (16) marks an instruction, so one
    // without a memory access still has a nonzero code and shows as BLUE.
    describe_view(
        global.tip_cross,
        {5,
         {{"data cache hits", 3},
          {"data cache misses", 12},
          {"load instructions", 5},
          {"store instructions", 10},
          {"non-memory instructions", 16}},
         {{"data cache hits/misses",
           {{BLUE, "no memory access"}, {GREEN, "hits"}, {RED, "misses"}, {YELLOW, "hits+misses"}},
           map_kind::hit_miss},
          {"data cache loads/stores",
           {{BLUE, "no memory access"}, {GREEN, "loads"}, {RED, "stores"}, {YELLOW, "loads+stores"}},
           map_kind::load_store}}});
}
