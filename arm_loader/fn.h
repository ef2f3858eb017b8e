// File names, path lists, case conversion and target-ordered bit fields.
#ifndef ARMLOADER_FN_H
#define ARMLOADER_FN_H

#include <cstddef>
#include <cstdint>
#include <string>

// Directory (up to and including the last '/'), file name without extension, and
// extension (after the last '.' of the base name). Any output may be null.
void fn_split(const std::string &path, std::string *dir, std::string *file, std::string *ext);
bool fn_hasext(const std::string &name); // a non-empty extension
bool fn_hasdir(const std::string &name);
void fn_delext(std::string &name);
void fn_addext(std::string &name, const std::string &ext, bool replace);
std::string fn_build(const std::string &dir, const std::string &file, const std::string &ext);
bool fn_exists(const std::string &path);
std::string fn_expand(const std::string &name);
// 1 when found; `out` holds the path found, or the expanded name when nothing was found.
// At most size - 1 characters are kept.
int fn_find(std::string &out, size_t size, const std::string &name, const char *var);
const char *pwd_name();

char *strlower(char *s);
char *strupper(char *s);
std::string &strlower(std::string &s);
std::string &strupper(std::string &s);
int stricmp(const char *a, const char *b);

// Calls `fn` with each non-empty element of the ';'-separated list in the variable.
void env_path_list(const char *var, void (*fn)(const char *element, void *ctx), void *ctx);

// The unsigned value of a field of `width` bits at bit `offset` of a container of
// `container` bits held in `buf` in the target's byte order. 0 for a field that does not fit.
uint32_t unpack(const unsigned char *buf, int width, int container, int offset);

#endif
