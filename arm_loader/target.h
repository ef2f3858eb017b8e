// Target access layer: the driver functions (one interface call each) and the target
// functions above them (memory, registers, fills, block writes, set-up and memory map).
#ifndef ARMLOADER_TARGET_H
#define ARMLOADER_TARGET_H

#include "mxi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Driver layer: the interface's result, 0 = success.
int dvrInitTarget(TRG_INIT *init);
int dvrReadMem(TRG_CMD cmd, TRG_ARGS *args);
int dvrWriteMem(TRG_CMD cmd, TRG_ARGS *args);
int dvrReadReg(TRG_ARGS *args);
int dvrWriteReg(TRG_ARGS *args);
int dvrSetBp(TRG_ARGS *args);
int dvrClearBp(TRG_ARGS *args);
int dvrClearAllBp(TRG_ARGS *args);
int dvrRun(TRG_ARGS *args);
int dvrRunStep(TRG_ARGS *args);
int dvrRunBenchmark(TRG_ARGS *args);
int dvrRunFree(TRG_ARGS *args);
int dvrHalt(TRG_ARGS *args);
int dvrStatus(TRG_STATUS *status);
int dvrReset(TRG_ARGS *args);
int dvrGetRevision(TRG_REVISION *rev);
TRG_ERRORS *dvrCheckError(int32_t err_class, uint32_t limit);
void dvrDequeue(TRG_ERRORS *err);
int dvrQuit();
int dvrNoMemoryMapCheck();
const char *GetError();

// Prints and removes the queued target errors; returns how many were printed. With -1
// every error goes; otherwise the drain stops at one of negative class.
int user_clr_errors(int print_flag);

// C types that decide sign extension in get_mem.
enum CType {
    CT_SCHAR = 1,
    CT_CHAR = 2,
    CT_SHORT = 3,
    CT_INT = 4,
    CT_LONG = 5,
    CT_ENUM = 10,
    CT_UCHAR = 12,
    CT_USHORT = 13,
    CT_UINT = 14,
    CT_ULONG = 15
};

// Target functions: 1 for success, 0 for failure. Values wider than 32 bits are arrays of
// 32-bit words (at most two).
int put_mem(uint32_t addr, int page, int width, int off, const uint32_t *value);
int get_mem(uint32_t addr, int page, int width, int off, uint32_t *value, int ctype);
int mem_fill(uint32_t value, uint32_t count, uint32_t addr, int page, bool trace = true);
// trace false: the caller has printed the block's trace line (one block written in pieces).
int mem_write(const unsigned char *bytes, uint32_t count, uint32_t addr, int page, bool code,
              bool trace = true);
int put_reg(int number, uint32_t value);
int get_reg(int number, uint32_t *value);

// A heap block for the target layer: realloc of ptr (malloc when null). On failure prints
// ">> Out of memory <mralloc>" on standard output and ends the program with status 1.
void *mralloc(void *ptr, size_t size);
// Whether the target with this id takes COFF programs: every one does.
int target_coff(int target_id);

// Largest range one map, fill or block write may cover.
constexpr uint64_t TARGET_RANGE_MAX = 256u << 20;
// Most target memory a program may have mapped and loaded, all its ranges together.
constexpr uint64_t TARGET_PROGRAM_MAX = uint64_t{1} << 30;

// What target set-up needs to know of the program file. Section addresses keep the COFF
// header's names: the data go to s_vaddr; s_paddr is the other address of the header.
struct TargetSection {
    uint32_t s_vaddr = 0, s_paddr = 0, size = 0;
    int page = 0;
    bool has_raw = false, is_bss = false, is_text = false;
    bool loads = false; // the loader writes or fills it at s_vaddr
};
struct TargetSegment {
    uint32_t p_type = 0, p_paddr = 0, p_vaddr = 0, p_memsz = 0, p_flags = 0;
};
struct TargetImage {
    enum Format { other, coff, elf } format = coff;
    uint32_t f_flags = 0; // COFF file header flags
    bool big_endian = false;
    std::vector<TargetSection> sections;
    std::vector<TargetSegment> segments;
};

// Initialises the simulator for the program and declares its memory map; ends the program
// with status 1 when the simulator refuses either. Uses init_options (set_target_byte_order).
int target_init(const TargetImage &image);
// Bytes of target memory the program's maps and loads cover (overlaps counted once).
uint64_t image_target_bytes(const TargetImage &image);
// One TRG_MAP_SET; 0 for success.
int target_map(uint32_t addr, uint64_t bytes, int page, int attr);

#endif
