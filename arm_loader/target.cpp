/*
 * Turns loader operations on memory, registers and set-up into calls of the simulator interface.
 * The driver functions pass one command each and return the interface's result, where 0 is
 * success; the target functions above them fill a shared argument record and turn that into 1 or
 * 0. Lengths go to the interface in bits, while fills, block writes and maps take bytes.
 * target_init must run before the program is loaded: it starts the simulator, checks the program's
 * total size and declares the extra memory ranges.
 */
#include "target.h"

#include "fn.h"
#include "loader.h"
#include "msg.h"
#include "regs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

// ---- driver layer ----

int dvrInitTarget(TRG_INIT *init) {
    // The result is saved before the queue is drained, so errors raised during initialisation are
    // printed whether it succeeded or not.
    int r = TRG_init(init);
    user_clr_errors(-1);
    return r;
}
int dvrReadMem(TRG_CMD cmd, TRG_ARGS *args) { return TRG_call(cmd, args); }
int dvrWriteMem(TRG_CMD cmd, TRG_ARGS *args) { return TRG_call(cmd, args); }
int dvrReadReg(TRG_ARGS *args) { return TRG_call(TRG_REG_READ, args); }
int dvrWriteReg(TRG_ARGS *args) { return TRG_call(TRG_REG_WRITE, args); }
int dvrSetBp(TRG_ARGS *args) { return TRG_call(TRG_BP_SET, args); }
int dvrClearBp(TRG_ARGS *args) { return TRG_call(TRG_BP_CLR, args); }
int dvrClearAllBp(TRG_ARGS *args) { return TRG_call(TRG_BP_RESET, args); }
int dvrRun(TRG_ARGS *args) { return TRG_call(TRG_RUN, args); }
int dvrRunStep(TRG_ARGS *args) { return TRG_call(TRG_STEP, args); }
int dvrRunBenchmark(TRG_ARGS *args) { return TRG_call(TRG_RUN_BENCHMARK, args); }
int dvrRunFree(TRG_ARGS *args) { return TRG_call(TRG_RUN_USERMODE, args); }
int dvrHalt(TRG_ARGS *args) { return TRG_call(TRG_HALT, args); }
int dvrReset(TRG_ARGS *args) { return TRG_call(TRG_RESET, args); }

int dvrStatus(TRG_STATUS *status) {
    TRG_ARGS a{};
    a.trg_buf = status;
    return TRG_call(TRG_STAT, &a);
}

int dvrGetRevision(TRG_REVISION *rev) {
    TRG_ARGS a{};
    a.trg_buf = rev;
    return TRG_call(TRG_REV, &a);
}

// The first argument goes in TRG_check's command position and the second in its class position;
// user_clr_errors passes -1 as the command and varies only the limit.
TRG_ERRORS *dvrCheckError(int32_t err_class, uint32_t limit) {
    return TRG_check(static_cast<TRG_CMD>(err_class), static_cast<TRG_ERR_CLASS>(limit));
}
void dvrDequeue(TRG_ERRORS *err) { TRG_dequeue(err); }
int dvrQuit() {
    TRG_quit();
    return 0;
}
int dvrNoMemoryMapCheck() { return TRG_mode(TRG_MODE_MAP, 0); }
const char *GetError() { return nullptr; }

int user_clr_errors(int print_flag) {
    uint32_t limit = print_flag == -1 ? 0xFFFFFFFFu : 0x7FFFFFFFu;
    int count = 0;
    // The interface may keep handing out the same record; never drain more than it can queue.
    for (int guard = 0; guard < 10000; ++guard) {
        TRG_ERRORS *e = dvrCheckError(-1, limit);
        if (!e) break;
        // The break comes before printing and dequeuing, so a record of negative class is neither
        // counted nor removed.
        if (print_flag != -1 && static_cast<int32_t>(e->trg_err_class) < 0) break;
        ++count;
        // The simulator queues no errors, so the loader has no table of its own texts.
        if (e->trg_err_string && *e->trg_err_string)
            lprintf("%s\n", e->trg_err_string);
        else
            lprintf(" --- TARGET ERROR:#%d,cmd:%d,addr:%lx\n", static_cast<int>(e->trg_err_number),
                    static_cast<int>(e->trg_err_cmd), static_cast<unsigned long>(e->trg_err_addr));
        // Removed only after printing, because the text and numbers are read from the record
        // itself.
        dvrDequeue(e);
    }
    return count;
}

// ---- target functions ----

namespace {

TRG_ARGS targs; // the record the target functions share

// The range includes CT_CHAR, so plain char is sign-extended like signed char.
bool is_signed(int ctype) { return (ctype >= CT_SCHAR && ctype <= CT_LONG) || ctype == CT_ENUM; }

// Must run before each use of targs: the offset, count or attribute of the previous call would
// otherwise carry over, and its buffer pointer may refer to a local variable that is gone.
void clear_args() { targs = TRG_ARGS{}; }

// Which value word goes to the target word at index k of n.
int word_index(int k, int n) {
    // With wide_reversed_le set and a little-endian target, a two-word value has value[1] at addr
    // and value[0] at addr + 4. Writing and reading share this rule, so a value comes back in the
    // order it was given. An unknown byte order counts as little-endian.
    bool reversed = loader_variant->wide_reversed_le ? !target_is_big() : target_is_big();
    return reversed ? n - 1 - k : k;
}

} // namespace

// The page appears only in the trace line, and off matters only up to 32 bits. A wide write that
// fails at its second word leaves the first one written.
int put_mem(uint32_t addr, int page, int width, int off, const uint32_t *value) {
    if (verbose >= 2)
        lprintf("Write memory %lx:%d+%d(%d)\n", static_cast<unsigned long>(addr), page, off, width);
    if (width <= 0 || width > 64) return 0;
    if (width <= 32) {
        uint32_t v = *value;
        clear_args();
        targs.trg_addr = addr;
        targs.trg_len = static_cast<uint32_t>(width);
        targs.trg_off = static_cast<uint32_t>(off);
        targs.trg_buf = &v;
        return dvrWriteMem(TRG_MVAL_WRITE, &targs) == 0 ? 1 : 0;
    }
    // Widths round up to whole words: 40 bits become two full 32-bit writes.
    int n = (width + 31) / 32;
    for (int k = 0; k < n; ++k) {
        uint32_t v = value[word_index(k, n)];
        clear_args();
        targs.trg_addr = addr + 4u * static_cast<uint32_t>(k);
        targs.trg_len = 32;
        targs.trg_buf = &v;
        if (dvrWriteMem(TRG_MVAL_WRITE, &targs) != 0) return 0;
    }
    return 1;
}

int get_mem(uint32_t addr, int page, int width, int off, uint32_t *value, int ctype) {
    if (verbose >= 2)
        lprintf("Read memory %lx:%d+%d(%d)\n", static_cast<unsigned long>(addr), page, off, width);
    if (width <= 0 || width > 64) return 0;
    if (width <= 32) {
        uint32_t v = 0;
        clear_args();
        targs.trg_addr = addr;
        targs.trg_len = static_cast<uint32_t>(width);
        targs.trg_off = static_cast<uint32_t>(off);
        targs.trg_buf = &v;
        if (dvrReadMem(TRG_MVAL_READ, &targs) != 0) return 0;
        // A full 32-bit value skips this step, as shifting 1u by 32 is undefined. For width 8 the
        // mask is 0xFF, so 0x80 becomes 0xFFFFFF80 for a signed type and stays 0x80 otherwise.
        if (width < 32) {
            uint32_t mask = (1u << width) - 1;
            v &= mask;
            if (is_signed(ctype) && (v >> (width - 1)) & 1u) v |= ~mask;
        }
        *value = v;
        return 1;
    }
    int n = (width + 31) / 32;
    for (int k = 0; k < n; ++k) {
        uint32_t v = 0;
        clear_args();
        targs.trg_addr = addr + 4u * static_cast<uint32_t>(k);
        targs.trg_len = 32;
        targs.trg_buf = &v;
        if (dvrReadMem(TRG_MVAL_READ, &targs) != 0) return 0;
        // Words are stored as they arrive, so a failure on the second leaves the output half
        // updated; the narrow path changes it only on success.
        value[word_index(k, n)] = v;
    }
    return 1;
}

int mem_fill(uint32_t value, uint32_t count, uint32_t addr, int page, bool trace) {
    if (verbose && trace)
        lprintf("MEMORY FILL [%08lx:%d],%ld\n", static_cast<unsigned long>(addr), page,
                static_cast<long>(count));
    // The limit also keeps the bit length within 32 bits: 256 MiB times 8 is 2^31.
    if (count > TARGET_RANGE_MAX) return 0;
    uint32_t v = value;
    clear_args();
    targs.trg_addr = addr;
    targs.trg_len = static_cast<uint32_t>(uint64_t{count} * 8);
    targs.trg_count = 32;
    targs.trg_buf = &v;
    return dvrWriteMem(TRG_MVAL_FILL, &targs) == 0 ? 1 : 0;
}

int mem_write(const unsigned char *bytes, uint32_t count, uint32_t addr, int page, bool code, bool trace) {
    if (verbose && trace)
        lprintf("BLOCK WRITE [%08lx:%d],%d\n", static_cast<unsigned long>(addr), page,
                static_cast<int>(count));
    if (count > TARGET_RANGE_MAX) return 0;
    clear_args();
    targs.trg_addr = addr;
    targs.trg_len = static_cast<uint32_t>(uint64_t{count} * 8);
    targs.trg_buf = const_cast<unsigned char *>(bytes);
    // Marks the block as program text for the simulator; data blocks carry no attribute.
    targs.trg_attr = code ? TRG_ATTR_TEXT : 0;
    return dvrWriteMem(TRG_COFF_WRITE, &targs) == 0 ? 1 : 0;
}

int put_reg(int number, uint32_t value) {
    if (verbose >= 2)
        lprintf("Write register %d = %ld (%lx)\n", number, static_cast<long>(static_cast<int32_t>(value)),
                static_cast<unsigned long>(value));
    const REG_ENTRY *r = reg_entry(number);
    if (!r) return 0;
    TRG_REGVAL rv{};
    if (r->reg_size == 8)
        rv.lval = value & 0xFFu;
    else if (r->reg_size == 16)
        rv.lval = value & 0xFFFFu;
    else
        rv.lval = value;
    clear_args();
    // The caller's number is a table row, not an interface id: number 18 (LR) is written as id 14.
    targs.trg_index0 = static_cast<uint32_t>(r->reg_id);
    targs.trg_buf = &rv;
    return dvrWriteReg(&targs) == 0 ? 1 : 0;
}

int get_reg(int number, uint32_t *value) {
    if (verbose >= 2) lprintf("Read register %d\n", number);
    const REG_ENTRY *r = reg_entry(number);
    if (!r) return 0;
    TRG_REGVAL rv{};
    clear_args();
    targs.trg_index0 = static_cast<uint32_t>(r->reg_id);
    targs.trg_buf = &rv;
    // A failed read returns before *value is touched, so the caller's start value stays.
    if (dvrReadReg(&targs) != 0) return 0;
    uint32_t v = rv.lval;
    if (r->reg_size == 8)
        v &= 0xFFu;
    else if (r->reg_size == 16)
        v &= 0xFFFFu;
    *value = v;
    return 1;
}

// ---- set-up ----

void *mralloc(void *ptr, size_t size) {
    // No block can be larger than half the address space; asking for one is a failure.
    void *p = size > PTRDIFF_MAX ? nullptr : ptr ? realloc(ptr, size ? size : 1) : malloc(size ? size : 1);
    // Zero sizes were raised to one byte above, since malloc(0) may return null and would be taken
    // for a failure here. Callers never receive null.
    if (!p) {
        lprintf(">> Out of memory <mralloc>\n");
        exit(1);
    }
    return p;
}

int target_coff(int) { return 1; }

int target_map(uint32_t addr, uint64_t bytes, int page, int attr) {
    // The simulator allocates whatever it is asked for: a file must not make it take more.
    if (bytes > TARGET_RANGE_MAX) return -1;
    TRG_ARGS a{};
    a.trg_addr = addr;
    a.trg_len = static_cast<uint32_t>(bytes * 8);
    a.trg_page = page;
    a.trg_attr = attr;
    return TRG_call(TRG_MAP_SET, &a);
}

// Collects every range as a half-open interval, sorts them by start and sweeps once. The ranges
// mirror what target_init maps and what the loader writes, so a change to either must be followed
// here.
uint64_t image_target_bytes(const TargetImage &image) {
    std::vector<std::pair<uint64_t, uint64_t>> r; // [start, end)
    auto add = [&r](uint32_t addr, uint64_t bytes) {
        // Ends are 64-bit and clipped to the top of the address space: 0x2000 bytes at 0xFFFFF000
        // end at 2^32 and count 0x1000.
        if (bytes) r.emplace_back(addr, std::min<uint64_t>(uint64_t{addr} + bytes, uint64_t{1} << 32));
    };
    if (image.format == TargetImage::elf) {
        for (const TargetSegment &s : image.segments) {
            if (s.p_type != 1) continue;
            // A physical address of 0 falls back to the virtual one, the same choice
            // load_elf_segment makes. When both are set and differ, target_init also maps the
            // virtual range, so it counts as well.
            add(s.p_paddr != 0 ? s.p_paddr : s.p_vaddr, s.p_memsz);
            if (s.p_paddr != 0 && s.p_paddr != s.p_vaddr) add(s.p_vaddr, s.p_memsz);
        }
    } else {
        for (const TargetSection &s : image.sections) {
            if (s.is_bss || s.loads) add(s.s_vaddr, s.size);
            if (s.has_raw && s.s_paddr != s.s_vaddr) add(s.s_paddr, s.size);
        }
    }
    std::sort(r.begin(), r.end());
    uint64_t total = 0, end = 0;
    for (const auto &[lo, hi] : r) {
        // Only the part beyond the furthest end so far is added: [0, 0x100) and [0x80, 0x180) give
        // 0x100 + 0x80 = 0x180.
        const uint64_t from = std::max(lo, end);
        if (hi > from) total += hi - from;
        // The maximum matters for nested ranges; a short one inside a long one must not pull the
        // end back.
        end = std::max(end, hi);
    }
    return total;
}

int target_init(const TargetImage &image) {
    // Static because init receives pointers into these strings, which therefore stay valid after
    // this function returns.
    static std::string parm1, parm2;
    std::string board;
    fn_find(board, 255, proc_file, "D_DIR");

    TRG_INIT init{};
    init.trg_emu_addr = emu_port;
    init.trg_init_opt = init_options;
    init.trg_proc_type = 0;
    parm1 = proc_name;
    strlower(parm1);
    init.trg_parm1 = parm1.data();
    uint32_t parm3 = 0;
    if (is_armload()) {
        parm2 = board;
        // The mask keeps bits 4 to 7 and 9, and the shift then drops bit 4: flags 0x240 give 0x12.
        parm3 = (image.f_flags & 0x2F0u) >> 5;
    } else {
        // The board path only sized this buffer; the simulator gets the memory mode.
        parm2 = endian_mode;
        if (image.format == TargetImage::coff)
            parm3 = (image.f_flags & 0x2F0u) >> 5;
        else if (image.format == TargetImage::elf)
            parm3 = 6u + (image.big_endian ? 16u : 0u);
    }
    init.trg_parm2 = parm2.data();
    init.trg_parm3 = parm3;
    init.trg_parm4 = static_cast<uintptr_t>(quiet);
    init.trg_sys_config = nullptr;
    if (dvrInitTarget(&init) != 0) {
        lprintf("Unable to initialize target\n");
        exit(1);
    }
    dvrNoMemoryMapCheck();

    // Each range has its own limit; together they must not take the host's memory either.
    if (image_target_bytes(image) > TARGET_PROGRAM_MAX) {
        lprintf("cannot set map for program\n");
        exit(1);
    }
    const int rwx = TRG_ATTR_READ | TRG_ATTR_WRITE | TRG_ATTR_EXTERN;
    auto map_or_die = [](uint32_t addr, uint64_t bytes, int page, int attr) {
        if (target_map(addr, bytes, page, attr) != 0) {
            lprintf("cannot set map for program\n");
            exit(1);
        }
    };
    // Only the virtual range of a segment loaded elsewhere is declared here; the range at the load
    // address is left to the loader's own writes and fills.
    if (image.format == TargetImage::elf && !is_armload()) {
        for (const TargetSegment &s : image.segments)
            if (s.p_type == 1 && s.p_paddr != 0 && s.p_paddr != s.p_vaddr)
                map_or_die(s.p_vaddr, s.p_memsz, 0, rwx | ((s.p_flags & 1u) ? TRG_ATTR_TEXT : 0));
    } else if (image.format == TargetImage::coff || is_armload()) {
        for (const TargetSection &s : image.sections) {
            // For armload, a bss section with raw data is not bss here; it falls through to the
            // test of its second address.
            bool bss = is_armload() ? (!s.has_raw && s.is_bss) : s.is_bss;
            if (bss)
                map_or_die(s.s_vaddr, s.size, s.page, rwx);
            else if (s.has_raw && s.s_paddr != s.s_vaddr)
                map_or_die(s.s_paddr, s.size, s.page, rwx | (s.is_text ? TRG_ATTR_TEXT : 0));
        }
    }
    return 1;
}
