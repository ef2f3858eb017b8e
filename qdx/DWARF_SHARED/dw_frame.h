#ifndef QDX_DW_FRAME_H
#define QDX_DW_FRAME_H

// Call-frame information of .debug_frame: common entries, one description per function,
// and the rows that say where the frame address is and where registers were saved.

#include "dw_pcr_store.h"
#include "pqmlist.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class COFF_FILE;
class COFF_SECTION;
class DW_CURSOR;
class DWARF_DEBUG;
class DWARF_PCRNG;
class XMLGEN;

class DEBUG_FRAME {
public:
    struct CIE;
    enum STORE_LOC { SL_UNKNOWN = 0, SL_MEMORY = 1, SL_REGISTER = 2 };
    struct REG_INFO {
        STORE_LOC save_loc = SL_UNKNOWN;
        int32_t reg_id = 0;
        int32_t location = 0; // factored offset from the CFA, or a register
        static int cmp(const void *a, const void *b);
    };
    struct FDE;
    struct TABLE_ROW;
    // Rows keep their addresses while others are erased: address ranges point at them.
    using ROW_LIST = std::list<TABLE_ROW>;
    struct TABLE_ROW {
        uint32_t addr = 0;
        COFF_SECTION *scn = nullptr;
        int32_t cfa_reg = 0;
        int32_t cfa_offset = 0;
        std::vector<REG_INFO> saved_regs;
        std::vector<REG_INFO> preserved_regs;
        FDE *fde = nullptr;
        const REG_INFO *saved(int32_t reg) const;
    };
    struct CIE {
        uint32_t ID = 0;
        uint32_t length = 0;
        uint8_t version = 0;
        const char *augmentation = "";
        uint32_t code_alignment_factor = 0;
        int32_t data_alignment_factor = 0;
        uint8_t return_address_register = 0;
        ROW_LIST table;
        TABLE_ROW initial_row;
        static int cmp(const void *a, const void *b);
    };
    struct FDE {
        uint32_t length = 0;
        CIE *cie = nullptr;
        uint32_t initial_location = 0, address_range = 0;
        COFF_SECTION *scn = nullptr;
        ROW_LIST table;
        DEBUG_FRAME *owner = nullptr;
        static int cmp(const void *a, const void *b);
    };

    DEBUG_FRAME(COFF_FILE *cf, DWARF_DEBUG *dbg) : cfile(cf), debug(dbg) {}
    virtual ~DEBUG_FRAME();
    DEBUG_FRAME(const DEBUG_FRAME &) = delete;
    DEBUG_FRAME &operator=(const DEBUG_FRAME &) = delete;

    virtual void read(COFF_SECTION *scn);
    void read(DW_CURSOR &c, COFF_SECTION *scn = nullptr);
    // Largest CFA offset (unsigned) of the description covering the address.
    virtual bool max_stack_size(uint32_t addr, COFF_SECTION *scn, uint32_t *size);
    void set_instr_len(uint8_t n);

    // Write side: all CIEs, then all FDEs, at the cursor of the emptied section; each CIE's
    // ID becomes its new offset. CFI_write without a section only sets the previous row.
    virtual void write(COFF_SECTION *scn, bool needs_reloc);
    void CFI_write(COFF_SECTION *scn, bool needs_reloc, const TABLE_ROW *row, const CIE *cie);
    void CFI_write_advance_loc(COFF_SECTION *scn, uint32_t delta, uint32_t address, const CIE *cie);

    // Each description, then each of its rows (also nested in the description's range).
    virtual void get_pc_ranges(SLIST *list);
    // The text dump ends the program at a description whose address holds no function.
    virtual void dump(FILE *f, int indent);
    virtual void dump_xml(XMLGEN &x);
    static void get_xml_tags(SLIST *list);
    // Edits through the address ranges. An erased row is kept aside: ranges handed out
    // earlier may still point at it.
    void erase_fde(FDE *f);
    void erase_row(FDE *f, const TABLE_ROW *r);
    const std::vector<FDE *> &fdes() const { return fde_list; }
    const std::vector<CIE *> &cies() const { return cie_list; }
    uint32_t last_reg = 0;

    // COFF import: one description per function from its register-save mask and frame size.
    virtual void read_coff_debug();
    void read_coff_function(SLIST::NODE **cursor);
    void process_savedregs(TABLE_ROW *row, FDE *fde, uint32_t regmask, uint32_t framesize);
    // The mask bit of a register, or 255 when no bit stands for it.
    uint8_t get_reg_bit(const char *name, uint32_t addr, COFF_SECTION *scn);
    uint8_t get_reg_bit(int32_t reg, uint32_t addr, COFF_SECTION *scn);
    static const int8_t dw_regmask_map[32];
    CIE *coff_CIE = nullptr; // shared by every imported description

private:
    CIE *CIE_read(DW_CURSOR &c, uint32_t offset);
    void FDE_read(DW_CURSOR &c, COFF_SECTION *scn, uint32_t at);
    void CFI_read(DW_CURSOR &c, ROW_LIST &rows, TABLE_ROW &row, uint32_t code_alignment, uint32_t end);
    void save_reg(std::vector<REG_INFO> &list, STORE_LOC loc, int32_t reg, int32_t location);

    std::vector<FDE *> fde_list;
    std::vector<CIE *> cie_list;
    std::unordered_map<uint32_t, CIE *> cie_index;
    std::deque<FDE> fde_store;
    std::deque<CIE> cie_store;
    std::deque<std::string> strings;
    COFF_FILE *cfile;
    DWARF_DEBUG *debug;
    PCR_STORE pc_ranges; // the ranges handed out, alive with the model
    ROW_LIST removed_rows;
    const char *function_name(const FDE *f, bool for_xml);
    // Write side: the row the next CFI_write starts from.
    TABLE_ROW prev_row;
    bool has_prev_row = false;
};

#endif
