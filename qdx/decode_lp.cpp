// Length-prefixed demangling (scheme 0).
#include "decode_impl.h"

void decode_identifier(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                       int *buffer_overflow_err, size_t *required_buffer_size, int decorate) {
    (void)decorate;
    a_decode_control_block cb;
    dec_clear_control_block(&cb, output_buffer, output_buffer_size);
    dec_write(&cb, id);
    dec_finish(&cb, err, buffer_overflow_err, required_buffer_size, 0);
}
