#ifndef QDX_DECODE_IMPL_H
#define QDX_DECODE_IMPL_H

// Shared core of the two demangling schemes: the per-call control block, the output routine
// with its overflow and size accounting, and the marking of bad names.

#include <cstddef>

// Names come from files, so every decoding is bounded: the produced text, the nesting of
// the grammar and the total reading work. A name past any bound is badly formed.
constexpr size_t DECODE_MAX_OUTPUT = 65536;
constexpr int DECODE_MAX_DEPTH = 200;
constexpr unsigned long DECODE_MAX_WORK = 1ul << 22;

struct a_decode_control_block {
    char *output_id;
    size_t output_id_len; // characters produced, including those that no longer fit
    size_t output_id_size;
    bool err_in_id;
    bool output_overflow_err;
    int suppress_id_output;
    size_t uncompressed_length;
    const char *end_of_name; // scheme 0: reads at or beyond it give 0
    int suppress_substitution_recording;
    int depth;          // current nesting of the grammar
    unsigned long work; // characters read, re-reads included
};

void dec_clear_control_block(a_decode_control_block *cb, char *buffer, size_t size);
void dec_write_char(a_decode_control_block *cb, char c);
void dec_write(a_decode_control_block *cb, const char *s);
void dec_write_n(a_decode_control_block *cb, const char *s, size_t n);
// Marks the name bad (once): nothing more is written.
void dec_bad(a_decode_control_block *cb);
// Terminates the text and sets the three outputs; the required size is the length plus
// 1 plus `extra`.
void dec_finish(a_decode_control_block *cb, int *err, int *buffer_overflow_err, size_t *required_buffer_size,
                size_t extra);

// Scheme 0 and scheme 1 decoders; `decorate` 0 plain, 1 decorated form.
void decode_identifier(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                       int *buffer_overflow_err, size_t *required_buffer_size, int decorate);
void decode_identifier_ia(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                          int *buffer_overflow_err, size_t *required_buffer_size, int decorate);

#endif
