// armload's symbol, function and source-file tables, built from the COFF symbol table,
// and the lookups the C I/O server and the profiler make.
#include "armload_obj.h"

#include "breaks.h"
#include "fn.h"
#include "loader.h"
#include "msg.h"

#include "decode.h"
#include "coff_fil.h"
#include "coff_scn.h"
#include "dw_symbol.h"
#include "dwarf_debug.h"
#include "pqmlist.h"
#include "user_msg.h"

#include <cstring>
#include <memory>

namespace armload {

// Turns a program's COFF symbol table, and its debug information when profiling, into lists of
// functions, files and symbols, and answers lookups by name or address. load_syms walks the
// entries once, and the current source file set along the way decides where statics go. Line
// numbers are attached afterwards, since their counts may have to be worked out first. The lookups
// share a remembered last function with each other, and func_store owns the function records that
// the object's list only points to.
uint32_t ind_acall_addr = NO_ADDR, ind_tcall_addr = NO_ADDR;

namespace {

// As a symbol type this value also passes the function test in load_syms, since 160 & 0x30 is
// 0x20. Veneers therefore become function records, and find_func_addr has to filter them out by
// type.
constexpr int CT_VENEER = 160;
// An index and not a pointer, because fil_list may move its elements as files are added. It is -1
// until a file is entered, and after loading it stays on the last one, whose statics the symbol
// lookups search first.
int curr_file = -1;
// The function found last, tried first by the next lookup. It points into func_store, so it must
// be cleared whenever the records are.
const FuncRec *curr_func = nullptr;
std::vector<std::unique_ptr<FuncRec>> func_store;

const char *skip_hllprefix(const char *name) { return (*name == '_' || *name == '$') ? name + 1 : name; }

void fil_enter(const std::string &path) {
    std::vector<SrcFile> &files = curr_obj->fil_list;
    // A path seen before gets its old index back, so the symbols of one file end up together even
    // if other files come in between.
    for (size_t k = 0; k < files.size(); ++k)
        if (files[k].path == path) {
            curr_file = static_cast<int>(k);
            return;
        }
    files.push_back(SrcFile{path, {}});
    curr_file = static_cast<int>(files.size() - 1);
}

void add_file(const std::string &name) {
    std::string found;
    // When the search finds nothing the name is entered as given, so there is a current file after
    // this call in either case.
    if (!fn_find(found, 255, name, "D_SRC")) found = name;
    fil_enter(found);
}

SymRec sym_fill(const SymEnt &s, const AuxEnt &aux) {
    SymRec r;
    r.sym_oname = sym_name(s);
    r.sym_name = sym_cname(r.sym_oname, s.n_type, false);
    r.value = s.n_value;
    r.scnum = s.n_scnum;
    r.type = s.n_type;
    r.sclass = s.n_sclass;
    // Without an auxiliary entry the tag, size and dimensions keep their defaults.
    if (s.n_numaux) {
        r.sym_tagndx = aux.w(0);
        r.sym_size = aux.w(4);
        for (size_t k = 0; k < 4; ++k) {
            uint16_t d = aux.h(8 + 2 * k);
            // The first zero ends the dimensions: halfwords 3, 4, 0 at offsets 8, 10 and 12 give a
            // two-dimensional array of 3 by 4.
            if (!d) break;
            r.dims[k] = d;
        }
    }
    r.sym_file = curr_file;
    return r;
}

void add_extern(const SymEnt &s, const AuxEnt &aux) {
    SymRec r = sym_fill(s, aux);
    // A static read before a file is known has no file list to go to, so it joins the global
    // symbols.
    if (s.n_sclass == 3 && curr_file >= 0)
        curr_obj->fil_list[static_cast<size_t>(curr_file)].statics.push_back(std::move(r));
    else
        curr_obj->global_syms.push_back(std::move(r));
}

// Returns the index after the function's own symbols, 0 when one cannot be read.
uint32_t add_func(uint32_t index, const SymEnt &s, const AuxEnt &aux) {
    auto f = std::make_unique<FuncRec>();
    f->f_oname = sym_name(s);
    f->f_name = sym_cname(f->f_oname, s.n_type, false);
    f->f_index = index;
    f->f_sect = s.n_scnum;
    f->f_type = s.n_type;
    f->f_astart = static_cast<uint32_t>(s.n_value);
    f->f_file = curr_file;
    uint32_t size = 0, end = 0;
    if (s.n_numaux) {
        f->f_tag = aux.w(0);
        size = aux.w(4);
        f->f_lineptr = aux.w(8);
        end = aux.w(12);
    }
    // The entry after the function and its auxiliary entries opens its body and carries the
    // register mask, first line, line count and frame size. For a function at index 20 with one
    // auxiliary entry that is index 22.
    const uint32_t next = index + 1u + s.n_numaux;
    SymEnt bf;
    AuxEnt bfa;
    if (!sym_read(next, &bf, &bfa)) return 0;
    f->f_regmask = bfa.w(0);
    f->f_lstart = bfa.h(4);
    f->f_linecnt = bfa.h(6);
    f->f_framesz = bfa.w(8);
    f->f_aend = static_cast<uint32_t>(bf.n_value) + size;
    // Each step clears the lowest set bit, so the loop runs once per register: 0xB becomes 0xA,
    // 0x8, then 0, giving 3.
    for (uint32_t m = f->f_regmask; m; m &= m - 1) ++f->f_regcount;
    // The closing entry and its auxiliary entry are the last two before the end index, so an end
    // of 40 means reading 38. The test for 2 keeps the unsigned subtraction from wrapping, and the
    // second test refuses an end that does not lie beyond the function.
    if (end >= 2 && end - 2 > index) {
        SymEnt ef;
        AuxEnt efa;
        if (!sym_read(end - 2, &ef, &efa)) return 0;
        f->f_lend = efa.h(4);
    }
    FuncRec *raw = f.get();
    if (f->f_name != "$ASM$")
        for (FuncRec *g : curr_obj->fun_list)
            if (g->f_name == raw->f_name) {
                raw->overload = g->overload;
                g->overload = raw;
                break;
            }
    curr_obj->fun_list.insert(curr_obj->fun_list.begin(), raw);
    func_store.push_back(std::move(f));
    return end;
}

void load_func_addr() {
    for (FuncRec *f : curr_obj->fun_list) {
        if (f->from_dwarf || !f->f_lineptr || f->f_linecnt) continue;
        uint32_t limit = 0;
        if (f->f_sect > 0 && static_cast<size_t>(f->f_sect) <= curr_obj->sect_hdrs.size())
            limit = curr_obj->sect_hdrs[static_cast<size_t>(f->f_sect) - 1].s_nlnno;
        std::vector<LineEnt> one;
        uint32_t n = 0;
        for (uint32_t k = 1; k < limit; ++k) {
            if (!cload_lineno(f->f_lineptr + k * LINESZ, 1, one) || one[0].line == 0) break;
            ++n;
        }
        f->f_linecnt = n;
    }
    for (FuncRec *f : curr_obj->fun_list) {
        if (f->from_dwarf || !f->f_lineptr || !f->f_linecnt) continue;
        std::vector<LineEnt> e;
        // With the count known, entry 1 gives the first address with a line and entry f_linecnt
        // the last. These functions need the count from the loop above, so the two loops cannot be
        // merged by simply swapping their bodies.
        if (cload_lineno(f->f_lineptr + LINESZ, 1, e)) f->f_pstart = e[0].addr;
        if (cload_lineno(f->f_lineptr + f->f_linecnt * LINESZ, 1, e)) f->f_pend = e[0].addr;
    }
}

void load_lnno(const FuncRec *f) {
    // Marked before the read, so a failed read is not tried again. The list is then left empty,
    // and find_lnno falls back to the function's first line.
    f->lines_loaded = true;
    if (!cload_lineno(f->f_lineptr + LINESZ, f->f_linecnt, f->f_linelist)) f->f_linelist.clear();
}

// The functions of the program's debug information. Entries the facade cannot give a name
// and an extent for are left out; out-of-line copies of inlined functions and member
// function definitions are named by the entries they refer to.
long load_dwarf_funcs() {
    // -q keeps the reader's warnings and remarks about the debug information (tags it does
    // not model, attributes it expects) off the terminal; errors still show.
    USER_MSG *umsg = USER_MSG::get_umsg_obj();
    const USER_MSG::ERROR_SEVERITY level = umsg->get_sev_level();
    if (quiet && level < USER_MSG::es_error) umsg->set_sev_level(USER_MSG::es_error);
    // Puts the severity level back on each way out of the function, including the early return
    // when there is no debug information.
    struct Restore {
        USER_MSG *u;
        USER_MSG::ERROR_SEVERITY l;
        ~Restore() { u->set_sev_level(l); }
    } restore{umsg, level};
    DWARF_DEBUG *dbg = model_debug();
    if (!dbg) return 0;
    SLIST funcs;
    dbg->get_functions(&funcs);
    long count = 0;
    EACH_OBJECT_IN_SLIST(&funcs, s, DWARF_SYMBOL *) {
        uint32_t addr = 0;
        DW_DIE_ATTR *lo = s->die->find_attr(DW_AT_low_pc), *hi = s->die->find_attr(DW_AT_high_pc);
        // An entry without a name or a usable address could not be looked up, so it is passed over
        // before a file is entered for it.
        if (!s->find_name() || !s->try_address(&addr)) continue;
        uint32_t size = 0;
        if (lo && hi && lo->value.address <= hi->value.address) size = s->size();
        // Functions the linker discarded keep an empty range (at 0): no code of the program.
        if (size == 0) continue;
        const PSN *psn = s->position();
        add_file(!psn ? "NO_PSN_FILE" : psn->file ? psn->file : "NO_FILE");
        auto f = std::make_unique<FuncRec>();
        f->f_oname = s->name();
        f->f_name = sym_cname(f->f_oname, s->is_veneer() ? CT_VENEER : 0, false);
        f->f_astart = addr;
        // A range that would run past the top of the address space is cut there: 0xFFFFFF00 +
        // 0x100 wraps to 0, which is below the start, so the end becomes 0xFFFFFFFF.
        f->f_aend = addr + size < addr ? 0xFFFFFFFFu : addr + size;
        f->f_file = curr_file;
        f->from_dwarf = true;
        f->dw_line = psn ? psn->line : 0;
        curr_obj->fun_list.insert(curr_obj->fun_list.begin(), f.get());
        func_store.push_back(std::move(f));
        ++count;
    }
    return count;
}

bool in_range(uint32_t addr, int32_t value, uint32_t size) {
    // The sum is made in 64 bits so that it cannot wrap for a symbol near the top of memory. The
    // size is in bits, hence the division; a symbol of size 0 matches its own address only.
    const uint64_t lo = static_cast<uint32_t>(value);
    return addr >= lo && addr <= lo + size / 8;
}

} // namespace

std::string sym_cname(const std::string &name, int type, bool decorated) {
    const char *rest = name.c_str();
    std::string keep;
    // For these names the first character is held back from the decoder and put in front of the
    // result again. Other names lose one leading _ or $, so _main is decoded as main.
    if (type == CT_VENEER || name == "$ASM$") {
        if (!name.empty()) {
            keep = name.substr(0, 1);
            rest = name.c_str() + 1;
        }
    } else {
        rest = skip_hllprefix(rest);
    }
    // Shared by all calls, so this function is not reentrant; the caller gets its own string and
    // is not affected by the next call.
    static char buf[3000];
    int err = 0, overflow = 0;
    size_t need = 0;
    if (decorated)
        decode_to_decorid(rest, buf, sizeof buf, &err, &overflow, &need);
    else
        decode_to_origid(rest, buf, sizeof buf, &err, &overflow, &need);
    if (err) {
        // A load message: never mixed into the program's own output.
        wprintf("Cannot decode symbol \"%s\"", name.c_str());
        return std::string();
    }
    return keep + buf;
}

int load_syms() {
    curr_file = -1;
    curr_func = nullptr;
    clear_stchanges();
    // Done before the COFF walk so that functions from the symbol table land in front of these in
    // the list. A function known from both is then found with its COFF line entries first.
    if (profiling) {
        long n = load_dwarf_funcs();
        if (n) wprintf(" %ld Function(s) read from DWARF information", n);
    }
    const uint32_t nsyms = static_cast<uint32_t>(curr_obj->file_hdr.f_nsyms);
    long count = 0;
    uint32_t index = 0;
    while (index < nsyms) {
        SymEnt s;
        AuxEnt aux;
        const uint32_t plain_next = sym_read(index, &s, &aux);
        if (!plain_next) return 0;
        uint32_t next = plain_next;
        const std::string name = sym_name(s);
        // These symbols mark where the instruction state changes. They go to the state-change
        // table only and are neither listed nor counted.
        if (name.compare(0, 5, "$CODE") == 0 && s.n_scnum != 0) {
            insert_stchange(static_cast<uint32_t>(s.n_value), name.c_str());
        } else {
            // Must come before the test below, which skips untyped statics: the address of a
            // veneer is noted even if its symbol is one of those.
            if (name == "IND_CALL") ind_acall_addr = static_cast<uint32_t>(s.n_value);
            if (name == "IND$CALL") ind_tcall_addr = static_cast<uint32_t>(s.n_value);
            const uint8_t c = s.n_sclass;
            if (c == 3 && s.n_type == 0) {
                index = next;
                continue;
            }
            if (c == 10 || c == 12 || c == 15) {
                // Jumps to the index held in the auxiliary entry, so the entries in between are
                // not entered as symbols of their own.
                if (s.n_numaux) next = aux.w(12);
            } else if (c == 103) {
                add_file(name);
            } else if ((s.n_type & 0x30) == 0x20 && c != 13) {
                next = add_func(index, s, aux);
                // A function without an auxiliary entry also returns 0, because it has no end
                // index. Only a recorded load error ends the load; otherwise the walk goes on from
                // plain_next.
                if (!next && load_err) return 0;
            } else {
                add_extern(s, aux);
            }
            ++count;
        }
        // The walk only moves forward, whatever an end index says.
        index = next > index ? next : plain_next;
    }
    // The changes were inserted in symbol order, which need not be address order.
    sort_stchanges();
    wprintf(" %ld Symbols loaded", count);
    // Has to run before the line tables are read, because it fills in the missing line counts that
    // the loop below tests and load_lnno reads by.
    load_func_addr();
    for (FuncRec *f : curr_obj->fun_list)
        if (!f->from_dwarf && f->f_linecnt && !f->lines_loaded) load_lnno(f);
    return 1;
}

// The symbol lists are kept in the order read; each lookup walks them newest first, as if
// every symbol had been put in front, so of two with one name the one read last is found.
namespace {
// The result points into the list itself, so it holds only as long as no symbol is added to that
// list.
template <class Pred> const SymRec *newest(const std::vector<SymRec> &list, Pred pred) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (pred(*it)) return &*it;
    return nullptr;
}
const std::vector<SymRec> *current_statics() {
    return curr_file >= 0 ? &curr_obj->fil_list[static_cast<size_t>(curr_file)].statics : nullptr;
}
} // namespace

const SymRec *find_sym_name(const char *name) {
    if (!curr_obj) return nullptr;
    auto named = [&](const SymRec &s) { return s.sym_name == name; };
    const std::vector<SymRec> *statics = current_statics();
    // A static of the current file hides a global of the same name.
    if (const SymRec *s = statics ? newest(*statics, named) : nullptr) return s;
    return newest(curr_obj->global_syms, named);
}

const SymRec *find_sym_addr(uint32_t addr) {
    if (!curr_obj) return nullptr;
    auto holds = [&](const SymRec &s) { return in_range(addr, s.value, s.sym_size); };
    const std::vector<SymRec> *statics = current_statics();
    if (const SymRec *s = statics ? newest(*statics, holds) : nullptr) return s;
    // Typed globals of the accepted classes are preferred over untyped ones. An untyped label
    // whose range holds the address is returned only when no typed symbol does.
    if (const SymRec *s = newest(curr_obj->global_syms, [&](const SymRec &g) {
            return g.type && (g.sclass == 2 || g.sclass == 3 || g.sclass == 6 || g.sclass == 23) && holds(g);
        }))
        return s;
    return newest(curr_obj->global_syms, [&](const SymRec &g) { return !g.type && holds(g); });
}

const FuncRec *find_func_addr(uint32_t addr, int flags) {
    if (!curr_obj) return nullptr;
    // Bit 1 of flags admits functions named $ASM$ and bit 2 admits veneers. The end address is
    // exclusive, so adjoining functions do not both match. The remembered function goes through
    // the same test, since it may have been found under other flags.
    auto admits = [&](const FuncRec *f) {
        if (f->f_name == "$ASM$" && !(flags & 1)) return false;
        if (f->f_type == CT_VENEER && !(flags & 2)) return false;
        return addr >= f->f_astart && addr < f->f_aend;
    };
    if (curr_func && admits(curr_func)) return curr_func;
    for (const FuncRec *f : curr_obj->fun_list)
        if (admits(f)) return curr_func = f;
    return nullptr;
}

const SymRec *find_label(const FuncRec *, uint32_t addr, int) {
    if (!curr_obj) return nullptr;
    return newest(curr_obj->global_syms, [&](const SymRec &s) {
        // Only an exact address counts, not a range, and the symbol must lie in a real section;
        // undefined and absolute symbols have section numbers of 0 or below.
        return static_cast<uint32_t>(s.value) == addr && s.scnum > 0 &&
               (s.sclass == 2 || s.sclass == 6 || s.sclass == 23);
    });
}

int find_lnno(EXEC_CONTEXT *ctx, uint32_t addr) {
    const FuncRec *f = ctx->curr_func;
    if (!f) {
        ctx->curr_start = addr;
        ctx->curr_end = addr + 1;
        ctx->curr_lnno = ctx->curr_lcnt = 0;
        return 1;
    }
    if (f->from_dwarf) {
        // Debug information gives a line, not a range of addresses.
        ctx->curr_start = f->f_astart;
        ctx->curr_end = f->f_aend;
        ctx->curr_lnno = static_cast<int>(f->dw_line);
        ctx->curr_lcnt = 0;
    } else {
        if (!f->lines_loaded && f->f_linecnt) load_lnno(f);
        const std::vector<LineEnt> &e = f->f_linelist;
        if (e.empty()) {
            ctx->curr_start = f->f_astart;
            ctx->curr_end = f->f_aend;
            ctx->curr_lnno = f->f_lstart;
            ctx->curr_lcnt = 0;
        } else if (addr < e.front().addr) {
            ctx->curr_start = f->f_astart;
            ctx->curr_end = e.front().addr;
            ctx->curr_lnno = f->f_lstart;
            ctx->curr_lcnt = static_cast<int>(e.front().line) - 1;
        } else if (addr > e.back().addr) {
            ctx->curr_start = ctx->curr_end = f->f_aend;
            ctx->curr_lnno = f->f_lend;
            ctx->curr_lcnt = 1;
        } else {
            // Entries from the file need not ascend: take the first whose range holds it.
            size_t i = 0;
            while (i + 1 < e.size() && !(e[i].addr <= addr && addr < e[i + 1].addr)) ++i;
            ctx->curr_start = e[i].addr;
            ctx->curr_end = i + 1 < e.size() ? e[i + 1].addr : f->f_aend;
            ctx->curr_lnno = f->f_lstart + static_cast<int>(e[i].line) - 1;
            ctx->curr_lcnt = 1;
        }
    }
    // Guarantees a range of at least one byte, which unordered entries or an address past the last
    // one would otherwise break.
    if (ctx->curr_end <= ctx->curr_start) ctx->curr_end = ctx->curr_start + 1;
    return 1;
}

const FuncRec *find_func_name(const char *name) {
    if (!curr_obj) return nullptr;
    // A hit here or below is also the first candidate of the next find_func_addr, as both share
    // the remembered function.
    if (curr_func && curr_func->f_name == name) return curr_func;
    for (const FuncRec *f : curr_obj->fun_list)
        if (f->f_name == name) return curr_func = f;
    return nullptr;
}

void symtab_reset() {
    curr_file = -1;
    curr_func = nullptr;
    // Frees the function records, so the raw pointers in an object's fun_list must not be followed
    // after this.
    func_store.clear();
    ind_acall_addr = ind_tcall_addr = NO_ADDR;
}

} // namespace armload
