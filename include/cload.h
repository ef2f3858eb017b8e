#ifndef KESTREL_CLOAD_H
#define KESTREL_CLOAD_H

// The loaded executable: cload builds simulated memory from the program file and keeps
// its symbols, functions and input-section contributions for the look-ups below. Every
// operation takes the record as an untyped pointer; nothing is freed before exit.

#include <cstdint>
#include <cstdio>

class COFF_FILE;
class COFF_SECTION;
class SLIST;

constexpr uint32_t EXEC_MAX_SEGS = 1024;
constexpr uint32_t EXEC_MAX_EXTRA = 16;
constexpr uint32_t EXEC_MAX_FILE_NAME = 255;
constexpr uint16_t MAGIC_DZV_ID = 0x99;

struct coff_sym_t {
    char *name;
    uint32_t address;
    uint32_t size;
    int32_t section; // position in the coff_get_sec numbering, -1 when none
    uint32_t is_function;
};

struct coff_sec_t {
    char *name;
    uint32_t address;
    uint32_t size;
    uint32_t is_text;
};

struct coff_branch_info_t {
    uint32_t address;
    uint32_t kind; // 2 call and return, 1 call, 0 return or other branch
};

struct exec_function {
    char *name;
    char *file;
    uint32_t number;
    uint32_t first;
    uint32_t last;
    uint32_t entry;
    exec_function *next;
};

struct exec_section {
    char *name;
    char *file;
    uint32_t number;
    uint32_t first;
    uint32_t last;
    uint32_t size;
    exec_section *next;
};

struct exec_symbol {
    char *name;
    uint32_t value;
    uint32_t is_text;
    exec_symbol *next;
};

// What the loader takes from the debug information for one global or function.
struct exec_debug_symbol {
    const char *name;
    const char *symbol_name; // may be null
    uint32_t address;
    uint32_t size;
    bool is_variable;
    COFF_SECTION *scn; // null when the symbol has no section
    const char *file;  // source file of its position, null when it has none
};

struct exec_debug_branch {
    uint32_t address;
    bool is_call;
    bool is_callret;
};

struct exec_file_t {
    COFF_FILE *coff;
    SLIST *sections;
    SLIST *globals;   // exec_debug_symbol*
    SLIST *functions; // exec_debug_symbol*
    COFF_SECTION **text_secs;
    uint32_t num_text_secs;
    COFF_SECTION **data_secs;
    uint32_t num_data_secs;
    coff_sym_t *symbols;
    uint32_t num_symbols;
    uint32_t num_dsegs;
    uint32_t num_isegs;
    uint32_t iseg_low[EXEC_MAX_SEGS], iseg_high[EXEC_MAX_SEGS];
    void *iseg_store[EXEC_MAX_SEGS];
    uint32_t dseg_low[EXEC_MAX_SEGS], dseg_high[EXEC_MAX_SEGS];
    void *dseg_store[EXEC_MAX_SEGS];
    uint32_t little_endian;
    uint32_t text_size;
    uint32_t extra_low[EXEC_MAX_EXTRA], extra_high[EXEC_MAX_EXTRA];
    uint32_t num_extra;
    exec_function *function_list;
    exec_function *function_cursor;
    uint32_t num_functions;
    uint32_t num_sections;
    exec_section *section_list;
    exec_symbol *symbol_list;
    uint32_t cinit;
};

exec_file_t *new_exec_file();
void cload(exec_file_t *exec, FILE *fp, uint32_t *entry, uint32_t *little_endian, uint32_t *cio_stop,
           uint32_t *cio_buffer, uint32_t *exit_address, uint32_t *args_address, uint32_t *args_size);
uint32_t add_d_mem_section(exec_file_t *exec, uint32_t first, uint32_t size);

uint32_t get_text_file_size(exec_file_t *exec);
uint32_t get_i_min(exec_file_t *exec);
uint32_t get_i_max(exec_file_t *exec);
uint32_t coff_get_branch_info(exec_file_t *exec, coff_branch_info_t **out);
uint32_t coff_get_num_sym(exec_file_t *exec);
void coff_get_sym(exec_file_t *exec, uint32_t i, coff_sym_t *out);
uint32_t coff_get_num_sec(exec_file_t *exec);
void coff_get_sec(exec_file_t *exec, uint32_t i, coff_sec_t *out);
uint32_t coff_get_time_date(exec_file_t *exec);
int symtab_lookup_name(exec_file_t *exec, const char *name, uint32_t *value, uint32_t *is_text);
int symbol_lookup_name(exec_file_t *exec, const char *name, uint32_t *value, uint32_t *is_text);
uint32_t is_function_entry(exec_file_t *exec, uint32_t address);
uint32_t is_function_return(exec_file_t *exec, uint32_t from, uint32_t to);
uint32_t get_num_functions(exec_file_t *exec);
uint32_t function_list_init(exec_file_t *exec, char **name, uint32_t *first, uint32_t *last, uint32_t *entry,
                            char **file);
uint32_t function_list_next(exec_file_t *exec, char **name, uint32_t *first, uint32_t *last, uint32_t *entry,
                            char **file);
uint32_t lookup_function_num_by_address(exec_file_t *exec, uint32_t address);
char *function_lookup_address(exec_file_t *exec, uint32_t address, uint32_t *first, uint32_t *last,
                              uint32_t *entry, char **file);
char *function_lookup_name_by_num(exec_file_t *exec, uint32_t number);
uint32_t function_lookup_name(exec_file_t *exec, const char *name, char **file, uint32_t *first,
                              uint32_t *last, uint32_t *entry);
uint32_t get_num_sections(exec_file_t *exec);
uint32_t lookup_section_num_by_address(exec_file_t *exec, uint32_t address);
char *section_lookup_name_by_num(exec_file_t *exec, uint32_t number);
uint32_t section_lookup_name(exec_file_t *exec, const char *name, uint32_t *first, uint32_t *last);

// The building steps of cload, also used on their own by tests.
void add_section(exec_file_t *e, const char *name, const char *file, uint32_t first, uint32_t size);
void number_sections(exec_file_t *e);
void add_symbol(exec_file_t *e, const char *name, uint32_t value, uint32_t is_text);
void create_function(exec_file_t *e, const char *name, uint32_t first, uint32_t last, uint32_t entry,
                     const char *file);
void add_debug_records(exec_file_t *e); // symbol records and functions from globals/functions
void compute_segments(exec_file_t *e);

// The debug-information answers the loader asks for, through the file's facade (lists of
// exec_debug_symbol* and exec_debug_branch*, records that live until the process ends).
void debug_get_globals(COFF_FILE *cf, SLIST *out);
void debug_get_functions(COFF_FILE *cf, SLIST *out);
void debug_get_branches(COFF_FILE *cf, SLIST *out);

#endif
