// Kordex serial ports: each port moves whole 32-bit words (most significant byte first)
// between its data registers and a host file, one word per period of simulated cycles.
#include "kordex.h"

#include "dma.h"
#include "kestrel_callbacks.h"
#include "kestrel_global.h"
#include "semantics.h"

#include <cstdlib>

namespace {

constexpr u32 CTL_RX_ENABLE = 1u << 0;
constexpr u32 CTL_RRDY = 1u << 1;
constexpr u32 CTL_TX_ENABLE = 1u << 16;
constexpr u32 CTL_TX_READY = 1u << 17;
constexpr u32 rx_event[3] = {13, 15, 18};
constexpr u32 tx_event[3] = {12, 14, 17};

// Files and plain registers of one port. The control flags, periods and due times live in
// global.sp under the same index, so the two arrays must be indexed alike.
struct kordex_port {
    FILE *in;
    FILE *out;
    u32 rx_data;
    u32 dxr;
    u32 rcv_control;
    u8 rcv_fields[9];
    u32 xmt_control;
    u32 pin_control;
};
kordex_port ports[3];

void kordex_warning(const char *format, u32 port) {
    char text[96];
    std::snprintf(text, sizeof text, format, port);
    runtime_warning(text, 0);
}

// The format must take exactly one unsigned argument, the port. The abort keeps the noreturn
// promise even if sim_runtime_error comes back.
[[noreturn]] void kordex_error(const char *format, u32 port, u32 pc) {
    char text[96];
    std::snprintf(text, sizeof text, format, port);
    sim_runtime_error(text, pc);
    std::abort();
}

bool any_enabled() {
    for (const serial_port_t &p : global.sp)
        if (p.flags & (CTL_RX_ENABLE | CTL_TX_ENABLE)) return true;
    return false;
}

void write_control(u32 port, u32 value) {
    serial_port_t &sp = global.sp[port];
    // Bits 1 and 17 are absent from the mask, so a program cannot set the ready flags through this
    // register, and a write leaves both clear.
    u32 now = value & 0x3F9F8B9u;
    u32 changed = sp.flags ^ now;
    // Stored before the enable handling below, because any_enabled and resort_kordex_times read
    // the new flags from here.
    sp.flags = now;
    if (now & (3u << 20)) std::fprintf(stderr, "Kordex%u Ignoring non-zero value for XINTM\n", port);
    if (now & (1u << 15)) std::fprintf(stderr, "Kordex%u Ignoring non-zero value for DLB\n", port);
    if ((now & (3u << 13)) == (3u << 13)) {
        std::fprintf(stderr, "Kordex%u reserved value written to RJUST\n", port);
        std::exit(255);
    }
    if (now & (3u << 4)) std::fprintf(stderr, "Kordex%u Ignoring non-zero value for RINTM\n", port);
    // Acts on a change of the enable bit, so rewriting the same value does not restart a running
    // period. The first word falls due one full period after enabling: at cycle 1000 with a period
    // of 32, tx_time becomes 1032.
    if (changed & CTL_TX_ENABLE) {
        if (now & CTL_TX_ENABLE) {
            sp.tx_time = global.cycle_count + sp.tx_period;
            global.sp_active = 1;
        } else {
            // Another port or the other direction may still be running, so the flag is recomputed
            // over all ports instead of being cleared.
            global.sp_active = any_enabled();
        }
        resort_kordex_times();
    }
    if (changed & CTL_RX_ENABLE) {
        if (now & CTL_RX_ENABLE) {
            sp.rx_time = global.cycle_count + sp.rx_period;
            global.sp_active = 1;
        } else {
            global.sp_active = any_enabled();
        }
        resort_kordex_times();
    }
    note_boundary_devices();
}

// Stores the receive control word without bits 15 and 3 to 0, then unpacks it into rcv_fields by
// the shift and mask table. For example, 0xA0 gives (0xA0 >> 5) & 7 = 5 in field 7. A non-zero
// field 0 or field 3 selects an unsupported mode and ends the run.
void write_rcv_control(u32 port, u32 value) {
    kordex_port &k = ports[port];
    k.rcv_control = value & ~0x800Fu;
    static constexpr struct {
        u32 shift, mask;
    } fields[9] = {{31, 1}, {24, 0x7F}, {21, 7}, {19, 3}, {18, 1}, {16, 3}, {8, 0x7F}, {5, 7}, {4, 1}};
    for (u32 i = 0; i < 9; ++i) {
        k.rcv_fields[i] = static_cast<u8>((k.rcv_control >> fields[i].shift) & fields[i].mask);
        if (i == 0 && k.rcv_fields[0])
            kordex_error("Kordex%u: only single phase operation supported", port, get_pc());
        if (i == 3 && k.rcv_fields[3]) kordex_error("Kordex%u: no companding supported", port, get_pc());
    }
}

} // namespace

void read_kordex_reg(u32 port, u32 offset, u32 *value) {
    kordex_port &k = ports[port % 3];
    serial_port_t &sp = global.sp[port % 3];
    switch (offset) {
    case 0x00:
        if (!(sp.flags & CTL_RRDY)) runtime_warning("Read of Kordex when RRDY = 0 occured", 0);
        // Taking the word clears the ready flag. A read while the flag is already clear is warned
        // about but still returns the last word received.
        sp.flags &= ~CTL_RRDY;
        *value = k.rx_data;
        break;
    case 0x04: *value = k.dxr; break;
    case 0x08: *value = sp.flags; break;
    case 0x0C: *value = k.rcv_control; break;
    case 0x10: *value = k.xmt_control; break;
    case 0x18: *value = 0; break;
    case 0x24: *value = k.pin_control; break;
    default:
        std::fprintf(stderr, "Error reading from unsupported Kordex%u register %08x\n", port, offset);
        *value = 0;
        break;
    }
}

void write_kordex_reg(u32 port, u32 offset, const u32 *value) {
    port %= 3;
    kordex_port &k = ports[port];
    serial_port_t &sp = global.sp[port];
    u32 v = *value;
    switch (offset) {
    case 0x04:
        // A new word is accepted only after the previous one has gone out. A write while the flag
        // is clear is dropped, so the pending word survives.
        if (sp.flags & CTL_TX_READY) k.dxr = v;
        sp.flags &= ~CTL_TX_READY;
        break;
    case 0x08: write_control(port, v); break;
    case 0x0C: write_rcv_control(port, v); break;
    case 0x10: k.xmt_control = v & ~0x800Fu; break;
    case 0x18:
        if (v != 0) std::fprintf(stderr, "Error writing non-zero value to KORDEX%u MCR reg\n", port);
        break;
    case 0x24: k.pin_control = v & 0x3F6F; break;
    default:
        std::fprintf(stderr, "Error writing %08x to unsupported Kordex%u reg no %08x\n", v, port, offset);
        break;
    }
}

void perform_kordex_read(u32 port) {
    kordex_port &k = ports[port];
    u32 length = (k.rcv_control >> 5) & 7;
    if (length > 5) sim_runtime_error("Attempted read of Kordex w/unsupp. value of XWDLEN1", 0);
    if (!k.in) kordex_error("Kordex%u: receive enabled without an input file", port, 0);
    unsigned char b[4];
    // A trailing fragment of one to three bytes counts as end of file, just like no bytes at all.
    if (std::fread(b, 1, 4, k.in) != 4) {
        kordex_warning("Warning, Kordex%u has read past end of file, simulation complete", port);
        sem_func_sim_exit();
    }
    // The first byte lands on top, so file bytes 12 34 56 78 (hex) become 0x12345678. Widening to
    // u32 before the shift keeps a high first byte out of the sign bit of an int.
    k.rx_data = (u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3];
    global.sp[port].flags |= CTL_RRDY;
}

void perform_kordex_write(u32 port) {
    kordex_port &k = ports[port];
    serial_port_t &sp = global.sp[port];
    // A flag still set here means the program has not supplied a word since the last transmission,
    // so the old contents of dxr are sent again.
    if (sp.flags & CTL_TX_READY) kordex_warning("Kordex%u DXR overwrite", port);
    if (((k.xmt_control >> 5) & 7) != 5)
        sim_runtime_error("Attempted write of Kordex w/unsupp. value of XWDLEN1", 0);
    if (!k.out) kordex_error("Kordex%u: transmit enabled without an output file", port, 0);
    unsigned char b[4] = {static_cast<unsigned char>(k.dxr >> 24), static_cast<unsigned char>(k.dxr >> 16),
                          static_cast<unsigned char>(k.dxr >> 8), static_cast<unsigned char>(k.dxr)};
    std::fwrite(b, 1, 4, k.out);
    sp.flags |= CTL_TX_READY;
}

// Recomputes each enabled port's next_time as the earlier of its active directions, and
// sp_next_event as the earliest over the ports. With receive due at 500 and transmit at 420 on one
// port and 460 on another, the results are 420, 460 and 420 overall. It must run after any change
// to an enable bit or a due time. With nothing scheduled, sp_next_event keeps its old value.
void resort_kordex_times() {
    bool found = false;
    double earliest = 0;
    for (serial_port_t &sp : global.sp) {
        bool has = false;
        double t = 0;
        if (sp.flags & CTL_RX_ENABLE) {
            t = sp.rx_time;
            has = true;
        }
        // A negative tx_time means that no transmission is scheduled, so it must not win as the
        // earliest time.
        if ((sp.flags & CTL_TX_ENABLE) && sp.tx_time >= 0 && (!has || sp.tx_time < t)) {
            t = sp.tx_time;
            has = true;
        }
        if (!has) continue;
        sp.next_time = t;
        if (!found || t < earliest) earliest = t;
        found = true;
    }
    if (found) global.sp_next_event = earliest;
}

// Catches up with time t, moving at most one word per direction and port in each pass. With
// receive due at 100 and a period of 100, t = 350 takes three passes, for 100, 200 and 300, and
// leaves rx_time at 400.
void kordex_boundary(double t) {
    while (global.sp_active && t >= global.sp_next_event) {
        bool moved = false;
        for (u32 p = 0; p < 3; ++p) {
            serial_port_t &sp = global.sp[p];
            if (!(sp.flags & (CTL_RX_ENABLE | CTL_TX_ENABLE)) || t < sp.next_time) continue;
            if ((sp.flags & CTL_RX_ENABLE) && t >= sp.rx_time) {
                // The word is transferred before the event and interrupt are raised, so whatever
                // responds to them finds the new data in place.
                perform_kordex_read(p);
                sync_event(rx_event[p]);
                interrupt(rx_event[p]);
                sp.flags |= CTL_RRDY;
                // Advances from the due time rather than from t, so a late call does not make the
                // word rate drift.
                sp.rx_time += sp.rx_period;
                moved = true;
            }
            if ((sp.flags & CTL_TX_ENABLE) && sp.tx_time != -1.0 && t >= sp.tx_time) {
                perform_kordex_write(p);
                sync_event(tx_event[p]);
                interrupt(tx_event[p]);
                sp.tx_time += sp.tx_period;
                moved = true;
            }
        }
        resort_kordex_times();
        // Nothing due although the earliest time has passed (a direction without a time):
        // stop rather than spin.
        if (!moved) break;
    }
}

// Attaches a host file and sets the period for one direction; words start to move once the program
// enables that direction through write_control. Bad arguments or a file that cannot be opened end
// the process.
void kordex_open(u32 port, u32 output, const char *file, double period) {
    // Written as a negated comparison so that NaN is rejected too. A period of zero would leave
    // the due time unchanged and keep kordex_boundary looping forever.
    if (port > 2 || !file || !(period > 0)) {
        std::fputs("Illegal -kordexN option, -kordexN [i=file N] [o=file N]\n", stderr);
        std::exit(255);
    }
    FILE *f = std::fopen(file, output ? "wb" : "rb");
    if (!f) {
        std::fprintf(stderr,
                     output ? "Failed to open file %s for Kordex%d output\n"
                            : "Failed to open file %s for Kordex%d input\n",
                     file, static_cast<int>(port));
        std::exit(255);
    }
    kordex_port &k = ports[port];
    FILE *&slot = output ? k.out : k.in;
    // Opening the same direction again replaces the earlier file, which is closed here because the
    // port owns it.
    if (slot) std::fclose(slot);
    slot = f;
    if (output)
        global.sp[port].tx_period = period;
    else
        global.sp[port].rx_period = period;
}
