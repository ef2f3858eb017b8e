// trgrun: runs an ARM ELF program on the simulator through the target-driver interface alone.
//
// The program's segments are loaded with the map and memory commands, SP and PC are set, and
// the core runs with TRG_RUN / TRG_STAT polling under an instruction budget. ARM semihosting
// is served at the SWI vector: address 8 holds MOVS PC, LR with a breakpoint on it, and each
// stop there is one call whose operation is in R0 and whose argument is in R1. The same ELF
// runs under qemu-arm, which serves semihosting natively, so the two outputs can be compared.
#include "mxi.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSwiVector = 8;
constexpr uint32_t kUndefVector = 4;
constexpr uint32_t kThumbEntry = 0x14; // trampoline into a Thumb entry point
constexpr uint32_t kPollRun = 500;     // what one TRG_STAT poll runs while the core is running
constexpr int kExitBudget = 124;
constexpr int kExitUndef = 125;
constexpr int kExitUsage = 126;
constexpr int kExitLoad = 127;

struct Options {
    std::string core = "arm9e";
    std::string file;
    uint64_t budget = 4000000000ull;
    uint32_t sp = 0;
    bool have_sp = false;
    bool stats = false;
    bool banner = false;
};

[[noreturn]] void fail(int status, const char *fmt, const char *arg = "") {
    std::fflush(stdout);
    std::fprintf(stderr, "trgrun: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\n");
    std::exit(status);
}

void usage() {
    std::fprintf(stderr, "usage: trgrun [-c arm7|arm9e|thumb2] [-n budget] [-sp addr] [-s] [-v] program.elf\n"
                         "  -c     core to simulate (default arm9e)\n"
                         "  -n     instruction budget (default 4000000000)\n"
                         "  -sp    initial stack pointer (by default the program's start-up code sets SP)\n"
                         "  -s     print instruction and cycle counts on standard error at the end\n"
                         "  -v     let the simulator print its target banner\n");
    std::exit(kExitUsage);
}

uint64_t parse_number(const char *s) {
    char *end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (!*s || *end) fail(kExitUsage, "bad number '%s'", s);
    return v;
}

Options parse_args(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "-c")
            o.core = value();
        else if (a == "-n")
            o.budget = parse_number(value());
        else if (a == "-sp") {
            uint64_t v = parse_number(value());
            if (v > 0xFFFFFFFFull) fail(kExitUsage, "stack pointer '%s' is not a 32-bit address", argv[i]);
            o.sp = static_cast<uint32_t>(v);
            o.have_sp = true;
        } else if (a == "-s")
            o.stats = true;
        else if (a == "-v")
            o.banner = true;
        else if (a == "-h" || a == "--help")
            usage();
        else if (!a.empty() && a[0] == '-')
            fail(kExitUsage, "unknown option '%s'", a.c_str());
        else if (o.file.empty())
            o.file = a;
        else
            usage();
    }
    if (o.file.empty()) usage();
    if (o.core != "arm7" && o.core != "arm9e" && o.core != "thumb2")
        fail(kExitUsage, "unknown core '%s' (arm7, arm9e or thumb2)", o.core.c_str());
    return o;
}

// ---- minimal ELF32 reader: the header and the program headers, every field range-checked ----

struct Segment {
    uint32_t vaddr, filesz, memsz, flags, offset;
};

struct Elf {
    bool big = false;
    bool be8 = false;
    uint32_t entry = 0;
    std::vector<Segment> segments;
    std::vector<uint8_t> bytes;

    uint32_t u16(size_t off) const {
        return big ? (uint32_t(bytes[off]) << 8 | bytes[off + 1])
                   : (uint32_t(bytes[off + 1]) << 8 | bytes[off]);
    }
    uint32_t u32(size_t off) const {
        uint32_t b0 = bytes[off], b1 = bytes[off + 1], b2 = bytes[off + 2], b3 = bytes[off + 3];
        return big ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
    }
};

Elf read_elf(const std::string &path) {
    Elf e;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) fail(kExitLoad, "cannot open '%s'", path.c_str());
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) e.bytes.insert(e.bytes.end(), buf, buf + n);
    std::fclose(f);
    const auto &b = e.bytes;
    if (b.size() < 52 || std::memcmp(b.data(),
                                     "\x7f"
                                     "ELF",
                                     4) != 0)
        fail(kExitLoad, "'%s' is not an ELF file", path.c_str());
    if (b[4] != 1) fail(kExitLoad, "'%s' is not a 32-bit ELF file", path.c_str());
    if (b[5] != 1 && b[5] != 2) fail(kExitLoad, "'%s' has an unknown byte order", path.c_str());
    e.big = b[5] == 2;
    if (e.u16(18) != 40) fail(kExitLoad, "'%s' is not an ARM program", path.c_str());
    if (e.u16(16) != 2) fail(kExitLoad, "'%s' is not an executable", path.c_str());
    e.entry = e.u32(24);
    e.be8 = (e.u32(36) & 0x00800000u) != 0;
    uint32_t phoff = e.u32(28), phentsize = e.u16(42), phnum = e.u16(44);
    if (phnum == 0) fail(kExitLoad, "'%s' has no program headers", path.c_str());
    if (phentsize < 32 || phoff > b.size() || uint64_t(phentsize) * phnum > b.size() - phoff)
        fail(kExitLoad, "'%s' has a corrupt program header table", path.c_str());
    for (uint32_t i = 0; i < phnum; ++i) {
        size_t p = size_t(phoff) + size_t(i) * phentsize;
        if (e.u32(p) != 1) // PT_LOAD
            continue;
        Segment s{e.u32(p + 8), e.u32(p + 16), e.u32(p + 20), e.u32(p + 24), e.u32(p + 4)};
        if (s.filesz > s.memsz || s.offset > b.size() || s.filesz > b.size() - s.offset)
            fail(kExitLoad, "'%s' has a segment outside the file", path.c_str());
        if (s.memsz == 0) continue;
        if (uint64_t(s.vaddr) + s.memsz > 0x100000000ull)
            fail(kExitLoad, "'%s' has a segment that wraps past the end of the address space", path.c_str());
        e.segments.push_back(s);
    }
    if (e.segments.empty()) fail(kExitLoad, "'%s' has nothing to load", path.c_str());
    return e;
}

// ---- target-driver helpers ----

int call(TRG_CMD cmd, TRG_ARGS &a) { return TRG_call(cmd, &a); }

TRG_ARGS args_at(uint32_t addr) {
    TRG_ARGS a;
    std::memset(&a, 0, sizeof a);
    a.trg_addr = addr;
    return a;
}

uint32_t read_reg(uint32_t id) {
    TRG_REGVAL v;
    v.lval = 0;
    TRG_ARGS a = args_at(0);
    a.trg_index0 = id;
    a.trg_buf = &v;
    if (call(TRG_REG_READ, a) != 0) fail(kExitLoad, "register read failed");
    return v.lval;
}

void write_reg(uint32_t id, uint32_t value) {
    TRG_REGVAL v;
    v.lval = value;
    TRG_ARGS a = args_at(0);
    a.trg_index0 = id;
    a.trg_buf = &v;
    if (call(TRG_REG_WRITE, a) != 0) fail(kExitLoad, "register write failed");
}

uint32_t read_unit(uint32_t addr, uint32_t bits) {
    uint32_t v = 0;
    TRG_ARGS a = args_at(addr);
    a.trg_len = bits;
    a.trg_buf = &v;
    call(TRG_MVAL_READ, a);
    return v;
}

void read_block(uint32_t addr, uint8_t *dst, uint32_t n) {
    // Block reads stay within one 4 KB chunk so that each lies inside one segment.
    while (n > 0) {
        uint32_t chunk = 0x1000 - (addr & 0xFFF);
        if (chunk > n) chunk = n;
        TRG_ARGS a = args_at(addr);
        a.trg_len = chunk * 8;
        a.trg_buf = dst;
        if (call(TRG_MBLOCK_READ, a) != 0) std::memset(dst, 0, chunk);
        addr += chunk;
        dst += chunk;
        n -= chunk;
    }
}

void load_bytes(uint32_t addr, const uint8_t *src, uint32_t n, bool text) {
    // The map first (an instruction segment for code), then the contents in loader-sized pieces.
    TRG_ARGS m = args_at(addr);
    m.trg_len = n * 8;
    m.trg_attr = text ? TRG_ATTR_TEXT : TRG_ATTR_GLOBAL;
    call(TRG_MAP_SET, m);
    const uint32_t piece = TRG_MAX_MBLK / 8;
    for (uint32_t done = 0; done < n; done += piece) {
        uint32_t k = n - done < piece ? n - done : piece;
        TRG_ARGS w = args_at(addr + done);
        w.trg_len = k * 8;
        w.trg_attr = m.trg_attr;
        w.trg_buf = const_cast<uint8_t *>(src + done);
        call(TRG_COFF_WRITE, w);
    }
}

void zero_fill(uint32_t addr, uint32_t n) {
    uint32_t zero = 0;
    TRG_ARGS a = args_at(addr);
    a.trg_len = n * 8;
    a.trg_buf = &zero;
    a.trg_count = 32;
    call(TRG_MVAL_FILL, a);
}

uint32_t status() {
    TRG_STATUS s = 0;
    TRG_ARGS a = args_at(0);
    a.trg_buf = &s;
    call(TRG_STAT, a);
    return s;
}

// ---- the vector page: undefined-instruction and SWI vectors, semihosting stop ----

void put_word(std::vector<uint8_t> &v, uint32_t w, bool big) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(big ? w >> (24 - 8 * i) : w >> (8 * i)));
}

void install_vectors(const Elf &e) {
    for (const Segment &s : e.segments)
        if (s.vaddr < 0x20) fail(kExitLoad, "'%s' overlaps the vector page (addresses below 0x20)", "");
    // Instructions are in data byte order, except in BE-8 images, whose code is little-endian.
    bool big_code = e.big && !e.be8;
    std::vector<uint8_t> page;
    const uint32_t loop = 0xEAFFFFFE; // B .
    for (uint32_t a = 0; a < 0x14; a += 4)
        put_word(page, a == kSwiVector ? 0xE1B0F00E /* MOVS PC, LR */ : loop, big_code);
    // A Thumb entry point is reached through ARM code, since the driver interface cannot set
    // the T bit: LDR R12, [PC, #0]; BX R12; the entry address.
    put_word(page, 0xE59FC000, big_code);
    put_word(page, 0xE12FFF1C, big_code);
    put_word(page, e.entry, e.big);
    load_bytes(0, page.data(), uint32_t(page.size()), true);
    TRG_ARGS b = args_at(kSwiVector);
    call(TRG_BP_SET, b);
}

// ---- semihosting ----

struct Counters {
    uint64_t insts = 0;
    uint64_t cycles = 0;
    uint32_t last_clk = 0;
};

void add_cycles(Counters &c) {
    uint32_t clk = read_reg(TRG_CLK_ID);
    c.cycles += uint32_t(clk - c.last_clk); // the register is the low word: count deltas
    c.last_clk = clk;
}

void write_out(int fd, const uint8_t *p, size_t n) { std::fwrite(p, 1, n, fd == 2 ? stderr : stdout); }

// Returns true when the program asked to exit; *code is then its exit status.
bool serve_semihosting(int *code) {
    uint32_t op = read_reg(0), arg = read_reg(1);
    uint32_t result = 0;
    switch (op) {
    case 0x03: { // SYS_WRITEC
        uint8_t ch = uint8_t(read_unit(arg, 8));
        write_out(1, &ch, 1);
        break;
    }
    case 0x04: { // SYS_WRITE0
        std::vector<uint8_t> s;
        for (uint32_t a = arg; s.size() < (1u << 20); ++a) {
            uint8_t ch = uint8_t(read_unit(a, 8));
            if (!ch) break;
            s.push_back(ch);
        }
        write_out(1, s.data(), s.size());
        break;
    }
    case 0x05: { // SYS_WRITE: {handle, buffer, length}; returns the bytes not written
        uint32_t fd = read_unit(arg, 32), ptr = read_unit(arg + 4, 32), len = read_unit(arg + 8, 32);
        if ((fd == 1 || fd == 2) && len <= (64u << 20)) {
            std::vector<uint8_t> buf(len);
            read_block(ptr, buf.data(), len);
            write_out(int(fd), buf.data(), buf.size());
            result = 0;
        } else {
            result = len;
        }
        break;
    }
    case 0x18: // SYS_EXIT: the reason code itself
        *code = arg == 0x20026 ? 0 : 1;
        return true;
    case 0x20: { // SYS_EXIT_EXTENDED: {reason, subcode}
        uint32_t reason = read_unit(arg, 32), sub = read_unit(arg + 4, 32);
        *code = reason == 0x20026 ? int(sub & 0xFF) : 1;
        return true;
    }
    default:
        std::fflush(stdout);
        std::fprintf(stderr, "trgrun: unsupported semihosting operation 0x%x\n", op);
        result = 0xFFFFFFFFu;
        break;
    }
    write_reg(0, result);
    return false;
}

} // namespace

int main(int argc, char **argv) {
    Options opt = parse_args(argc, argv);
    Elf elf = read_elf(opt.file);

    static char name[16];
    static char mem_mode[8];
    std::snprintf(name, sizeof name, "%s", opt.core.c_str());
    std::snprintf(mem_mode, sizeof mem_mode, "%s", elf.big && !elf.be8 ? "BE32" : "be8");
    TRG_INIT init;
    std::memset(&init, 0, sizeof init);
    init.trg_emu_addr = TRG_IO_BASE;
    init.trg_parm1 = name;
    init.trg_parm2 = mem_mode;
    init.trg_parm3 = elf.big ? 0x10 : 0;
    init.trg_parm4 = opt.banner ? 0 : 1;
    TRG_init(&init);
    TRG_mode(TRG_MODE_MAP, 0);

    install_vectors(elf);
    for (const Segment &s : elf.segments) {
        if (s.filesz) load_bytes(s.vaddr, elf.bytes.data() + s.offset, s.filesz, (s.flags & 1) != 0);
        if (s.memsz > s.filesz) zero_fill(s.vaddr + s.filesz, s.memsz - s.filesz);
    }
    if (opt.have_sp) write_reg(13, opt.sp);
    write_reg(15, (elf.entry & 1) ? kThumbEntry : elf.entry);

    Counters cnt;
    auto t0 = std::chrono::steady_clock::now();
    int code = 0;
    bool exited = false;
    while (!exited) {
        if (cnt.insts >= opt.budget) {
            std::fflush(stdout);
            std::fprintf(stderr, "trgrun: instruction budget of %llu exhausted at pc 0x%08x\n",
                         (unsigned long long)opt.budget, read_reg(15));
            return kExitBudget;
        }
        // One step to get going (it executes the instruction under a breakpoint just served),
        // then poll: each poll that leaves the core running has executed exactly kPollRun more.
        TRG_ARGS r = args_at(0);
        r.trg_count = 1;
        call(TRG_RUN, r);
        cnt.insts += 1;
        uint32_t st;
        while ((st = status()) == TRG_STAT_EMU_RUN) {
            cnt.insts += kPollRun;
            if (cnt.insts >= opt.budget) break;
        }
        if (st == TRG_STAT_EMU_RUN) continue; // budget test at the loop head
        uint32_t pc = read_reg(15);
        if (pc == kSwiVector) {
            exited = serve_semihosting(&code);
        } else if (pc == kUndefVector) {
            std::fflush(stdout);
            std::fprintf(stderr, "trgrun: undefined instruction, stopped at the vector (LR = 0x%08x)\n",
                         read_reg(14));
            return kExitUndef;
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "trgrun: stopped with status 0x%x at pc 0x%08x\n", st, pc);
            return kExitUndef;
        }
        add_cycles(cnt);
    }
    auto t1 = std::chrono::steady_clock::now();
    std::fflush(stdout);
    if (opt.stats) {
        double sec = std::chrono::duration<double>(t1 - t0).count();
        std::fprintf(stderr, "trgrun: core %s, %llu instructions, %llu cycles, %.3f s, %.2f MIPS\n",
                     opt.core.c_str(), (unsigned long long)cnt.insts, (unsigned long long)cnt.cycles, sec,
                     sec > 0 ? double(cnt.insts) / sec / 1e6 : 0.0);
    }
    return code;
}
