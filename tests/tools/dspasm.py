#!/usr/bin/env python3
"""A small assembler for the DSP simulator's test programs (Python 3 standard library only).

    dspasm.py [--config dzv-a|dzv-b|dzv-f|varzo|lumen] [--order little|big]
              [--decoder DSP_DECODE_WORD | --no-check] [--listing FILE] -o OUT SOURCE...

Every instruction word (and every compact halfword with its fetch-packet header) is decoded
back with the decoder's probe `dsp_decode_word` (--decoder, or the environment variable
DSP_DECODE_WORD) in the target configuration; when the decoder reads something other than
what the source meant, the error names the source line and no file is written. The
executable is a VQ-COFF v2 file written through mkdsp.py, its version field selecting the
configuration (0x00 DZV-A, 0x20 DZV-B, 0x40 DZV-F, 0x60 Varzo, 0xC0 Lumen).

Syntax, one statement a line; ';' starts a comment:

    label:                          a label (an instruction may follow on the same line)
    [A1]  add .L1 A1, B2, A3        condition, mnemonic, unit, operands
    ||    mvk .S2 -5, B4            '||': in parallel with the previous instruction
    [!B0] b .S1 loop                conditions [A0] [A1] [A2] [B0] [B1] [B2], '!' for zero;
                                    [swbp] is the condition field 0001 (slot 1)

Mnemonics are the instruction kinds as the simulator's name table spells them (add, add_i,
add_l, shl_i, ldw, ldw_i, b, b_r, bnop, mvc, sploop, ...), followed by the unit .L1 .L2 .S1
.S2 .M1 .M2 .D1 .D2; the unit's number is the side, and an operand of the other side's file
in a cross-path position sets the cross-path bit (a trailing X, .L1X, is accepted and changes
nothing). A pair is written A5:A4 or by its even
register A4. Aliases: mvkl (mvk of the low half of any 32-bit value), mvkh (mvklh of the
high half), mv (add_i 0), zero (sub d, d, d), b with a register (b_r).

Operand order: src1, src2, dst (`add .L1 A1, A2, A3`; `add_i .L1 -3, A2, A3`), except that
shifts, field forms and rotates put the value (src2) first (`shl_i .S1 A1, 4, A2`,
`ext_i .S1 A2, 16, 24, A3`), and the address forms put the base first
(`addaw_i .D2 B15, 4, B15`). One-operand forms: src2, dst. Constants: `mvk .S1 0x1234, A1`.

Loads and stores: `ldw .D2 *+B4[2], A5`, `stb .D1 A2, *A0++[1]`, with the modes *R, *+R[k],
*-R[k], *++R[k], *--R[k], *R++[k], *R--[k], k a constant (in elements) or a register of the
base's file; *R++ means [1]. The .D unit is that of the base's file. The 15-bit offset forms
are the _i kinds: `ldw_i .D2 *+B14[0x1234], A5`. lddw/stdw/ldndw/stndw take a pair;
ldndw_sc/stndw_sc are the scaled non-aligned double-word forms.

Branches: `b .S1 label`, `b_r .S2 B3`, `bnop .S1 label, 5`, `bnop_r .S2 B3, 5`,
`bdec .S1 label, A1`, `bpos .S1 label, A1`, `addkpc .S2 label, B3, 4`, `callp .S1 label`
(Varzo). Displacements count from the branch's own fetch packet.
Extension unit (Varzo, the plug-in of the unit's side): `efcmd .S1 0x12` (or .M, a 10-bit
command), `efsw .L1 5, A2` (tag, the word; it may cross), `efsdw .L1 5, A1, A2` (tag, src1,
src2: src2 goes first), `efrw .S1 A3`, `efrdw .S1 A5:A4` (the pair gets the returned words).
Control registers: `mvc .S2 B1, AMR` (write), `mvc .S2 CSR, B4` (read); the names are those of
the register map (AMR CSR ISR IFR ICR IER ISTP IRP NRP ... TSCL ILC RILC EMUCTL0 HWBP0 TCRR1).
No unit: `nop`, `nop 5` (1 to 9), `idle`, `sploop 2`, `sploopd 2`, `sploopw 2`, `spkernel [N]`,
`spkernelr`, `spmask L1, M2`, `spmaskr`, `swe`, `swenr`, `aborti`, `ddbg`, `dint`, `rint`,
`swbp [N]`.

Compact instructions (Varzo) are written with a leading '~': `~add .L1 A1, A2, A3`,
`~sub .L1 ...` (`~sadd`, `~ssub` under the saturate flag), `~mvk .S1 200, A2` (0 to 255),
`~mvk .L1 -3, A2` (-16 to 15), `~ldw .D1 *+A4[3], A2`, `~stw .D2 B1, *B5++[1]`,
`~ldw .D1 *--A4[2], A1` (base A4-A7 or B4-B7, data register of either file; also ~ldb ~ldbu
~ldh ~ldhu ~ldnw ~lddw ~ldndw ~stb ~sth ~stnw ~stdw ~stndw as the header's data size allows),
`~bnop .S1 label, 3` (halfword displacement), `~nop [N]` (1 to 8). Compact registers are 0
to 7, or 16 to 23 under the highreg flag. A fetch packet holding any of them gets a compact
header in its last word (the flags of .compact_header, word-sized accesses and no flags by
default, the branch bit when the packet has a ~bnop; a 32-bit bnop in such a packet counts
halfwords too); halfwords are
paired, a lone halfword before a word is padded with a compact NOP, and packets are closed
with NOPs that run in parallel with what follows.

Directives:
    .text / .data / .sect "name"[, address]    section (.text 0x00010000, .data 0x00020000,
                                               .bss 0x00030000, others from 0x00040000);
                                               sections named .text... hold instructions
    .global name, ...     symbols of the executable; .entry name   the entry point
    .word / .half / .byte expr, ...   .string "text"   .space n   .align n
    .bss name, size[, align]          an uninitialised block in .bss
    .inst value, kind                 a hand-made instruction word whose decoded kind is
                                      checked; .word in a text section is emitted unchecked
    .compact_header [loadnop] [highreg] [saturate] [dsize N]
                                      starts a fetch packet; the compact headers from here
                                      on carry these bits (each call sets all four)

The listing (--listing) has one line per word or halfword: address, contents, 'p' for a set
parallel bit, the instruction as it counts (`nop 5`, `pad`, `header`), '|' and the source line;
then the labels, "symbol NAME 0xADDR" for every symbol and "entry 0xADDR". --no-check skips
the decoder (for a quick look only: nothing is verified).

As a module: assemble(text_or_files, config, order, decoder) -> Program, with .image (the
file), .listing, .items (every word and halfword laid out) and .values (symbol addresses).
"""
import concurrent.futures
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkdsp  # noqa: E402

CONFIGS = {  # name: (isa flags, version field)
    "dzv-a": (0x0001, 0x00), "dzv-b": (0x0011, 0x20), "dzv-f": (0x0005, 0x40),
    "varzo": (0x0031, 0x60), "lumen": (0x0045, 0xC0),
}
SECTION_BASE = {".text": 0x00010000, ".data": 0x00020000, ".bss": 0x00030000}
UNIT_BITS = {"L": 1, "M": 2, "D": 4, "S": 8}
CONDS = {"B0": 1, "B1": 2, "B2": 3, "A1": 4, "A2": 5, "A0": 6}  # cond_reg; field = reg*2 + z
NOP_WORD = 0x00000000
COMPACT_NOP = 0x0C6E


class AsmError(Exception):
    pass


# The 32-bit forms: mnemonic, unit, configuration set, mask, value, kind, operands, extras.
# Operands (in the order written): d dst 27..23; s1 / x1 src1 17..13 (x: may cross); s2 / x2
# src2 22..18; a ':e' suffix wants the even register of a pair, 'd:p' writes the pair's mask
# (an even register), 'd:q' one register with the pair's mask.
# i5 signed 5-bit in 17..13 (imm); u5 unsigned 5-bit in 17..13 (cst); u5b 12..8 (cst2);
# u1 bit 13 (cst); i5s2 signed 5-bit in 22..18 (imm); a5:N address constant in 17..13 (cst2,
# scaled by N); t5 5-bit tag 27..23 (cst); c10 10-bit command 27..18 (cst); c16 16-bit
# constant 22..7; b21/b10/b12/k7 displacements; n3 NOP count 15..13.
# Extras: lat=N, wm=N, cond=slot0|none|sup, unit=br (0x400 under Varzo), cidx (cst = cell of
# src2), d3 (dst A3/B3), nop=N.
FORMS_TEXT = """
abs       L 3  0003EFFC 00000358 2   x2,d
abs_l     L 3  0087FFFC 00000718 3   s2:e,d:p
abs2      L 10 0003EFFC 00008358 4   x2,d
add       L 3  00000FFC 00000078 5   s1,x2,d
add_l     L 3  00800FFC 00000478 6   s1,x2,d:p
add_ll    L 3  00840FFC 00000438 7   x1,s2:e,d:p
add_i     L 3  00000FFC 00000058 8   i5,x2,d
add_ill   L 3  00841FFC 00000418 9   i5,s2:e,d:p
add2      L 10 00000FFC 000000B8 17  s1,x2,d
add4      L 10 00000FFC 00000CB8 19  s1,x2,d
addu_l    L 3  00800FFC 00000578 33  s1,x2,d:p
addu_ll   L 3  00840FFC 00000538 34  x1,s2:e,d:p
and       L 3  00000FFC 00000F78 35  s1,x2,d
and_i     L 3  00000FFC 00000F58 36  i5,x2,d
andn      L 10 00000FFC 00000F98 41  s1,x2,d
cmpeq     L 3  00000FFC 00000A78 60  s1,x2,d
cmpeq_i   L 3  00000FFC 00000A58 61  i5,x2,d
cmpeq_l   L 3  00040FFC 00000A38 62  x1,s2:e,d
cmpeq_il  L 3  00041FFC 00000A18 63  i5,s2:e,d
cmpgt     L 3  00000FFC 000008F8 66  s1,x2,d
cmpgt_i   L 3  00000FFC 000008D8 67  i5,x2,d
cmpgt_l   L 3  00040FFC 000008B8 68  x1,s2:e,d
cmpgt_il  L 3  00041FFC 00000898 69  i5,s2:e,d
cmpgtu    L 3  00000FFC 000009F8 71  s1,x2,d
cmpgtu_i  L 3  00000FFC 000009D8 72  u5,x2,d
cmpgtu_l  L 3  00040FFC 000009B8 73  x1,s2:e,d
cmpgtu_il L 3  00041FFC 00000998 74  u5,s2:e,d
cmplt     L 3  00000FFC 00000AF8 76  s1,x2,d
cmplt_i   L 3  00000FFC 00000AD8 77  i5,x2,d
cmplt_l   L 3  00040FFC 00000AB8 78  x1,s2:e,d
cmplt_il  L 3  00041FFC 00000A98 79  i5,s2:e,d
cmpltu    L 3  00000FFC 00000BF8 80  s1,x2,d
cmpltu_i  L 3  00000FFC 00000BD8 81  u5,x2,d
cmpltu_l  L 3  00040FFC 00000BB8 82  x1,s2:e,d
cmpltu_il L 3  00041FFC 00000B98 83  u5,s2:e,d
lmbd      L 3  00000FFC 00000D78 113 s1,x2,d
lmbd_i    L 3  0003CFFC 00000D58 114 u1,x2,d
max2      L 10 00000FFC 00000858 115 s1,x2,d
maxu4     L 10 00000FFC 00000878 116 s1,x2,d
min2      L 10 00000FFC 00000838 117 s1,x2,d
minu4     L 10 00000FFC 00000918 118 s1,x2,d
mvk       L 10 0003EFFC 0000A358 224 i5s2,d
norm      L 1  00000FFC 00000C78 230 x2,d
norm_l    L 1  00000FFC 00000C18 231 s2:e,d
or        L 3  00000FFC 00000FF8 232 s1,x2,d
or_i      L 3  00000FFC 00000FD8 233 i5,x2,d
pack2     L 10 00000FFC 00000018 240 s1,x2,d
packh2    L 10 00000FFC 000003D8 242 s1,x2,d
packh4    L 10 00000FFC 00000D38 244 s1,x2,d
packhl2   L 10 00000FFC 00000398 245 s1,x2,d
packl4    L 10 00000FFC 00000D18 247 s1,x2,d
packlh2   L 10 00000FFC 00000378 248 s1,x2,d
sadd      L 3  00000FFC 00000278 252 s1,x2,d
sadd_ll   L 3  00840FFC 00000638 253 x1,s2:e,d:p
sadd_i    L 3  00000FFC 00000258 254 i5,x2,d
sadd_ill  L 3  00841FFC 00000618 255 i5,s2:e,d:p
sat       L 1  00041FFC 00000818 260 s2:e,d
shlmb     L 10 00000FFC 00000C38 270 s1,x2,d
shrmb     L 10 00000FFC 00000C58 278 s1,x2,d
ssub2     L 20 00000FFC 00000C98 306 s1,x2,d
ssub      L 3  00000FFC 000001F8 307 s1,x2,d
ssub_x    L 3  00000FFC 000003F8 308 x1,s2,d
ssub_i    L 3  00000FFC 000001D8 309 i5,x2,d
ssub_ill  L 3  00841FFC 00000598 310 i5,s2:e,d:p
sub       L 3  00000FFC 000000F8 321 s1,x2,d
sub_x     L 3  00000FFC 000002F8 322 x1,s2,d
sub_l     L 3  00800FFC 000004F8 323 s1,x2,d:p
sub_xl    L 3  00800FFC 000006F8 324 x1,s2,d:p
sub_i     L 3  00000FFC 000000D8 325 i5,x2,d
sub_ill   L 3  00841FFC 00000498 326 i5,s2:e,d:p
sub2      L 10 00000FFC 00000098 334 s1,x2,d
sub4      L 10 00000FFC 00000CD8 336 s1,x2,d
subabs4   L 10 00000FFC 00000B58 339 s1,x2,d
subc      L 3  00000FFC 00000978 344 s1,x2,d
subu_l    L 3  00800FFC 000005F8 345 s1,x2,d:p
subu_xl   L 3  00000FFC 000007F8 346 x1,s2,d:p
swap4     L 10 0003EFFC 00002358 347 x2,d
unpkhu4   L 10 0003EFFC 00006358 348 x2,d
unpklu4   L 10 0003EFFC 00004358 350 x2,d
xor       L 3  00000FFC 00000DF8 352 s1,x2,d
xor_i     L 3  00000FFC 00000DD8 353 i5,x2,d
adddp     L c  00000FFC 00000318 362 s1:e,x2:e,d:e
addsp     L c  00000FFC 00000218 364 s1,x2,d
dpint     L 4  00000FFC 00000118 372 s2:e,d
dpsp      L 4  00000FFC 00000138 373 s2:e,d
dptrunc   L 4  00000FFC 00000038 374 s2:e,d
intdp     L 4  00000FFC 00000738 375 x2,d:e
intdpu    L 4  00000FFC 00000778 376 x2,d:e
intsp     L 4  00000FFC 00000958 377 x2,d
intspu    L 4  00000FFC 00000938 378 x2,d
spint     L 4  00000FFC 00000158 392 x2,d
sptrunc   L 4  00000FFC 00000178 393 x2,d
subdp     L c  00000FFC 00000338 394 s1:e,x2:e,d:e
subdp_r   L c  00000FFC 000003B8 396 x1:e,s2:e,d:e
subsp     L c  00000FFC 00000238 398 s1,x2,d
subsp_r   L c  00000FFC 000002B8 400 x1,s2,d
addsub    L 20 F0800FFC 10000198 536 s1,x2,d:p cond=slot0
saddsub   L 20 F0800FFC 100001D8 537 s1,x2,d:p cond=slot0
addsub2   L 20 F0800FFC 100001B8 538 s1,x2,d:p cond=slot0
saddsub2  L 20 F0800FFC 100001F8 539 s1,x2,d:p cond=slot0
shfl3     L 20 F0000FFC 100006D8 542 s1,x2,d:p cond=slot0
dpackx2   L 20 F0800FFC 10000678 546 s1,x2,d:p cond=slot0
dpack2    L 20 F0800FFC 10000698 547 s1,x2,d:p cond=slot0
efsdw     L 20 00000FFC 00000758 553 t5,s1,x2 wm=0
efsw      L 20 0003EFFC 0001E358 554 t5,x2 wm=0
add       S 3  00000FFC 000001E0 10  s1,x2,d
add_i     S 3  00000FFC 000001A0 11  i5,x2,d
add2      S 3  00000FFC 00000060 16  s1,x2,d
addk      S 3  0000007C 00000050 28  c16,d
addkpc    S 10 00001FFE 00000162 32  k7,d,n3
and       S 3  00000FFC 000007E0 37  s1,x2,d
and_i     S 3  00000FFC 000007A0 38  i5,x2,d
andn      S 10 00000FFC 00000DB0 43  s1,x2,d
b         S 3  0000007C 00000010 46  b21 wm=0 unit=br
b_r       S 1  0F800FFE 00000362 47  x2
b_arp     S 3  0FFC1FFE 003000E2 48  - cond=sup
b_irp     S 3  0FFC1FFE 001800E2 49  - cond=sup
b_nrp     S 3  0FFC1FFE 001C00E2 50  - cond=sup
bdec      S 10 00001FFC 00001020 51  b10,d
bnop      S 10 00001FFC 00000120 54  b12,n3 unit=br
bnop_r    S 10 0F830FFE 00800362 55  x2,n3
bpos      S 10 00001FFC 00000020 56  b10,d
clr_i     S 3  000000FC 000000C8 58  s2,u5,u5b,d
clr       S 3  00000FFC 00000FE0 59  x2,s1,d
cmpeq2    S 10 00000FFC 00000760 64  s1,x2,d
cmpeq4    S 10 00000FFC 00000720 65  s1,x2,d
cmpgt2    S 10 00000FFC 00000520 70  s1,x2,d
cmpgtu4   S 10 00000FFC 00000560 75  s1,x2,d
ext_i     S 3  000000FC 00000048 93  s2,u5,u5b,d
ext       S 3  00000FFC 00000BE0 94  x2,s1,d
extu_i    S 3  000000FC 00000008 95  s2,u5,u5b,d
extu      S 3  00000FFC 00000AE0 96  x2,s1,d
mvk       S 3  0000007C 00000028 222 c16,d
mvklh     S 3  0000007C 00000068 223 c16,d
or        S 3  00000FFC 000006E0 234 s1,x2,d
or_i      S 3  00000FFC 000006A0 235 i5,x2,d
pack2     S 10 00000FFC 00000FF0 241 s1,x2,d
packh2    S 10 00000FFC 00000260 243 s1,x2,d
packhl2   S 10 00000FFC 00000220 246 s1,x2,d
packlh2   S 10 00000FFC 00000420 249 s1,x2,d
sadd      S 3  00000FFC 00000820 256 s1,x2,d
sadd2     S 10 00000FFC 00000C30 257 s1,x2,d
saddu4    S 10 00000FFC 00000CF0 258 s1,x2,d
saddus2   S 10 00000FFC 00000C70 259 s1,x2,d
set_i     S 3  000000FC 00000088 261 s2,u5,u5b,d
set       S 3  00000FFC 00000EE0 262 x2,s1,d
shl       S 3  00000FFC 00000CE0 264 x2,s1,d
shl_ll    S 3  00841FFC 00000C60 265 s2:e,s1,d:p
shl_l     S 3  00800FFC 000004E0 266 x2,s1,d:p
shl_i     S 3  00000FFC 00000CA0 267 x2,u5,d
shl_ill   S 3  00841FFC 00000C20 268 s2:e,u5,d:p
shl_il    S 3  00800FFC 000004A0 269 x2,u5,d:p
shlmb     S 10 00000FFC 00000E70 271 s1,x2,d
shr       S 3  00000FFC 00000DE0 272 x2,s1,d
shr_ll    S 3  00841FFC 00000D60 273 s2:e,s1,d:p
shr_i     S 3  00000FFC 00000DA0 274 x2,u5,d
shr_ill   S 3  00841FFC 00000D20 275 s2:e,u5,d:p
shr2      S 10 00000FFC 00000DF0 276 x2,s1,d
shr2_i    S 10 00000FFC 00000620 277 x2,u5,d
shrmb     S 10 00000FFC 00000EB0 279 s1,x2,d
shru      S 3  00000FFC 000009E0 280 x2,s1,d
shru_ll   S 3  00841FFC 00000960 281 s2:e,s1,d:p
shru_i    S 3  00000FFC 000009A0 282 x2,u5,d
shru_ill  S 3  00841FFC 00000920 283 s2:e,u5,d:p
shru2     S 10 00000FFC 00000E30 284 x2,s1,d
shru2_i   S 10 00000FFC 00000660 285 x2,u5,d
spack2    S 10 00000FFC 00000CB0 292 s1,x2,d
spacku4   S 10 00000FFC 00000D30 293 s1,x2,d
sshl      S 3  00000FFC 000008E0 302 x2,s1,d
sshl_i    S 3  00000FFC 000008A0 303 x2,u5,d
sub       S 3  00000FFC 000005E0 327 s1,x2,d
sub_i     S 3  00000FFC 000005A0 328 i5,x2,d
sub_r     S 3  00000FFC 00000D70 331 s1,x2,d
sub2      S 3  00000FFC 00000460 333 s1,x2,d
unpkhu4   S 10 0003EFFC 00006F20 349 x2,d
unpklu4   S 10 0003EFFC 00004F20 351 x2,d
xor       S 3  00000FFC 000002E0 354 s1,x2,d
xor_i     S 3  00000FFC 000002A0 355 i5,x2,d
absdp     S 4  00000FFC 00000B20 360 s2:e,d:e
abssp     S c  00000FFC 00000F20 361 x2,d
adddp     S 40 00000FFC 00000E58 363 s1:e,x2:e,d:e
addsp     S 40 00000FFC 00000E18 365 s1,x2,d
cmpeqdp   S c  00000FFC 00000A20 366 s1:e,x2:e,d
cmpeqsp   S c  00000FFC 00000E20 367 s1,x2,d
cmpgtdp   S c  00000FFC 00000A60 368 s1:e,x2:e,d
cmpgtsp   S c  00000FFC 00000E60 369 s1,x2,d
cmpltdp   S c  00000FFC 00000AA0 370 s1:e,x2:e,d
cmpltsp   S c  00000FFC 00000EA0 371 s1,x2,d
rcpdp     S 4  00000FFC 00000B60 387 s2:e,d:e
rcpsp     S 4  00000FFC 00000F60 388 x2,d
rsqrdp    S 4  00000FFC 00000BA0 389 s2:e,d:e
rsqrsp    S 4  00000FFC 00000FA0 390 x2,d
spdp      S 4  00000FFC 000000A0 391 x2,d:e
subdp     S 40 00000FFC 00000E78 395 s1:e,x2:e,d:e
subdp_r   S 40 00000FFC 00000EF8 397 s1:e,x2:e,d:e
subsp     S 40 00000FFC 00000E38 399 s1,x2,d
subsp_r   S 40 00000FFC 00000EB8 401 s1,x2,d
callp     S 20 F000003C 10000010 57  b21 d3 wm=8 nop=5 cond=slot0
max2      S 20 00000FFC 00000F70 540 s1,x2,d
min2      S 20 00000FFC 00000F30 541 s1,x2,d
dmv       S 20 00000FFC 00000EF0 548 s1,x2,d:p
rpack2    S 20 F0000FFC 10000EF0 545 s1,x2,d:q cond=slot0
efcmd     S 20 F003FFFC 0001AF20 549 c10 wm=0 cond=slot0
efrdw     S 20 F07FFFFC 0001EF20 551 d:p cond=slot0
efrw      S 20 F07FFFFC 0001CF20 552 d cond=slot0
avg2      M 10 00000FFC 000004F0 44  s1,x2,d lat=2
avgu4     M 10 00000FFC 000004B0 45  s1,x2,d lat=2
bitc4     M 10 0003EFFC 0003C0F0 52  x2,d lat=2
bitr      M 10 0003EFFC 0003E0F0 53  x2,d lat=2
deal      M 10 0003EFFC 0003A0F0 85  x2,d lat=2
dotp2     M 10 00000FFC 00000330 86  s1,x2,d lat=4
dotp2_l   M 10 00800FFC 000002F0 87  s1,x2,d:p lat=4
dotpn2    M 10 00000FFC 00000270 88  s1,x2,d lat=4
dotpnrsu2 M 10 00000FFC 000001F0 89  s1,x2,d lat=4
dotprsu2  M 10 00000FFC 00000370 90  s1,x2,d lat=4
dotpsu4   M 10 00000FFC 000000B0 91  s1,x2,d lat=4
dotpu4    M 10 00000FFC 000001B0 92  s1,x2,d lat=4
gmpy4     M 10 00000FFC 00000470 97  s1,x2,d lat=4
mpy       M 3  00000FFC 00000C80 119 s1,x2,d lat=2
mpy_i     M 3  00000FFC 00000C00 120 i5,x2,d lat=2
mpy2      M 10 00000FFC 00000030 121 s1,x2,d:p lat=4
mpyh      M 3  00000FFC 00000080 122 s1,x2,d lat=2
mpyhi     M 10 00000FFC 00000530 123 s1,x2,d:p lat=4
mpyhir    M 10 00000FFC 00000430 124 s1,x2,d lat=4
mpyhl     M 3  00000FFC 00000480 125 s1,x2,d lat=2
mpyhlu    M 3  00000FFC 00000780 126 s1,x2,d lat=2
mpyhslu   M 3  00000FFC 00000580 127 s1,x2,d lat=2
mpyhsu    M 3  00000FFC 00000180 128 s1,x2,d lat=2
mpyhu     M 3  00000FFC 00000380 129 s1,x2,d lat=2
mpyhuls   M 3  00000FFC 00000680 130 s1,x2,d lat=2
mpyhus    M 3  00000FFC 00000280 131 s1,x2,d lat=2
mpylh     M 3  00000FFC 00000880 132 s1,x2,d lat=2
mpylhu    M 3  00000FFC 00000B80 133 s1,x2,d lat=2
mpyli     M 10 00000FFC 00000570 134 s1,x2,d:p lat=4
mpylir    M 10 00000FFC 000003B0 135 s1,x2,d lat=4
mpylshu   M 3  00000FFC 00000980 136 s1,x2,d lat=2
mpyluhs   M 3  00000FFC 00000A80 137 s1,x2,d lat=2
mpysu     M 3  00000FFC 00000D80 138 s1,x2,d lat=2
mpysu_i   M 3  00000FFC 00000F00 139 i5,x2,d lat=2
mpysu4    M 10 00000FFC 00000170 140 s1,x2,d:p lat=4
mpyu      M 3  00000FFC 00000F80 141 s1,x2,d lat=2
mpyu4     M 10 00000FFC 00000130 142 s1,x2,d:p lat=4
mpyus     M 3  00000FFC 00000E80 143 s1,x2,d lat=2
mvd       M 10 0003EFFC 000340F0 221 x2,d lat=4
rotl      M 3  00000FFC 00000770 250 x2,s1,d lat=2
rotl_i    M 10 00000FFC 000007B0 251 x2,u5,d lat=2
shfl      M 10 0003EFFC 000380F0 263 x2,d lat=2
smpy      M 3  00000FFC 00000D00 287 s1,x2,d lat=2
smpy2     M 10 00800FFC 00000070 288 s1,x2,d:p lat=4
smpyh     M 3  00000FFC 00000100 289 s1,x2,d lat=2
smpyhl    M 3  00000FFC 00000500 290 s1,x2,d lat=2
smpylh    M 3  00000FFC 00000900 291 s1,x2,d lat=2
sshvl     M 10 00000FFC 00000730 304 x2,s1,d lat=2
sshvr     M 10 00000FFC 000006B0 305 x2,s1,d lat=2
xpnd2     M 10 0003EFFC 000320F0 358 x2,d lat=2
xpnd4     M 10 0003EFFC 000300F0 359 x2,d lat=2
mpydp     M c  00000FFC 00000700 379 s1:e,x2:e,d:e
mpyi      M c  00000FFC 00000200 380 s1,x2,d
mpyi_i    M c  00000FFC 00000300 381 i5,x2,d
mpyid     M c  00000FFC 00000400 382 s1,x2,d:e
mpyid_i   M c  00000FFC 00000600 383 i5,x2,d:e
mpysp     M c  00000FFC 00000E00 384 s1,x2,d
mpyspdp   M 40 00000FFC 000005B0 386 s1,x2:e,d:e
mpysp2dp  M 40 00000FFC 000005F0 385 s1,x2,d:e
mpy32_l   M 20 00800FFC 00000A00 521 s1,x2,d:p lat=4
mpy32su_l M 20 00800FFC 00000B00 523 s1,x2,d:p lat=4
mpy32u_l  M 20 00000FFC 00000630 524 s1,x2,d:p lat=4
mpy32us_l M 20 00000FFC 00000670 525 s1,x2,d:p lat=4
mpy32     M 20 00000FFC 00000800 522 s1,x2,d lat=4
smpy32    M 20 F0000FFC 10000670 526 s1,x2,d:q lat=4 cond=slot0
cmpy      M 20 F0000FFC 100002B0 527 s1,x2,d:p lat=4 cond=slot0
cmpyr     M 20 F0000FFC 100002F0 528 s1,x2,d lat=4 cond=slot0
cmpyr1    M 20 F0000FFC 10000330 529 s1,x2,d lat=4 cond=slot0
mpy2ir    M 20 F0000FFC 100003F0 530 s1,x2,d:p lat=4 cond=slot0
ddotpl2   M 20 F0000FFC 100005B0 531 s1:e,x2,d:p lat=4 cond=slot0
ddotpl2r  M 20 F0000FFC 10000530 532 s1:e,x2,d:q lat=4 cond=slot0
ddotph2   M 20 F0000FFC 100005F0 533 s1:e,x2,d:p lat=4 cond=slot0
ddotph2r  M 20 F0000FFC 10000570 534 s1:e,x2,d:q lat=4 cond=slot0
ddotp4    M 20 F0000FFC 10000630 535 s1,x2,d:p lat=4 cond=slot0
xormpy    M 20 F0000FFC 100006F0 543 s1,x2,d lat=4 cond=slot0
gmpy      M 20 F0000FFC 100007F0 544 s1,x2,d lat=4 cond=slot0
efcmd     M 20 F003FFFC 000360F0 550 c10 wm=0 cond=slot0
add       D 3  00001FFC 00000840 12  s1,s2,d
add_u     D 3  00001FFC 00000940 13  u5,s2,d
add_e     D 3  00000FFC 00000AB0 14  s1,x2,d
add_i_e   D 3  00000FFC 00000AF0 15  i5,x2,d
add2      D 10 00000FFC 00000930 18  s1,x2,d
addab     D 3  00001FFC 00001840 20  s2,s1,d cidx
addab_i   D 3  00001FFC 00001940 21  s2,a5:0,d cidx
addad     D 1c 00001FFC 00001E40 22  s2,s1,d cidx
addad_i   D 1c 00001FFC 00001EC0 23  s2,a5:3,d cidx
addah     D 3  00001FFC 00001A40 24  s2,s1,d cidx
addah_i   D 3  00001FFC 00001B40 25  s2,a5:1,d cidx
addaw     D 3  00001FFC 00001C40 26  s2,s1,d cidx
addaw_i   D 3  00001FFC 00001D40 27  s2,a5:2,d cidx
and       D 10 00000FFC 000009B0 39  s1,x2,d
and_i     D 10 00000FFC 000009F0 40  i5,x2,d
andn      D 10 00000FFC 00000830 42  s1,x2,d
mvk       D 10 00001FFC 00000040 225 i5,d
or        D 10 00000FFC 000008B0 236 s1,x2,d
or_i      D 10 00000FFC 000008F0 237 i5,x2,d
sub       D 3  00001FFC 000008C0 329 s1,s2,d
sub_i     D 3  00001FFC 000009C0 330 u5,s2,d
sub_r     D 3  00000FFC 00000B30 332 s1,x2,d
sub2      D 10 00000FFC 00000970 335 s1,x2,d
subab     D 3  00001FFC 000018C0 337 s2,s1,d cidx
subab_i   D 3  00001FFC 000019C0 338 s2,a5:0,d cidx
subah     D 3  00001FFC 00001AC0 340 s2,s1,d cidx
subah_i   D 3  00001FFC 00001BC0 341 s2,a5:1,d cidx
subaw     D 3  00001FFC 00001CC0 342 s2,s1,d cidx
subaw_i   D 3  00001FFC 00001DC0 343 s2,a5:2,d cidx
xor       D 10 00000FFC 00000BB0 356 s1,x2,d
xor_i     D 10 00000FFC 00000BF0 357 i5,x2,d
"""

# Loads and stores with a base register: mnemonic, set, mask, value, kind, size code, form
# (a aligned, n non-aligned scaled, u non-aligned unscaled), load, pair data register.
MEM_TEXT = """
ldb      3  0000017C 00000024 98  0 a 1 0
ldbu     3  0000017C 00000014 100 0 a 1 0
lddw     1c 0080017C 00000164 102 3 a 1 1
ldh      3  0000017C 00000044 103 1 a 1 0
ldhu     3  0000017C 00000004 105 1 a 1 0
ldndw_sc 10 0080017C 00800124 107 3 n 1 1
ldndw    10 0080017C 00000124 108 3 u 1 1
ldnw     10 0000017C 00000134 109 2 n 1 0
ldw      3  0000017C 00000064 110 2 a 1 0
stb      3  0000017C 00000034 311 0 a 0 0
stdw     1c 0080017C 00000144 313 3 a 0 1
sth      3  0000017C 00000054 314 1 a 0 0
stndw_sc 10 0080017C 00800174 316 3 n 0 1
stndw    10 0080017C 00000174 317 3 u 0 1
stnw     10 0000017C 00000154 318 2 n 0 0
stw      3  0000017C 00000074 319 2 a 0 0
"""
# The 15-bit offset forms from B14/B15: mnemonic, value (mask 0000007C), kind, scale, load.
LONG_TEXT = """
ldb_i  0000002C 99  0 1
ldbu_i 0000001C 101 0 1
ldh_i  0000004C 104 1 1
ldhu_i 0000000C 106 1 1
ldw_i  0000006C 111 2 1
stb_i  0000003C 312 0 0
sth_i  0000005C 315 1 0
stw_i  0000007C 320 2 0
"""
MODE_NAMES = {0: "neg_c_off", 1: "pos_c_off", 4: "neg_r_off", 5: "pos_r_off", 8: "pre_c_dec",
              9: "pre_c_inc", 10: "pst_c_dec", 11: "pst_c_inc", 12: "pre_r_dec", 13: "pre_r_inc",
              14: "pst_r_dec", 15: "pst_r_inc"}

# Control registers: name, crlo, read kind, write kind, configurations ("base" = all but
# Varzo), supervisor under Varzo (1 both ways, w for writes).
MVC_TEXT = """
amr       0   144 183 all     0
csr       1   145 184 all     0
ifr       2   146 -   all     1
isr       2   -   185 all     1
icr       3   -   186 all     1
ier       4   147 187 all     1
istp      5   148 188 all     1
irp       6   149 189 all     1
nrp       7   150 190 all     1
in        8   151 -   base    0
out       9   -   191 base    0
acr       10  152 192 base    0
tscl      10  166 205 varzo   0
adr       11  153 193 base    0
tsch      11  167 206 varzo   0
arp       12  154 194 all     0
ilc       13  168 207 varzo   0
strm_hold 14  155 195 nob     0
hwbp      14  179 217 dzv-b   0
rilc      14  169 208 varzo   0
pdata     15  156 196 base    0
rep       15  182 220 varzo   1
pce1      16  157 -   all     0
tcr       17  158 197 base    0
dnum      17  170 -   varzo   0
fadcr     18  159 198 all     0
faucr     19  160 199 all     0
fmcr      20  161 200 all     0
ssr       21  171 209 varzo   0
gply      22  172 210 varzo   0
gfpgfr    24  162 201 bv      0
dier      25  163 202 all     1
tsr       26  173 211 varzo   w
itsr      27  174 212 varzo   1
ntsr      28  175 213 varzo   1
efr       29  176 -   varzo   1
ecr       29  -   214 varzo   1
em        30  164 203 base    0
er        31  165 204 base    0
ierr      31  177 215 varzo   1
"""
MVC_VARZO_HIGH = {"emuctl": (0x3E0, 4, 178, 216), "hwbp": (0x3E4, 4, 179, 217),
                  "hwbpc": (0x3E8, 1, 180, 218), "tcrr": (0x3FD, 3, 181, 219)}

# Forms without a unit and without operands: word, kind, condition expectation.
PLAIN = {"idle": (0x0001E000, 229, "idle"), "swe": (0x10000000, 238, "supervisor[1]"),
         "swenr": (0x10002000, 239, "supervisor[1]"), "aborti": (0x1041C000, 555, "standard[0]"),
         "ddbg": (0x10008000, 556, "standard[0]"), "dint": (0x10004000, 557, "standard[0]"),
         "rint": (0x10006000, 559, "standard[0]"), "spkernelr": (0x00036000, 296, "none")}
VARZO_ONLY = {"swe", "swenr", "aborti", "ddbg", "dint", "rint", "spkernelr", "spkernel",
              "sploop", "sploopd", "sploopw", "spmask", "spmaskr", "swbp"}
SPLOOP = {"sploop": (0x00038000, 297), "sploopd": (0x0003A000, 298),
          "sploopw": (0x0003E000, 299)}
SPMASK_UNITS = {"L1": 0, "L2": 1, "S1": 2, "S2": 3, "D1": 4, "D2": 5, "M1": 6, "M2": 7}
SPMASK_BITS = {"L1": 1, "L2": 16, "S1": 8, "S2": 128, "D1": 4, "D2": 64, "M1": 2, "M2": 32}


class Form:
    def __init__(self, fields):
        self.name, self.unit = fields[0], fields[1]
        self.set = int(fields[2], 16)
        self.mask, self.value = int(fields[3], 16), int(fields[4], 16)
        self.kind = int(fields[5])
        self.ops = [] if fields[6] == "-" else fields[6].split(",")
        self.extra = {}
        for e in fields[7:]:
            k, _, v = e.partition("=")
            self.extra[k] = v


def _table(text):
    return [line.split() for line in text.strip().splitlines()]


FORMS = {}
for _f in _table(FORMS_TEXT):
    FORMS[(_f[0], _f[1])] = Form(_f)
MEM_FORMS = {f[0]: (int(f[1], 16), int(f[2], 16), int(f[3], 16), int(f[4]), int(f[5]), f[6],
                    f[7] == "1", f[8] == "1") for f in _table(MEM_TEXT)}
LONG_FORMS = {f[0]: (int(f[1], 16), int(f[2]), int(f[3]), f[4] == "1") for f in _table(LONG_TEXT)}
MVC_REGS = {}
for _f in _table(MVC_TEXT):
    MVC_REGS.setdefault(_f[0], []).append(
        (int(_f[1]), None if _f[2] == "-" else int(_f[2]), None if _f[3] == "-" else int(_f[3]),
         _f[4], _f[5]))


def in_config(where, config):
    return {"all": True, "base": config != "varzo", "varzo": config == "varzo",
            "dzv-b": config == "dzv-b", "nob": config in ("dzv-a", "dzv-f", "lumen"),
            "bv": config in ("dzv-b", "varzo")}[where]


def sext(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


# ---------------------------------------------------------------------------------------------
# Source reading

REG_RE = re.compile(r"^([AB])(\d{1,2})$", re.I)
PAIR_RE = re.compile(r"^([AB])(\d{1,2}):([AB])(\d{1,2})$", re.I)
SYM_RE = r"[A-Za-z_.$][\w.$]*"
LABEL_RE = re.compile(r"^\s*(" + SYM_RE + r"):(.*)$")


class Line:
    def __init__(self, file, number, text):
        self.file, self.number, self.text = file, number, text

    def where(self):
        return "%s:%d" % (self.file, self.number)

    def error(self, msg):
        return AsmError("%s: %s (%s)" % (self.where(), msg, self.text.strip()))


class Reg:
    def __init__(self, side, num, pair=False):
        self.side, self.num, self.pair = side, num, pair

    def name(self):
        return "AB"[self.side] + str(self.num)

    def cell(self):
        return self.side * 32 + self.num


def parse_reg(text, line):
    t = text.strip()
    m = PAIR_RE.match(t)
    if m:
        hi, lo = int(m.group(2)), int(m.group(4))
        if m.group(1).upper() != m.group(3).upper() or hi != lo + 1 or lo % 2 or hi > 31:
            raise line.error("bad register pair %s" % t)
        return Reg("AB".index(m.group(3).upper()), lo, True)
    m = REG_RE.match(t)
    if not m or int(m.group(2)) > 31:
        raise line.error("not a register: %s" % t)
    return Reg("AB".index(m.group(1).upper()), int(m.group(2)))


def is_reg(text):
    t = text.strip()
    return bool((REG_RE.match(t) and int(REG_RE.match(t).group(2)) < 32) or PAIR_RE.match(t))


def split_operands(text):
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def strip_comment(text):
    out, quote = "", False
    for ch in text:
        if ch == '"':
            quote = not quote
        if ch == ";" and not quote:
            break
        out += ch
    return out


class Expr:
    """A sum of numbers and symbols, evaluated once every label is placed."""

    TERM = re.compile(r"\s*([+-]?)\s*(0[xX][0-9a-fA-F]+|\d+|" + SYM_RE + r")\s*")

    def __init__(self, text, line):
        self.text, self.line, self.terms = text.strip(), line, []
        pos, s = 0, self.text
        if not s:
            raise line.error("missing value")
        while pos < len(s):
            m = self.TERM.match(s, pos)
            if not m or (pos and not m.group(1)):
                raise line.error("bad expression %s" % s)
            sign = -1 if m.group(1) == "-" else 1
            tok = m.group(2)
            self.terms.append((sign, int(tok, 0) if tok[0].isdigit() else tok))
            pos = m.end()

    def value(self, symbols):
        v = 0
        for sign, t in self.terms:
            if isinstance(t, str):
                if t not in symbols:
                    raise self.line.error("undefined symbol %s" % t)
                t = symbols[t]
            v += sign * t
        return v


def parse_string(text, line):
    t = text.strip()
    if len(t) < 2 or t[0] != '"' or t[-1] != '"':
        raise line.error("expected a quoted string")
    try:
        return t[1:-1].encode("latin-1").decode("unicode_escape").encode("latin-1")
    except (UnicodeError, ValueError):
        raise line.error("bad string") from None


# ---------------------------------------------------------------------------------------------
# Program model

class Item:
    """One instruction (4 or 2 bytes), a raw word, a pad or a header in a text section."""

    def __init__(self, line, size, what, para=False):
        self.line, self.size, self.what, self.para = line, size, what, para
        self.p = 0            # parallel bit, from the next item's '||'
        self.addr = None
        self.header = None    # header word of its fetch packet, when it has one
        self.flags = None     # that header's loadnop, highreg, saturate and dsize
        self.value = None     # word or halfword
        self.expect = {}
        self.counts = ""      # what the listing shows
        self.labels = []


def tag(it):
    return it.what[0] if isinstance(it.what, tuple) else "insn"


class Section:
    def __init__(self, name, addr):
        self.name, self.addr = name, addr
        self.text = name == ".text" or name.startswith(".text")
        self.items = []       # text: Items; data: (offset, size, Expr|bytes, line)
        self.data = bytearray()
        self.fixups = []
        self.bss = name == ".bss"
        self.size = 0


class Program:
    def __init__(self, config, order):
        self.config, self.order = config, order
        self.isa, self.version = CONFIGS[config]
        self.sections, self.symbols, self.globals = [], {}, []
        self.entry = None
        self.image = None
        self.listing = ""

    def section(self, name, addr=None):
        for s in self.sections:
            if s.name == name:
                return s
        if addr is None:
            addr = SECTION_BASE.get(name)
        s = Section(name, addr)
        self.sections.append(s)
        return s

    @property
    def items(self):
        return [it for s in self.sections if s.text for it in s.items]


def read_sources(sources):
    lines = []
    for name, text in sources:
        for n, t in enumerate(text.splitlines(), 1):
            lines.append(Line(name, n, t))
    return lines


class Parsed:
    def __init__(self, line, cond, mnem, unit, ops, para):
        self.line, self.cond, self.mnem, self.unit, self.ops, self.para = \
            line, cond, mnem, unit, ops, para


INSN_RE = re.compile(r"^\s*(\|\|)?\s*(\[\s*(!?)\s*([AB]\d+|swbp)\s*\])?\s*(~?[A-Za-z_][\w]*)"
                     r"(\s+\.([LSMD])([12])X?)?(\s+(.*))?$", re.I)


def parse_insn(text, line):
    m = INSN_RE.match(text)
    if not m:
        raise line.error("cannot read the instruction")
    cond = 0
    if m.group(2):
        reg = m.group(4).upper()
        if reg == "SWBP":
            if m.group(3):
                raise line.error("[swbp] has no negation")
            cond = 1
        elif reg not in CONDS:
            raise line.error("no condition register %s" % reg)
        else:
            cond = CONDS[reg] * 2 + (1 if m.group(3) else 0)
    unit = (m.group(7).upper(), int(m.group(8)) - 1) if m.group(6) else None
    ops = split_operands(m.group(10) or "")
    return Parsed(line, cond, m.group(5).lower(), unit, ops, bool(m.group(1)))


def first_pass(prog, lines):
    sec = prog.section(".text")
    pending_labels = []
    for line in lines:
        text = strip_comment(line.text).rstrip()
        m = LABEL_RE.match(text)
        while m:
            pending_labels.append((m.group(1), line))
            text = m.group(2)
            m = LABEL_RE.match(text)
        if not text.strip():
            continue
        head = text.strip().split(None, 1)
        word, rest = head[0].lower(), head[1] if len(head) > 1 else ""
        if word.startswith("."):
            sec = directive(prog, sec, word, rest, line, pending_labels)
            continue
        if not sec.text:
            raise line.error("instruction outside a text section")
        p = parse_insn(text, line)
        it = Item(line, 2 if p.mnem.startswith("~") else 4, p, p.para)
        place_labels(prog, sec, pending_labels, it)
        sec.items.append(it)
    for name, line in pending_labels:
        define(prog, name, ("end", sec), line)
    return prog


def define(prog, name, where, line):
    if name in prog.symbols:
        raise line.error("symbol %s defined twice" % name)
    prog.symbols[name] = where


def place_labels(prog, sec, pending, target):
    for name, line in pending:
        if sec.text and isinstance(target, Item):
            target.labels.append(name)
            define(prog, name, ("item", target), line)
        else:
            define(prog, name, ("data", sec, len(sec.data)), line)
    pending.clear()


def directive(prog, sec, word, rest, line, pending):
    args = split_operands(rest)
    if word in (".text", ".data"):
        return prog.section(word)
    if word == ".sect":
        if not args:
            raise line.error(".sect needs a name")
        name = parse_string(args[0], line).decode("latin-1")
        addr = Expr(args[1], line).value({}) if len(args) > 1 else None
        s = prog.section(name, addr)
        if addr is not None and s.addr != addr:
            raise line.error("section %s placed twice" % name)
        return s
    if word == ".global":
        prog.globals += [a.strip() for a in args]
        return sec
    if word == ".entry":
        if len(args) != 1:
            raise line.error(".entry needs one symbol")
        prog.entry = Expr(args[0], line)
        return sec
    if word == ".bss":
        if len(args) not in (2, 3):
            raise line.error(".bss needs a name, a size and an optional alignment")
        bss = prog.section(".bss")
        align = Expr(args[2], line).value({}) if len(args) == 3 else 1
        if align <= 0 or align & (align - 1):
            raise line.error("alignment must be a power of two")
        size = Expr(args[1], line).value({})
        if size < 0:
            raise line.error("negative size")
        bss.size += -bss.size % align
        define(prog, args[0], ("data", bss, bss.size), line)
        bss.size += size
        return sec
    if word == ".inst":
        if len(args) != 2 or not sec.text:
            raise line.error(".inst needs a word and a kind, in a text section")
        it = Item(line, 4, ("inst", Expr(args[0], line), Expr(args[1], line)))
        place_labels(prog, sec, pending, it)
        sec.items.append(it)
        return sec
    if sec.text:
        if word == ".word":
            for a in args:
                it = Item(line, 4, ("word", Expr(a, line)))
                place_labels(prog, sec, pending, it)
                sec.items.append(it)
            return sec
        if word == ".compact_header":
            flags = {"loadnop": 0, "highreg": 0, "saturate": 0, "dsize": 0}
            toks = rest.replace(",", " ").lower().split()
            while toks:
                t = toks.pop(0)
                if t in ("loadnop", "highreg", "saturate"):
                    flags[t] = 1
                elif t == "dsize" and toks and toks[0] in "01234567" and len(toks[0]) == 1:
                    flags["dsize"] = int(toks.pop(0))
                else:
                    raise line.error("header flags are loadnop, highreg, saturate, dsize N")
            sec.items.append(Item(line, 0, ("align", 32, flags)))
            return sec
        if word == ".align":
            n = Expr(rest, line).value({})
            if n not in (4, 8, 16, 32):
                raise line.error("a text section aligns to 4, 8, 16 or 32 bytes")
            it = Item(line, 0, ("align", n))
            sec.items.append(it)
            return sec
        raise line.error("%s is not allowed in a text section" % word)
    if sec.bss:
        raise line.error("no data in .bss")
    place_labels(prog, sec, pending, None)
    if word in (".word", ".half", ".byte"):
        size = {".word": 4, ".half": 2, ".byte": 1}[word]
        for a in args:
            sec.fixups.append((len(sec.data), size, Expr(a, line), line))
            sec.data += b"\0" * size
    elif word == ".string":
        sec.data += parse_string(rest, line)
    elif word == ".space":
        n = Expr(rest, line).value({})
        if n < 0 or n > 1 << 24:
            raise line.error("bad size")
        sec.data += b"\0" * n
    elif word == ".align":
        n = Expr(rest, line).value({})
        if n <= 0 or n & (n - 1):
            raise line.error("alignment must be a power of two")
        sec.data += b"\0" * (-len(sec.data) % n)
    else:
        raise line.error("unknown directive %s" % word)
    return sec


# ---------------------------------------------------------------------------------------------
# Layout: fetch packets, compact headers

def layout_text(prog, sec):
    if sec.addr is None or sec.addr % 32:
        raise AsmError("text section %s must start on a 32-byte boundary" % sec.name)
    items = sec.items
    for i, it in enumerate(items):
        if it.para:
            prev = next((p for p in reversed(items[:i]) if p.size), None)
            if prev is None or tag(prev) != "insn":
                raise it.line.error("'||' without an instruction before it")
            prev.p = 1
    real = [it for it in items if it.size or tag(it) == "align"]
    if any(it.size == 2 for it in real) and prog.config != "varzo":
        bad = next(it for it in real if it.size == 2)
        raise bad.line.error("compact instructions need the Varzo configuration")
    packets, cur, pos, compact = [], [], 0, False
    flags = {"loadnop": 0, "highreg": 0, "saturate": 0, "dsize": 0}

    def pad(kind):
        it = Item(None, kind, ("pad",))
        it.p = 1
        return it

    def close(final=False):
        nonlocal cur, pos, compact
        if not cur:
            return
        if compact:
            if pos % 2:
                cur.append(pad(2))
                pos += 1
            while pos < 14:
                cur.append(pad(4))
                pos += 2
            hdr = Item(None, 4, ("header",))
            cur.append(hdr)
        elif final:
            while pos < 16:
                cur.append(pad(4))
                pos += 2
        packets.append((cur, compact, dict(flags)))
        cur, pos, compact = [], 0, False

    for it in real:
        if tag(it) == "align":
            n = it.what[1] // 2
            while pos % n:
                if pos % 2:
                    cur.append(pad(2))
                    pos += 1
                elif compact and pos >= 14:
                    close()
                else:
                    cur.append(pad(4))
                    pos += 2
                if pos == 16:
                    close()
            if len(it.what) > 2:
                flags = it.what[2]
            continue
        h = it.size // 2
        while True:
            c = compact or h == 1
            gap = 1 if (h == 2 and pos % 2) else 0
            if pos + gap + h <= (14 if c else 16):
                if gap:
                    cur.append(pad(2))
                    pos += 1
                cur.append(it)
                pos += h
                compact = c
                break
            close()
        if pos == 16:
            close()
    close(final=True)
    # Pads run in parallel with what follows; the section's very last one closes its packet.
    last = [it for p, _, _ in packets for it in p if tag(it) != "header"]
    if last and tag(last[-1]) == "pad":
        last[-1].p = 0
    addr = sec.addr
    out = []
    for items_, compact, fl in packets:
        base = addr
        for it in items_:
            it.addr = addr
            addr += it.size
            it.flags = fl if compact else None
            out.append(it)
        if compact:
            hdr = items_[-1]
            if hdr.addr != base + 28:
                raise AsmError("internal: header at 0x%08x" % hdr.addr)
            layout = pbits = 0
            branch = False
            for it in items_[:-1]:
                if it.size == 2:
                    layout |= 1 << ((it.addr - base) >> 2)
                    pbits |= it.p << ((it.addr - base) >> 1)
                    if tag(it) != "pad" and it.what.mnem == "~bnop":
                        branch = True
            word = (0xE0000000 | layout << 21 | fl["loadnop"] << 20 | fl["highreg"] << 19 |
                    fl["dsize"] << 16 | (1 << 15 if branch else 0) | fl["saturate"] << 14 | pbits)
            for it in items_:
                it.header = word
            hdr.value = word
    sec.items = out
    sec.size = addr - sec.addr


def place_sections(prog):
    nxt = 0x00040000
    for s in prog.sections:
        if s.addr is None:
            s.addr = nxt
            nxt += 0x10000
    for s in prog.sections:
        if s.text:
            layout_text(prog, s)
        elif not s.bss:
            s.size = len(s.data)
    spans = sorted((s.addr, s.addr + s.size, s.name) for s in prog.sections if s.size)
    for (_, a1, n0), (b0, _, n1) in zip(spans, spans[1:]):
        if b0 < a1:
            raise AsmError("sections %s and %s overlap" % (n0, n1))
    values = {}
    for name, where in prog.symbols.items():
        if where[0] == "item":
            values[name] = where[1].addr
        elif where[0] == "end":
            values[name] = where[1].addr + where[1].size
        else:
            values[name] = where[1].addr + where[2]
    return values


# ---------------------------------------------------------------------------------------------
# Encoding

class Enc:
    """Builds one 32-bit word and what the decoder must read back from it."""

    def __init__(self, it, prog, values):
        self.it, self.prog, self.values, self.line = it, prog, values, it.line
        self.p = it.what
        self.word = 0
        self.exp = {}

    def err(self, msg):
        return self.line.error(msg)

    def val(self, text):
        return Expr(text, self.line).value(self.values)

    def put(self, v, hi, lo, what):
        width = hi - lo + 1
        if v < 0 or v >> width:
            raise self.err("%s out of range" % what)
        self.word |= v << lo

    def const(self, text, lo_, hi_, what):
        v = self.val(text)
        if not lo_ <= v <= hi_:
            raise self.err("%s %d out of range %d..%d" % (what, v, lo_, hi_))
        return v

    def disp(self, text, bits, scale, what):
        target = self.val(text)
        d = target - (self.it.addr & ~31)
        if d % scale:
            raise self.err("%s target 0x%x is not a multiple of %d from the fetch packet"
                           % (what, target, scale))
        f = d // scale
        if not -(1 << (bits - 1)) <= f < 1 << (bits - 1):
            raise self.err("%s target 0x%x out of reach" % (what, target))
        return f & ((1 << bits) - 1), d


def encode_form(e, form, side):
    p = e.p
    ops = p.ops
    if len(ops) != len(form.ops):
        raise e.err("%s .%s takes %d operands" % (form.name, form.unit, len(form.ops)))
    e.word = form.value | side << 1
    d_field = None
    for kind, text in zip(form.ops, ops):
        base, _, flag = kind.partition(":")
        if base in ("d", "s1", "x1", "s2", "x2"):
            r = parse_reg(text, e.line)
            # Pair results never go to an odd register, whether or not the form's mask
            # excludes one: dst + 1 would cross into the next register file.
            if flag in ("e", "p") and r.num % 2:
                raise e.err("%s needs an even register" % text)
            hi = {"d": 27, "s1": 17, "x1": 17, "s2": 22, "x2": 22}[base]
            cell = {"d": "dst", "s1": "src1", "x1": "src1", "s2": "src2", "x2": "src2"}[base]
            if r.side != side:
                if base[0] != "x":
                    raise e.err("%s is not on the unit's side" % text)
                if e.word & 1 << 12:
                    raise e.err("only one operand may cross")
                e.word |= 1 << 12
                e.exp["xpath"] = 1 << r.num
            e.put(r.num, hi, hi - 4, text)
            e.exp[cell] = r.name()
            if base == "d":
                d_field = (r.num, flag)
        elif base == "i5":
            v = e.const(text, -16, 15, "constant")
            e.put(v & 31, 17, 13, text)
            e.exp["imm"] = v
        elif base == "i5s2":
            v = e.const(text, -16, 15, "constant")
            e.put(v & 31, 22, 18, text)
            e.exp["imm"] = v
        elif base == "u5":
            v = e.const(text, 0, 31, "constant")
            e.put(v, 17, 13, text)
            e.exp["cst"] = v
        elif base == "a5":
            v = e.const(text, 0, 31, "constant")
            e.put(v, 17, 13, text)
            e.exp["cst2"] = v << int(flag)
        elif base == "u5b":
            v = e.const(text, 0, 31, "constant")
            e.put(v, 12, 8, text)
            e.exp["cst2"] = v
        elif base == "t5":
            v = e.const(text, 0, 31, "tag")
            e.put(v, 27, 23, text)
            e.exp["cst"] = v
        elif base == "c10":
            v = e.const(text, 0, 1023, "command")
            e.put(v, 27, 18, text)
            e.exp["cst"] = v
        elif base == "u1":
            v = e.const(text, 0, 1, "constant")
            e.put(v, 13, 13, text)
            e.exp["cst"] = v
        elif base == "c16":
            v = e.const(text, -0x8000, 0xFFFF, "constant")
            e.put(v & 0xFFFF, 22, 7, text)
            e.exp["imm"] = sext(v, 16)
        elif base == "n3":
            v = e.const(text, 0, 7, "NOP count")
            e.put(v, 15, 13, text)
            e.exp["nop_cycles"] = v
        elif base == "b21":
            f, d = e.disp(text, 21, 4, "branch")
            e.put(f, 27, 7, text)
            e.exp["imm"] = d
        elif base == "b10":
            f, d = e.disp(text, 10, 4, "branch")
            e.put(f, 22, 13, text)
            e.exp["imm"] = d
        elif base == "b12":
            # Inside a fetch packet with a compact header the displacement counts halfwords;
            # the probe decodes the word without its header, so it reads the field times 4.
            scale = 2 if e.it.header is not None else 4
            f, d = e.disp(text, 12, scale, "branch")
            e.put(f, 27, 16, text)
            e.exp["imm"] = sext(f, 12) * 4
        elif base == "k7":
            f, d = e.disp(text, 7, 4, "address")
            e.put(f, 22, 16, text)
            e.exp["imm"] = d
        else:
            raise AssertionError(kind)
    x = form.extra
    if p.cond and form.mask >> 28:
        raise e.err("%s takes no condition" % form.name)  # the condition field is part of the form
    if (e.word & form.mask) != form.value:
        raise e.err("operands do not fit %s .%s" % (form.name, form.unit))
    if d_field is not None:
        n, flag = d_field
        e.exp["write_mask"] = (1 << n | 1 << (n | 1)) if flag in ("p", "q") else 1 << n
    if "wm" in x:
        e.exp["write_mask"] = int(x["wm"])
    if "lat" in x:
        e.exp["latency"] = int(x["lat"])
    if "nop" in x:
        e.exp["nop_cycles"] = int(x["nop"])
    if "d3" in x:
        e.exp["dst"] = "AB"[side] + "3"
    if "cidx" in x:
        e.exp["cst"] = parse_reg(ops[0], e.line).cell()
    unit = UNIT_BITS[form.unit] << (4 * side)
    if x.get("unit") == "br" and e.prog.config == "varzo":
        unit = 0x400
    e.exp["unit"] = unit
    cond = x.get("cond")
    if cond == "sup":
        e.exp["cond"] = ("supervisor[%d]" if e.prog.config == "varzo" else "standard[%d]") % p.cond
    elif cond == "slot0":
        e.exp["cond"] = "standard[0]"


def encode_mem(e, name, side_unit):
    p = e.p
    if len(p.ops) != 2:
        raise e.err("%s takes a register and an address" % name)
    load = name.startswith("ld")
    reg_t, addr_t = (p.ops[1], p.ops[0]) if load else (p.ops[0], p.ops[1])
    r = parse_reg(reg_t, e.line)
    mode, base, off, off_reg = parse_address(addr_t, e)
    if name in LONG_FORMS:
        value, kind, scale, _ = LONG_FORMS[name]
        if base.side != 1 or base.num not in (14, 15) or mode != 1 or off_reg:
            raise e.err("%s addresses *+B14[k] or *+B15[k]" % name)
        if side_unit != ("D", 1):
            raise e.err("%s runs on .D2" % name)
        if not 0 <= off < 1 << 15:
            raise e.err("offset out of range")
        e.word = value | r.num << 23 | off << 8 | (base.num - 14) << 7 | r.side << 1
        e.exp.update(dst=r.name(), src2=base.name(), cst=off << scale, unit=0x40 | 0x100 << r.side,
                     side=1, write_mask=0)
        e.exp["imm"] = 1 if (scale < 2 or e.prog.isa & 0x10) else 3
        return
    _set, mask, value, _kind, _size, na, _load, pair = MEM_FORMS[name]
    if side_unit != ("D", base.side):
        raise e.err("the base %s needs unit .D%d" % (base.name(), base.side + 1))
    if pair and r.num % 2:
        raise e.err("%s needs an even register" % reg_t)
    dnum = r.num | (1 if name.endswith("_sc") else 0)
    if off_reg is not None:
        if off_reg.side != base.side:
            raise e.err("the offset register must be in the base's file")
        offf = off_reg.num
    else:
        if not 0 <= off < 32:
            raise e.err("offset %d out of range 0..31" % off)
        offf = off
    e.word = (value | dnum << 23 | base.num << 18 | offf << 13 | mode << 9 | base.side << 7 |
              r.side << 1)
    if (e.word & mask) != value:
        raise e.err("operands do not fit %s" % name)
    e.exp.update(dst=r.name(), src2=base.name(), src1="AB"[base.side] + str(offf),
                 unit=(4 << (4 * base.side)) | (0x100 << r.side), side=base.side,
                 mode=("na_" if na != "a" else "") + MODE_NAMES[mode],
                 write_mask=(1 << base.num) if mode >= 8 else 0)


ADDR_RE = re.compile(r"^\*\s*(\+\+|--|\+|-)?\s*([AB]\d{1,2})\s*(\+\+|--)?\s*(\[(.*)\])?$", re.I)


def parse_address(text, e):
    m = ADDR_RE.match(text.strip())
    if not m:
        raise e.err("not an address: %s" % text)
    pre, post, idx = m.group(1), m.group(3), m.group(5)
    base = parse_reg(m.group(2), e.line)
    if pre and post:
        raise e.err("an address has one modifier")
    off_reg, off = None, 0
    if idx is not None:
        if is_reg(idx):
            off_reg = parse_reg(idx, e.line)
        else:
            off = e.val(idx)
    elif pre in ("+", "-"):
        raise e.err("%s needs an offset" % text)
    elif pre or post:
        off = 1
    if off_reg is None and off < 0:
        raise e.err("offsets are unsigned; use *-R[k]")
    modes = {None: 1, "+": 1, "-": 0, "++": 9, "--": 8}
    mode = modes[pre] if not post else {"++": 11, "--": 10}[post]
    if off_reg is not None:
        mode = {1: 5, 0: 4, 9: 13, 8: 12, 11: 15, 10: 14}[mode]
    return mode, base, off, off_reg


def mvc_register(name, write, config, e):
    n = name.lower()
    m = re.match(r"^(emuctl|hwbp|tcrr)(\d)$", n)
    if m and config == "varzo":
        base, count, rk, wk = MVC_VARZO_HIGH[m.group(1)]
        i = int(m.group(2)) - (1 if m.group(1) == "tcrr" else 0)
        if not 0 <= i < count:
            raise e.err("no register %s" % name)
        cst = i + (1 if m.group(1) == "tcrr" else 0)
        return base + i, wk if write else rk, cst, False
    if n == "hwbpc" and config == "varzo":
        return 0x3E8, 218 if write else 180, None, False
    gply = re.match(r"^gply([ab]?)$", n)
    for crlo, rk, wk, where, sup in MVC_REGS.get("gply" if gply else n, []):
        if not in_config(where, config):
            continue
        kind = wk if write else rk
        if kind is None:
            continue
        cst = None
        if gply:
            crlo += 1 if gply.group(1) == "b" else 0
            cst = crlo - 22
        elif n == "hwbp":
            cst = 0
        return crlo, kind, cst, config == "varzo" and (sup == "1" or sup == "w" and write)
    raise e.err("no control register %s to %s in %s" % (name, "write" if write else "read",
                                                        config))


def encode_mvc(e, side_unit):
    p = e.p
    if side_unit != ("S", 1) or len(p.ops) != 2:
        raise e.err("mvc runs on .S2 with two operands")
    src, dst = p.ops
    write = is_reg(src)
    if write == is_reg(dst):
        raise e.err("mvc moves between a register and a control register")
    code, kind, cst, sup = mvc_register(dst if write else src, write, e.prog.config, e)
    crlo, crhi = code & 31, code >> 5
    if write:
        r = parse_reg(src, e.line)
        e.word = crlo << 23 | r.num << 18 | crhi << 13 | (1 - r.side) << 12 | 0x3A2
        e.exp["src2"] = r.name()
        e.exp["write_mask"] = 0 if e.prog.config == "varzo" else 1 << crlo
        if r.side == 0:
            e.exp["xpath"] = 1 << r.num
    else:
        r = parse_reg(dst, e.line)
        if r.side != 1:
            raise e.err("mvc reads into a B register")
        e.word = r.num << 23 | crlo << 18 | crhi << 13 | 0x3E2
        e.exp["dst"] = r.name()
        e.exp["write_mask"] = 0 if e.prog.config == "varzo" else 1 << r.num
    e.exp.update(kind=kind, unit=0x80, side=1)
    if cst is not None:
        e.exp["cst"] = cst
    if sup:
        e.exp["cond"] = "supervisor[%d]" % p.cond


def encode_nounit(e, name):
    p, cfg = e.p, e.prog.config
    if name in VARZO_ONLY and cfg != "varzo":
        raise e.err("%s needs the Varzo configuration" % name)
    ops = p.ops
    if name == "nop":
        n = e.const(ops[0], 1, 9, "NOP count") if ops else 1
        e.word = (n - 1) << 13
        e.exp.update(kind=227 if n > 1 or not e.it.p else 228, nop_cycles=n - 1, cond="none")
        e.it.counts = "nop %d" % n if n > 1 else "nop"
    elif name in PLAIN:
        word, kind, cond = PLAIN[name]
        e.word = word
        e.exp["kind"] = kind
        if cond == "idle":
            cond = ("supervisor[%d]" % p.cond) if cfg == "varzo" else "none"
        e.exp["cond"] = cond
    elif name in SPLOOP:
        word, kind = SPLOOP[name]
        ii = e.const(ops[0] if ops else "", 1, 32, "iteration interval")
        e.word = word | (ii - 1) << 23
        e.exp.update(kind=kind, cst=ii, cond="spl[%d]" % p.cond)
    elif name == "spkernel":
        v = e.const(ops[0], 0, 63, "value") if ops else 0
        e.word = 0x00034000 | v << 22
        e.exp.update(kind=295, cst=v, cond="none")
    elif name in ("spmask", "spmaskr"):
        m = bits = 0
        for u in ops:
            u = u.strip().lstrip(".").upper()
            if u not in SPMASK_UNITS:
                raise e.err("no unit %s" % u)
            m |= 1 << SPMASK_UNITS[u]
            bits |= SPMASK_BITS[u]
        e.word = (0x00030000 if name == "spmask" else 0x00032000) | m << 18
        e.exp.update(kind=300 if name == "spmask" else 301, cst=bits, cond="none")
    elif name == "swbp":
        v = e.const(ops[0], 0, 31, "value") if ops else 0
        e.word = 0x1001E000 | v << 18
        e.exp.update(kind=561, cst=v, cond="standard[0]")
    else:
        raise e.err("unknown instruction %s" % name)
    if name not in ("nop", "idle") and name not in SPLOOP and p.cond:
        raise e.err("%s takes no condition" % name)
    if name == "nop" and p.cond:
        raise e.err("nop takes no condition")
    if len(ops) > (0 if name in PLAIN else 8 if name.startswith("spmask") else 1):
        raise e.err("too many operands")
    e.exp["unit"] = 0


ALIASES = {"mvkl": "mvk", "mvkh": "mvklh"}


def encode_32(it, prog, values):
    e = Enc(it, prog, values)
    p = it.what
    name = ALIASES.get(p.mnem, p.mnem)
    ops = list(p.ops)
    if p.mnem in ("mvkl", "mvkh") and len(ops) == 2:
        v = e.val(ops[0]) & 0xFFFFFFFF
        ops[0] = str(v & 0xFFFF if p.mnem == "mvkl" else v >> 16)
    if p.mnem == "mv" and len(ops) == 2 and p.unit:
        name = {"L": "add_i", "S": "add_i", "D": "add_i_e"}.get(p.unit[0], "add_i")
        ops = ["0"] + ops
    if p.mnem == "zero" and len(ops) == 1 and p.unit:
        name = "sub"
        ops = [ops[0], ops[0], ops[0]]
    if name == "b" and len(ops) == 1 and is_reg(ops[0]):
        name = "b_r"
    p = Parsed(p.line, p.cond, name, p.unit, ops, p.para)
    e.p = p
    if p.unit is None:
        encode_nounit(e, name)
    elif name == "mvc":
        encode_mvc(e, p.unit)
    elif name in MEM_FORMS or name in LONG_FORMS:
        encode_mem(e, name, p.unit)
        check_set(e, MEM_FORMS[name][0] if name in MEM_FORMS else 0x3, name)
        e.exp.setdefault("kind", MEM_FORMS[name][3] if name in MEM_FORMS else LONG_FORMS[name][1])
    else:
        form = FORMS.get((name, p.unit[0]))
        if form is None:
            raise e.err("no instruction %s on .%s" % (name, p.unit[0]))
        check_set(e, form.set, name)
        encode_form(e, form, p.unit[1])
        e.exp["kind"] = form.kind
    if p.cond and (e.word >> 28):
        raise e.err("%s takes no condition" % name)
    e.word |= p.cond << 28 | it.p
    e.exp.setdefault("cond", "standard[%d]" % p.cond)
    e.exp["p_bit"] = it.p
    e.exp["size"] = 4
    return e.word, e.exp


def check_set(e, st, name):
    if not st & e.prog.isa:
        raise e.err("%s is not in the %s configuration" % (name, e.prog.config))


# Compact forms: ~mnemonic, unit letter -> encoder.
def encode_16(it, prog, values):
    e = Enc(it, prog, values)
    p = it.what
    if p.cond:
        raise e.err("compact instructions take no condition")
    name, ops = p.mnem, p.ops
    exp = {"size": 2, "cond": "standard[0]", "p_bit": it.p}
    side = p.unit[1] if p.unit else 0
    unit = p.unit[0] if p.unit else None

    fl = it.flags
    low = 16 if fl["highreg"] else 0

    def core(text, own=True):
        r = parse_reg(text, e.line)
        if not low <= r.num < low + 8:
            raise e.err("compact registers are %d to %d here: %s" % (low, low + 7, text))
        if own and r.side != side:
            raise e.err("%s is not on the unit's side" % text)
        r.field = r.num - low
        return r

    if name in ("~add", "~sub", "~sadd", "~ssub") and unit == "L" and len(ops) == 3:
        if (name in ("~sadd", "~ssub")) != bool(fl["saturate"]):
            raise e.err("%s needs a header %s the saturate flag" % (
                name, "with" if name in ("~sadd", "~ssub") else "without"))
        s1, s2, d = core(ops[0]), core(ops[1], False), core(ops[2])
        x = int(s2.side != side)
        sub = name.endswith("sub")
        hw = (0x0800 if sub else 0) | s1.field << 13 | x << 12 | s2.field << 7 | \
            d.field << 4 | side
        exp.update(kind={"~add": 409, "~sub": 509, "~sadd": 475, "~ssub": 496}[name],
                   dst=d.name(), src1=s1.name(), src2=s2.name(), unit=1 << (4 * side),
                   write_mask=1 << d.num)
        if x:
            exp["xpath"] = 1 << s2.num
    elif name == "~mvk" and unit == "S" and len(ops) == 2:
        v, d = e.const(ops[0], 0, 255, "constant"), core(ops[1])
        hw = 0x0012 | (v >> 7 & 1) << 10 | (v >> 5 & 3) << 5 | (v >> 3 & 3) << 11 | \
            (v & 7) << 13 | d.field << 7 | side
        exp.update(kind=459, dst=d.name(), imm=v, unit=8 << (4 * side))
    elif name == "~mvk" and unit == "L" and len(ops) == 2:
        v, d = e.const(ops[0], -16, 15, "constant"), core(ops[1])
        u = v & 31
        hw = 0x0426 | (u >> 3) << 11 | (u & 7) << 13 | d.field << 7 | side
        exp.update(kind=458, dst=d.name(), imm=v, unit=1 << (4 * side))
    elif name[1:3] in ("ld", "st") and name[3:] in COMPACT_SIZES and unit == "D" and \
            len(ops) == 2:
        load = name[1:3] == "ld"
        reg_t, addr_t = (ops[1], ops[0]) if load else (ops[0], ops[1])
        r = core(reg_t, False)
        mode, base, off, off_reg = parse_address(addr_t, e)
        if base.side != side or not 4 <= base.num <= 7 or off_reg is not None:
            raise e.err("compact pointers are A4-A7 on .D1 and B4-B7 on .D2, constant offsets")
        sel = compact_row(name[3:], load, fl["dsize"])
        if sel is None:
            raise e.err("no %s with the header's data size %d" % (name, fl["dsize"]))
        bit4, bit9, row = sel
        if row in ("dw", "ndw") and r.field % 2:
            raise e.err("%s needs an even register" % reg_t)
        hw = 0x0004 | (8 if load else 0) | bit4 << 4 | bit9 << 9 | r.field << 4 | \
            (base.num - 4) << 7 | r.side << 12 | side
        if mode == 1:
            if not 0 <= off < 16:
                raise e.err("offset out of range 0..15")
            hw |= (off >> 3) << 11 | (off & 7) << 13
        elif mode in (11, 8):
            if off not in (1, 2):
                raise e.err("increments and decrements are 1 or 2")
            hw |= 0x0C00 | (0x4000 if mode == 8 else 0) | (off - 1) << 13
        else:
            raise e.err("compact pointer modes are *+R[k], *R++[k] and *--R[k]")
        exp.update(kind=COMPACT_SIZES[name[3:]][0 if load else 1], dst=r.name(),
                   src2=base.name(), unit=(4 << (4 * side)) | (0x100 << r.side),
                   mode=("na_" if row in ("nw", "ndw") else "") + MODE_NAMES[mode],
                   write_mask=(1 << base.num) if mode >= 8 else 0, side=side,
                   nop_cycles=4 * fl["loadnop"] if load else 0)
    elif name == "~bnop" and unit == "S" and len(ops) == 2:
        f, d = e.disp(ops[0], 7, 2, "branch")
        n = e.const(ops[1], 0, 7, "NOP count")
        hw = 0x000A | f << 6 | n << 13 | side
        exp.update(kind=421, imm=d, nop_cycles=n, unit=0x400, write_mask=0)
    elif name == "~nop" and unit is None and len(ops) <= 1:
        n = e.const(ops[0], 1, 8, "NOP count") if ops else 1
        hw = COMPACT_NOP | (n - 1) << 13
        exp.update(kind=465 if n > 1 or not it.p else 466, nop_cycles=n - 1)
        it.counts = "~nop %d" % n if n > 1 else "~nop"
    else:
        raise e.err("no compact form %s%s with %d operands"
                    % (name, " ." + unit if unit else "", len(ops)))
    return hw, exp


# Compact pointer accesses: the access (as the mnemonic names it) -> load kind, store kind;
# the header's data size and bit 4 pick a row pair, bit 9 one of the two.
COMPACT_SIZES = {"b": (439, 498), "bu": (440, None), "h": (442, 500), "hu": (443, None),
                 "w": (446, 503), "nw": (445, 502), "dw": (441, 499), "ndw": (444, 501)}
COMPACT_ROWS = [["w bu", "w b", "w hu", "w h", "dw w", "dw b", "dw nw", "dw h"],
                ["w bu", "w b", "w hu", "w h", "ndw w", "ndw b", "ndw nw", "ndw h"]]


def compact_row(size, load, dsize):
    """(bit 4, bit 9, row) giving that access under the header's data size, or None."""
    if COMPACT_SIZES[size][0 if load else 1] is None:
        return None
    for bit4 in (0, 1):
        for bit9, row in enumerate(COMPACT_ROWS[bit4][dsize].split()):
            # A store of a byte or halfword row stores the same size, signed or not.
            if row == size or not load and row.rstrip("u") == size:
                return bit4, bit9, row
    return None


def encode_items(prog, values):
    for it in prog.items:
        w = it.what
        if tag(it) == "header":
            it.expect = {"kind": 402, "p_bit": 1}
            it.counts = "header"
            continue
        if tag(it) == "pad":
            if it.size == 2:
                it.value = COMPACT_NOP
                it.expect = {"kind": 466 if it.p else 465, "size": 2}
            else:
                it.value = NOP_WORD | it.p
                it.expect = {"kind": 228 if it.p else 227, "size": 4}
            it.expect["p_bit"] = it.p
            it.counts = "pad"
            continue
        if tag(it) == "word":
            it.value = w[1].value(values) & 0xFFFFFFFF
            it.counts = ".word"
            continue
        if tag(it) == "inst":
            it.value = w[1].value(values) & 0xFFFFFFFF
            it.expect = {"kind": w[2].value(values)}
            it.counts = ".inst"
            continue
        if it.size == 4:
            it.value, it.expect = encode_32(it, prog, values)
        else:
            it.value, it.expect = encode_16(it, prog, values)
        if not it.counts:
            it.counts = w.mnem


# ---------------------------------------------------------------------------------------------
# The round trip through the decoder's probe

FIELD_RE = re.compile(r'(\w+) ("[^"]*"|\S+)')
HEX_FIELDS = {"word", "addr", "unit", "xpath", "write_mask", "cst", "cst2"}


def parse_probe(text):
    out, cur = [], None
    for line in text.splitlines():
        if line.startswith("word "):
            cur = {}
            out.append(cur)
        if cur is None:
            continue
        for k, v in FIELD_RE.findall(line):
            if k in HEX_FIELDS:
                cur[k] = int(v, 16)
            elif k in ("kind", "imm", "side", "p_bit", "size", "latency", "nop_cycles",
                       "loop_record", "cond_branch", "func_entry", "circ"):
                cur[k] = int(v)
            else:
                cur[k] = v.strip('"') if k != "kind" else v
        m = re.search(r'kind (\d+) "([^"]*)"', line)
        if m:
            cur["kind"], cur["name"] = int(m.group(1)), m.group(2)
    return out


def run_probe(decoder, config, addr, header, values, be):
    args = [decoder, "--config", config, "--addr", "0x%x" % addr]
    if header is not None:
        args += ["--header", "0x%x" % header]
    if be:
        args.append("--be")
    args += ["0x%x" % v for v in values]
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        raise AsmError("%s failed: %s" % (decoder, r.stderr.strip()))
    got = parse_probe(r.stdout)
    if len(got) != len(values):
        raise AsmError("%s printed %d entries for %d words" % (decoder, len(got), len(values)))
    return got


def round_trip(prog, decoder):
    """Decodes every instruction; raises listing every difference with its line."""
    groups = {}
    for it in prog.items:
        if not it.expect:
            continue
        if tag(it) == "header":
            key = (it.addr & 31, None)
        elif it.size == 2:
            key = (it.addr & 31, it.header)
        else:
            key = (0, None)  # words decode alike at any address outside a header packet
        groups.setdefault(key, []).append(it)
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for (off, header), items in sorted(groups.items(), key=lambda g: (g[0][0], g[0][1] or 0)):
            addr = 0x1000 | off
            jobs.append((items, pool.submit(run_probe, decoder, prog.config, addr, header,
                                            [it.value for it in items], prog.order == "big")))
    errors = []
    for items, job in jobs:
        for it, got in zip(items, job.result()):
            diff = ["%s %s (meant %s)" % (k, fmt(k, got.get(k)), fmt(k, v))
                    for k, v in it.expect.items() if got.get(k) != v]
            if diff:
                errors.append((it.addr, str(located(
                    it, "the decoder reads %0*x as %s \"%s\": %s"
                    % (it.size * 2, it.value, got.get("kind"), got.get("name", ""),
                       ", ".join(diff))))))
    if errors:
        raise AsmError("\n".join(m for _, m in sorted(errors)))


def located(it, msg):
    if it.line:
        return it.line.error(msg)
    return AsmError("%s at 0x%08x: %s" % (it.counts, it.addr, msg))


def fmt(key, v):
    return "0x%x" % v if isinstance(v, int) and key in HEX_FIELDS else str(v)


# ---------------------------------------------------------------------------------------------
# Output

def text_bytes(prog, sec):
    e = "<" if prog.order == "little" else ">"
    out = bytearray()
    items = sec.items
    i = 0
    while i < len(items):
        it = items[i]
        if it.size == 4:
            out += struct.pack(e + "I", it.value)
            i += 1
        else:
            lo, hi = items[i].value, items[i + 1].value
            out += struct.pack(e + "I", lo | hi << 16)
            i += 2
    return bytes(out)


def data_bytes(prog, sec, values):
    e = "<" if prog.order == "little" else ">"
    data = bytearray(sec.data)
    for off, size, expr, line in sec.fixups:
        v = expr.value(values)
        if not -(1 << (size * 8 - 1)) <= v < 1 << (size * 8):
            raise line.error("value %d does not fit %d bytes" % (v, size))
        data[off:off + size] = struct.pack(e + {1: "B", 2: "H", 4: "I"}[size],
                                           v & ((1 << size * 8) - 1))
    return bytes(data)


def make_listing(prog, values):
    out = []
    for sec in prog.sections:
        out.append("section %s 0x%08x size 0x%x" % (sec.name, sec.addr, sec.size))
        if not sec.text:
            continue
        for it in sec.items:
            for lab in it.labels:
                out.append("%08x %s:" % (it.addr, lab))
            src = it.line.text.strip() if it.line else ""
            val = "%08x" % it.value if it.size == 4 else "%04x    " % it.value
            out.append("%08x %s %s %-10s | %s" % (it.addr, val, "p" if it.p else ".", it.counts,
                                                   src))
    for name in sorted(values):
        out.append("symbol %s 0x%08x" % (name, values[name]))
    if prog.entry_addr is not None:
        out.append("entry 0x%08x" % prog.entry_addr)
    return "\n".join(out) + "\n"


def build_image(prog, values):
    sections = []
    for sec in prog.sections:
        if sec.text:
            sections.append({"name": sec.name, "paddr": sec.addr, "flags": "TEXT",
                             "bytes": text_bytes(prog, sec).hex()})
        elif sec.bss:
            if sec.size:
                sections.append({"name": sec.name, "paddr": sec.addr, "flags": "BSS",
                                 "size": sec.size})
        else:
            sections.append({"name": sec.name, "paddr": sec.addr, "flags": "DATA",
                             "bytes": data_bytes(prog, sec, values).hex()})
    symbols = []
    for name in prog.globals:
        if name not in values:
            raise AsmError("global symbol %s is not defined" % name)
        symbols.append({"name": name, "value": values[name],
                        "scnum": scnum_of(prog, values[name], sections)})
    desc = {"version": prog.version, "order": prog.order, "entry": prog.entry_addr or 0,
            "sections": sections, "symbols": symbols}
    return mkdsp.build(desc)


def scnum_of(prog, addr, sections):
    for n, s in enumerate(sections, 1):
        size = len(bytes.fromhex(s["bytes"])) if "bytes" in s else s["size"]
        if s["paddr"] <= addr < s["paddr"] + max(size, 1):
            return n
    return 0xFFFF  # absolute


def assemble(sources, config="dzv-a", order="little", decoder=None, check=True):
    """sources: a text, or a list of (name, text). Returns the Program; raises AsmError."""
    if config not in CONFIGS:
        raise AsmError("unknown configuration %s" % config)
    if order not in ("little", "big"):
        raise AsmError("order must be little or big")
    if isinstance(sources, str):
        sources = [("<source>", sources)]
    prog = Program(config, order)
    first_pass(prog, read_sources(sources))
    values = place_sections(prog)
    prog.values = values
    prog.entry_addr = prog.entry.value(values) if prog.entry else (
        prog.section(".text").addr if prog.section(".text").items else None)
    encode_items(prog, values)
    if check:
        decoder = decoder or os.environ.get("DSP_DECODE_WORD")
        if not decoder:
            raise AsmError("no decoder probe: give --decoder or set DSP_DECODE_WORD")
        round_trip(prog, decoder)
    prog.listing = make_listing(prog, values)
    prog.image = build_image(prog, values)
    return prog


def parse_command_line(argv):
    """The options both this assembler and the tools on top of it take: a dict of config,
    order, decoder, listing, out, check and files, or None when the words are not a command."""
    args = argv[1:]
    opts = {"config": "dzv-a", "order": "little", "decoder": None, "listing": None, "out": None,
            "check": True, "files": []}
    flags = {"--config": "config", "--order": "order", "--decoder": "decoder", "--listing": "listing",
             "-o": "out"}
    while args:
        a = args.pop(0)
        if a in flags and args:
            opts[flags[a]] = args.pop(0)
        elif a == "--no-check":
            opts["check"] = False
        elif a.startswith("-"):
            return None
        else:
            opts["files"].append(a)
    return opts if opts["out"] else None


def read_source_files(names):
    sources = []
    for f in names:
        with open(f, encoding="latin-1") as fh:
            sources.append((f, fh.read()))
    return sources


def write_outputs(prog, opts):
    with open(opts["out"], "wb") as fh:
        fh.write(prog.image)
    if opts["listing"]:
        with open(opts["listing"], "w") as fh:
            fh.write(prog.listing)


def main(argv):
    opts = parse_command_line(argv)
    if not opts or not opts["files"]:
        sys.stderr.write(__doc__)
        return 2
    try:
        prog = assemble(read_source_files(opts["files"]), opts["config"], opts["order"], opts["decoder"],
                        opts["check"])
    except (OSError, AsmError, mkdsp.DescError) as ex:
        sys.stderr.write("dspasm.py: %s\n" % ex)
        return 1
    write_outputs(prog, opts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
