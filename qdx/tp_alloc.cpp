// Allocation base, fatal path and string class of the type package.

#include "tp_type.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Memory requests never return null to the caller: on failure a message is printed and the process
// exits, so no checks are needed. The string class owns one such buffer, which set() replaces.
void tp_die(const char *msg) {
    std::fprintf(stderr, "TP>> internal error: %s\n", msg);
    std::exit(1);
}

void *tp_alloc(std::size_t n) {
    void *p = std::calloc(1, n ? n : 1);
    if (!p) tp_die("Out of memory: tp_alloc()");
    return p;
}

void tp_free(void *p) { std::free(p); }

STR::STR() : str_(nullptr), len_(0) { set("", 0); }

STR::STR(const char *s) : str_(nullptr), len_(0) {
    if (!s) s = "";
    set(s, std::strlen(s));
}

STR::STR(const STR &o) : str_(nullptr), len_(0) { set(o.str_, o.len_); }

STR &STR::operator=(const STR &o) {
    if (this != &o) set(o.str_, o.len_);
    return *this;
}

STR &STR::operator=(const char *s) {
    if (s != str_) {
        STR tmp(s);
        set(tmp.str_, tmp.len_);
    }
    return *this;
}

STR::~STR() { tp_free(str_); }

void STR::set(const char *s, std::size_t n) {
    // The extra zeroed byte is the terminator. Copying before the free lets s point into the old
    // buffer.
    char *p = static_cast<char *>(tp_alloc(n + 1));
    std::memcpy(p, s, n);
    tp_free(str_);
    str_ = p;
    len_ = n;
}
