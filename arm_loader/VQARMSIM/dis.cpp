// Trace output: disassembly lines, register dumps, usage text and display switches.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "sim_lib.h"

// Set through set_reg_display with inverted sense: a zero argument turns it on, a nonzero one
// turns it off.
int use_basic_regs = 0;
int display_branch_addresses = 1;
int display_debug_indexes = 0;
int display_values_in_hex = 0;
static int dis_thumb_flag = 0;

// Indexed by the 4-bit ARM condition field, so the order is fixed: 0 is EQ, 14 is AL, 15 is NV.
const char *cond_codes[16] = {"EQ", "NE", "CS", "CC", "MI", "PL", "VS", "VC",
                              "HI", "LS", "GE", "LT", "GT", "LE", "AL", "NV"};

// The AL condition is left out of the line. The mnemonic then gets five columns instead of three
// plus two for the suffix, so the CC and TC columns stay aligned for names that fit.
void disassemble_arm_instrn(const char *mnemonic, const char *condition) {
    // A zero count is raised to 1 in the global itself, so code that reads cur_insn_cycle_count
    // after this call sees 1 as well.
    if (cur_insn_cycle_count == 0) cur_insn_cycle_count = 1;
    if (std::strcmp(condition, "AL") == 0)
        std::printf("              PC = %6x: %5s\tCC=%2d\tTC=%lld\n", current_pc, mnemonic,
                    cur_insn_cycle_count, static_cast<long long>(tot_cycl_count));
    else
        std::printf("              PC = %6x: %3s%2s\tCC=%2d\tTC=%lld\n", current_pc, mnemonic, condition,
                    cur_insn_cycle_count, static_cast<long long>(tot_cycl_count));
}

void disassemble_thumb_instrn(const char *, const char *, ...) {}

void dump_disassembly(int, unsigned long) {}

// Reads sixteen entries, so r must point to a full register set. The labels follow the procedure
// call names: r0 to r3 are A1 to A4, r4 to r11 are V1 to V8, whatever use_basic_regs says.
static void dump_regs(const reg_u *r) {
    std::printf("\n");
    std::printf("              A1=%8X  ", r[0].u);
    std::printf("A2=%8X  ", r[1].u);
    std::printf("A3=%8X  ", r[2].u);
    std::printf("A4=%8X\n", r[3].u);
    std::printf("              V1=%8X  ", r[4].u);
    std::printf("V2=%8X  ", r[5].u);
    std::printf("V3=%8X  ", r[6].u);
    std::printf("V4=%8X\n", r[7].u);
    std::printf("              V5=%8X  ", r[8].u);
    std::printf("V6=%8X  ", r[9].u);
    std::printf("V7=%8X  ", r[10].u);
    std::printf("V8=%8X\n", r[11].u);
    std::printf("              IP=%8X  ", r[12].u);
    std::printf("SP=%8X  ", r[13].u);
    std::printf("LR=%8X  ", r[14].u);
    std::printf("PC=%8X\n", r[15].u);
}

// Prints the live register set and clock held in global, without flags.
void dump_reg_info() {
    dump_regs(global.reg);
    std::printf("              CLOCK = %lld\n", static_cast<long long>(global.cycles));
    std::printf("\n");
}

// The registers come from the caller but the flags come from global.shadow_cpsr, so the two agree
// only if the caller passes the set that belongs to that shadow state.
void dump_registerinfo(const reg_u *registers) {
    const cpsr_t &f = global.shadow_cpsr;
    dump_regs(registers);
    std::printf("              FLAG_C=%1d  FLAG_Z=%1d  FLAG_N=%1d  FLAG_V=%1d\n", static_cast<int>(f.flag_c),
                static_cast<int>(f.flag_z), static_cast<int>(f.flag_n), static_cast<int>(f.flag_v));
    std::printf("              TOTAL CYCLE COUNT=%lld\n", static_cast<long long>(tot_cycl_count));
    std::printf("              TOTAL LATENCY = %lld\n", static_cast<long long>(tot_cycl_latency));
    std::printf("\n");
}

// Does not return: the process ends with status 1 once the text is out.
void help(const char *program) {
    std::printf("%s [options] executeable.out\n", program);
    static const char *const lines[] = {
        "\n",
        "Options:\n",
        "  -q          Quiet operation\n",
        "  -c          Dump COFF information\n",
        "  -o ##       Overall timeout (seconds)\n",
        "  -reset      Simulate cold reset before execution\n",
        "  -{arm7,arm9e,arm11}      Architecture to simulate. Default is arm7\n",
        "  -dsp        Enable DSP extensions\n",
        "  -thumb      Start in thumb mode.  (Probably not what you want as\n",
        "              the device usually starts in ARM mode and switches to\n",
        "              Thumb mode as necessary.  Do NOT use for standard C/C++\n",
        "              validations.\n",
        "  -pc_trace   Generate a PC discontinuity trace into named outfile.\n",
        "  -dis        Show disassembly of execution at each PC\n",
        "  -reg        Show register values at each PC\n",
        "  -dbg\t  Output debug information\n",
    };
    for (const char *l : lines) std::fputs(l, stdout);
    std::exit(1);
}

void set_reg_display(int v) { use_basic_regs = v == 0 ? 1 : 0; }
void display_branch_address(int v) { display_branch_addresses = v; }
void display_debug_index(int v) { display_debug_indexes = v; }
void display_hex_values(int v) { display_values_in_hex = v; }
// These two record the mode that is_thumb_mode reports; they do not touch the processor state in
// global.
void switch_to_arm_mode() { dis_thumb_flag = 0; }
void switch_to_thumb_mode() { dis_thumb_flag = 1; }
int is_thumb_mode() { return dis_thumb_flag; }
