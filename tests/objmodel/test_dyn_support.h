#ifndef OBJMODEL_TEST_DYN_SUPPORT_H
#define OBJMODEL_TEST_DYN_SUPPORT_H

#include <cctype>
#include <sstream>
#include <string>

// readelf's version listings with the version indexes taken out, the names kept: a copy
// numbers the requirements again in table order, and a symbol must keep its version's
// name, not the linker's number for it.
inline std::string version_indexes_out(const std::string &listing) {
    std::istringstream in(listing);
    std::string out;
    for (std::string line; std::getline(in, line); out += line + "\n") {
        const size_t aux = line.find("  Version: ");
        if (line.find("Name: ") != std::string::npos && aux != std::string::npos &&
            aux > line.find("Name: ")) {
            line.erase(aux); // a needed version: "Name: V  Flags: none  Version: 3"
            continue;
        }
        const size_t at = line.rfind('@');
        if (at != std::string::npos && line.size() > at && line.back() == ')') {
            const size_t open = line.find(" (", at);
            if (open != std::string::npos) line.erase(open); // "value@LIBA_2.0 (3)"
            continue;
        }
        // A version-symbol row: "  000:   0 (*local*)   3 (LIBA_1.0)".
        if (line.find("): ") != std::string::npos || line.compare(0, 2, "  ") != 0 ||
            line.find(":   ") == std::string::npos)
            continue;
        for (size_t p = line.find(" ("); p != std::string::npos; p = line.find(" (", p + 2)) {
            size_t q = p;
            while (q > 0 && isdigit(static_cast<unsigned char>(line[q - 1]))) q--;
            line.erase(q, p - q);
            p = q;
        }
    }
    return out;
}

#endif
