// Architecture features, the ISA map, instruction-set states, processor modes and the
// packed status word.
#include "sim_lib.h"

// Tracks which architecture features the simulated ARM core has, which instruction-set state it is
// in and which processor mode is active. Name lookups go through feature_map and isa_map, so
// initFeatureMap and initISAMap must run before setFeature, unsetFeature or setISA is called with
// a string. Status lives in two forms, separate fields in global.shadow_cpsr and a packed word in
// global.cpsr, with read_cpsr packing and write_cpsr unpacking. global.reg holds the live
// registers, and set_cpu_mode exchanges them with the per-mode banks.
feature_map_t feature_map;
feature_set_t feature_set;
isa_map_t isa_map;
// Zero until a state is chosen, then 1 for ARM and 2 for Thumb.
int current_mode;

void initFeatureMap() {
    // Each position becomes the feature_t value, so the order must match the enum: "DSP" maps to 0
    // and "thumb" to 13.
    static const char *const names[FEATURE_COUNT] = {"DSP",
                                                     "archv5",
                                                     "archv5_and_higher",
                                                     "archv5_and_lower",
                                                     "archv6",
                                                     "archv6_and_higher",
                                                     "archv6_and_lower",
                                                     "archv6_t2",
                                                     "arm",
                                                     "arm7",
                                                     "arm9t",
                                                     "be32",
                                                     "media",
                                                     "thumb"};
    for (int i = 0; i < FEATURE_COUNT; ++i) feature_map[names[i]] = static_cast<feature_t>(i);
}

feature_t findFeature(const std::string &name) {
    auto it = feature_map.find(name);
    if (it != feature_map.end()) return it->second;
    std::fprintf(stderr, "WARNING: ");
    std::fprintf(stderr, "Invalid FEATURE: %s will be ignored", name.c_str());
    return FEATURE_NONE;
}

bool isFeature(const std::string &name) { return isFeature(findFeature(name)); }

void setFeature(feature_t f) {
    if (f < 0 || f >= FEATURE_COUNT) return;
    feature_set.set(f);
    // Each change to feature_set here ends with this call; a new function that edits the set needs
    // it too.
    updateFeatures();
}
void setFeature(const std::string &name) { setFeature(findFeature(name)); }

void unsetFeature(feature_t f) {
    if (f < 0 || f >= FEATURE_COUNT) return;
    feature_set.reset(f);
    updateFeatures();
}
void unsetFeature(const std::string &name) { unsetFeature(findFeature(name)); }

void clearFeatures() {
    feature_set.reset();
    updateFeatures();
}

void initISAMap() { isa_map["arm"] = arm_ISA; }

isa_t findISA(const std::string &name) {
    auto it = isa_map.find(name);
    if (it != isa_map.end()) return it->second;
    std::fprintf(stderr, "WARNING: ");
    std::fprintf(stderr, "Invalid ISA: %s will be ignored", name.c_str());
    return ISA_NONE;
}

// Clears the whole set first, so individual features have to be set after the ISA or they are
// lost.
void setISA(isa_t isa) {
    clearFeatures();
    if (isa == arm_ISA) setFeature(arm_FEATURE);
}
void setISA(const std::string &name) { setISA(findISA(name)); }

// ---------------------------------------------------------------------------------------------
// Instruction-set states.

void set_arm_mode() {
    global.sz_1_inst = 4;
    global.sz_2_inst = 8;
    switch_isa_mode(arm);
    // Keeps the T bit that read_cpsr packs in step with the chosen state; write_cpsr alone changes
    // only the bit, not the instruction sizes.
    global.shadow_cpsr.flag_t = 0;
    current_mode = 1;
}

void set_thumb_mode() {
    global.sz_1_inst = 2;
    global.sz_2_inst = 4;
    switch_isa_mode(thumb);
    global.shadow_cpsr.flag_t = 1;
    current_mode = 2;
}

// ---------------------------------------------------------------------------------------------
// Status word and modes.

void read_cpsr() {
    const cpsr_t &c = global.shadow_cpsr;
    global.cpsr = (c.flag_n & 1) << 31 | (c.flag_z & 1) << 30 | (c.flag_c & 1) << 29 | (c.flag_v & 1) << 28 |
                  (c.flag_q & 1) << 27 | (c.flag_ge[3] & 1) << 19 | (c.flag_ge[2] & 1) << 18 |
                  (c.flag_ge[1] & 1) << 17 | (c.flag_ge[0] & 1) << 16 | (c.flag_i & 1) << 7 |
                  (c.flag_f & 1) << 6 | (c.flag_t & 1) << 5 | (c.mode & 0x1F);
}

void write_cpsr() {
    const uint32_t w = global.cpsr;
    cpsr_t &c = global.shadow_cpsr;
    c.flag_n = (w >> 31) & 1;
    c.flag_z = (w >> 30) & 1;
    c.flag_c = (w >> 29) & 1;
    c.flag_v = (w >> 28) & 1;
    c.flag_q = (w >> 27) & 1;
    c.flag_ge[3] = (w >> 19) & 1;
    c.flag_ge[2] = (w >> 18) & 1;
    c.flag_ge[1] = (w >> 17) & 1;
    c.flag_ge[0] = (w >> 16) & 1;
    c.flag_i = (w >> 7) & 1;
    c.flag_f = (w >> 6) & 1;
    c.flag_t = (w >> 5) & 1;
    // Only the shadow field changes. global.cpu_mode still names the old mode, so a following
    // set_cpu_mode call sees a difference and swaps the banks.
    c.mode = w & 0x1F;
}

static inline bool user_or_system(uint32_t m) { return m == user_mode || m == system_mode; }

static uint32_t *bank_of(uint32_t m, uint32_t **spsr) {
    switch (m) {
    case interrupt_mode: *spsr = &global.irq.spsr; return global.irq.reg;
    case supervisor_mode: *spsr = &global.svc.spsr; return global.svc.reg;
    case abort_mode: *spsr = &global.abt.spsr; return global.abt.reg;
    case undefined_mode: *spsr = &global.und.spsr; return global.und.reg;
    default: *spsr = nullptr; return nullptr;
    }
}

// Saves the outgoing mode's registers before loading the incoming ones, because both use the same
// slots of global.reg. User and system share one bank, so a switch between them moves no
// registers.
void set_cpu_mode(uint32_t mode) {
    const uint32_t old = global.cpu_mode;
    if (mode == old) return;
    if (!(user_or_system(old) && user_or_system(mode))) {
        reg_u *r = global.reg;
        uint32_t *spsr;
        if (user_or_system(old)) {
            global.usr.reg[5] = r[13].u;
            global.usr.reg[6] = r[14].u;
        } else if (old == fast_interrupt_mode) {
            // FIQ has its own r8 to r12, while the other modes share one set. During FIQ the
            // shared values wait in usr.reg[0..4]; slots 5 and 6 hold r13 and r14.
            for (int i = 0; i < 5; ++i) {
                global.fiq.reg[i] = r[8 + i].u;
                r[8 + i].u = global.usr.reg[i];
            }
            global.fiq.reg[5] = r[13].u;
            global.fiq.reg[6] = r[14].u;
            global.fiq.spsr = global.spsr;
        } else if (uint32_t *b = bank_of(old, &spsr)) {
            b[0] = r[13].u;
            b[1] = r[14].u;
            *spsr = global.spsr;
        }
        if (user_or_system(mode)) {
            r[13].u = global.usr.reg[5];
            r[14].u = global.usr.reg[6];
        } else if (mode == fast_interrupt_mode) {
            for (int i = 0; i < 5; ++i) {
                global.usr.reg[i] = r[8 + i].u;
                r[8 + i].u = global.fiq.reg[i];
            }
            r[13].u = global.fiq.reg[5];
            r[14].u = global.fiq.reg[6];
            global.spsr = global.fiq.spsr;
        } else if (uint32_t *b = bank_of(mode, &spsr)) {
            r[13].u = b[0];
            r[14].u = b[1];
            global.spsr = *spsr;
        }
    }
    global.shadow_cpsr.mode = mode;
    global.cpu_mode = mode;
}

void reset_arm() {
    set_cpu_mode(supervisor_mode);
    // Needed when cpu_mode is already supervisor: set_cpu_mode then returns early, and a mode
    // field altered by write_cpsr would survive.
    global.shadow_cpsr.mode = supervisor_mode;
    global.shadow_cpsr.flag_t = 0;
    global.shadow_cpsr.flag_i = 1;
    global.shadow_cpsr.flag_f = 1;
    global.pc = 0;
    global.next_pc = 0;
    global.trace_pc = 0;
}

int InAPrivilegedMode() { return global.shadow_cpsr.mode != user_mode; }
int CurrentModeHasSPSR() { return global.cpu_mode != user_mode; }
