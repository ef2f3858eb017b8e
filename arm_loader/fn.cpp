/*
 * Takes file names apart and puts them together, makes them absolute, searches for them along a
 * path list, and extracts bit fields from target memory. The splitting and extension helpers share
 * one rule for where the base name starts and where its extension begins. fn_find builds on
 * fn_expand and fn_build, and the length limits on its results come partly from the caller and
 * partly from loader_variant.
 */
#include "fn.h"

#include "loader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t PART_CUT = 499;

size_t base_start(const std::string &s) {
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's '.', or npos.
size_t ext_dot(const std::string &s) {
    size_t dot = s.rfind('.');
    // A dot in a directory does not count: "a.b/c" has no extension. A leading dot in the base
    // name does, so ".rc" has an empty file part and the extension "rc".
    if (dot == std::string::npos || dot < base_start(s)) return std::string::npos;
    return dot;
}

std::string cut(const std::string &s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

} // namespace

void fn_split(const std::string &path, std::string *dir, std::string *file, std::string *ext) {
    size_t b = base_start(path);
    size_t dot = ext_dot(path);
    if (dir) *dir = cut(path.substr(0, b), PART_CUT);
    if (file) *file = cut(path.substr(b, dot == std::string::npos ? std::string::npos : dot - b), PART_CUT);
    if (ext) *ext = dot == std::string::npos ? std::string() : cut(path.substr(dot + 1), PART_CUT);
}

bool fn_hasext(const std::string &name) {
    size_t dot = ext_dot(name);
    // A trailing dot, as in "prog.", is no extension for this test, though fn_delext still removes
    // it and fn_addext treats it as one already present.
    return dot != std::string::npos && dot + 1 < name.size();
}

bool fn_hasdir(const std::string &name) { return name.find('/') != std::string::npos; }

void fn_delext(std::string &name) {
    size_t dot = ext_dot(name);
    if (dot != std::string::npos) name.erase(dot);
}

// The extension may come with or without its dot. With replace, "a.c" and ".o" give "a.o", and an
// empty extension strips the old one; without replace, an existing extension is kept.
void fn_addext(std::string &name, const std::string &ext, bool replace) {
    size_t dot = ext_dot(name);
    std::string bare = !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
    if (dot != std::string::npos) {
        if (!replace) return;
        if (bare.empty())
            name.erase(dot);
        else
            name.replace(dot + 1, std::string::npos, bare);
        return;
    }
    if (!ext.empty()) name += (ext[0] == '.' ? "" : ".") + ext;
}

std::string fn_build(const std::string &dir, const std::string &file, const std::string &ext) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out += '/';
    out += file;
    if (!ext.empty()) {
        if (ext[0] != '.') out += '.';
        out += ext;
    }
    return out;
}

bool fn_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The result points to static storage that the next call overwrites, and is empty when the
// directory cannot be read.
const char *pwd_name() {
    static std::string cwd;
    std::string buf(256, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            cwd = buf.c_str();
            return cwd.c_str();
        }
        // Only a buffer that is too short is worth another try, and the size doubles up to a bound
        // so the loop ends.
        if (errno != ERANGE || buf.size() > (1u << 20)) {
            cwd.clear();
            return cwd.c_str();
        }
        buf.resize(buf.size() * 2);
    }
}

std::string fn_expand(const std::string &name) {
    std::string p;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        p = name;
    } else {
        p = pwd_name();
        if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += '/';
        p += name;
    }
    // "." components.
    for (size_t i = 0; (i = p.find("/.", i)) != std::string::npos;) {
        if (i + 2 == p.size() || p[i + 2] == '/')
            p.erase(i, 2);
        else
            i += 2;
    }
    // ".." components take the one before them; at the root they go alone.
    for (size_t i = 0; (i = p.find("/..", i)) != std::string::npos;) {
        if (i + 3 == p.size() || p[i + 3] == '/') {
            size_t start = 0;
            if (i > 0) {
                // Finds the separator before the preceding component: in "/a/b/../c" the match is
                // at 4 and the separator at 2, so five characters go and "/a/c" remains.
                size_t j = p.find_last_of("/\\", i - 1);
                start = j == std::string::npos ? 0 : j;
            }
            p.erase(start, i + 3 - start);
            i = start;
        } else {
            i += 3;
        }
    }
    if (p.empty()) p.assign(1, '/');
    return cut(p, loader_variant->path_cut);
}

// The size counts a terminating zero, so at most size - 1 characters are kept, and the existence
// test uses the cut name. A name with a directory is tried only there; others are tried in the
// current directory and then in each list element. On failure out holds the expanded name.
int fn_find(std::string &out, size_t size, const std::string &name, const char *var) {
    size_t keep = size > 0 ? size - 1 : 0;
    out = cut(fn_expand(name), keep);
    if (fn_hasdir(name)) return fn_exists(out) ? 1 : 0;
    if (fn_exists(out)) return 1;
    const char *list = var ? getenv(var) : nullptr;
    if (list) {
        const char *p = list;
        while (*p) {
            while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
            const char *e = p;
            while (*e && *e != ';' && *e != ' ') ++e;
            if (e > p) {
                std::string elem(p, std::min<size_t>(e - p, loader_variant->path_element_cut));
                out = cut(fn_build(elem, name, ""), keep);
                if (fn_exists(out)) return 1;
            }
            p = *e ? e + 1 : e;
        }
    }
    out = cut(fn_expand(name), keep);
    return 0;
}

char *strlower(char *s) {
    // The cast matters: tolower is undefined for negative values other than EOF, which a signed
    // char above 0x7F would give.
    for (char *p = s; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return s;
}

char *strupper(char *s) {
    for (char *p = s; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return s;
}

std::string &strlower(std::string &s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string &strupper(std::string &s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

int stricmp(const char *a, const char *b) { return strcasecmp(a, b); }

// Splits at semicolons only and trims white space, so " /a b ; ;/c" yields "/a b" and "/c". The
// string handed to fn lives only for that call, so fn must copy what it wants to keep.
void env_path_list(const char *var, void (*fn)(const char *element, void *ctx), void *ctx) {
    const char *v = var ? getenv(var) : nullptr;
    if (!v) return;
    std::string copy = v;
    size_t i = 0;
    while (i < copy.size()) {
        while (i < copy.size() && (copy[i] == ';' || isspace(static_cast<unsigned char>(copy[i])))) ++i;
        size_t e = copy.find(';', i);
        if (e == std::string::npos) e = copy.size();
        size_t t = e;
        while (t > i && isspace(static_cast<unsigned char>(copy[t - 1]))) --t;
        if (t > i) fn(copy.substr(i, t - i).c_str(), ctx);
        i = e;
    }
}

// The offset counts from the container's least significant bit in both byte orders. With container
// 16, offset 4 and width 8, little-endian bytes 34 12 and big-endian bytes 12 34 both form 0x1234,
// and the result is 0x23. Arguments out of range give 0, which looks the same as a field of zeros.
uint32_t unpack(const unsigned char *buf, int width, int container, int offset) {
    if (width <= 0 || width > 32 || offset < 0 || container <= 0 || container % 8 != 0 ||
        offset + width > container)
        return 0;
    int lo, hi;
    if (target_is_big()) {
        lo = (container - offset - width) / 8;
        hi = (container - offset - 1) / 8;
    } else {
        lo = offset / 8;
        hi = (offset + width - 1) / 8;
    }
    // A 32-bit field that starts inside a byte touches five bytes, so 32 bits would not hold it
    // before the shift.
    uint64_t v = 0;
    if (target_is_big()) {
        for (int k = lo; k <= hi; ++k) v = (v << 8) | buf[k];
    } else {
        for (int k = hi; k >= lo; --k) v = (v << 8) | buf[k];
    }
    v >>= offset % 8;
    return static_cast<uint32_t>(v & ((uint64_t{1} << width) - 1));
}
