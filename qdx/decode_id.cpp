// Demangler interface: scheme selector, output routine, buffer contracts.
#include "decode.h"
#include "decode_impl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Routes a mangled name to one of two decoders and manages the buffers around them. Decoded text
// passes through the write routines here, which go on counting once the buffer is full, so that a
// single pass also yields the size a retry needs. decode_id wraps this in a grow-and-retry loop
// over a buffer shared by its calls, and hands the input back when decoding fails.
// qdx_cxa_demangle runs a similar loop for scheme 1 alone and may return heap memory that the
// caller then owns.
int decode_mangle_scheme = 0;

void dec_clear_control_block(a_decode_control_block *cb, char *buffer, size_t size) {
    *cb = a_decode_control_block{};
    cb->output_id = buffer;
    // A null buffer counts as size zero, so writes measure the text without storing it.
    cb->output_id_size = buffer ? size : 0;
}

void dec_write_char(a_decode_control_block *cb, char c) {
    // After a bad name nothing more is written, whatever a pass does with the counter.
    if (cb->suppress_id_output > 0 || cb->err_in_id) return;
    if (cb->output_id_len >= DECODE_MAX_OUTPUT) {
        dec_bad(cb);
        return;
    }
    if (!cb->output_overflow_err) {
        // The 2 covers this character and the terminator. With size 4, indexes 0 to 2 take text; a
        // fourth character raises the overflow flag and index 3 gets the terminator.
        if (cb->output_id_len + 2 <= cb->output_id_size) {
            cb->output_id[cb->output_id_len] = c;
        } else {
            cb->output_overflow_err = true;
            if (cb->output_id_size != 0) cb->output_id[cb->output_id_size - 1] = '\0';
        }
    }
    // Counted even when nothing was stored, because dec_finish derives the required size from it.
    cb->output_id_len++;
}

void dec_write(a_decode_control_block *cb, const char *s) {
    while (*s) dec_write_char(cb, *s++);
}

void dec_write_n(a_decode_control_block *cb, const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) dec_write_char(cb, s[i]);
}

// Raises the suppression once, however often the name is found bad, and does not lower it again,
// so balanced quiet and loud pairs around the failure still end silent.
void dec_bad(a_decode_control_block *cb) {
    if (cb->err_in_id) return;
    cb->err_in_id = true;
    cb->suppress_id_output++;
    cb->suppress_substitution_recording++;
}

void dec_finish(a_decode_control_block *cb, int *err, int *buffer_overflow_err, size_t *required_buffer_size,
                size_t extra) {
    // Overflow is reported as an error too; the terminator was already placed when the flag was
    // set.
    if (cb->output_overflow_err)
        cb->err_in_id = true;
    else if (cb->output_id_size != 0)
        cb->output_id[cb->output_id_len] = '\0';
    *err = cb->err_in_id;
    *buffer_overflow_err = cb->output_overflow_err;
    *required_buffer_size = cb->output_id_len + 1 + extra;
}

void dec_die(const char *s) {
    // The demangler's one fatal case; it never reports through the diagnostics object.
    std::fprintf(stderr, "DECODE>> internal error: %s\n", s);
    std::exit(1);
}

namespace {

void decode_either(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                   int *buffer_overflow_err, size_t *required_buffer_size, int decorate) {
    // The decoder reads a copy, so the output may overwrite the memory behind id. Null reads as an
    // empty name.
    char *copy = strdup(id ? id : "");
    if (!copy) {
        std::fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        std::exit(1);
    }
    switch (decode_mangle_scheme) {
    case 0:
        decode_identifier(copy, output_buffer, output_buffer_size, err, buffer_overflow_err,
                          required_buffer_size, decorate);
        break;
    case 1:
        decode_identifier_ia(copy, output_buffer, output_buffer_size, err, buffer_overflow_err,
                             required_buffer_size, decorate);
        break;
    default: std::free(copy); dec_die("Invalid mangling scheme selected");
    }
    std::free(copy);
}

// Kept between decode_id calls and never shrunk. A returned pointer holds its text only until the
// next call.
char *result_buffer;
size_t result_size;

void grow_result(size_t size) {
    if (size <= result_size) return;
    char *p = static_cast<char *>(std::realloc(result_buffer, size));
    if (!p) {
        std::fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        std::exit(1);
    }
    result_buffer = p;
    result_size = size;
}

} // namespace

void decode_to_origid(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                      int *buffer_overflow_err, size_t *required_buffer_size) {
    decode_either(id, output_buffer, output_buffer_size, err, buffer_overflow_err, required_buffer_size, 0);
}

void decode_to_decorid(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                       int *buffer_overflow_err, size_t *required_buffer_size) {
    decode_either(id, output_buffer, output_buffer_size, err, buffer_overflow_err, required_buffer_size, 1);
}

const char *decode_id(const char *id, int decorated) {
    if (!id) id = "";
    // The result buffer may be the caller's `id` from a previous call.
    char *copy = strdup(id);
    if (!copy) {
        std::fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        std::exit(1);
    }
    grow_result(512);
    int err = 0, overflow = 0;
    size_t required = 0;
    // Output is capped, so the required size settles after one retry; the bound on rounds
    // only guards against a decoder that keeps asking for more.
    for (int round = 0; round < 8; round++) {
        if (decorated)
            decode_to_decorid(copy, result_buffer, result_size, &err, &overflow, &required);
        else
            decode_to_origid(copy, result_buffer, result_size, &err, &overflow, &required);
        if (!overflow) break;
        grow_result(required);
    }
    // A failure, or a name that decodes to nothing, gives the input text instead. That text can be
    // longer than the buffer, hence the growth before the copy.
    if (err || overflow || result_buffer[0] == '\0') {
        size_t n = std::strlen(copy);
        grow_result(n + 1);
        std::memcpy(result_buffer, copy, n + 1);
    }
    std::free(copy);
    return result_buffer;
}

// Sets status to 0 on success, -1 when memory runs out, -2 when the name does not decode and -3
// for bad arguments. After a failure the user's buffer still belongs to the caller; after a
// success it may have been freed and replaced.
char *qdx_cxa_demangle(const char *mangled_name, char *user_buffer, size_t *user_buffer_size, int *status) {
    int dummy;
    if (!status) status = &dummy;
    if (!mangled_name || (user_buffer && !user_buffer_size)) {
        *status = -3;
        return nullptr;
    }
    char *copy = strdup(mangled_name);
    if (!copy) {
        *status = -1;
        return nullptr;
    }
    char local[256];
    char *heap = nullptr; // a buffer of this call, once the text did not fit
    size_t size = user_buffer ? *user_buffer_size : sizeof local;
    for (;;) {
        char *buf = heap ? heap : user_buffer ? user_buffer : local;
        int err = 0, overflow = 0;
        size_t required = 0;
        decode_identifier_ia(copy, buf, size, &err, &overflow, &required, 1);
        // A retry needs a strictly larger size, so a decoder that repeats its demand ends as an
        // error, not in an endless loop.
        if (overflow && required > size) {
            char *p = static_cast<char *>(heap ? std::realloc(heap, required) : std::malloc(required));
            if (!p) {
                // A failed realloc leaves the old block allocated. In the first round heap is
                // null, which free ignores.
                std::free(heap);
                std::free(copy);
                *status = -1;
                return nullptr;
            }
            heap = p;
            size = required;
            continue;
        }
        std::free(copy);
        if (err || overflow) {
            std::free(heap);
            *status = -2;
            return nullptr;
        }
        *status = 0;
        if (heap) {
            // The new block takes the place of the user's buffer, which must therefore come from
            // malloc.
            if (user_buffer) {
                std::free(user_buffer);
                *user_buffer_size = size;
            }
            return heap;
        }
        if (user_buffer) return user_buffer;
        // A heap copy of exactly the text, out of the call's own first buffer.
        size_t n = std::strlen(local);
        char *p = static_cast<char *>(std::malloc(n + 1));
        if (!p) {
            *status = -1;
            return nullptr;
        }
        std::memcpy(p, local, n + 1);
        return p;
    }
}
