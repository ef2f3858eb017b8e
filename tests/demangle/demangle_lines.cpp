// Reads one mangled name per line and writes, per name, one line: "ok<TAB>text" or
// "err<TAB>text written before the fault". Options: -s0/-s1 scheme, -p plain form.
#include "decode.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    int decorate = 1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-p") == 0)
            decorate = 0;
        else if (std::strcmp(argv[i], "-s0") == 0)
            decode_mangle_scheme = 0;
        else if (std::strcmp(argv[i], "-s1") == 0)
            decode_mangle_scheme = 1;
        else {
            std::fprintf(stderr, "usage: %s [-s0|-s1] [-p] < names\n", argv[0]);
            return 2;
        }
    }
    std::vector<char> buf(70000);
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF || !line.empty()) {
        if (c != '\n' && c != EOF) {
            line += char(c);
            continue;
        }
        int err = 0, overflow = 0;
        size_t required = 0;
        if (decorate)
            decode_to_decorid(line.c_str(), buf.data(), buf.size(), &err, &overflow, &required);
        else
            decode_to_origid(line.c_str(), buf.data(), buf.size(), &err, &overflow, &required);
        std::printf("%s\t%s\n", err ? "err" : "ok", buf.data());
        line.clear();
        if (c == EOF) break;
    }
    return 0;
}
