/* The C input/output protocol between a target program and its host: where a request and
 * its reply lie in the target's message buffer, the command codes and the open flags.
 * The kit's client (target/cio.c, C) and the hosts' servers (the ARM loaders and kestrel,
 * C++) all take them from here.
 *
 *   request: +0 data length L (32-bit, target order), +4 command, +5 P0..P7, +13 data
 *   reply:   +0 data length   (32-bit, target order), +4 P0..P7,            +12 data
 */
#ifndef CIO_PROTOCOL_H
#define CIO_PROTOCOL_H

enum {
    CIO_LENGTH_OFF = 0,
    CIO_COMMAND_OFF = 4,
    CIO_REQ_PARAMS_OFF = 5,
    CIO_REQ_DATA_OFF = 13,
    CIO_REPLY_PARAMS_OFF = 4,
    CIO_REPLY_DATA_OFF = 12,
    CIO_PARAMS = 8,  /* P0..P7 */
    CIOBUFSZ = 1056, /* data bytes of one message at most */
};

enum {
    _DTOPEN = 0xF0,
    _DTCLOSE = 0xF1,
    _DTREAD = 0xF2,
    _DTWRITE = 0xF3,
    _DTLSEEK = 0xF4,
    _DTUNLINK = 0xF5,
    _DTGETENV = 0xF6,
    _DTRENAME = 0xF7,
    _DTGETTIME = 0xF8,
    _DTGETCLK = 0xF9,
};

/* Open flags as the target sends them. */
enum {
    TRG_O_RDONLY = 0x0000,
    TRG_O_WRONLY = 0x0001,
    TRG_O_RDWR = 0x0002,
    TRG_O_APPEND = 0x0008,
    TRG_O_CREAT = 0x0200,
    TRG_O_TRUNC = 0x0400,
    TRG_O_BINARY = 0x8000,
};

#endif
