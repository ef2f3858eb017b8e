// Control-register moves: the register maps by crlo (and, under Varzo, the extended codes) and
// the decoding of a move from them.
#include "semantics.h"
#include "sim_decode.h"
#include "sim_pred.h"

// Turns a move to or from a control register into an action. apply_mvc takes the direction and
// register code from the opcode, finds an entry by instruction set in the 32-row tables or the
// range list, and copies its handler and kind. It then fills in the source, masks and, for
// supervisor entries on Varzo, the predicate. An entry of kind 0 marks a move that does not exist,
// and the word is then reported as unrecognized.
#define RD(kind, reg)                                                                                        \
    { kind, sem_func_mvc_##reg##2r_S, #reg, 0, 0 }
#define WR(kind, reg)                                                                                        \
    { kind, sem_func_mvc_r2##reg##_S, #reg, 0, 0 }
// The C variants supply the fourth field, cst, which tells apart registers sharing one handler,
// such as gply 0 and 1.
#define RDC(kind, reg, c)                                                                                    \
    { kind, sem_func_mvc_##reg##2r_S, #reg, c, 0 }
#define WRC(kind, reg, c)                                                                                    \
    { kind, sem_func_mvc_r2##reg##_S, #reg, c, 0 }
// The S variants set the last field, sup, which makes apply_mvc swap the predicate on Varzo.
#define RDS(kind, reg)                                                                                       \
    { kind, sem_func_mvc_##reg##2r_S, #reg, 0, 1 }
#define WRS(kind, reg)                                                                                       \
    { kind, sem_func_mvc_r2##reg##_S, #reg, 0, 1 }
// Kind 0 is what the lookups test for, so a real register must have a nonzero kind.
#define NONE                                                                                                 \
    { 0, nullptr, nullptr, 0, 0 }

// Columns: DZV-A, DZV-F and Lumen; DZV-B; Varzo.
const mvc_reg_t mvc_read_lo[32][3] = {
    {RD(144, amr), RD(144, amr), RD(144, amr)},
    {RD(145, csr), RD(145, csr), RD(145, csr)},
    {RDS(146, ifr), RDS(146, ifr), RDS(146, ifr)},
    {NONE, NONE, NONE},
    {RDS(147, ier), RDS(147, ier), RDS(147, ier)},
    {RDS(148, istp), RDS(148, istp), RDS(148, istp)},
    {RDS(149, irp), RDS(149, irp), RDS(149, irp)},
    {RDS(150, nrp), RDS(150, nrp), RDS(150, nrp)},
    {RD(151, in), RD(151, in), NONE},
    {NONE, NONE, NONE},
    {RD(152, acr), RD(152, acr), RD(166, tscl)},
    {RD(153, adr), RD(153, adr), RD(167, tsch)},
    {RD(154, arp), RD(154, arp), RD(154, arp)},
    {NONE, NONE, RD(168, ilc)},
    {RD(155, strm_hold), RDC(179, hwbp, 0), RD(169, rilc)},
    {RD(156, pdata), RD(156, pdata), RDS(182, rep)},
    {RD(157, pce1), RD(157, pce1), RD(157, pce1)},
    {RD(158, tcr), RD(158, tcr), RD(170, dnum)},
    {RD(159, fadcr), RD(159, fadcr), RD(159, fadcr)},
    {RD(160, faucr), RD(160, faucr), RD(160, faucr)},
    {RD(161, fmcr), RD(161, fmcr), RD(161, fmcr)},
    {NONE, NONE, RD(171, ssr)},
    {NONE, NONE, RDC(172, gply, 0)},
    {NONE, NONE, RDC(172, gply, 1)},
    {NONE, RD(162, gfpgfr), RD(162, gfpgfr)},
    {RDS(163, dier), RDS(163, dier), RDS(163, dier)},
    {NONE, NONE, RD(173, tsr)},
    {NONE, NONE, RDS(174, itsr)},
    {NONE, NONE, RDS(175, ntsr)},
    {NONE, NONE, RDS(176, efr)},
    {RD(164, em), RD(164, em), NONE},
    {RD(165, er), RD(165, er), RDS(177, ierr)},
};

// Same columns as the read table, but a code may name another register here: row 2 reads ifr and
// writes isr, row 29 reads efr and writes ecr. The sup flag can differ too, as for tsr in row 26.
const mvc_reg_t mvc_write_lo[32][3] = {
    {WR(183, amr), WR(183, amr), WR(183, amr)},
    {WR(184, csr), WR(184, csr), WR(184, csr)},
    {WRS(185, isr), WRS(185, isr), WRS(185, isr)},
    {WRS(186, icr), WRS(186, icr), WRS(186, icr)},
    {WRS(187, ier), WRS(187, ier), WRS(187, ier)},
    {WRS(188, istp), WRS(188, istp), WRS(188, istp)},
    {WRS(189, irp), WRS(189, irp), WRS(189, irp)},
    {WRS(190, nrp), WRS(190, nrp), WRS(190, nrp)},
    {NONE, NONE, NONE},
    {WR(191, out), WR(191, out), NONE},
    {WR(192, acr), WR(192, acr), WR(205, tscl)},
    {WR(193, adr), WR(193, adr), WR(206, tsch)},
    {WR(194, arp), WR(194, arp), WR(194, arp)},
    {NONE, NONE, WR(207, ilc)},
    {WR(195, strm_hold), WRC(217, hwbp, 0), WR(208, rilc)},
    {WR(196, pdata), WR(196, pdata), WRS(220, rep)},
    {NONE, NONE, NONE},
    {WR(197, tcr), WR(197, tcr), NONE},
    {WR(198, fadcr), WR(198, fadcr), WR(198, fadcr)},
    {WR(199, faucr), WR(199, faucr), WR(199, faucr)},
    {WR(200, fmcr), WR(200, fmcr), WR(200, fmcr)},
    {NONE, NONE, WR(209, ssr)},
    {NONE, NONE, WRC(210, gply, 0)},
    {NONE, NONE, WRC(210, gply, 1)},
    {NONE, WR(201, gfpgfr), WR(201, gfpgfr)},
    {WRS(202, dier), WRS(202, dier), WRS(202, dier)},
    {NONE, NONE, WRS(211, tsr)},
    {NONE, NONE, WRS(212, itsr)},
    {NONE, NONE, WRS(213, ntsr)},
    {NONE, NONE, WRS(214, ecr)},
    {WR(203, em), WR(203, em), NONE},
    {WR(204, er), WR(204, er), WRS(215, ierr)},
};

// Varzo codes with bit 4 of crhi set.
struct mvc_high_t {
    // Both ends are inclusive.
    u16 first, last;
    mvc_reg_t read, write;
    u16 cst_base; // cst = code - cst_base for indexed registers
};
// Codes are crhi * 32 + crlo, so crhi 18 with crlo 18 is 0x252. The tcrr range starts at 0x3FD
// with base 0x3FC, which makes its indexes run from 1 to 3.
static const mvc_high_t mvc_high[] = {
    {0x210, 0x210, RD(157, pce1), NONE, 0},
    {0x252, 0x252, RD(159, fadcr), WR(198, fadcr), 0},
    {0x273, 0x273, RD(160, faucr), WR(199, faucr), 0},
    {0x294, 0x294, RD(161, fmcr), WR(200, fmcr), 0},
    {0x3E0, 0x3E3, RD(178, emuctl), WR(216, emuctl), 0x3E0},
    {0x3E4, 0x3E7, RD(179, hwbp), WR(217, hwbp), 0x3E4},
    {0x3E8, 0x3E8, RD(180, hwbpc), WR(218, hwbpc), 0},
    {0x3FD, 0x3FF, RD(181, tcrr), WR(219, tcrr), 0x3FC},
};

// Shared by all lookups: the pointer returned by mvc_varzo_high stays valid, but the next
// successful call overwrites its contents. Use the entry before looking up another.
static mvc_reg_t high_entry;

const mvc_reg_t *mvc_varzo_high(u32 code, bool read) {
    for (const mvc_high_t &h : mvc_high) {
        if (code < h.first || code > h.last) continue;
        const mvc_reg_t &r = read ? h.read : h.write;
        // The code is known but cannot be moved in this direction, as when writing pce1.
        if (!r.kind) return nullptr;
        // A copy is needed because the table is constant and cst depends on the code. For 0x3E6
        // the hwbp entry gets cst 2.
        high_entry = r;
        if (h.cst_base) high_entry.cst = static_cast<u8>(code - h.cst_base);
        return &high_entry;
    }
    return nullptr;
}

void apply_mvc(action_t &e, decode_ctx_t &c) {
    u32 op = c.op;
    // Bit 0 is left out of the comparison. An opcode that does not match is taken as a write.
    bool read = (op & 0xFFE) == 0x3E2;
    bool varzo = c.isa & ISA_VARZO;
    u32 crhi = bits(op, 17, 13);
    // The control register sits in the source field for a read and in the destination field for a
    // write.
    u32 crlo = read ? bits(op, 22, 18) : bits(op, 27, 23);
    const mvc_reg_t *r;
    if (varzo) {
        // Bit 4 of crhi selects the range list; without it, crlo alone picks the row.
        r = (crhi & 16) ? mvc_varzo_high(crhi * 32 + crlo, read)
                        : &(read ? mvc_read_lo : mvc_write_lo)[crlo][2];
    } else if ((c.isa & ISA_BASE_NEW) && crhi != 0) {
        r = nullptr;
    } else {
        u32 column = (c.isa & ISA_DZVB) ? 1 : 0;
        r = &(read ? mvc_read_lo : mvc_write_lo)[crlo][column];
    }
    // Catches both a failed lookup and an empty table entry, before the action has been changed.
    if (!r || !r->kind) {
        c.recognized = false;
        return;
    }
    e.sem_func = r->handler;
    e.inst_type = r->kind;
    // These are the kinds with an index, and the others leave e.cst alone. A new indexed register
    // has to be added to this list as well.
    if (r->kind == 179 || r->kind == 217 || r->kind == 172 || r->kind == 210 || r->kind == 178 ||
        r->kind == 216 || r->kind == 181 || r->kind == 219)
        e.cst = r->cst;
    e.unit_bit = 128;
    e.side = 1;
    if (!read) {
        u32 x = bit(op, 12), n = bits(op, 22, 18);
        // The source is in the second file unless x is set. With n = 5, x = 0 reads cell 37 with
        // mask 0, and x = 1 reads cell 5 with mask 32.
        e.src2 = &global.regs[(1 ^ x) * 32 + n];
        e.xpath_mask = x << n;
    }
    // A write outside Varzo falls through both branches and keeps the mask it came with.
    if (varzo)
        e.write_mask = 0;
    else if (read)
        e.write_mask = 1u << bits(op, 27, 23);
    // The top four bits of the opcode index the supervisor predicates. A value of PRED_SLOTS or
    // more sets bad_cond and keeps the old predicate, though the move still counts as recognized.
    if (varzo && r->sup) {
        u32 cond = op >> 28;
        pred_func_t *t = (c.isa & ISA_PLOVER) ? supervisor_cd_pred_func : supervisor_pred_func;
        if (cond < PRED_SLOTS)
            e.pred = t[cond];
        else
            c.bad_cond = true;
    }
    c.recognized = true;
}
