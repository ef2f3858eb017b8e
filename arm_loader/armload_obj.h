// armload's record of the loaded COFF program: headers, sections, string table, and the
// symbol, function and source-file tables built from its symbols.
#ifndef ARMLOAD_OBJ_H
#define ARMLOAD_OBJ_H

#include "coff_layout.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DWARF_DEBUG;

namespace armload {

enum { E_FILE = 1, E_MAGIC = 2, E_SYM = 4, E_ALLOC = 5, E_MEMWRITE = 7 };
// The COFF format's names (magic numbers, flags, record sizes) are those of coff_layout.h.
constexpr uint32_t LOADBUFSIZE = 512, INIT_ALIGN = 4;

struct FileHdr {
    uint16_t f_magic = 0, f_nscns = 0;
    int32_t f_timdat = 0, f_symptr = 0, f_nsyms = 0;
    uint16_t f_opthdr = 0, f_flags = 0, f_target_id = 0;
};
struct AoutHdr {
    int16_t magic = 0, vstamp = 0;
    int32_t tsize = 0, dsize = 0, bsize = 0, entrypt = 0, text_start = 0, data_start = 0;
};
struct SectHdr {
    std::string name;   // the 8-character name, or the long name from the string table
    char raw_name[8]{}; // as stored (".args" is looked for here)
    uint32_t s_paddr = 0, s_vaddr = 0, s_size = 0, s_scnptr = 0, s_relptr = 0, s_lnnoptr = 0;
    uint32_t s_nreloc = 0, s_nlnno = 0, s_flags = 0;
    uint8_t s_mwidth = 0, s_reserved = 0;
    uint16_t s_page = 0;
};
struct SymEnt {
    char name[8]{}; // 8 characters, or a zero word and a string-table offset
    int32_t n_value = 0;
    int16_t n_scnum = 0;
    uint16_t n_type = 0;
    uint8_t n_sclass = 0, n_numaux = 0;
};
struct AuxEnt {
    unsigned char b[AUXESZ]{};
    uint32_t w(size_t off) const; // host-order fields (already swapped)
    uint16_t h(size_t off) const;
};
struct LineEnt {
    uint32_t addr = 0;
    uint16_t line = 0;
};

struct SymRec {
    std::string sym_oname, sym_name;
    int32_t value = 0;
    int16_t scnum = 0;
    uint16_t type = 0;
    uint8_t sclass = 0;
    uint32_t sym_tagndx = 0, sym_size = 0;
    uint16_t dims[4]{};
    int sym_file = -1;
};
struct FuncRec {
    std::string f_oname, f_name;
    uint32_t f_index = 0;
    int16_t f_sect = 0;
    uint16_t f_type = 0;
    uint32_t f_tag = 0, f_astart = 0, f_aend = 0, f_pstart = 0, f_pend = 0;
    int f_file = -1;
    uint32_t f_lineptr = 0, f_linecnt = 0, f_regmask = 0, f_framesz = 0;
    uint16_t f_lstart = 0, f_lend = 0;
    int f_regcount = 0;
    bool from_dwarf = false;
    uint32_t dw_line = 0; // source line of a function from debug information (0: none)
    // Line entries after the first, read on first use.
    mutable bool lines_loaded = false;
    mutable std::vector<LineEnt> f_linelist;
    FuncRec *overload = this; // ring of the functions of one name
};
// Where the stepping code and the profiler stand; find_lnno fills the line fields.
struct EXEC_CONTEXT {
    int curr_status = 0;
    int curr_file = -1;
    const FuncRec *curr_func = nullptr;
    const void *curr_block = nullptr;
    uint32_t curr_addr = 0, curr_start = 0, curr_end = 0; // line range, end exclusive
    int curr_lnno = 0, curr_lcnt = 0;
};
struct SrcFile {
    std::string path;
    std::vector<SymRec> statics;
};

struct Object {
    std::string fname;
    FILE *fin = nullptr;
    uint64_t file_len = 0;
    FileHdr file_hdr;
    uint16_t coff_version = 0;
    AoutHdr o_filehdr;
    uint32_t entry_point = 0;
    std::vector<SectHdr> sect_hdrs;
    std::string str_text; // string-table text; offset N is at N - 4
    bool has_strtab = false;
    bool big_e_target = false, byte_swapped = false;
    std::vector<SrcFile> fil_list;
    std::vector<SymRec> global_syms;
    std::vector<FuncRec *> fun_list; // newest first
    int obj_id = -1;
};

extern Object *curr_obj;
extern int valid_entry_point;
extern uint32_t last_entry_point;
extern uint32_t ind_acall_addr, ind_tcall_addr;

// The program's COFF file model: the version check, and the debug information under -g.
void model_read(const std::string &name);
DWARF_DEBUG *model_debug();

// Loader (reader).
int load_obj(const std::string &name);
uint32_t sym_read(uint32_t index, SymEnt *sym, AuxEnt *aux); // next index, 0 on failure
std::string sym_name(const SymEnt &sym);
int cload_lineno(uint32_t offset, uint32_t count, std::vector<LineEnt> &out);
// Tables.
int load_syms();
const SymRec *find_sym_name(const char *name);
const SymRec *find_sym_addr(uint32_t addr);
const FuncRec *find_func_name(const char *name);
const FuncRec *find_func_addr(uint32_t addr, int flags);
const SymRec *find_label(const FuncRec *func, uint32_t addr, int unused);
int find_lnno(EXEC_CONTEXT *ctx, uint32_t addr);
std::string sym_cname(const std::string &name, int type, bool decorated);
void symtab_reset();

} // namespace armload

#endif
