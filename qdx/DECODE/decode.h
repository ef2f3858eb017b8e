#ifndef QDX_DECODE_H
#define QDX_DECODE_H

#include <cstddef>

// C++ name demangler. Two manglings: the length-prefixed scheme (0, the default) and the
// IA-64 C++ ABI scheme (1). Every name has a plain form (the identifier as written) and a
// decorated form (the full declaration).

// Process-wide scheme selector: 0 length-prefixed, 1 IA-64. Any other value is fatal at
// the next decoding call.
extern int decode_mangle_scheme;

// Writes the plain form of `id` into `output_buffer`. `err` is nonzero when the name is
// badly formed or did not fit, `buffer_overflow_err` when it did not fit;
// `required_buffer_size` is the size the whole text needs, terminator included.
void decode_to_origid(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                      int *buffer_overflow_err, size_t *required_buffer_size);

// As decode_to_origid, for the decorated form.
void decode_to_decorid(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                       int *buffer_overflow_err, size_t *required_buffer_size);

// The decorated (nonzero) or plain form of `id` in a process-wide buffer that the next call
// overwrites; `id` itself when the name is not mangled, badly formed or decodes to nothing.
const char *decode_id(const char *id, int decorated);

// Writes "DECODE>> internal error: <s>" to standard error and exits with status 1.
[[noreturn]] void dec_die(const char *s);

// The run-time demangling contract (IA-64 scheme, decorated form, whatever the selector
// holds). Returns the text in a heap buffer (the caller's `user_buffer` when it fits, else a
// new one that replaces it), or null. Status: 0 success, -1 out of memory, -2 not a valid
// name, -3 a buffer without a size pointer (or no name). Deliberately not named
// __cxa_demangle: a global of that name would replace the C++ runtime's own.
char *qdx_cxa_demangle(const char *mangled_name, char *user_buffer, size_t *user_buffer_size, int *status);

#endif
