// Display names of the instruction kinds, in kind order (the profile reports print them).
#include "kestrel_global.h"
#include "sim_decode.h"

// clang-format off
const char *const inst_name[INST_TYPE_COUNT] = {
    "unknown     ", // 0
    "undecoded   ", // 1
    "abs       .L", // 2
    "abs_l     .L", // 3
    "abs2      .L", // 4
    "add       .L", // 5
    "add_l     .L", // 6
    "add_ll    .L", // 7
    "add_i     .L", // 8
    "add_ill   .L", // 9
    "add       .S", // 10
    "add_i     .S", // 11
    "add       .D", // 12
    "add_u     .D", // 13
    "add_e     .D", // 14
    "add_i_e   .D", // 15
    "add2      .S", // 16
    "add2      .L", // 17
    "add2      .D", // 18
    "add4      .D", // 19
    "addab     .D", // 20
    "addab_i   .D", // 21
    "addad     .D", // 22
    "addad_i   .D", // 23
    "addah     .D", // 24
    "addah_i   .D", // 25
    "addaw     .D", // 26
    "addaw_i   .D", // 27
    "addk      .S", // 28
    "addkb     .D", // 29
    "addkh     .D", // 30
    "addkw     .D", // 31
    "addkpc    .S", // 32
    "addu_l    .L", // 33
    "addu_ll   .L", // 34
    "and       .L", // 35
    "and_i     .L", // 36
    "and       .S", // 37
    "and_i     .S", // 38
    "and       .D", // 39
    "and_i     .D", // 40
    "andn      .L", // 41
    "andn      .D", // 42
    "andn      .S", // 43
    "avg2      .M", // 44
    "avgu4      .M", // 45
    "b         .S", // 46
    "b_r       .S", // 47
    "b_arp     .S", // 48
    "b_irp     .S", // 49
    "b_nrp     .S", // 50
    "bdec      .S", // 51
    "bitc4     .S", // 52
    "bitr      .S", // 53
    "bnop      .S", // 54
    "bnop_r    .S", // 55
    "bpos      .S", // 56
    "callp     .S", // 57
    "clr_i     .S", // 58
    "clr       .S", // 59
    "cmpeq     .L", // 60
    "cmpeq_i   .L", // 61
    "cmpeq_l   .L", // 62
    "cmpeq_il  .L", // 63
    "cmpeq2    .L", // 64
    "cmpeq4    .L", // 65
    "cmpgt     .L", // 66
    "cmpgt_i   .L", // 67
    "cmpgt_l   .L", // 68
    "cmpgt_il  .L", // 69
    "cmpgt2    .L", // 70
    "cmpgtu    .L", // 71
    "cmpgtu_i  .L", // 72
    "cmpgtu_l  .L", // 73
    "cmpgtu_il .L", // 74
    "cmpgtu4   .L", // 75
    "cmplt     .L", // 76
    "cmplt_i   .L", // 77
    "cmplt_l   .L", // 78
    "cmplt_il  .L", // 79
    "cmpltu    .L", // 80
    "cmpltu_i  .L", // 81
    "cmpltu_l  .L", // 82
    "cmpltu_il .L", // 83
    "cmtl      .D", // 84
    "deal      .M", // 85
    "dotp2     .M", // 86
    "dotp2_l   .M", // 87
    "dotpn2    .M", // 88
    "dotpnrsu2 .M", // 89
    "dotprsu2  .M", // 90
    "dotpsu4   .M", // 91
    "dotpu4    .M", // 92
    "ext_i     .S", // 93
    "ext       .S", // 94
    "extu_i    .S", // 95
    "extu      .S", // 96
    "gmpy4     .M", // 97
    "ldb       .D", // 98
    "ldb_i     .D", // 99
    "ldbu      .D", // 100
    "ldbu_i    .D", // 101
    "lddw      .D", // 102
    "ldh       .D", // 103
    "ldh_i     .D", // 104
    "ldhu      .D", // 105
    "ldhu_i    .D", // 106
    "ldndw_sc  .D", // 107
    "ldndw     .D", // 108
    "ldnw      .D", // 109
    "ldw       .D", // 110
    "ldw_i     .D", // 111
    "ll        .D", // 112
    "lmbd      .L", // 113
    "lmbd_i    .L", // 114
    "max2      .L", // 115
    "maxu4     .L", // 116
    "min2      .L", // 117
    "minu4     .L", // 118
    "mpy       .M", // 119
    "mpy_i     .M", // 120
    "mpy2      .M", // 121
    "mpyh      .M", // 122
    "mpyhi     .M", // 123
    "mpyhir    .M", // 124
    "mpyhl     .M", // 125
    "mpyhlu    .M", // 126
    "mpyhslu   .M", // 127
    "mpyhsu    .M", // 128
    "mpyhu     .M", // 129
    "mpyhuls   .M", // 130
    "mpyhus    .M", // 131
    "mpylh     .M", // 132
    "mpylhu    .M", // 133
    "mpyli     .M", // 134
    "mpylir    .M", // 135
    "mpylshu   .M", // 136
    "mpyluhs   .M", // 137
    "mpysu     .M", // 138
    "mpysu_i   .M", // 139
    "mpysu4    .M", // 140
    "mpyu      .M", // 141
    "mpyu4     .M", // 142
    "mpyus     .M", // 143
    "MVC       .S AMR,", // 144
    "MVC       .S CSR,", // 145
    "MVC       .S IFR,", // 146
    "MVC       .S IER,", // 147
    "MVC       .S ISTP,", // 148
    "MVC       .S IRP,", // 149
    "MVC       .S NRP", // 150
    "MVC       .S IN,", // 151
    "MVC       .S ACR,", // 152
    "MVC       .S ADR,", // 153
    "MVC       .S ARP,", // 154
    "MVC       .S STRM_HOLD,", // 155
    "MVC       .S PDATA_O,", // 156
    "MVC       .S PCE1,", // 157
    "MVC       .S TCR,", // 158
    "MVC       .S FADCR,", // 159
    "MVC       .S FAUCR,", // 160
    "MVC       .S FMCR,", // 161
    "MVC       .S GFPGFR,", // 162
    "MVC       .S DIER,", // 163
    "MVC       .S EM,", // 164
    "MVC       .S ER,", // 165
    "MVC       .S TSCL,", // 166
    "MVC       .S TSCH,", // 167
    "MVC       .S ILC,", // 168
    "MVC       .S RILC,", // 169
    "MVC       .S DNUM,", // 170
    "MVC       .S SSR,", // 171
    "MVC       .S GPLY,", // 172
    "MVC       .S TSR,", // 173
    "MVC       .S ITSR,", // 174
    "MVC       .S NTSR,", // 175
    "MVC       .S EFR,", // 176
    "MVC       .S IERR,", // 177
    "MVC       .S EMUCTL,", // 178
    "MVC       .S HWBP,", // 179
    "MVC       .S HWBPC,", // 180
    "MVC       .S TCRR,", // 181
    "MVC       .S REP,", // 182
    "MVC       .S ,AMR", // 183
    "MVC       .S ,CSR", // 184
    "MVC       .S ,ISR", // 185
    "MVC       .S ,ICR", // 186
    "MVC       .S ,IER", // 187
    "MVC       .S ,ISTP", // 188
    "MVC       .S ,IRP", // 189
    "MVC       .S ,NRP", // 190
    "MVC       .S ,OUT", // 191
    "MVC       .S ,ACR", // 192
    "MVC       .S ,ADR", // 193
    "MVC       .S ,ARP", // 194
    "MVC       .S ,STRM_HOLD", // 195
    "MVC       .S ,PDATA_O", // 196
    "MVC       .S ,TCR", // 197
    "MVC       .S ,FADCR", // 198
    "MVC       .S ,FAUCR", // 199
    "MVC       .S ,FMCR", // 200
    "MVC       .S ,GFPGFR", // 201
    "MVC       .S ,DIER", // 202
    "MVC       .S ,EM", // 203
    "MVC       .S ,ER", // 204
    "MVC       .S ,TSCL", // 205
    "MVC       .S ,TSCH", // 206
    "MVC       .S ,ILC", // 207
    "MVC       .S ,RILC", // 208
    "MVC       .S ,SSR", // 209
    "MVC       .S ,GPLY", // 210
    "MVC       .S ,TSR", // 211
    "MVC       .S ,ITSR", // 212
    "MVC       .S ,NTSR", // 213
    "MVC       .S ,ECR", // 214
    "MVC       .S ,IERR", // 215
    "MVC       .S ,EMUCTL", // 216
    "MVC       .S ,HWBP", // 217
    "MVC       .S ,HWBPC", // 218
    "MVC       .S ,TCRR", // 219
    "MVC       .S ,REP", // 220
    "mvd       .M", // 221
    "mvk       .S", // 222
    "mvklh     .S", // 223
    "mvk       .L", // 224
    "mvk       .D", // 225
    "nointr    .S", // 226
    "nop         ", // 227
    "nop         ", // 228
    "idle        ", // 229
    "norm      .L", // 230
    "norm_l    .L", // 231
    "or        .L", // 232
    "or_i      .L", // 233
    "or        .S", // 234
    "or_i      .S", // 235
    "or        .D", // 236
    "or_i      .D", // 237
    "swe       .S", // 238
    "swenr     .S", // 239
    "pack2     .L", // 240
    "pack2     .S", // 241
    "packh2    .L", // 242
    "packh2    .S", // 243
    "packh4    .L", // 244
    "packhl2   .L", // 245
    "packhl2   .S", // 246
    "packl4    .L", // 247
    "packlh2   .L", // 248
    "packlh2   .S", // 249
    "rotl      .M", // 250
    "rotl_i    .M", // 251
    "sadd      .L", // 252
    "sadd_ll   .L", // 253
    "sadd_i    .L", // 254
    "sadd_ill  .L", // 255
    "sadd      .S", // 256
    "sadd2     .S", // 257
    "saddu4    .S", // 258
    "saddus2   .S", // 259
    "sat       .L", // 260
    "set_i     .S", // 261
    "set       .S", // 262
    "shfl      .M", // 263
    "shl       .S", // 264
    "shl_ll    .S", // 265
    "shl_l     .S", // 266
    "shl_i     .S", // 267
    "shl_ill   .S", // 268
    "shl_il    .S", // 269
    "shlmb     .L", // 270
    "shlmb     .S", // 271
    "shr       .S", // 272
    "shr_ll    .S", // 273
    "shr_i     .S", // 274
    "shr_ill   .S", // 275
    "shr2      .S", // 276
    "shr2_i    .S", // 277
    "shrmb     .L", // 278
    "shrmb     .S", // 279
    "shru      .S", // 280
    "shru_ll   .S", // 281
    "shru_i    .S", // 282
    "shru_ill  .S", // 283
    "shru2     .S", // 284
    "shru2_i   .S", // 285
    "sl        .D", // 286
    "smpy      .M", // 287
    "smpy2     .M", // 288
    "smpyh     .M", // 289
    "smpyhl    .M", // 290
    "smpylh    .M", // 291
    "spack2    .S", // 292
    "spacku4   .S", // 293
    "spexit      ", // 294
    "spkernel    ", // 295
    "spkernelr   ", // 296
    "sploop      ", // 297
    "sploopd     ", // 298
    "sploopw     ", // 299
    "spmask      ", // 300
    "spmaskr     ", // 301
    "sshl      .S", // 302
    "sshl_i    .S", // 303
    "sshvl     .M", // 304
    "sshvr     .M", // 305
    "ssub2     .L", // 306
    "ssub      .L", // 307
    "ssub_x    .L", // 308
    "ssub_i    .L", // 309
    "ssub_ill  .L", // 310
    "stb       .D", // 311
    "stb_i     .D", // 312
    "stdw      .D", // 313
    "sth       .D", // 314
    "sth_i     .D", // 315
    "stndw_sc  .D", // 316
    "stndw     .D", // 317
    "stnw      .D", // 318
    "stw       .D", // 319
    "stw_i     .D", // 320
    "sub       .L", // 321
    "sub_x     .L", // 322
    "sub_l     .L", // 323
    "sub_xl    .L", // 324
    "sub_i     .L", // 325
    "sub_ill   .L", // 326
    "sub       .S", // 327
    "sub_i     .S", // 328
    "sub       .D", // 329
    "sub_i     .D", // 330
    "sub_r     .S", // 331
    "sub_r     .D", // 332
    "sub2      .S", // 333
    "sub2      .L", // 334
    "sub2      .D", // 335
    "sub4      .L", // 336
    "subab     .D", // 337
    "subab_i   .D", // 338
    "subabs4   .L", // 339
    "subah     .D", // 340
    "subah_i   .D", // 341
    "subaw     .D", // 342
    "subaw_i   .D", // 343
    "subc      .L", // 344
    "subu_l    .L", // 345
    "subu_xl   .L", // 346
    "swap4     .L", // 347
    "unpkhu4   .L", // 348
    "unpkhu4   .S", // 349
    "unpklu4   .L", // 350
    "unpklu4   .S", // 351
    "xor       .L", // 352
    "xor_i     .L", // 353
    "xor       .S", // 354
    "xor_i     .S", // 355
    "xor       .D", // 356
    "xor_i     .D", // 357
    "xpnd2     .M", // 358
    "xpnd4     .M", // 359
    "absdp     .S", // 360
    "abssp     .S", // 361
    "adddp     .L", // 362
    "adddp     .S", // 363
    "addsp     .L", // 364
    "addsp     .S", // 365
    "cmpeqdp   .S", // 366
    "cmpeqsp   .S", // 367
    "cmpgtdp   .S", // 368
    "cmpgtsp   .S", // 369
    "cmpltdp   .S", // 370
    "cmpltsp   .S", // 371
    "dpint     .L", // 372
    "dpsp      .L", // 373
    "dptrunc   .L", // 374
    "intdp     .L", // 375
    "intdpu    .L", // 376
    "intsp     .L", // 377
    "intspu    .L", // 378
    "mpydp     .M", // 379
    "mpyi      .M", // 380
    "mpyi_i    .M", // 381
    "mpyid     .M", // 382
    "mpyid_i   .M", // 383
    "mpysp     .M", // 384
    "mpysp2dp  .M", // 385
    "mpyspdp   .M", // 386
    "rcpdp     .S", // 387
    "rcpsp     .S", // 388
    "rsqrdp    .S", // 389
    "rsqrsp    .S", // 390
    "spdp      .S", // 391
    "spint     .L", // 392
    "sptrunc   .L", // 393
    "subdp     .L", // 394
    "subdp     .S", // 395
    "subdp_r   .L", // 396
    "subdp_r   .S", // 397
    "subsp     .L", // 398
    "subsp     .S", // 399
    "subsp_r   .L", // 400
    "subsp_r   .S", // 401
    "compact header 32 bit", // 402
    "cio_func", // 403
    "sim_exit", // 404
    "sim_error", // 405
    "~add2_L", // 406
    "~add2_S", // 407
    "~add       .D", // 408
    "~add_L", // 409
    "~add_S", // 410
    "~add 1     .D", // 411
    "~add 1     .L", // 412
    "~add 1     .S", // 413
    "~add_i_L", // 414
    "~addaw_i   .D", // 415
    "~addk_S", // 416
    "~addkpc_S", // 417
    "~addu_l_L", // 418
    "~and_L", // 419
    "~andn_L", // 420
    "~bnop_c_S", // 421
    "~bnop_r_S", // 422
    "~callp_S", // 423
    "~clr_i_S", // 424
    "~cmpeq_i_L", // 425
    "~cmpeq_L", // 426
    "~cmpgt_L", // 427
    "~cmpgt_i_L", // 428
    "~cmpgtu_L", // 429
    "~cmpgtu_i_L", // 430
    "~cmplt_L", // 431
    "~cmplt_i_L", // 432
    "~cmpltu_L", // 433
    "~cmpltu_i_L", // 434
    "~dotp2_M", // 435
    "~dotp2n_M", // 436
    "~ext_i_S", // 437
    "~extu_i_S", // 438
    "~ldb       .D", // 439
    "~ldbu      .D", // 440
    "~lddw      .D", // 441
    "~ldh       .D", // 442
    "~ldhu      .D", // 443
    "~ldndw     .D", // 444
    "~ldnw      .D", // 445
    "~ldw       .D", // 446
    "~ldw_i     .D", // 447
    "~max2_L", // 448
    "~mpy_M", // 449
    "~mpyh_M", // 450
    "~mpyhl_M", // 451
    "~mpylh_M", // 452
    "~mvc       .S ,ilc", // 453
    "~mvfrom    .D", // 454
    "~mvfrom    .L", // 455
    "~mvfrom    .S", // 456
    "~mvk       .D", // 457
    "~mvk_L", // 458
    "~mvk_S", // 459
    "~mvto      .D", // 460
    "~mvto      .L", // 461
    "~mvto      .S", // 462
    "~neg       .L", // 463
    "~neg_S", // 464
    "~nop", // 465
    "~nop_pad", // 466
    "~not_L", // 467
    "~or_L", // 468
    "~pack2_L", // 469
    "~pack2_S", // 470
    "~packh2_L", // 471
    "~packlh2_L", // 472
    "~packlh2_S", // 473
    "~rotl_i_M", // 474
    "~sadd_L", // 475
    "~sadd_S", // 476
    "~set_i_S", // 477
    "~shl_S", // 478
    "~shl_i_S", // 479
    "~shr_S", // 480
    "~shr_i_S", // 481
    "~shru_S", // 482
    "~shru_i_S", // 483
    "~smpy_M", // 484
    "~smpy2_M", // 485
    "~smpyh_M", // 486
    "~smpyhl_M", // 487
    "~smpylh_M", // 488
    "~spmask", // 489
    "~spmaskr", // 490
    "~spkernel", // 491
    "~sploop", // 492
    "~sploopd", // 493
    "~sshl_S", // 494
    "~sshl_i_S", // 495
    "~ssub_L", // 496
    "~ssub_S", // 497
    "~stb       .D", // 498
    "~stdw      .D", // 499
    "~sth       .D", // 500
    "~stndw     .D", // 501
    "~stnw      .D", // 502
    "~stw       .D", // 503
    "~stw_i     .D", // 504
    "~swbp", // 505
    "~sub2_L", // 506
    "~sub2_S", // 507
    "~sub       .D", // 508
    "~sub_L", // 509
    "~sub_S", // 510
    "~sub 1     .D", // 511
    "~sub 1     .L", // 512
    "~sub 1     .S", // 513
    "~subaw_i   .D", // 514
    "~subu_l_L", // 515
    "~xor_L", // 516
    "~xor 1     .D", // 517
    "~xor 1     .L", // 518
    "~xor 1     .S", // 519
    "add        .S", // 520
    "mpy32_l    .M", // 521
    "mpy32      .M", // 522
    "mpy32su_l  .M", // 523
    "mpy32u_l   .M", // 524
    "mpy32us_l  .M", // 525
    "smpy32     .M", // 526
    "cmpy       .M", // 527
    "cmpyr      .M", // 528
    "cmpyr1     .M", // 529
    "mpy2ir     .M", // 530
    "ddotpl2    .M", // 531
    "ddotpl2r   .M", // 532
    "ddotph2    .M", // 533
    "ddotph2r   .M", // 534
    "ddotp4     .M", // 535
    "addsub     .L", // 536
    "saddsub    .L", // 537
    "addsub2    .L", // 538
    "saddsub2   .L", // 539
    "max2       .S", // 540
    "min2       .S", // 541
    "shfl3      .L", // 542
    "xormpy     .M", // 543
    "gmpy       .M", // 544
    "rpack2     .S", // 545
    "dpackx2    .L", // 546
    "dpack2     .L", // 547
    "dmv        .S", // 548
    "efcmd      .S", // 549
    "efcmd      .M", // 550
    "efrdw      .S", // 551
    "efrw       .S", // 552
    "efsdw      .L", // 553
    "efsw       .L", // 554
    "aborti       ", // 555
    "ddbg         ", // 556
    "dint         ", // 557
    "edbg         ", // 558
    "rint         ", // 559
    "mark         ", // 560
    "swbp         ", // 561
    "landpp     .L", // 562
    "landnp     .L", // 563
    "landpn     .L", // 564
    "landnn     .L", // 565
    "cmv        .L", // 566
    "cmv        .L", // 567
    "cmvz       .L", // 568
    "cmvz       .L", // 569
    "cmv1       .L", // 570
    "cmv1       .L", // 571
    "cmvn       .L", // 572
    "cmvn       .L", // 573
    "cmvnz      .L", // 574
    "cmvnz      .L", // 575
    "cmvn1      .L", // 576
    "cmvn1      .L", // 577
};
// clang-format on
