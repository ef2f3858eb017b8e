// The six target-driver entry points and the target selection.
#include <cstdio>
#include <cstring>
#include <string>

#include "mxi.h"
#include "qorn_sim.h"
#include "sim_lib.h"

// Turns the driver entry points into simulator set-up and command dispatch. TRG_init works out an
// architecture name and byte order, has armsim_set_targ record them, then prepares the simulator
// and its memory; TRG_call hands each later command to qorn_call. Byte order must be settled
// before configure_mem, which picks the memory access routines once. The other entry points return
// constants or do nothing. A null architecture name makes armsim_set_targ return before it changes
// anything.
void armsim_set_targ(const char *arch_name, const char *endian, int quiet) {
    if (!arch_name) return;
    initFeatureMap();
    const std::string name = arch_name;
    if (name == "thumb2") {
        setFeature(archv6_t2_FEATURE);
        setFeature(media_FEATURE);
        setFeature(DSP_FEATURE);
        setFeature(archv5_and_higher_FEATURE);
        setFeature(archv6_and_higher_FEATURE);
    } else {
        setFeature(archv5_and_lower_FEATURE);
        if (name == "arm9e") {
            setFeature(archv5_and_higher_FEATURE);
            setFeature(DSP_FEATURE);
            setFeature(archv5_FEATURE);
        } else if (name == "arm11") {
            // Runs like "archv6": the ARMv6 loop without cycle counting.
            setFeature(archv6_FEATURE);
        } else {
            setFeature(name);
        }
    }
    const bool big = endian && std::strcmp(endian, "BE") == 0;
    set_endian(big ? TARG_BIG_ENDIAN : TARG_LITTLE_ENDIAN);
    if (!quiet) {
        std::fprintf(stderr, "TARGET CPU: %s, ENDIANNESS: %s\n",
                     name == "thumb2" ? "ARM11/Thumb-2" : arch_name, big ? "BIG" : "LITTLE");
        if (name == "arm11") std::fprintf(stderr, "No cycles measurement for ARM11\n");
    }
}

extern "C" int TRG_init(TRG_INIT *init) {
    TRG_INIT zero{};
    if (!init) init = &zero;
    // With trg_parm3 at 0x1A, a is 2 and e is 0x18, so a QL600 target becomes arm9e in big-endian
    // order. Either of the two endian bits alone is enough to select big-endian.
    const uint32_t a = static_cast<uint32_t>(init->trg_parm3 & 3);
    const uint32_t e = static_cast<uint32_t>(init->trg_parm3 & 0x18);
    const char *name = static_cast<const char *>(init->trg_parm1);
    const int quiet = init->trg_parm4 != 0;
    std::string arch;
    if (name) {
        arch = name;
        // The architecture bits count only for this processor name; with another name they are
        // ignored and the name itself decides.
        if (arch == "QL600" || arch == "ql600") arch = a == 3 ? "thumb2" : a == 2 ? "arm9e" : "arm7";
    }
    armsim_set_targ(name ? arch.c_str() : nullptr, e ? "BE" : "LE", quiet);
    const char *mode = static_cast<const char *>(init->trg_parm2);
    // A board path in trg_parm2 matches neither spelling and leaves the feature unset.
    if (mode && (std::strcmp(mode, "BE32") == 0 || std::strcmp(mode, "be32") == 0)) setFeature(be32_FEATURE);
    // A name that selects none of the run loops would leave every run at the entry point,
    // polled forever: refuse it.
    if (!isFeature(arm7_FEATURE) && !isFeature(archv5_FEATURE) && !isFeature(archv6_FEATURE) &&
        !isFeature(archv6_t2_FEATURE)) {
        // The feature warning has no line end; when quiet nothing has ended it yet.
        const bool open_line = quiet && name && !arch.empty() && feature_map.count(arch) == 0;
        std::fprintf(stderr, "%sNo instruction set for processor \"%s\": use arm7, arm9e or thumb2\n",
                     open_line ? "\n" : "", name ? arch.c_str() : "");
        return TRG_FAIL;
    }
    sim_init();
    armsim_load();
    configure_mem();
    fix_thumb2_tid_stores();
    return TRG_PASS;
}

extern "C" int TRG_call(TRG_CMD cmd, TRG_ARGS *args) {
    TRG_ARGS zero{};
    // A null record is replaced by a zeroed one, so the handlers can read its fields without a
    // test but must still check trg_buf.
    return qorn_call(cmd, args ? *args : zero);
}

extern "C" int TRG_quit(void) { return TRG_PASS; }

extern "C" int TRG_mode(TRG_MODES, int) { return TRG_PASS; }

extern "C" TRG_ERRORS *TRG_check(TRG_CMD, TRG_ERR_CLASS) { return nullptr; }

extern "C" void TRG_dequeue(TRG_ERRORS *) {}
